/*
 * Feeds byte fixtures to klv::KlvStream and checks how it splits them into key, length and value,
 * where it leaves the source, and which error a damaged input gives. Reads have three outcomes the
 * tests keep apart: an error, a clean end (success holding an empty optional), or a triplet. The
 * global allocation operators are replaced for the whole test program so that one test can bound
 * the memory a false length causes; it resets the shared high-water mark just before its read.
 */
#include "klv/triplet.hpp"

#include "klv_bytes.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

// The replacements below pair malloc with free; the compiler cannot see that pairing
// through inlined new-expressions.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// The largest single allocation since the last reset, so a test can show that a damaged
// length does not make the reader allocate what it announces.
namespace {
// Atomic because operator new may run on any thread, and constant-initialised, so allocations made
// before main can already use it.
std::atomic<std::size_t> g_largest_allocation{0};
}

// The default array form calls this one, so array allocations are recorded too.
void* operator new(std::size_t n) {
  std::size_t seen = g_largest_allocation.load(std::memory_order_relaxed);
  // A failed exchange reloads `seen`, so the loop ends once this size is stored or another thread
  // has recorded one at least as large.
  while (n > seen && !g_largest_allocation.compare_exchange_weak(seen, n)) {
  }
  // malloc(0) may return null, which would look like exhaustion here, so a zero-byte request asks
  // for one byte.
  if (void* p = std::malloc(n == 0 ? 1 : n)) {
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
// The library's temporary buffers (std::stable_sort) take the nothrow form; it must free
// through the same allocator as the forms above.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  // Going through the throwing form records the size as well. The exception must be caught here,
  // since letting it leave a noexcept function would terminate the program.
  try {
    return ::operator new(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

namespace {

using klv_test::Bytes;
using klv_test::cat;
using klv_test::kUlKey;
using klv_test::kUuidKey;

// The maximum defaults to the library's limit; tests of the limit pass a small one.
tl::expected<std::optional<klv::MemoryTriplet>, klv::KlvError> read_one(
    const Bytes& bytes, std::uint64_t max = klv::kMaxValueLength) {
  klv::MemorySource source(bytes);
  klv::KlvStream stream(source, max);
  return stream.read_triplet();
}

TEST(KlvStream, LengthForms) {
  const Bytes value = {1, 2, 3, 4, 5};
  struct Case {
    const char* name;
    Bytes length;
  };
  // All rows encode length 5. Leading zero octets are accepted, so a length need not use its
  // shortest form.
  const Case cases[] = {
      {"short 5", {0x05}},
      {"long 1 octet", {0x81, 0x05}},
      {"long 3 octets 0x83 00 00 05", {0x83, 0x00, 0x00, 0x05}},
      {"long 4 octets", {0x84, 0x00, 0x00, 0x00, 0x05}},
      {"long 8 octets", {0x88, 0, 0, 0, 0, 0, 0, 0, 0x05}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A second triplet behind the first shows that exactly the length bytes were used.
    Bytes bytes = cat({kUlKey, c.length, value, kUlKey, {0x01}, {0x99}});
    klv::MemorySource source(bytes);
    klv::KlvStream stream(source, klv::kMaxValueLength);
    auto first = stream.read_triplet();
    ASSERT_TRUE(first.has_value()) << first.error().text();
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ((*first)->value, value);
    auto second = stream.read_triplet();
    ASSERT_TRUE(second.has_value() && second->has_value());
    EXPECT_EQ((*second)->value, Bytes{0x99});
    // At a triplet boundary, running out of data is success with no triplet, not an error.
    auto end = stream.read_triplet();
    ASSERT_TRUE(end.has_value());
    EXPECT_FALSE(end->has_value());
  }
}

TEST(KlvStream, ShortFormBoundaries) {
  // 127 (0x7f) is the largest short-form length; 128 would set the top bit, which marks the long
  // form.
  for (std::size_t n : {0u, 1u, 127u}) {
    SCOPED_TRACE(n);
    auto r = read_one(cat({kUlKey, {static_cast<std::uint8_t>(n)}, klv_test::pattern(n)}));
    ASSERT_TRUE(r.has_value() && r->has_value());
    EXPECT_EQ((*r)->value, klv_test::pattern(n));
  }
}

TEST(KlvStream, BadLongFormOctetCounts) {
  struct Case {
    std::uint8_t first;
    const char* text;
  };
  // The low seven bits give the octet count: 0x89 means 9 and 0xff means 127.
  const Case cases[] = {
      {0x80, "BER long-form length uses 0 octets; maximum is 8"},
      {0x89, "BER long-form length uses 9 octets; maximum is 8"},
      {0xff, "BER long-form length uses 127 octets; maximum is 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Only 16 bytes follow, so for 0xff the count must be rejected before its 127 octets are read;
    // otherwise the data would run out first.
    auto r = read_one(cat({kUlKey, {c.first}, Bytes(16, 0)}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), klv::KlvError::Kind::BadBerLength);
    EXPECT_EQ(r.error().text(), c.text);
  }
}

TEST(KlvStream, KeysUlAsReadUuidHalvesSwapped) {
  auto ul = read_one(klv_test::triplet(kUlKey, {}));
  ASSERT_TRUE(ul.has_value() && ul->has_value());
  EXPECT_TRUE((*ul)->key.is_ul());
  EXPECT_EQ((*ul)->key.to_urn(), "urn:smpte:ul:060e2b34.02530101.0d010101.01012f00");

  auto uuid = read_one(klv_test::triplet(kUuidKey, {}));
  ASSERT_TRUE(uuid.has_value() && uuid->has_value());
  EXPECT_TRUE((*uuid)->key.is_uuid());
  // The stored bytes a1..a8 b1..b8 come out as b1..b8 a1..a8, while the UL above keeps its order.
  EXPECT_EQ((*uuid)->key.to_urn(), "urn:uuid:b1b2b3b4-b5b6-b7b8-a1a2-a3a4a5a6a7a8");
}

TEST(KlvStream, EmptySourceIsACleanEnd) {
  auto r = read_one({});
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->has_value());
}

TEST(KlvStream, EveryTruncationFailsCleanly) {
  const Bytes whole = klv_test::triplet(kUlKey, klv_test::pattern(40), 4);
  ASSERT_EQ(whole.size(), 16u + 5u + 40u);
  // Starts at 1 because a cut at 0 is an empty source, which is a clean end. Cuts 1 to 15 end in
  // the key, 16 to 20 in the length and 21 to 60 in the value; a cut at 16 has a whole key, so it
  // already gives the I/O error.
  for (std::size_t cut = 1; cut < whole.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    auto r = read_one(Bytes(whole.begin(), whole.begin() + cut));
    ASSERT_FALSE(r.has_value());
    if (cut < 16) {
      EXPECT_EQ(r.error().text(), "unexpected end of stream reading KLV key");
    } else {
      EXPECT_EQ(r.error().text(), "I/O error: failed to fill whole buffer");
    }
  }
}

TEST(KlvStream, MaximumValueLength) {
  // At the maximum: read. One above: refused, and the stream stops right after the length.
  auto at = read_one(klv_test::triplet(kUlKey, klv_test::pattern(10)), 10);
  ASSERT_TRUE(at.has_value() && at->has_value());

  Bytes over = klv_test::triplet(kUlKey, klv_test::pattern(11), 4);
  klv::MemorySource source(over);
  klv::KlvStream stream(source, 10);
  auto r = stream.read_triplet();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "value length 11 bytes exceeds configured maximum 10");
  // Offset 21 is just past the key and the five length bytes, so no value byte was consumed.
  EXPECT_EQ(source.position(), 16u + 5u);
}

TEST(KlvStream, HeadStopsAtTheValueAndTheValueFollows) {
  const Bytes value = klv_test::pattern(300);
  const Bytes bytes = cat({klv_test::triplet(kUlKey, value, 4), klv_test::triplet(kUuidKey, {7})});
  klv::MemorySource source(bytes);
  klv::KlvStream stream(source, klv::kMaxValueLength);
  auto head = stream.read_head();
  ASSERT_TRUE(head.has_value() && head->has_value());
  EXPECT_EQ((*head)->length, 300u);
  EXPECT_EQ(source.position(), 16u + 5u);
  auto first = stream.read_value(**head);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->value, value);
  EXPECT_EQ(first->key, (*head)->key);
  // A head whose value is never read leaves the stream at that value: the caller decides.
  auto second = stream.read_head();
  ASSERT_TRUE(second.has_value() && second->has_value());
  EXPECT_TRUE((*second)->key.is_uuid());
  // The second value is a single byte, so a source stopped right before it is one short of the
  // end.
  EXPECT_EQ(source.position(), bytes.size() - 1);

  Bytes over = klv_test::triplet(kUlKey, klv_test::pattern(11));
  klv::MemorySource over_source(over);
  klv::KlvStream limited(over_source, 10);
  // The limit applies when the head is read, before a caller could ask for the value.
  auto refused = limited.read_head();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "value length 11 bytes exceeds configured maximum 10");
}

TEST(KlvStream, DamagedLengthsDoNotAllocateWhatTheyAnnounce) {
  struct Case {
    const char* name;
    Bytes length;
    const char* text;
  };
  // 0x10000001 is 268435457, one over the limit and refused from the length alone. 0x10000000
  // equals the limit and passes that check, so only the missing data stops it.
  const Case cases[] = {
      {"one above 256 MiB",
       {0x84, 0x10, 0x00, 0x00, 0x01},
       "value length 268435457 bytes exceeds configured maximum 268435456"},
      {"largest 8-octet length",
       {0x88, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
       "value length 18446744073709551615 bytes exceeds configured maximum 268435456"},
      // Within the limit, but the file holds only a few bytes of it.
      {"exactly 256 MiB, 64 bytes present",
       {0x84, 0x10, 0x00, 0x00, 0x00},
       "I/O error: failed to fill whole buffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = cat({kUlKey, c.length, klv_test::pattern(64)});
    // Reset after the input is built, so the fixture's own allocations are not counted.
    g_largest_allocation = 0;
    auto r = read_one(bytes);
    std::size_t largest = g_largest_allocation;
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), c.text);
    // The bound is 2 MiB, so even an allowed 256 MiB length must not be allocated up front.
    EXPECT_LE(largest, std::size_t{2} << 20);
  }
}

TEST(KlvStream, ValuesLargerThanOneReadPieceAreWhole) {
  // 3 MiB plus 17 bytes exceeds the allocation bound tested above, and the odd tail keeps the size
  // from being a round multiple.
  const Bytes value = klv_test::pattern((3u << 20) + 17, 9);
  auto r = read_one(klv_test::triplet(kUlKey, value, 4));
  ASSERT_TRUE(r.has_value() && r->has_value());
  EXPECT_EQ((*r)->value, value);
}

TEST(KlvStream, SourceErrorsBecomeIoErrors) {
  klv_test::FailingSource source;
  klv::KlvStream stream(source, 100);
  auto r = stream.read_triplet();
  ASSERT_FALSE(r.has_value());
  // The source's own message must survive with a single prefix, and must not turn into the
  // truncated-key error although the key read is what failed.
  EXPECT_EQ(r.error().text(), "I/O error: Input/output error (os error 5)");
}

TEST(KlvStream, FillKeyRecognition) {
  struct Case {
    Bytes key;
    bool fill;
  };
  // Counting bytes from 0, the accepted keys vary in byte 7 (1 or 2) and byte 8 (0x03 or 0x7f).
  // Changing byte 12 to 2 or byte 15 to 1 must stop the match.
  const Case cases[] = {
      {{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x03, 0x01, 0x02, 0x10, 0x01, 0, 0, 0},
       true},
      {{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x03, 0x01, 0x02, 0x10, 0x01, 0, 0, 0},
       true},
      {{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x7f, 0x01, 0x02, 0x10, 0x01, 0, 0, 0},
       true},
      {{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x03, 0x01, 0x02, 0x10, 0x02, 0, 0, 0},
       false},
      {{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x03, 0x01, 0x02, 0x10, 0x01, 0, 0, 1},
       false},
      {kUlKey, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(klv::is_fill_key(klv::Auid::from_key(c.key.data())), c.fill)
        << klv::Auid::from_key(c.key.data()).to_urn();
  }
}

}  // namespace
