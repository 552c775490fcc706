/*
 * Checks the content hashes three ways: against fixed digests, against command-line hash tools run
 * on the same file, and against each other when one feed drives several formats. tool_hash runs a
 * tool through the shell and cuts the digest from its first line of output, which the file test
 * compares with hash_of_file. The tools must be installed, since a missing one gives an empty
 * string and fails the comparison.
 */
#include "core/disk/content_hash.hpp"

#include "scratch_folder.hpp"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace core {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;
using testing::write_file;

// What Debian's own tools say of a file (xxhsum, md5sum, sha1sum): the independent check.
std::string tool_hash(HashFormat format, const fs::path& p) {
  std::string cmd;
  switch (format) {
    case HashFormat::Xxh64:
      cmd = "xxhsum -H1";
      break;
    case HashFormat::Xxh128:
      cmd = "xxhsum -H2";
      break;
    case HashFormat::Xxh3:
      cmd = "xxhsum -H3 --tag";
      break;
    case HashFormat::Md5:
      cmd = "md5sum";
      break;
    case HashFormat::Sha1:
      cmd = "sha1sum";
      break;
  }
  // The quotes keep a path with spaces together, but the path itself must hold no single quote.
  // Error text is dropped, so a failing tool shows up as empty output.
  FILE* pipe = ::popen((cmd + " '" + p.string() + "' 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) {
    return {};
  }
  char buf[256] = {};
  std::string out = std::fgets(buf, sizeof buf, pipe) ? buf : "";
  ::pclose(pipe);
  if (format == HashFormat::Xxh3) {  // "XXH3 (path) = hex"
    // The tagged form prints the path before the digest, so the search runs from the end and a
    // path containing "= " does no harm. Sixteen hex digits are the whole 64-bit digest, without
    // the newline.
    auto eq = out.rfind("= ");
    return eq == std::string::npos ? "" : out.substr(eq + 2, 16);
  }
  return out.substr(0, out.find(' '));
}

TEST(ContentHash, KnownDigestsOfEveryFormat) {
  struct Case {
    HashFormat format;
    const char* input;
    const char* hex;
  };
  const Case cases[] = {
      {HashFormat::Xxh64, "", "ef46db3751d8e999"},
      {HashFormat::Xxh64, "The quick brown fox", "c9b4e7b3c328d9e0"},
      {HashFormat::Xxh3, "", "2d06800538d394c2"},
      {HashFormat::Xxh3, "The quick brown fox", "f8b92649fd8122b4"},
      {HashFormat::Xxh128, "", "99aa06d3014798d86001c324468d497f"},
      {HashFormat::Xxh128, "The quick brown fox", "b2c100c26f5d723ab7859350537dfedc"},
      {HashFormat::Md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {HashFormat::Md5, "The quick brown fox", "a2004f37730b9445670a738fa0fc9ee5"},
      {HashFormat::Sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {HashFormat::Sha1, "The quick brown fox", "c519c1a06cdbeb2bc499e22137fb48683858b345"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(hash_format_name(c.format)) + " of \"" + c.input + "\"");
    ContentHash whole(c.format);
    whole.update(c.input, std::char_traits<char>::length(c.input));
    EXPECT_EQ(whole.finish_hex(), c.hex);
    // Byte by byte: the streaming state must not depend on how the bytes arrive.
    ContentHash pieces(c.format);
    // An empty input makes no update call here, so finish_hex must also be right for a hash that
    // was never fed.
    for (const char* p = c.input; *p != '\0'; ++p) {
      pieces.update(p, 1);
    }
    EXPECT_EQ(pieces.finish_hex(), c.hex);
  }
}

TEST(ContentHash, FilesAcrossReadBlocksMatchDebiansTools) {
  ScratchFolder dir;
  const std::size_t block = std::size_t{1} << 21;
  // The sizes are 0, 2097151, 2097153 and 6291473 bytes, so the end of the file falls just before,
  // just after and well past a 2 MiB edge.
  for (std::size_t size : {std::size_t{0}, block - 1, block + 1, 3 * block + 17}) {
    const fs::path p = dir / ("f" + std::to_string(size));
    write_file(p, testing::pseudo_random_bytes(size, 11));
    for (HashFormat f : kHashFormats) {
      SCOPED_TRACE(std::string(hash_format_name(f)) + " of " + std::to_string(size) + " bytes");
      auto ours = hash_of_file(p, f);
      ASSERT_TRUE(ours) << ours.error().display();
      EXPECT_EQ(*ours, tool_hash(f, p));
    }
  }
  EXPECT_FALSE(hash_of_file(dir / "absent", HashFormat::Md5));
}

TEST(ContentHash, SeveralFormatsFromOneFeedAndNamesRoundTrip) {
  const std::string data = testing::pseudo_random_bytes(100000, 3);
  ContentHashes all(kHashFormats);
  all.update(data.data(), 40000);
  // The feed is split unevenly, 40000 and then 60000 bytes, while the single hashes below get it
  // in one piece.
  all.update(data.data() + 40000, data.size() - 40000);
  auto hashes = all.finish();
  ASSERT_EQ(hashes.size(), std::size(kHashFormats));
  for (const auto& [format, hex] : hashes) {
    ContentHash alone(format);
    alone.update(data.data(), data.size());
    EXPECT_EQ(hex, alone.finish_hex()) << hash_format_name(format);
    EXPECT_EQ(hash_format_from_name(hash_format_name(format)), format);
  }
  // Names must match exactly: upper case, a trailing space and the empty name are all refused.
  for (const char* bad : {"", "XXH64", "sha256", "c4", "md5 "}) {
    EXPECT_FALSE(hash_format_from_name(bad)) << bad;
  }
}

}  // namespace
}  // namespace core
