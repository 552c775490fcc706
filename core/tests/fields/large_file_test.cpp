// Only the header partition is read, whatever the file size: the bytes taken from the file
// are counted for a 4 MiB and a 4 GiB file of each writer's layout (bmx pads its header
// with fill up to the body partition; ffmpeg puts the essence right after it).
#include "scratch_folder.hpp"
#include "sparse_mxf.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/fields/parser.hpp"
#include "klv/byte_source.hpp"

namespace core {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = QUILLO_FIXTURES_DIR;

struct Read {
  MxfMetadata metadata;
  std::uint64_t bytes = 0;
};

Read read_counting(const fs::path& file) {
  auto source = klv::BufferedFileSource::open(file.string());
  EXPECT_TRUE(source) << source.error().text();
  if (!source) {
    return {};
  }
  auto md = extract_metadata_from_source(*source, fs::file_size(file));
  EXPECT_TRUE(md) << md.error().display();
  return {md ? *md : MxfMetadata{}, source->os_bytes()};
}

TEST(LargeFiles, ReadTheSameHeaderBytesAtAnySize) {
  struct Case {
    const char* writer;
    const char* fixture;
    std::uint64_t most_bytes;  // the header partition, rounded up to whole buffers
  };
  const Case cases[] = {
      {"bmx", "card_A/PRJ_A001_0115_10h20m30s-2.V01.FB2B1E79.mxf", 272 * 1024},
      {"ffmpeg", "ffmpeg_opatom/FFM_C001_0001.V01.60DF1E75.mxf", 8 * 1024},
  };
  constexpr std::uint64_t kSmall = std::uint64_t{4} << 20;
  constexpr std::uint64_t kLarge = std::uint64_t{4} << 30;
  testing::ScratchFolder scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writer);
    const fs::path small = scratch / (std::string(c.writer) + "-4MiB.V01.mxf");
    const fs::path large = scratch / (std::string(c.writer) + "-4GiB.V01.mxf");
    sparse_mxf::write_sparse_copy(kFixtures / "mxf" / c.fixture, small, kSmall);
    sparse_mxf::write_sparse_copy(kFixtures / "mxf" / c.fixture, large, kLarge);

    const Read s = read_counting(small);
    const Read l = read_counting(large);
    ::testing::Test::RecordProperty(std::string(c.writer) + "_bytes_4MiB", std::to_string(s.bytes));
    ::testing::Test::RecordProperty(std::string(c.writer) + "_bytes_4GiB", std::to_string(l.bytes));
    EXPECT_EQ(s.bytes, l.bytes);
    EXPECT_GT(s.bytes, 0u);
    EXPECT_LE(s.bytes, c.most_bytes);

    // Everything but the rates (and the DNxHD class they decide) reads alike.
    EXPECT_EQ(l.metadata.package_name, s.metadata.package_name);
    EXPECT_EQ(l.metadata.picture, s.metadata.picture);
    EXPECT_EQ(l.metadata.file_package_id, s.metadata.file_package_id);
    EXPECT_EQ(l.metadata.start_timecode, s.metadata.start_timecode);
    ASSERT_TRUE(s.metadata.bitrate && l.metadata.bitrate);
    EXPECT_EQ(*l.metadata.bitrate / 1024, *s.metadata.bitrate);
  }
}

}  // namespace
}  // namespace core
