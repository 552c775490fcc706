/*
 * Exercises the search for the first partition pack key in a byte source. The fixtures put filler
 * of a known length before a pack or a bare key, so the expected result is simply that length. The
 * cases cover how far the search reaches, which key bytes it compares, and the error it returns
 * when nothing matches or the source cannot be read.
 */
#include "mxf_header/header_seek.hpp"

#include "mxf_bytes.hpp"

#include <gtest/gtest.h>

namespace {

using mxf_header::seek_header_partition;
using mxf_test::Bytes;
using mxf_test::cat;

constexpr const char* kNotFound = "no partition pack found within run-in (first 65536 bytes)";

// Run-in bytes that never form a key: no 0x06 anywhere.
Bytes run_in(std::size_t n) {
  return Bytes(n, 0x55);
}

Bytes pack() {
  return mxf_test::triplet(mxf_test::partition_key(), mxf_test::partition_value({}));
}

TEST(SeekHeaderPartition, FindsThePackBehindTheRunIn) {
  // 65536 is the last accepted offset: the limit applies to where the key starts, so the key
  // itself may lie wholly behind the first 65536 bytes.
  for (std::size_t offset : {0u, 1u, 100u, 8191u, 8192u, 65535u, 65536u}) {
    SCOPED_TRACE(offset);
    Bytes bytes = cat({run_in(offset), pack()});
    klv::MemorySource source(bytes);
    auto r = seek_header_partition(source);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(*r, offset);
    // The source has to be left on the first key byte, so that a caller can read the pack next
    // without seeking.
    EXPECT_EQ(source.position(), offset);
  }
}

TEST(SeekHeaderPartition, RunInLongerThan64KiBIsNotSearched) {
  Bytes bytes = cat({run_in(65537), pack()});
  klv::MemorySource source(bytes);
  auto r = seek_header_partition(source);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), kNotFound);
}

TEST(SeekHeaderPartition, ShortOrKeylessData) {
  // A key is 16 bytes. Its first 15 already contain every compared byte, yet they must not match,
  // because a whole key has to be present.
  const Bytes key = mxf_test::partition_key();
  const std::pair<const char*, Bytes> cases[] = {
      {"empty", {}},
      {"15 bytes of a key", Bytes(key.begin(), key.begin() + 15)},
      {"text", Bytes(200, 'a')},
      {"a key cut short behind run-in", cat({run_in(50), Bytes(key.begin(), key.begin() + 15)})},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    klv::MemorySource source(bytes);
    auto r = seek_header_partition(source);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), kNotFound);
  }
}

TEST(SeekHeaderPartition, ComparesBytesZeroToSixAndEightToTen) {
  // Bytes 7 and 11-15 may hold anything.
  for (std::size_t i : {7u, 11u, 12u, 13u, 14u, 15u}) {
    SCOPED_TRACE("free byte " + std::to_string(i));
    Bytes key = mxf_test::partition_key();
    key[i] = 0xee;
    // No length or value follows the key here: the match rests on the key alone.
    Bytes bytes = cat({run_in(10), key});
    klv::MemorySource source(bytes);
    auto r = seek_header_partition(source);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, 10u);
  }
  // A near miss in any compared byte is passed over for the real pack behind it.
  for (std::size_t i : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 8u, 9u, 10u}) {
    SCOPED_TRACE("compared byte " + std::to_string(i));
    Bytes near = mxf_test::partition_key();
    near[i] ^= 0x01;
    Bytes bytes = cat({run_in(3), near, run_in(5), pack()});
    klv::MemorySource source(bytes);
    auto r = seek_header_partition(source);
    ASSERT_TRUE(r.has_value());
    // The search has to resume after the near miss: 3 filler bytes, the 16-byte false key and 5
    // more filler bytes put the real pack at 24.
    EXPECT_EQ(*r, 3u + 16u + 5u);
  }
}

TEST(SeekHeaderPartition, SourceErrorsAreIoErrors) {
  class BrokenSource final : public klv::ByteSource {
   public:
    tl::expected<std::size_t, klv::KlvError> read(std::uint8_t*, std::size_t) override {
      return tl::unexpected(klv::KlvError::io("Input/output error (os error 5)"));
    }
    // Seeking succeeds, so the reported error can only come from read.
    tl::expected<void, klv::KlvError> seek(std::uint64_t) override { return {}; }
    std::uint64_t position() const noexcept override { return 0; }
  } source;
  auto r = seek_header_partition(source);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), mxf_header::MxfError::Kind::Io);
  EXPECT_EQ(r.error().text(), "I/O error: Input/output error (os error 5)");
}

}  // namespace
