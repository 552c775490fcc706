// quillo-info as a user runs it: folders walked, files ordered by path components, one JSON
// object per file with every metadata field, per-file errors in place, usage errors as 2.
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scratch_folder.hpp"
#include "tool_run.hpp"

namespace core {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;
using core::testing::Capture;
using core::testing::run_tool;
using core::testing::ToolRun;

// The fixtures used from here are a picture file (V01) and a sound file (A01) of the same clip, so
// both kinds of entry can be checked.
const fs::path kMedia = fs::path(QUILLO_FIXTURES_DIR) / "mxf" / "ffmpeg_opatom";

// Standard error is left out so that the output can be parsed as JSON as it stands.
ToolRun run_info(const std::vector<std::string>& args) {
  return run_tool("quillo-info", args, Capture::kStdout);
}

// Gives the paths in the order of the document, which the tests check. lexically_relative works on
// the text alone, so an entry for a link keeps the link's name and is not resolved to its target.
std::vector<std::string> paths_of(const nlohmann::json& out, const fs::path& base) {
  std::vector<std::string> paths;
  for (const auto& entry : out) {
    paths.push_back(fs::path(entry.at("path").get<std::string>()).lexically_relative(base));
  }
  return paths;
}

TEST(InfoTool, WalksFoldersInComponentOrder) {
  ScratchFolder scratch;
  const fs::path root = scratch / "media";
  fs::create_directories(root / "a" / "Deep");
  // "a" and "a-b" are chosen because '-' (0x2D) sorts before '/' (0x2F): comparing whole paths as
  // text would put the two folders the other way round.
  fs::create_directories(root / "a-b");
  fs::copy_file(kMedia / "FFM_C001_0001.V01.60DF1E75.mxf", root / "a-b" / "Clip.V01.mxf");
  // The upper-case extension is deliberate: the walk has to find .MXF as well as .mxf.
  fs::copy_file(kMedia / "FFM_C001_0001.A01.D686501E.mxf", root / "a" / "Deep" / "Clip.A01.MXF");
  // This file has the right extension but no MXF content, so it must appear with an error.
  // notes.txt must not appear at all.
  testing::write_file(root / "a" / "Broken.V01.mxf", "not an MXF file");
  testing::write_file(root / "a" / "notes.txt", "ignored");
  // Links inside the walk are not followed, to files or to folders, and each says so.
  fs::create_symlink(root / "a-b" / "Clip.V01.mxf", root / "a" / "Link.V01.mxf");
  fs::create_directory_symlink(root / "a-b", root / "a" / "linked");

  const ToolRun run = run_info({root.string()});
  // A broken file and links found during the walk do not fail the run. A path named on the command
  // line that is missing does, as the next test shows.
  ASSERT_EQ(run.status, 0);
  const auto out = nlohmann::json::parse(run.out);
  ASSERT_TRUE(out.is_array());
  // As text "a-b/" sorts before "a/"; by components "a" comes first.
  EXPECT_THAT(paths_of(out, root),
              ::testing::ElementsAre("a/Broken.V01.mxf", "a/Deep/Clip.A01.MXF", "a/Link.V01.mxf",
                                     "a/linked", "a-b/Clip.V01.mxf"));
  // Entries 2 and 3 are a/Link.V01.mxf and a/linked in the order checked above. The size of two
  // means an entry holds its path and the reason, with no empty metadata fields.
  for (const int link : {2, 3}) {
    EXPECT_EQ(out[link].at("skipped"), "symbolic link, not followed");
    EXPECT_EQ(out[link].size(), 2u);
  }

  EXPECT_EQ(out[0].at("error"),
            "MXF native parse failed: MXF to RegXML conversion: MXF error: no partition pack found "
            "within run-in (first 65536 bytes)");
  // A failed file has just "path" and "error", so a reader can tell it by its keys.
  EXPECT_EQ(out[0].size(), 2u);

  const auto& sound = out[1];
  EXPECT_EQ(sound.at("file_name"), "Clip.A01.MXF");
  // The whole object is compared, so an extra or missing key in "track" fails too; the order of
  // the keys does not matter.
  EXPECT_EQ(sound.at("track"), nlohmann::json::parse(R"({"kind": "Audio", "number": 1,
      "uuid": null, "identifier": "A01"})"));
  EXPECT_TRUE(sound.at("picture").is_null());
  EXPECT_TRUE(sound.at("codec").is_null());
  EXPECT_EQ(sound.at("audio_bitrate"), 1152000);

  const auto& picture = out[4];
  std::vector<std::string> keys;
  for (const auto& [key, value] : picture.items()) {
    keys.push_back(key);
  }
  // The list is exact, so adding or removing a field in the tool means changing it here. The order
  // is not checked, because nlohmann::json sorts keys when it parses and the printed order is
  // lost.
  EXPECT_THAT(
      keys, ::testing::UnorderedElementsAre(
                "path", "file_name", "track", "bitrate", "audio_bitrate", "picture", "package_name",
                "operational_pattern", "source_package_ids", "referenced_source_ids", "codec",
                "last_modified", "start_timecode", "material_package_id", "file_package_id"));
  EXPECT_EQ(picture.at("package_name"), "FFM_C001_0001 / FFREEL01");
  EXPECT_EQ(picture.at("codec"), "DNxHD 36");
  EXPECT_EQ(picture.at("start_timecode"), "09000000");
  EXPECT_EQ(picture.at("picture").at("width"), 1920);
  EXPECT_EQ(picture.at("picture").at("sample_rate"), 25.0);
  EXPECT_EQ(picture.at("track").at("kind"), "Video");
  EXPECT_TRUE(picture.at("audio_bitrate").is_null());
}

// Three arguments give two entries: the missing file, and one for the clip that is named twice.
TEST(InfoTool, NamedPathsAreReadOnceWhateverTheirSpelling) {
  ScratchFolder scratch;
  fs::copy_file(kMedia / "FFM_C001_0001.V01.60DF1E75.mxf", scratch / "Take.V01.bin");
  const std::string plain = (scratch / "Take.V01.bin").string();
  // std::filesystem keeps the "." when joining, so this really is another spelling (".../././Take"
  // is not needed, "..././Take.V01.bin" is enough) and the tool has to bring both to one path.
  const std::string dotted = (scratch.path() / "." / "Take.V01.bin").string();
  const std::string missing = (scratch / "Gone.V01.mxf").string();

  const ToolRun run = run_info({missing, dotted, plain});
  // The missing path fails the run, and the document still lists it.
  ASSERT_EQ(run.status, 1);
  const auto out = nlohmann::json::parse(run.out);
  // A named file is read whatever its extension; the two spellings are one path.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_THAT(out[0].at("error").get<std::string>(), ::testing::StartsWith("IO error: "));
  EXPECT_EQ(out[1].at("package_name"), "FFM_C001_0001 / FFREEL01");
}

// --help is in the table as the contrast: it is answered with status 0, while no arguments and an
// unknown option are mistakes.
TEST(InfoTool, UsageErrorsExitWithTwo) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {{{}, 2}, {{"--verbose"}, 2}, {{"--help"}, 0}};
  for (const auto& c : cases) {
    // front() on an empty vector is undefined, so the case without arguments needs a label of its
    // own.
    SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args.front());
    EXPECT_EQ(run_info(c.args).status, c.status);
  }
}

}  // namespace
}  // namespace core
