/*
 * Checks the file, streaming and text forms of the hash against one another and against an outside
 * tool. Generated files go through xxh64_of_file and then through xxhsum, and the two digests are
 * compared as hex text, so the formatter is exercised along with the hash. The other tests feed
 * bytes or text straight in and need no tool.
 */
#include "core/disk/xxh64.hpp"

#include "scratch_folder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace core {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;
using testing::write_file;

// What the xxhsum tool says of a file: the independent check of our hashing.
std::string xxhsum_of(const fs::path& p) {
  // The path is put between single quotes for the shell, so it must not contain one itself. Error
  // output is dropped: if the tool is not installed, the result is an empty string and the
  // comparison fails instead of being skipped.
  std::string cmd = "xxhsum -H1 '" + p.string() + "' 2>/dev/null";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) {
    return {};
  }
  char buf[64] = {};
  std::string out = std::fgets(buf, sizeof buf, pipe) ? buf : "";
  ::pclose(pipe);
  return out.substr(0, out.find(' '));
}

std::string bytes(std::size_t n) {
  return testing::pseudo_random_bytes(n, 7);
}

TEST(Xxh64, FileHashesMatchXxhsumAcrossBlockEdges) {
  ScratchFolder dir;
  // Sizes around the 2 MiB read block, where a lost or repeated tail would show.
  const std::size_t block = std::size_t{1} << 21;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{31}, block - 1, block,
                           block + 1, 3 * block + 17}) {
    SCOPED_TRACE(size);
    fs::path p = dir / ("f" + std::to_string(size) + ".mxf");
    write_file(p, bytes(size));
    for (bool from_storage : {false, true}) {
      auto h = xxh64_of_file(p, from_storage);
      ASSERT_TRUE(h) << h.error().display();
      EXPECT_EQ(xxh64_hex(*h), xxhsum_of(p));
    }
  }
}

TEST(Xxh64, StreamingInPiecesEqualsOneCall) {
  const std::string data = bytes(100000);
  Xxh64 whole;
  whole.update(data.data(), data.size());
  Xxh64 pieces;
  // 100000 bytes make 128 pieces of 777 and a last one of 544. Since 777 is not a multiple of the
  // 32-byte stripe of XXH64, a partial stripe has to be carried from one update to the next.
  for (std::size_t at = 0; at < data.size(); at += 777) {
    pieces.update(data.data() + at, std::min<std::size_t>(777, data.size() - at));
  }
  EXPECT_EQ(whole.digest(), pieces.digest());
  Xxh64 empty;
  // The published XXH64 value for empty input with seed 0, so a digest taken without any update
  // must still be valid.
  EXPECT_EQ(xxh64_hex(empty.digest()), "ef46db3751d8e999");
}

TEST(Xxh64, HexTextRoundTripsAndRejectsOtherText) {
  EXPECT_EQ(xxh64_hex(0x1), "0000000000000001");
  EXPECT_EQ(xxh64_from_hex("0EA03B369A463D9D"), 0x0ea03b369a463d9dULL);
  EXPECT_EQ(xxh64_from_hex(xxh64_hex(0xfedcba9876543210ULL)), 0xfedcba9876543210ULL);
  // Lengths of 0, 15 and 17 digits, then 16 characters of which the last is not a hex digit.
  for (const char* bad : {"", "0ea03b369a463d9", "0ea03b369a463d9d0", "0ea03b369a463d9g"}) {
    EXPECT_FALSE(xxh64_from_hex(bad)) << bad;
  }
}

TEST(Xxh64, UnreadableFileIsAnIoErrorNamingIt) {
  ScratchFolder dir;
  auto h = xxh64_of_file(dir / "missing.mxf");
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().kind(), ErrorKind::Io);
  EXPECT_NE(h.error().cause().find("missing.mxf"), std::string::npos);
}

}  // namespace
}  // namespace core
