// The header metadata reader over the real media fixtures (opened read-only).
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "klv/byte_source.hpp"
#include "mxf_header/header_metadata.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = QUILLO_FIXTURES_DIR;

std::vector<fs::path> mxf_fixtures() {
  std::vector<fs::path> files;
  for (const char* dir : {"regxml", "mxf"}) {
    for (const auto& entry : fs::recursive_directory_iterator(kFixtures / dir)) {
      const fs::path& p = entry.path();
      if (entry.is_regular_file() && p.extension() == ".mxf" &&
          p.parent_path().filename() != "not_mxf") {
        files.push_back(p);
      }
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The Preface set key, registry version byte not compared.
bool is_preface(const klv::Auid& key) {
  return key.matches_prefix({0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x01,
                             0x01, 0x01, 0x2f, 0x00},
                            klv::kIgnoreVersionByte);
}

tl::expected<mxf_header::HeaderMetadata, std::string> read_file(const fs::path& path) {
  auto source = klv::BufferedFileSource::open(path.string());
  if (!source) {
    return tl::unexpected(source.error().cause());
  }
  auto header = mxf_header::read_header_metadata(*source);
  if (!header) {
    return tl::unexpected(header.error().text());
  }
  return std::move(*header);
}

TEST(Fixtures, EveryMediaFileReadsItsHeaderMetadata) {
  const std::vector<fs::path> files = mxf_fixtures();
  ASSERT_GE(files.size(), 30u) << "fixtures missing under " << kFixtures;
  for (const fs::path& path : files) {
    SCOPED_TRACE(path.string());
    auto header = read_file(path);
    ASSERT_TRUE(header.has_value()) << header.error();
    EXPECT_EQ(header->partition.kind, mxf_header::PartitionKind::Header);
    EXPECT_GT(header->primer.size(), 0u);
    ASSERT_FALSE(header->sets.empty());
    auto preface = std::find_if(header->sets.begin(), header->sets.end(),
                                [](const klv::LocalSetView& s) { return is_preface(s.key); });
    ASSERT_NE(preface, header->sets.end());
    // Sets are referenced by InstanceUID: the Preface has one and it finds the Preface.
    auto uid = preface->instance_uid();
    ASSERT_TRUE(uid.has_value());
    EXPECT_EQ(header->find_instance(*uid), &*preface);
  }
}

TEST(Fixtures, ReadingTwiceGivesTheSameResult) {
  const fs::path path = kFixtures / "regxml" / "video1.mxf";
  auto first = read_file(path);
  auto second = read_file(path);
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(first->sets, second->sets);
  EXPECT_EQ(first->partition, second->partition);
}

TEST(Fixtures, NotMxfFilesFailWithTheirTexts) {
  struct Case {
    const char* file;
    const char* text;
  };
  const Case cases[] = {
      {"broken.mxf", "MXF error: no partition pack found within run-in (first 65536 bytes)"},
      // A header partition pack, then a triplet whose value runs past the end of the file.
      {"truncated.mxf",
       "the file ends inside its header (truncated or still being written); KLV error: I/O "
       "error: failed to fill whole buffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto header = read_file(kFixtures / "mxf" / "not_mxf" / c.file);
    ASSERT_FALSE(header.has_value());
    EXPECT_EQ(header.error(), c.text);
  }
}

// A file bmx wrote has a 262 KB header partition, most of it fill after the last set: the
// reader reads the sets and the few bytes around the fill, not the fill.
TEST(Fixtures, AHeaderWithTrailingFillCostsWhatItsSetsHold) {
  const fs::path path = kFixtures / "mxf/card_A/PRJ_A001_0115_10h20m30s-2.V01.FB2B1E79.mxf";
  auto source = klv::BufferedFileSource::open(path.string());
  ASSERT_TRUE(source.has_value());
  auto header = mxf_header::read_header_metadata(*source);
  ASSERT_TRUE(header.has_value()) << header.error().text();
  EXPECT_GT(header->partition.header_byte_count, 250000u);
  EXPECT_GT(header->sets.size(), 500u);
  // The sets end 119 KB into the file.
  EXPECT_LT(source->os_bytes(), 150000u);
}

}  // namespace
