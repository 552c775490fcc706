/*
 * Builds small MXF files in memory, runs read_header_metadata over them and checks which sets come
 * back or the exact error text. Small builders make one triplet each and cat() joins them in file
 * order; set_ids() then reduces a result to one number per set. Several cases place an unreadable
 * or cut triplet just behind the point where reading has to stop, so that reading too far turns
 * into a failure. CountingSource adds a check on how many bytes were read.
 */
#include "mxf_header/header_metadata.hpp"

#include "mxf_bytes.hpp"

#include <gtest/gtest.h>

namespace {

using mxf_header::read_header_metadata;
using mxf_test::be;
using mxf_test::Bytes;
using mxf_test::cat;
using mxf_test::local_item;
using mxf_test::property_ul;
using mxf_test::triplet;

// primer() maps this tag to the InstanceUID property, which is how find_instance can find the sets
// built here.
constexpr std::uint16_t kUidTag = 0x3c0a;
// Must stay out of primer(): an item with this tag is what makes a value fail to decode.
constexpr std::uint16_t kUnknownTag = 0xbeef;

// The default of 0 sets no end, so the reader goes on until a key that ends the header metadata or
// the end of the data.
Bytes header_pack(std::uint64_t header_byte_count = 0) {
  mxf_test::PartitionFields f;
  f.header_byte_count = header_byte_count;
  return triplet(mxf_test::partition_key(), mxf_test::partition_value(f));
}

// Lists every tag that decodable sets in these tests use. A further entry also changes the primer
// size of 3 that the first test expects.
Bytes primer() {
  return triplet(mxf_test::primer_key(),
                 mxf_test::primer_value({{kUidTag, klv::kInstanceUidProperty},
                                         {0x0001, property_ul(1)},
                                         {0x0002, property_ul(2)}}));
}

// The length in the triplet's head stays as it was, so the result announces `n` bytes more than it
// holds. `n` must not exceed the size of `b`.
Bytes without_last(const Bytes& b, std::size_t n) {
  return Bytes(b.begin(), b.end() - n);
}

// The tests look such an InstanceUID up as klv::Auid::uuid with the same byte 16 times.
Bytes uid(std::uint8_t n) {
  return Bytes(16, n);
}

// A set with an InstanceUID of `n` repeated, plus `extra` items of tag 0x0001.
Bytes set(std::uint8_t n, int extra = 0) {
  // The InstanceUID comes first, so extra item i lands at index i + 1 with the single byte i as
  // its value: set(3, 1) has two items, and the second holds 0.
  Bytes value = local_item(kUidTag, uid(n));
  for (int i = 0; i < extra; ++i) {
    value = cat({value, local_item(0x0001, {static_cast<std::uint8_t>(i)})});
  }
  return triplet(mxf_test::set_key(n), value);
}

// Tests pass both 0x01 and 0x02 as version, since the reader has to take either key as fill.
Bytes fill(std::size_t n, std::uint8_t version = 0x01) {
  return triplet(mxf_test::fill_key(version), Bytes(n, 0));
}

// Essence-like data that does not decode against the primer.
Bytes dark() {
  // The key is neither a local set's nor fill nor one that ends the header metadata, so the reader
  // keeps its place like a set's and drops it when decoding meets the unknown tag.
  const Bytes uuid_key = {0xb1, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                          0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10};
  return triplet(uuid_key, local_item(kUnknownTag, {1, 2, 3}));
}

// A triplet that cannot be read: its length uses 9 octets.
Bytes unreadable() {
  // 0x89 announces 0x89 & 0x7f = 9 length octets, one more than read_head accepts. The 20 bytes
  // behind it make sure the failure comes from the length and not from the end of the data.
  return cat({mxf_test::set_key(0x77), {0x89}, Bytes(20, 0)});
}

// Relies on set_key(n) putting `n` into byte 14 of the key. The order is that of the sets in the
// file.
std::vector<std::uint8_t> set_ids(const mxf_header::HeaderMetadata& h) {
  std::vector<std::uint8_t> ids;
  for (const klv::LocalSetView& s : h.sets) {
    ids.push_back(s.key[14]);
  }
  return ids;
}

TEST(ReadHeaderMetadata, SetsInFileOrderSkippingFillAndUndecodableData) {
  // Set 9 has a good item before the unknown one and must still vanish as a whole. Set 4 could be
  // decoded, so it would show up in the ids if the reader went past the body partition.
  const Bytes body = cat({
      fill(30),
      set(1, 2),
      fill(0, 0x02),
      set(2),
      dark(),
      triplet(mxf_test::set_key(9), cat({local_item(0x0001, {5}), local_item(kUnknownTag, {})})),
      set(3, 1),
      // The body partition: what follows is not header metadata.
      triplet(mxf_test::partition_key(0x03, 0x04), mxf_test::partition_value({})),
      set(4),
  });
  // The run-in bytes are 0xaa, which cannot start a partition key (0x06), so the search has to
  // walk over all of them.
  for (std::size_t run_in : {0u, 100u}) {
    SCOPED_TRACE("run-in " + std::to_string(run_in));
    Bytes file = cat({Bytes(run_in, 0xaa), header_pack(), fill(8), primer(), body});
    klv::MemorySource source(file);
    auto h = read_header_metadata(source);
    ASSERT_TRUE(h.has_value()) << h.error().text();
    EXPECT_EQ(h->partition.kind, mxf_header::PartitionKind::Header);
    EXPECT_EQ(h->primer.size(), 3u);
    EXPECT_EQ(set_ids(*h), (std::vector<std::uint8_t>{1, 2, 3}));
    // The InstanceUID and the two extra items of set(1, 2).
    EXPECT_EQ(h->sets[0].items.size(), 3u);
    EXPECT_EQ(h->sets[2].items[1].key, property_ul(1));
    EXPECT_EQ(Bytes(h->sets[2].items[1].value.begin(), h->sets[2].items[1].value.end()), Bytes{0});
    ASSERT_NE(h->find_instance(klv::Auid::uuid({2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2})),
              nullptr);
    EXPECT_EQ(h->find_instance(klv::Auid::uuid({2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}))
                  ->key[14],
              2);
  }
}

// The reader drops a set that does not decode and reports nothing, so the same value is also
// decoded on its own to show the cause.
TEST(ReadHeaderMetadata, UnknownTagSetIsSkippedInTheSequenceButFailsDirectly) {
  const Bytes odd_value = cat({local_item(kUidTag, uid(4)), local_item(kUnknownTag, {1})});
  Bytes file = cat({header_pack(), primer(), set(1), triplet(mxf_test::set_key(4), odd_value)});
  klv::MemorySource source(file);
  auto h = read_header_metadata(source);
  ASSERT_TRUE(h.has_value()) << h.error().text();
  EXPECT_EQ(set_ids(*h), (std::vector<std::uint8_t>{1}));

  // Uses the tag map the reader returned, so both attempts resolve tags alike.
  auto direct = klv::LocalSet::from_triplet(
      mxf_test::memory_triplet(mxf_test::set_key(4), odd_value), h->primer.tags);
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error().text(), "unknown local tag 0xBEEF");
}

// The search for the primer consumes set 1 as just another triplet, and the walk over the sets
// starts behind the primer.
TEST(ReadHeaderMetadata, SetsBeforeThePrimerAreNotDecoded) {
  Bytes file = cat({header_pack(), set(1), primer(), set(2)});
  klv::MemorySource source(file);
  auto h = read_header_metadata(source);
  ASSERT_TRUE(h.has_value()) << h.error().text();
  EXPECT_EQ(set_ids(*h), (std::vector<std::uint8_t>{2}));
}

TEST(ReadHeaderMetadata, PrimerWithinThirtyTwoTriplets) {
  // With 31 triplets in front the primer is the 32nd and last one the search reads; with 32 it
  // comes one too late.
  for (int others : {0, 1, 31, 32, 40}) {
    SCOPED_TRACE(std::to_string(others) + " triplets before the primer");
    Bytes file = header_pack();
    for (int i = 0; i < others; ++i) {
      // Mixing fill and dark data shows that fill uses up the search limit like any other triplet.
      file = cat({file, i % 2 ? fill(i) : dark()});
    }
    file = cat({file, primer(), set(1)});
    klv::MemorySource source(file);
    auto h = read_header_metadata(source);
    if (others < mxf_header::kPrimerSearchLimit) {
      ASSERT_TRUE(h.has_value()) << h.error().text();
      EXPECT_EQ(set_ids(*h), (std::vector<std::uint8_t>{1}));
    } else {
      ASSERT_FALSE(h.has_value());
      EXPECT_EQ(h.error().text(), "no primer pack found");
    }
  }
}

TEST(ReadHeaderMetadata, Failures) {
  Bytes not_a_pack = mxf_test::partition_key();
  not_a_pack[11] = 0x02;  // found by the run-in search, but not a partition pack
  Bytes short_partition = mxf_test::partition_value({});
  // One byte less than the 88 needed ahead of the essence containers. The triplet itself is whole,
  // so this is an error of the pack and not a cut file.
  short_partition.resize(87);
  const Bytes key = mxf_test::partition_key();
  // A file that ends inside a triplet says so before the KLV text; a pack too short for
  // its own fields is damage, not a cut, and does not.
  const char* kCut =
      "the file ends inside its header (truncated or still being written); KLV error: I/O "
      "error: failed to fill whole buffer";
  struct Case {
    const char* name;
    Bytes file;
    const char* text;
  };
  // The lead "MXF error: " marks errors passed through MxfError::wrap, from the run-in search or
  // from decoding a pack; failures to read a triplet come without it. In the last case the length
  // octets 10 00 00 01 give 268435457, one above the limit, and the length is refused before any
  // of the value is needed, so 8 bytes of value are enough.
  const Case cases[] = {
      {"empty file", {}, "MXF error: no partition pack found within run-in (first 65536 bytes)"},
      {"shorter than a key", Bytes(key.begin(), key.begin() + 15),
       "MXF error: no partition pack found within run-in (first 65536 bytes)"},
      {"first triplet not a partition pack", cat({triplet(not_a_pack, {}), primer()}),
       "no partition pack found"},
      {"bad kind byte",
       cat({triplet(mxf_test::partition_key(0x07, 0x04), mxf_test::partition_value({})), primer()}),
       "MXF error: invalid or unexpected partition pack key"},
      {"bad status byte",
       cat({triplet(mxf_test::partition_key(0x02, 0x00), mxf_test::partition_value({})), primer()}),
       "MXF error: invalid or unexpected partition pack key"},
      {"short partition pack value",
       cat({triplet(mxf_test::partition_key(), short_partition), primer()}),
       "MXF error: I/O error: failed to fill whole buffer"},
      {"a partition pack key and no length", key, kCut},
      {"partition pack cut inside its value", without_last(header_pack(), 1), kCut},
      {"no primer before the end", cat({header_pack(), set(1), fill(3)}), "no primer pack found"},
      {"unreadable triplet before the primer", cat({header_pack(), unreadable(), primer()}),
       "KLV error: BER long-form length uses 9 octets; maximum is 8"},
      {"primer truncated",
       cat({header_pack(),
            triplet(mxf_test::primer_key(), cat({be(2, 4), be(18, 4), Bytes(20, 1)}))}),
       "MXF error: I/O error: failed to fill whole buffer"},
      {"unreadable set", cat({header_pack(), primer(), set(1), unreadable(), set(2)}),
       "KLV error: BER long-form length uses 9 octets; maximum is 8"},
      {"set cut short by the end of the file",
       cat({header_pack(), primer(), without_last(set(1), 3)}), kCut},
      {"set key cut short", cat({header_pack(), primer(), Bytes(key.begin(), key.begin() + 9)}),
       "the file ends inside its header (truncated or still being written); KLV error: "
       "unexpected end of stream reading KLV key"},
      {"primer cut inside its value", cat({header_pack(), without_last(primer(), 1)}), kCut},
      {"value above 256 MiB",
       cat({header_pack(),
            primer(),
            mxf_test::set_key(),
            {0x84, 0x10, 0x00, 0x00, 0x01},
            Bytes(8, 0)}),
       "KLV error: value length 268435457 bytes exceeds configured maximum 268435456"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    klv::MemorySource source(c.file);
    auto h = read_header_metadata(source);
    ASSERT_FALSE(h.has_value());
    EXPECT_EQ(h.error().text(), c.text);
  }
}

// A set with a 10-byte value: 27 bytes with a short-form length, 35 with an 8-octet one.
Bytes sized_set(std::uint8_t n, bool short_form) {
  // Each item takes 5 bytes: tag 2, length 2, value 1. The byte counts of the test below rest on
  // this, hence the check of the sum.
  Bytes value = cat({local_item(0x0001, {n}), local_item(0x0002, {n})});
  EXPECT_EQ(value.size(), 10u);
  if (short_form) {
    // A single length byte works up to 127; from 0x80 on it would be read as a count of length
    // octets.
    return cat({mxf_test::set_key(n), {static_cast<std::uint8_t>(value.size())}, value});
  }
  // 0x88 announces 8 octets, the most allowed, which makes the head 25 bytes long, the reader's
  // kMaxHead.
  return cat({mxf_test::set_key(n), {0x88}, be(value.size(), 8), value});
}

// A generic container essence element (picture, clip-wrapped) holding `size` bytes.
Bytes essence(std::size_t size) {
  // Byte 7 is 0x01 where the reader's prefix has 0x00: the version is not compared, nor are the
  // last four bytes, which lie behind the 12-byte prefix.
  const Bytes key = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01,
                     0x0d, 0x01, 0x03, 0x01, 0x15, 0x01, 0x06, 0x00};
  return triplet(key, Bytes(size, 0x5a));
}

TEST(ReadHeaderMetadata, HeaderByteCountCountsFromThePrimer) {
  // Measured, not written out, so the cases hold if primer() changes.
  const std::uint64_t kPrimer = primer().size();
  // These two must equal the sizes sized_set() gives for its short and long form. Counted from the
  // end of the primer, sets 1 to 4 then end at 27, 62, 89 and 124.
  constexpr std::uint64_t kShort = 27;
  constexpr std::uint64_t kLong = 35;
  // Sets 1-4 alternate short and 8-octet lengths; a triplet that cannot be read follows, so
  // reading one triplet too many fails the case.
  const Bytes four_then_garbage = cat({sized_set(1, true), sized_set(2, false), sized_set(3, true),
                                       sized_set(4, false), unreadable()});
  // The fourth set cut inside its value: reading that value fails the case.
  const Bytes three_then_cut = cat({sized_set(1, true), sized_set(2, false), sized_set(3, true),
                                    without_last(sized_set(4, false), 2)});
  struct Case {
    const char* name;
    std::uint64_t header_byte_count;
    Bytes after_primer;
    std::vector<std::uint8_t> ids;
  };
  // Offsets here count from the end of the primer. A count reaching 123 leaves set 4, whose value
  // would end at 124, unread; one reaching 99 falls inside its head, which spans 89 to 114. A
  // count of 1 ends before the first set can start and so gives no sets. The largest count would
  // overflow when added to the primer's offset, and the reader treats it like 0, as no end.
  const Case cases[] = {
      {"a count inside the primer reads no set", 1, four_then_garbage, {}},
      {"the primer alone", kPrimer, four_then_garbage, {}},
      {"exactly three", kPrimer + 2 * kShort + kLong, four_then_garbage, {1, 2, 3}},
      {"a value ending one byte past the count is not read",
       kPrimer + 2 * kShort + 2 * kLong - 1,
       three_then_cut,
       {1, 2, 3}},
      {"a head ending past the count is not read",
       kPrimer + 2 * kShort + kLong + 10,
       three_then_cut,
       {1, 2, 3}},
      {"exactly four", kPrimer + 2 * kShort + 2 * kLong, four_then_garbage, {1, 2, 3, 4}},
      {"fill counts", kPrimer + 30 + kShort, cat({fill(10), four_then_garbage}), {1}},
      {"essence right after the header is not read",
       kPrimer + kShort + kLong,
       cat({sized_set(1, true), sized_set(2, false), essence(4000), unreadable()}),
       {1, 2}},
      {"0 reads to the end",
       0,
       cat({sized_set(1, true), sized_set(2, false), sized_set(3, true)}),
       {1, 2, 3}},
      {"0 stops at an index table segment",
       0,
       cat({sized_set(1, true), sized_set(2, false),
            triplet(mxf_test::index_segment_key(), Bytes(40, 0)), sized_set(3, true),
            unreadable()}),
       {1, 2}},
      {"0 stops at the body partition",
       0,
       cat({sized_set(1, true),
            triplet(mxf_test::partition_key(0x03, 0x04), mxf_test::partition_value({})),
            sized_set(2, true), unreadable()}),
       {1}},
      {"0 stops at essence", 0, cat({sized_set(1, true), essence(100), unreadable()}), {1}},
      {"an index table segment stops before the count does",
       kPrimer + 1000,
       cat({sized_set(1, true), triplet(mxf_test::index_segment_key(), {}), unreadable()}),
       {1}},
      {"a count past the end of the file reads to the end",
       1000000,
       cat({sized_set(1, true), sized_set(2, true)}),
       {1, 2}},
      {"the largest count does not wrap",
       ~std::uint64_t{0},
       cat({sized_set(1, true), sized_set(2, true)}),
       {1, 2}},
  };
  // A run-in moves the primer's file offset, so a count wrongly taken from the start of the file
  // would fail the second round.
  for (std::size_t run_in : {0u, 100u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", run-in " + std::to_string(run_in));
      // Fill after the partition pack is not part of the header metadata.
      Bytes file = cat({Bytes(run_in, 0xaa), header_pack(c.header_byte_count), fill(12), primer(),
                        c.after_primer});
      klv::MemorySource source(file);
      auto h = read_header_metadata(source);
      ASSERT_TRUE(h.has_value()) << h.error().text();
      EXPECT_EQ(h->partition.header_byte_count, c.header_byte_count);
      EXPECT_EQ(set_ids(*h), c.ids);
    }
  }
}

// Byte 8 is the one byte the mask 1 << 8 leaves out; byte 13 stands for the rest, which have to
// match.
TEST(ReadHeaderMetadata, IndexSegmentKeyIgnoresByteEightOnly) {
  Bytes key = mxf_test::index_segment_key();
  key[8] = 0x42;
  EXPECT_TRUE(mxf_header::is_index_table_segment_key(klv::Auid::from_key(key.data())));
  key = mxf_test::index_segment_key();
  key[13] = 0x11;
  EXPECT_FALSE(mxf_header::is_index_table_segment_key(klv::Auid::from_key(key.data())));
}

}  // namespace

namespace {

// A source over bytes in memory that counts the bytes it hands out.
class CountingSource final : public klv::ByteSource {
 public:
  explicit CountingSource(const Bytes& bytes) : inner_(bytes) {}
  // Adds what was delivered, not what was asked for, so a large request near the end of the data
  // is not overcounted. A failed read adds nothing.
  tl::expected<std::size_t, klv::KlvError> read(std::uint8_t* out, std::size_t n) override {
    auto got = inner_.read(out, n);
    if (got) {
      read_ += *got;
    }
    return got;
  }
  // Moving the source is not counted, which is what lets the test tell stepping over fill from
  // reading it.
  tl::expected<void, klv::KlvError> seek(std::uint64_t offset) override {
    return inner_.seek(offset);
  }
  std::uint64_t position() const noexcept override { return inner_.position(); }
  std::uint64_t bytes_read() const { return read_; }

 private:
  klv::MemorySource inner_;
  std::uint64_t read_ = 0;
};

// Fill is stepped over, with or without a header byte count, wherever it stands; what
// follows it is read as before.
TEST(ReadHeaderMetadata, FillIsSteppedOverWithoutBeingRead) {
  // Far above the 64 KiB allowed below, so reading even one of the two fills breaks the limit. The
  // reader should need two pieces of 8192 bytes, a short rest and the packs in front.
  constexpr std::size_t kFill = 300000;
  const Bytes tail = cat({set(1, 3), fill(kFill), set(2), fill(kFill, 0x02), set(3)});
  // The count starts at the primer's first byte and so ends exactly with set 3; the partition pack
  // is not part of it.
  const std::uint64_t count = primer().size() + tail.size();
  for (const std::uint64_t header_byte_count : {std::uint64_t{0}, count}) {
    SCOPED_TRACE(header_byte_count);
    const Bytes file = cat({header_pack(header_byte_count), primer(), tail});
    CountingSource source(file);
    auto header = read_header_metadata(source);
    ASSERT_TRUE(header.has_value()) << header.error().text();
    EXPECT_EQ(set_ids(*header), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_LT(source.bytes_read(), 64u * 1024) << "of " << file.size();
  }
}

TEST(ReadHeaderMetadata, FillThatRunsPastTheEndFailsAsACut) {
  // Missing one byte is the smallest cut there is. The reader seeks to the fill's last byte and
  // tries to read it, since a seek alone would not show that the file ends early.
  const Bytes file = cat({header_pack(), primer(), set(1), without_last(fill(100000), 1)});
  CountingSource source(file);
  auto header = read_header_metadata(source);
  ASSERT_FALSE(header.has_value());
  EXPECT_EQ(header.error().text(),
            "the file ends inside its header (truncated or still being written); KLV error: I/O "
            "error: failed to fill whole buffer");
}

}  // namespace
