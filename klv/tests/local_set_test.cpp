/*
 * Decodes hand-built local sets through klv::LocalSet::from_triplet and checks the items, the
 * lookups and the errors that come out. The helpers build bytes from the inside out: item() frames
 * one value, cat() joins items, and set_triplet() wraps the result under a fixed key. Decoding
 * then translates each two-byte tag through kPrimer, so a tag used in a passing case must be
 * listed there. Other cases check that item views stay valid when sets are copied or grown.
 */
#include "klv/local_set.hpp"

#include "klv_bytes.hpp"

#include <optional>

#include <gtest/gtest.h>

namespace {

using klv_test::be;
using klv_test::Bytes;
using klv_test::cat;

klv::Auid property(std::uint8_t last) {
  return klv::Auid::ul({0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x06, 0x01, 0x01, 0x04,
                        0x02, 0x01, 0, last});
}

// Tag and length take two big-endian bytes each, so a value may hold at most 65535 bytes. For
// example, item(0x8001, {9, 8, 7}) gives 80 01 00 03 09 08 07.
Bytes item(std::uint16_t tag, const Bytes& value) {
  return cat({be(tag, 2), be(value.size(), 2), value});
}

const klv::TagMap kPrimer = {
    {0x3c0a, klv::kInstanceUidProperty},
    {0x0001, property(1)},
    {0x8001, property(2)},
};

klv::MemoryTriplet set_triplet(const Bytes& value) {
  return {klv::Auid::from_key(klv_test::kUlKey.data()), value};
}

TEST(LocalSet, ItemsInFileOrderWithTheirProperties) {
  const Bytes uid = klv_test::pattern(16, 0x40);
  // Tag 0x8001 appears twice and 0x0001 has no value bytes: both repeats must be kept, and an
  // empty item still counts, giving four items.
  auto set = klv::LocalSet::from_triplet(
      set_triplet(
          cat({item(0x8001, {9, 8, 7}), item(0x3c0a, uid), item(0x0001, {}), item(0x8001, {6})})),
      kPrimer);
  ASSERT_TRUE(set.has_value()) << set.error().text();
  EXPECT_EQ(set->key, klv::Auid::from_key(klv_test::kUlKey.data()));
  ASSERT_EQ(set->items.size(), 4u);
  const struct {
    klv::Auid key;
    Bytes value;
  } expected[] = {{property(2), {9, 8, 7}},
                  {klv::kInstanceUidProperty, uid},
                  {property(1), {}},
                  {property(2), {6}}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(set->items[i].key, expected[i].key);
    EXPECT_EQ(Bytes(set->items[i].value.begin(), set->items[i].value.end()), expected[i].value);
  }

  const std::optional<klv::Auid> found = set->instance_uid();
  ASSERT_TRUE(found.has_value());
  // The uid starts with 0x40, whose top bit is clear, yet it must come back as a UUID with its
  // bytes in stored order.
  EXPECT_TRUE(found->is_uuid());
  EXPECT_EQ(Bytes(found->bytes().begin(), found->bytes().end()), uid);
  // With two items for property(2), find must return the earlier one, {9, 8, 7}, not {6}.
  ASSERT_NE(set->find(property(2)), nullptr);
  const auto found_value = set->find(property(2))->value;
  EXPECT_EQ(Bytes(found_value.begin(), found_value.end()), (Bytes{9, 8, 7}));
  EXPECT_EQ(set->find(property(3)), nullptr);
}

// Items are views into the set's own bytes: a copy must view its own, and the original's
// going away must leave the copy intact; items added by hand survive the buffer growing.
TEST(LocalSet, ItemViewsFollowTheirSetThroughCopiesAndGrowth) {
  std::optional<klv::LocalSet> original;
  {
    auto decoded = klv::LocalSet::from_triplet(
        set_triplet(cat({item(0x8001, {9, 8, 7}), item(0x0001, {5})})), kPrimer);
    ASSERT_TRUE(decoded.has_value());
    original = std::move(*decoded);
  }
  klv::LocalSet copy = *original;
  klv::LocalSet assigned;
  assigned = copy;
  // Destroying the source set before any reads means a copied view that still pointed into its
  // buffer would now dangle.
  original.reset();
  for (const klv::LocalSet* s : {&copy, &assigned}) {
    ASSERT_EQ(s->items.size(), 2u);
    EXPECT_EQ(Bytes(s->items[0].value.begin(), s->items[0].value.end()), (Bytes{9, 8, 7}));
    EXPECT_EQ(Bytes(s->items[1].value.begin(), s->items[1].value.end()), (Bytes{5}));
  }
  // Equal contents alone would not rule out a shared buffer; different addresses do.
  EXPECT_NE(copy.items[0].value.data(), assigned.items[0].value.data());

  klv::LocalSet built;
  for (std::uint8_t i = 0; i < 64; ++i) {
    // Parentheses make this i bytes of value i, so the first item is empty and the last has 63
    // bytes.
    built.add_item(property(1), Bytes(i, i));
  }
  // Checking starts only after all 64 additions, so early items are read after any later buffer
  // growth.
  for (std::uint8_t i = 0; i < 64; ++i) {
    SCOPED_TRACE(int(i));
    EXPECT_EQ(Bytes(built.items[i].value.begin(), built.items[i].value.end()), Bytes(i, i));
  }
  // The copy's views have other addresses, so equality has to depend on contents.
  EXPECT_EQ(built, klv::LocalSet(built));
}

TEST(LocalSet, EmptyValueIsAnEmptySet) {
  auto set = klv::LocalSet::from_triplet(set_triplet({}), kPrimer);
  ASSERT_TRUE(set.has_value());
  EXPECT_TRUE(set->items.empty());
  EXPECT_FALSE(set->instance_uid().has_value());
}

// Fifteen bytes is one short of an identifier. The set must still decode; only instance_uid()
// comes back empty.
TEST(LocalSet, InstanceUidOfTheWrongSizeIsNone) {
  auto set = klv::LocalSet::from_triplet(set_triplet(item(0x3c0a, klv_test::pattern(15))), kPrimer);
  ASSERT_TRUE(set.has_value());
  EXPECT_FALSE(set->instance_uid().has_value());
}

TEST(LocalSet, Failures) {
  const Bytes good = item(0x0001, {1, 2});
  struct Case {
    const char* name;
    Bytes value;
    const char* text;
  };
  // A good item in front shows that a later failure rejects the whole set instead of returning a
  // partial one. The tails stop inside the four-byte tag and length, while the overrunning item
  // announces 5 bytes and has 4.
  const Case cases[] = {
      {"unknown tag first", item(0x00ab, {1}), "unknown local tag 0x00AB"},
      {"unknown tag after a good item", cat({good, item(0xfade, {})}), "unknown local tag 0xFADE"},
      {"item runs past the end", cat({good, be(0x0001, 2), be(5, 2), {1, 2, 3, 4}}),
       "I/O error: failed to fill whole buffer"},
      {"1-byte tail", cat({good, {0x00}}), "I/O error: failed to fill whole buffer"},
      {"2-byte tail", cat({good, {0x00, 0x01}}), "I/O error: failed to fill whole buffer"},
      {"3-byte tail", cat({good, {0x00, 0x01, 0x00}}), "I/O error: failed to fill whole buffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto set = klv::LocalSet::from_triplet(set_triplet(c.value), kPrimer);
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error().text(), c.text);
  }
}

}  // namespace
