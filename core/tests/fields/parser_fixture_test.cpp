// Extraction from real MXF files, checked against what independent readers recorded for
// them, and against reference RegXML documents.
#include "scratch_folder.hpp"
#include "sparse_mxf.hpp"

#include <algorithm>
#include <cstring>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fields/parser.hpp"
#include "dictionary/shared_dict.hpp"
#include "klv/byte_source.hpp"
#include "regxml/regxml.hpp"

namespace core {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = QUILLO_FIXTURES_DIR;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> out;
  std::string cell;
  std::istringstream in(line);
  while (std::getline(in, cell, '\t')) {
    out.push_back(cell);
  }
  if (!line.empty() && line.back() == '\t') {
    out.emplace_back();
  }
  return out;
}

using Row = std::map<std::string, std::string>;

std::vector<Row> read_manifest() {
  std::ifstream in(kFixtures / "mxf" / "MANIFEST.tsv");
  std::string line;
  std::getline(in, line);
  const auto header = split_tabs(line);
  std::vector<Row> rows;
  while (std::getline(in, line)) {
    const auto cells = split_tabs(line);
    Row row;
    for (std::size_t i = 0; i < header.size(); ++i) {
      row[header[i]] = i < cells.size() ? cells[i] : "";
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// "urn:smpte:umid:060a2b34.01010101...." as the manifest writes UMIDs: 64 upper-case digits.
std::string umid_hex(const std::optional<std::string>& urn) {
  if (!urn) {
    return "(none)";
  }
  std::string hex;
  for (char c : urn->substr(urn->rfind(':') + 1)) {
    if (c != '.') {
      hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  return hex;
}

// A "name : value" line of the mxf2raw oracle output for a file, if the oracle has one.
std::optional<std::string> oracle_value(const std::string& path, const std::string& key) {
  std::ifstream in(kFixtures / "mxf" / "oracle" / (path + ".mxf2raw.txt"));
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) {
      continue;
    }
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    if (name == key) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      return value;
    }
  }
  return std::nullopt;
}

// Where the readers name a codec differently from us. Audio rows carry no picture coding
// label, so we name no codec at all.
std::optional<std::string> expected_codec(const Row& row) {
  const std::string& coding = row.at("picture_coding_ul");
  if (row.at("essence") == "audio") {
    return std::nullopt;
  }
  // The bmx files carry Avid's private DNxHD coding label, which is in no register; it is
  // named DNxHD and classed by bit rate like the SMPTE VC-3 labels. MediaInfo reads the class
  // from the bitstream; ours comes from the file's size over its duration, and these clips are
  // one or two frames behind a 256 KiB header, so their rates come out several times the
  // essence's and land on a higher class or between classes.
  if (coding == "060e2b34.04010101.0e040201.02040100") {
    static const std::vector<std::pair<std::string, std::string>> kBySizeRate = {
        {"card_A/PRJ_A001_0115", "DNxHD 185"},  // DNxHD 120 (CID 1237), 170 Mbit/s at 25
        {"card_A/PRJ_A001_0116", "DNxHD"},      // DNxHD 36, 79 Mbit/s at 25
        {"card_A/PRJ_A001_0117", "DNxHD"},      // DNxHD 185x, 262 Mbit/s at 25
        {"card_A/SHOW-EP12-C1", "DNxHD 220"},   // DNxHD 145, 204 Mbit/s at 29.97
        {"incomplete/PRJ_B002", "DNxHD"},       // DNxHD 36
        {"reel_HiRes/", "DNxHD"},               // DNxHD 185 and 185x, 1 frame
        {"reel_proxy/", "DNxHD 120"},           // DNxHD 36, 1 frame at 25
    };
    for (const auto& [prefix, codec] : kBySizeRate) {
      if (row.at("path").starts_with(prefix)) {
        return codec;
      }
    }
    return "unmapped: " + row.at("path");
  }
  // SMPTE VC-3 labels: the class is named at the file's own rate, as MediaInfo names it.
  static const std::map<std::string, std::string> kMediaInfoToOurs = {
      {"VC-3 / DNxHD 36 / HD", "DNxHD 36"},
      {"VC-3 / DNxHD 45 / HD", "DNxHD 45"},
  };
  const auto it = kMediaInfoToOurs.find(row.at("codec_mediainfo"));
  return it == kMediaInfoToOurs.end() ? "unmapped: " + row.at("codec_mediainfo") : it->second;
}

TEST(ExtractFixtures, AgreeWithIndependentReaders) {
  const auto rows = read_manifest();
  ASSERT_GE(rows.size(), 30u);
  int checked = 0;
  for (const Row& row : rows) {
    const std::string& path = row.at("path");
    if (path.starts_with("not_mxf/")) {
      continue;
    }
    SCOPED_TRACE(path);
    const auto file = extract_metadata_native(kFixtures / "mxf" / path);
    ASSERT_TRUE(file) << file.error().display();
    const MxfMetadata& md = file->metadata;
    ++checked;

    // MediaInfo joins the material, file and tape package names with " / " as we do.
    EXPECT_EQ(md.package_name, row.at("mediainfo_package_name"));
    EXPECT_EQ(md.operational_pattern, "OP-Atom");
    EXPECT_EQ(umid_hex(md.material_package_id), row.at("material_package_umid"));
    EXPECT_EQ(umid_hex(md.file_package_id), row.at("file_package_umid"));
    EXPECT_EQ(md.codec, expected_codec(row));

    std::string tc = row.at("start_tc");
    tc.erase(std::remove(tc.begin(), tc.end(), ':'), tc.end());
    EXPECT_EQ(md.start_timecode, tc);

    if (row.at("essence") != "video") {
      EXPECT_EQ(md.picture, std::nullopt);
      EXPECT_EQ(md.bitrate, std::nullopt);
      EXPECT_TRUE(md.audio_bitrate);
      continue;
    }
    ASSERT_TRUE(md.picture);
    EXPECT_TRUE(md.bitrate);
    EXPECT_EQ(md.picture->sample_rate, parse_rational(row.at("frame_rate")));
    EXPECT_EQ(md.picture->width, std::stoul(row.at("width")));
    EXPECT_EQ(md.picture->component_depth, std::stoul(row.at("component_depth")));
    // The frame the user sees: ffprobe's display height, which the manifest gives. The
    // ffmpeg files store 1088 lines (whole macroblocks), as mxf2raw reports.
    EXPECT_EQ(md.picture->height, std::stoul(row.at("height")));
    const auto stored = oracle_value(path, "stored_height");
    ASSERT_TRUE(stored);
    EXPECT_GE(std::stoul(*stored), *md.picture->height);
  }
  EXPECT_GE(checked, 30);
}

TEST(ExtractFixtures, BrokenFilesGiveTheirErrors) {
  struct Case {
    const char* file;
    const char* display;
  };
  const Case cases[] = {
      {"broken.mxf",
       "MXF native parse failed: MXF to RegXML conversion: MXF error: no partition pack found "
       "within run-in (first 65536 bytes)"},
      {"truncated.mxf",
       "MXF native parse failed: MXF to RegXML conversion: the file ends inside its header "
       "(truncated or still being written); KLV error: I/O error: failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto file = extract_metadata_native(kFixtures / "mxf" / "not_mxf" / c.file);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind(), ErrorKind::MxfParse);
    EXPECT_EQ(file.error().display(), c.display);
  }
}

using testing::ScratchFolder;

// A name without a track takes the one the header gives: the material package track that
// references the file's package (bmx numbers its tracks; ffmpeg's single track counts 1).
TEST(ExtractFixtures, TrackFromTheHeaderWhenTheNameCarriesNone) {
  ScratchFolder scratch;
  struct Case {
    const char* fixture;
    std::string name;
    std::string track;
    std::optional<std::string> uuid;
  };
  const Case cases[] = {
      {"card_A/PRJ_A001_0115_10h20m30s-2.A02.FE8B6F1D.mxf", "clip.mxf", "A02", std::nullopt},
      {"card_A/PRJ_A001_0115_10h20m30s-2.A01.0FE0EA71.mxf", "clip.mxf", "A01", std::nullopt},
      {"card_A/PRJ_A001_0115_10h20m30s-2.V01.FB2B1E79.mxf", "MXF0001.MXF", "V01", std::nullopt},
      {"ffmpeg_opatom/FFM_C001_0001.A02.A405DCBD.mxf", "take.1234ABCD.MXF", "A01", "1234ABCD"},
      {"ffmpeg_opatom/FFM_C001_0001.V01.60DF1E75.mxf", "Clip.mxf", "V01", std::nullopt},
      // The name wins where it carries a track, even against the header.
      {"card_A/PRJ_A001_0115_10h20m30s-2.A02.FE8B6F1D.mxf", "Renamed.A07.mxf", "A07", std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " from " + c.fixture);
    const fs::path dir = scratch / std::to_string(n++);
    fs::create_directories(dir);
    fs::copy_file(kFixtures / "mxf" / c.fixture, dir / c.name);
    const auto file = extract_metadata_native(dir / c.name);
    ASSERT_TRUE(file) << file.error().display();
    EXPECT_EQ(file->track.track_identifier(), c.track);
    EXPECT_EQ(file->track.uuid, c.uuid);
  }

  // No picture or sound track in the header (every data definition patched to data
  // essence) and none in the name: the file name error as before.
  std::string bytes =
      read_file(kFixtures / "mxf" / "ffmpeg_opatom" / "FFM_C001_0001.A01.D686501E.mxf");
  const std::string sound("\x06\x0e\x2b\x34\x04\x01\x01\x01\x01\x03\x02\x02\x02\x00\x00\x00", 16);
  int patched = 0;
  for (std::size_t at = bytes.find(sound); at != std::string::npos; at = bytes.find(sound, at)) {
    bytes[at + 12] = '\x03';
    ++patched;
  }
  ASSERT_GT(patched, 0);
  testing::write_file(scratch / "Clip.mxf", bytes);
  const auto none = extract_metadata_native(scratch / "Clip.mxf");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), ErrorKind::MetadataParse);
  EXPECT_EQ(none.error().display(),
            "Failed to parse metadata: Cannot parse track info from filename: Clip.mxf");
}

TEST(ExtractFixtures, FileNameAndFileSystemErrors) {
  ScratchFolder scratch;
  const fs::path source = kFixtures / "mxf" / "ffmpeg_opatom" / "FFM_C001_0001.A01.D686501E.mxf";
  struct Case {
    std::string name;
    ErrorKind kind;
    std::string display;
  };
  const Case cases[] = {
      {"\xff\xfe.V01.mxf", ErrorKind::MetadataParse, "Failed to parse metadata: Invalid filename"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    fs::copy_file(source, scratch.path() / c.name);
    const auto file = extract_metadata_native(scratch.path() / c.name);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind(), c.kind);
    EXPECT_EQ(file.error().display(), c.display);
  }

  const auto missing = extract_metadata_native(scratch.path() / "gone.A01.mxf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
  EXPECT_THAT(missing.error().display(), ::testing::StartsWith("IO error: "));

  fs::create_directory(scratch.path() / "folder.V01.mxf");
  const auto folder = extract_metadata_native(scratch.path() / "folder.V01.mxf");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind(), ErrorKind::Io);

  // A good copy under a good name reads like the original and carries the new name.
  fs::copy_file(source, scratch.path() / "Renamed.A02.ABCDEF12.mxf");
  const auto renamed = extract_metadata_native(scratch.path() / "Renamed.A02.ABCDEF12.mxf");
  const auto original = extract_metadata_native(source);
  ASSERT_TRUE(renamed && original);
  EXPECT_EQ(renamed->metadata, original->metadata);
  EXPECT_EQ(renamed->file_name, "Renamed.A02.ABCDEF12.mxf");
  EXPECT_EQ(renamed->track.track_identifier(), "A02");
  EXPECT_EQ(renamed->track.uuid, "ABCDEF12");
}

// Files of our own, made with Debian's ffmpeg (core/tests/fields/fixtures/README.md): the header
// and the essence key, grown sparse to the size ffmpeg wrote, so that the rates are real.
struct OwnFixture {
  const char* head;
  std::uint64_t size;
};
// Found through the build, not __FILE__, which a compiler cache may make relative.
const fs::path kOwnFixtures = fs::path(QUILLO_TESTS_DIR) / "fields" / "fixtures";
constexpr OwnFixture k1080i{"ffmpeg_1080i_2997df.head.mxf", 1219641};
constexpr OwnFixture k720p{"ffmpeg_720p_5994df.head.mxf", 613433};

fs::path grown(const ScratchFolder& scratch, const OwnFixture& f, const std::string& name) {
  const fs::path out = scratch / name;
  sparse_mxf::write_sparse_copy(kOwnFixtures / f.head, out, f.size);
  return out;
}

TEST(ExtractFixtures, OwnFilesReadAsTheUserSeesThem) {
  ScratchFolder scratch;
  struct Case {
    OwnFixture fixture;
    std::uint32_t width;
    std::uint32_t height;
    std::string timecode;
  };
  const Case cases[] = {
      // 1080i 29.97, timecode 00:10:00;00 (frame 17982), fields of 544 stored / 540 shown.
      {k1080i, 1920, 1080, "00100000"},
      // 720p 59.94, timecode 00:01:00;04 (frame 3600).
      {k720p, 1280, 720, "00010004"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture.head);
    const auto file = extract_metadata_native(grown(scratch, c.fixture, "GEN.V01.mxf"));
    ASSERT_TRUE(file) << file.error().display();
    const MxfMetadata& md = file->metadata;
    ASSERT_TRUE(md.picture);
    EXPECT_EQ(md.picture->width, c.width);
    EXPECT_EQ(md.picture->height, c.height);
    EXPECT_EQ(md.start_timecode, c.timecode);
    // ffmpeg stores 0000-00-00 00:00:00 where it has no date.
    EXPECT_EQ(md.last_modified, std::nullopt);
    EXPECT_TRUE(md.bitrate);
  }
  // 145 Mbit/s 1080i is DNxHD 145 once the frame, not the field, is the picture.
  EXPECT_EQ(extract_metadata_native(grown(scratch, k1080i, "CLASS.V01.mxf"))->metadata.codec,
            "DNxHD 145");
}

// DNxHD files ffmpeg wrote at each rate and size, named as MediaInfo names them.
TEST(ExtractFixtures, DnxhdClassesByTheMediasOwnRate) {
  ScratchFolder scratch;
  const struct {
    OwnFixture fixture;
    const char* mediainfo;
  } cases[] = {
      {{"dnxhd_1080i_25_120.head.mxf", 15162425}, "DNxHD 120"},
      {{"dnxhd_1080i_25_185.head.mxf", 22944825}, "DNxHD 185"},
      // MediaInfo 23.04 says "DNxHD 116"; Avid names this class at 23.976 DNxHD 115.
      {{"dnxhd_1080p_23976_115.head.mxf", 15162425}, "DNxHD 115"},
      {{"dnxhd_1080p_23976_175x.head.mxf", 22944825}, "DNxHD 175x"},
      {{"dnxhd_1080p_23976_36.head.mxf", 4717625}, "DNxHD 36"},
      {{"dnxhd_1080p_25_120.head.mxf", 15162425}, "DNxHD 120"},
      {{"dnxhd_1080p_25_185.head.mxf", 22944825}, "DNxHD 185"},
      {{"dnxhd_1080p_25_185x.head.mxf", 22944825}, "DNxHD 185x"},
      {{"dnxhd_1080p_25_36.head.mxf", 4717625}, "DNxHD 36"},
      {{"dnxhd_1080p_2997_145.head.mxf", 15162425}, "DNxHD 145"},
      {{"dnxhd_1080p_2997_220.head.mxf", 22944825}, "DNxHD 220"},
      {{"dnxhd_1080p_2997_220x.head.mxf", 22944825}, "DNxHD 220x"},
      {{"dnxhd_1080p_2997_45.head.mxf", 4717625}, "DNxHD 45"},
      {{"dnxhd_1080p_50_240.head.mxf", 15162425}, "DNxHD 240"},
      {{"dnxhd_1080p_50_365x.head.mxf", 22944825}, "DNxHD 365x"},
      {{"dnxhd_1080p_50_75.head.mxf", 4717625}, "DNxHD 75"},
      {{"dnxhd_1080p_5994_290.head.mxf", 15162425}, "DNxHD 290"},
      {{"dnxhd_1080p_5994_90.head.mxf", 4717625}, "DNxHD 90"},
      {{"dnxhd_1440i_25_120.head.mxf", 15162425}, "DNxHD 120"},
      {{"dnxhd_1440i_2997_145.head.mxf", 15162425}, "DNxHD 145"},
      {{"dnxhd_720p_23976_60.head.mxf", 7584825}, "DNxHD 60"},
      {{"dnxhd_720p_23976_90.head.mxf", 11476025}, "DNxHD 90"},
      {{"dnxhd_720p_25_60.head.mxf", 7584825}, "DNxHD 60"},
      {{"dnxhd_720p_2997_110x.head.mxf", 11476025}, "DNxHD 110x"},
      {{"dnxhd_720p_2997_75.head.mxf", 7584825}, "DNxHD 75"},
      {{"dnxhd_720p_50_115.head.mxf", 7584825}, "DNxHD 115"},
      {{"dnxhd_720p_50_175.head.mxf", 11476025}, "DNxHD 175"},
      {{"dnxhd_720p_5994_145.head.mxf", 7584825}, "DNxHD 145"},
      {{"dnxhd_720p_5994_220.head.mxf", 11476025}, "DNxHD 220"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture.head);
    const auto file = extract_metadata_native(grown(scratch, c.fixture, "DNX.V01.mxf"));
    ASSERT_TRUE(file) << file.error().display();
    EXPECT_EQ(file->metadata.codec, c.mediainfo);
  }
}

// OP1a as ffmpeg writes it: one file interleaving DNxHD and two PCM tracks, described by a
// MultipleDescriptor whose sub-descriptors say what each essence is.
TEST(ExtractFixtures, Op1aReadsItsPictureAndSoundSubDescriptors) {
  ScratchFolder scratch;
  const fs::path path = scratch / "OP1A_CLIP.mxf";
  sparse_mxf::write_padded_copy(kOwnFixtures / "ffmpeg_op1a_dnxhd_pcm.head.mxf", path, 11159597);
  const auto file = extract_metadata_native(path);
  ASSERT_TRUE(file) << file.error().display();
  const MxfMetadata& md = file->metadata;
  EXPECT_EQ(md.package_name, "OP1A_CLIP");
  EXPECT_EQ(md.operational_pattern, "OP1a");
  ASSERT_TRUE(md.picture);
  EXPECT_EQ(md.picture->width, 1920u);
  EXPECT_EQ(md.picture->height, 1080u);
  EXPECT_EQ(md.picture->component_depth, 8u);
  EXPECT_EQ(md.picture->sample_rate, 25.0);
  // MediaInfo names it so; the picture's rate is the file's (18 frames at 25) less its two
  // 1152 kbit/s sound tracks.
  EXPECT_EQ(md.codec, "DNxHD 120");
  EXPECT_EQ(md.audio_bitrate, 2304000u);
  EXPECT_EQ(md.bitrate, std::uint64_t{11159597} * 8 * 25 / 18 - 2304000u);
  EXPECT_EQ(md.picture_essences, 1u);
  EXPECT_EQ(md.sound_essences, 2u);
  // The name has no track token: the file holds a picture, so it is the picture track.
  EXPECT_EQ(file->track.track_identifier(), "V01");
  ASSERT_TRUE(md.header_track);
  EXPECT_EQ(md.header_track->identifier(), "V01");
}

// ffmpeg wrote the package name "CTRL", U+0001, "A", tab, "B$5", line feed, "X": the header's
// text as it is, not its escaped form.
TEST(ExtractFixtures, ControlCharactersAndDollarInAPackageName) {
  ScratchFolder scratch;
  const auto file = extract_metadata_native(
      grown(scratch, {"ffmpeg_control_chars.head.mxf", 384057}, "CTRL.V01.mxf"));
  ASSERT_TRUE(file) << file.error().display();
  EXPECT_EQ(file->metadata.package_name, std::string("CTRL\x01" "A\tB$5\nX"));
}

// The 1080i file with its coding label taken out (its primer entry pointed at a UL no
// register knows), as uncompressed picture is written.
TEST(ExtractFixtures, UncompressedPictureFromAPatchedHeader) {
  ScratchFolder scratch;
  const fs::path path = grown(scratch, k1080i, "UNC.V01.mxf");
  std::string bytes = read_file(path);
  const std::string coding_ul("\x06\x0e\x2b\x34\x01\x01\x01\x02\x04\x01\x06\x01\x00\x00\x00\x00",
                              16);
  const std::size_t at = bytes.find(coding_ul);
  ASSERT_NE(at, std::string::npos);
  {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(at + 15));
    out.put('\x7f');
  }
  const auto file = extract_metadata_native(path);
  ASSERT_TRUE(file) << file.error().display();
  EXPECT_EQ(file->metadata.codec, "Uncompressed");
  ASSERT_TRUE(file->metadata.picture);
  EXPECT_EQ(file->metadata.picture->height, 1080u);
  EXPECT_TRUE(file->metadata.bitrate);
  EXPECT_EQ(file->metadata.audio_bitrate, std::nullopt);
}

// The reference documents' packages carry no names, which alone would fail both documents
// alike; a name put into every material package lets every other field be compared.
std::string with_material_name(const std::string& xml) {
  static const std::regex kOpenTag(R"((<(\w+:)?MaterialPackage(\s[^>]*)?>))");
  return std::regex_replace(xml, kOpenTag, "$1<PackageName>Named</PackageName>");
}

TEST(ExtractFixtures, OurDocumentReadsLikeTheReferenceDocument) {
  const auto& shared = dictionary::shared_dict();
  ASSERT_TRUE(shared) << shared.error().text();
  int compared = 0;
  for (const auto& entry : fs::directory_iterator(kFixtures / "regxml")) {
    if (entry.path().extension() != ".mxf") {
      continue;
    }
    SCOPED_TRACE(entry.path().filename().string());
    const std::uint64_t size = fs::file_size(entry.path());
    auto source = klv::BufferedFileSource::open(entry.path().string());
    ASSERT_TRUE(source) << source.error().text();
    std::string ours;
    ASSERT_TRUE(regxml::write_regxml(*source, shared->dict, ours));
    const std::string reference = read_file(fs::path(entry.path()).replace_extension(".xml"));

    EXPECT_EQ(parse_regxml(ours, size), parse_regxml(reference, size));
    const auto ours_named = parse_regxml(with_material_name(ours), size);
    const auto reference_named = parse_regxml(with_material_name(reference), size);
    ASSERT_TRUE(reference_named) << reference_named.error().display();
    EXPECT_EQ(reference_named->package_name, "Named");
    EXPECT_TRUE(reference_named->material_package_id);
    EXPECT_FALSE(reference_named->source_package_ids.empty());
    EXPECT_EQ(ours_named, reference_named);
    ++compared;
  }
  EXPECT_EQ(compared, 4);
}

// The record as the text used to carry it: the written document, parsed back.
Result<MxfMetadata> record_through_text(const std::string& bytes) {
  const auto& shared = dictionary::shared_dict();
  klv::MemorySource source(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                     bytes.size()));
  std::string xml;
  if (auto written = regxml::write_regxml(source, shared->dict, xml); !written) {
    return fail(Error::mxf_parse("MXF to RegXML conversion: " + written.error().text()));
  }
  return parse_regxml(xml, bytes.size());
}

// The record as extraction reads it: from the decoded sets, only the texts it needs.
Result<MxfMetadata> record_from_sets(const std::string& bytes) {
  klv::MemorySource source(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                     bytes.size()));
  return extract_metadata_from_source(source, bytes.size());
}

// Where the values of the file's structural sets lie (packages, tracks, clips, descriptors:
// the sets the record is read from, not the definitions or the meta-dictionary), by class
// byte: a walk over the triplets of the file's first MiB.
std::map<char, std::vector<std::pair<std::size_t, std::size_t>>> structural_values(
    const std::string& bytes) {
  static constexpr unsigned char kSetPrefix[] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01,
                                                 0x01, 0x0d, 0x01, 0x01, 0x01, 0x01, 0x01};
  std::map<char, std::vector<std::pair<std::size_t, std::size_t>>> out;
  const std::size_t limit = std::min<std::size_t>(bytes.size(), 1 << 20);
  for (std::size_t pos = 0; pos + 17 <= limit;) {
    std::size_t at = pos + 17;
    std::uint64_t length = static_cast<unsigned char>(bytes[pos + 16]);
    if (length & 0x80) {
      const std::size_t octets = length & 0x7f;
      if (octets == 0 || octets > 8 || at + octets > limit) {
        break;
      }
      length = 0;
      for (std::size_t i = 0; i < octets; ++i) {
        length = (length << 8) | static_cast<unsigned char>(bytes[at + i]);
      }
      at += octets;
    }
    if (length > limit - at) {
      break;
    }
    if (std::memcmp(bytes.data() + pos, kSetPrefix, sizeof kSetPrefix) == 0 && length > 0) {
      out[bytes[pos + 14]].emplace_back(at, static_cast<std::size_t>(length));
    }
    pos = at + length;
  }
  return out;
}

// Extraction reads the record from the decoded sets; every record (or error) must be what
// the written text gives, for every fixture, for headers with a few bytes changed anywhere
// in their first 64 KiB, and for headers with a byte changed inside the sets the record is
// read from (each kind of set alike, so that the few packages and descriptors get as many
// changes as the many definitions).
TEST(ExtractFixtures, SetsAndTextGiveEqualRecords) {
  ASSERT_TRUE(dictionary::shared_dict());
  std::uint32_t seed = 2024;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  int records = 0;
  int changed_records = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kFixtures)) {
    if (entry.path().extension() != ".mxf") {
      continue;
    }
    const std::string original = read_file(entry.path());
    const auto values = structural_values(original);
    const auto own = record_through_text(original);
    for (int variant = 0; variant <= 30; ++variant) {
      SCOPED_TRACE(entry.path().string() + " variant " + std::to_string(variant));
      std::string bytes = original;
      if (variant > 0 && variant <= 10) {
        for (int k = 0; k < 3 && !bytes.empty(); ++k) {
          bytes[next() % std::min<std::size_t>(bytes.size(), 65536)] = char(next());
        }
      } else if (variant > 10 && !values.empty()) {
        auto kind = values.begin();
        std::advance(kind, next() % values.size());
        const auto& [offset, length] = kind->second[next() % kind->second.size()];
        bytes[offset + next() % length] = char(next());
      }
      const auto text = record_through_text(bytes);
      const auto sets = record_from_sets(bytes);
      ASSERT_EQ(text.has_value(), sets.has_value());
      if (text) {
        EXPECT_EQ(*text, *sets);
        ++records;
        changed_records += !own || *text != *own;
      } else {
        EXPECT_EQ(text.error().display(), sets.error().display());
      }
    }
  }
  EXPECT_GT(records, 900);
  // The changes reach the fields: many records differ from their file's own.
  EXPECT_GT(changed_records, 100);
}

TEST(ExtractFixtures, ConcurrentExtractionsAgree) {
  const fs::path file = kFixtures / "mxf" / "card_A" / "SHOW-EP12-C1.V01.B408CB8E.mxf";
  std::vector<Result<MxfFile>> results(4, fail(Error::io("not run")));
  std::vector<std::thread> threads;
  for (auto& r : results) {
    threads.emplace_back([&r, &file] { r = extract_metadata_native(file); });
  }
  for (auto& t : threads) {
    t.join();
  }
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, *results.front());
  }
}

}  // namespace
}  // namespace core
