// quillo-scan as a user runs it: one JSON document describing the job's files, groups and
// plan, no file changed, usage mistakes told apart by their exit status.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/plan/collect.hpp"
#include "mac_card.hpp"
#include "path_plan.hpp"
#include "scratch_folder.hpp"
#include "sparse_mxf.hpp"
#include "tool_run.hpp"

namespace core {
namespace {

namespace fs = std::filesystem;
using testing::copy_fixture;
using testing::read_file;
using testing::ScratchFolder;
using core::testing::Capture;
using core::testing::run_tool;
using core::testing::ToolRun;

// Captures standard output only, so the result is the JSON document alone. It also lets a test
// show that nothing was printed there when the options are bad.
ToolRun run_scan(const std::vector<std::string>& args) {
  return run_tool("quillo-scan", args, Capture::kStdout);
}

// Every file below `root` with its contents: the tool must leave all of them as they were.
std::map<fs::path, std::string> tree(const fs::path& root) {
  // Folders are entered with a fixed mark, so one that is added or removed shows up even when it
  // is empty. The map is ordered by path, so two snapshots compare equal whatever order the
  // iterator gave.
  std::map<fs::path, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out[e.path()] = e.is_regular_file() ? read_file(e.path()) : "<dir>";
  }
  return out;
}

// The same card serves all three cases, which is possible only because a scan changes nothing; the
// snapshot is compared once, after the last case.
TEST(QuilloScan, DescribesTheCardAndChangesNothing) {
  ScratchFolder tmp;
  const fs::path card = copy_fixture("card_A", tmp.path());
  const fs::path dest = tmp.path() / "out";
  fs::create_directories(dest);
  // Taken after the destination folder is made, so that the folder is part of the snapshot and a
  // file planned into it but really written would be noticed.
  const auto before = tree(tmp.path());
  std::set<std::string> collected;
  // The library's own walk says which files the document has to account for, so no list of names
  // is kept here.
  for (const auto& p : collect_mxf_files(card)) {
    collected.insert(p.string());
  }
  struct Case {
    const char* name;
    std::vector<std::string> args;
    fs::path target_folder;
    const char* operation;
  } cases[] = {
      {"in place", {card.string()}, card, "move"},
      {"copy to a folder", {"--destination", dest.string(), "--copy", card.string()}, dest, "copy"},
      {"move to a folder", {"--move", "--destination", dest.string(), card.string()}, dest, "move"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolRun scan = run_scan(c.args);
    // Both values are let through at this point, because the right one depends on whether the plan
    // has duplicate targets. It is settled at the end of the loop.
    ASSERT_TRUE(scan.status == 0 || scan.status == 1) << scan.status;
    // With exceptions switched off, bad JSON gives a discarded value, and the failure can then
    // print what the tool wrote.
    auto doc = nlohmann::json::parse(scan.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << scan.out;
    EXPECT_EQ(doc["folders"], nlohmann::json::array({card.string()}));
    EXPECT_EQ(doc["settings"]["operation"], c.operation);
    // The job counts as in place exactly when the targets lie in the card itself, which is the
    // first case.
    EXPECT_EQ(doc["settings"]["in_place"], c.target_folder == card);

    std::set<std::string> reported;
    for (const auto& f : doc["files"]) {
      const std::string path = f["path"];
      reported.insert(path);
      // Each clip's files carry its name in their headers.
      const std::string clip = fs::path(path).filename().string().substr(
          0, fs::path(path).filename().string().find('.'));
      // rfind with position 0 is a "starts with" test. For
      // PRJ_A001_0115_10h20m30s-2.V01.FB2B1E79.mxf the clip is the part before the first dot,
      // PRJ_A001_0115_10h20m30s-2, and the package name must begin with it.
      EXPECT_EQ(f["package_name"].get<std::string>().rfind(clip, 0), 0u) << path;
      // Both sides are true or false together: a file has a codec if its name holds .V01., and
      // none otherwise.
      EXPECT_EQ(f["codec"].is_null(), path.find(".V01.") == std::string::npos) << path;
    }
    // Files whose metadata could not be read stand under "errors" instead of "files". Together the
    // two lists must give what the walk found, with nothing dropped.
    for (const auto& e : doc["errors"]) {
      reported.insert(e["path"].get<std::string>());
    }
    EXPECT_EQ(reported, collected);

    std::set<std::string> grouped;
    std::set<std::string> names;
    for (const auto& g : doc["groups"]) {
      names.insert(g["name"].get<std::string>());
      for (const auto& p : g["files"]) {
        // insert reports false for a path seen before, so a file that is listed in two groups
        // fails here.
        EXPECT_TRUE(grouped.insert(p.get<std::string>()).second) << p << " in two groups";
      }
    }
    // These are distinct names, not groups: two groups with the same name and different
    // resolutions count once.
    EXPECT_EQ(names.size(), 4u);
    EXPECT_TRUE(doc["essence_gaps"].empty());

    // Without a plan the checks below would run over an empty list, so the test stops here and
    // shows the reason.
    ASSERT_TRUE(doc["plan_error"].is_null()) << doc["plan_error"];
    std::set<std::string> sources;
    std::set<std::string> targets;
    std::vector<std::string> duplicates;
    for (const auto& item : doc["plan"]) {
      const fs::path target = item["target"].get<std::string>();
      sources.insert(item["source"].get<std::string>());
      EXPECT_EQ(target.parent_path(), c.target_folder);
      EXPECT_EQ(item["new_name"], target.filename().string());
      // The expected conflicts are worked out from the plan itself. The first item with a target
      // is accepted and each later one with the same target adds a message, so three items sharing
      // a target give two messages.
      if (!targets.insert(target.string()).second) {
        duplicates.push_back("duplicate target: " + target.string());
      }
    }
    // Every grouped file has to be planned, and no file outside the groups may be.
    EXPECT_EQ(sources, grouped);
    // Compared as lists, so the conflicts must also come in the order of the plan.
    EXPECT_EQ(doc["conflicts"].get<std::vector<std::string>>(), duplicates);
    EXPECT_EQ(scan.status, duplicates.empty() ? 0 : 1);
  }
  EXPECT_EQ(tree(tmp.path()), before);
}

// A card Quillo copied reads back as it was named: scanning the copy with the same settings
// plans no change, in every folder Quillo wrote and with both naming modes.
TEST(QuilloScan, QuilloOwnCopyIsANoOpPlan) {
  // The settings of a row go to both quillo-apply and quillo-scan. They have to be the same, since
  // a different pattern would rightly plan new names for the copy.
  const struct {
    const char* fixture;
    std::vector<std::string> settings;
  } cases[] = {
      {"card_A", {}},
      {"card_A", {"--no-res-marker"}},
      {"card_A",
       {"--mode", "variables", "--pattern", "{prefix}_{package_name}_{resolution}_{track}",
        "--prefix", "A02"}},
      {"ffmpeg_opatom", {}},
      {"reel_HiRes", {"--mode", "variables", "--pattern", "{package_name}.{track}.{uuid}"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + ::testing::PrintToString(c.settings));
    ScratchFolder tmp;
    const fs::path card = copy_fixture(c.fixture, tmp.path());
    const fs::path copy = tmp.path() / "copy";
    fs::create_directories(copy);
    std::vector<std::string> apply = c.settings;
    for (const std::string& a : {std::string("--copy"), std::string("--destination"),
                                 copy.string(), std::string("--yes"), card.string()}) {
      apply.push_back(a);
    }
    // The copy must succeed first: what is scanned below is the tool's own output, not the
    // fixture.
    const ToolRun applied = run_tool("quillo-apply", apply, Capture::kStdout);
    ASSERT_EQ(applied.status, 0) << applied.out;

    std::vector<std::string> scan_args = c.settings;
    // The scan gets no --destination, so it plans in place. That is why an unchanged name shows as
    // a target equal to its source.
    scan_args.push_back(copy.string());
    const ToolRun scan = run_scan(scan_args);
    EXPECT_EQ(scan.status, 0) << scan.out;
    const auto doc = nlohmann::json::parse(scan.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << scan.out;
    EXPECT_TRUE(doc["conflicts"].empty()) << doc["conflicts"];
    EXPECT_TRUE(doc["errors"].empty()) << doc["errors"];
    // An empty plan would let the loop below pass without checking anything.
    ASSERT_FALSE(doc["plan"].empty());
    for (const auto& item : doc["plan"]) {
      EXPECT_EQ(item["target"], item["source"]);
    }
    // The picture file is still the picture file.
    for (const auto& f : doc["files"]) {
      // The track text begins with 'A' for sound, as in A01, and exactly those files must have no
      // codec. A copy that mixed up picture and sound would fail here.
      EXPECT_EQ(f["codec"].is_null(), f["track"].get<std::string>()[0] == 'A') << f;
    }
  }
}

// A picture file whose name calls it sound is not renamed on a guess.
TEST(QuilloScan, ANameThatContradictsTheHeaderIsAConflict) {
  ScratchFolder tmp;
  const fs::path card = copy_fixture("card_A", tmp.path());
  // The new name has the form the tool itself writes, with _Lo_ and a track at the end, but it
  // says A03 where the original name says V01.
  const fs::path named = card / "PRJ_A001_0115_10h20m30s-2_Lo_A03.mxf";
  fs::rename(card / "PRJ_A001_0115_10h20m30s-2.V01.FB2B1E79.mxf", named);
  const ToolRun scan = run_scan({card.string()});
  EXPECT_EQ(scan.status, 1);
  const auto doc = nlohmann::json::parse(scan.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << scan.out;
  // The comparison with a one-element array also shows that the other files of the card raise no
  // conflict.
  EXPECT_EQ(doc["conflicts"], nlohmann::json::array({named.string() +
                                                     ": the file name says A03, its header V01"}));
  const ToolRun apply = run_tool("quillo-apply", {"--yes", card.string()}, Capture::kStdout);
  // quillo-apply answers the same conflict with 2 where quillo-scan gives 1, and --yes does not
  // override it. The file must still have its name afterwards.
  EXPECT_EQ(apply.status, 2);
  EXPECT_TRUE(fs::exists(named));
}

// An OP1a file is its package's only file: the group says why, and the file is its picture.
TEST(QuilloScan, AnOp1aGroupSaysItsFileHoldsEveryTrack) {
  ScratchFolder tmp;
  const fs::path card = tmp.path() / "card";
  fs::create_directories(card);
  sparse_mxf::write_padded_copy(
      fs::path(QUILLO_CORE_TESTS_DIR) / "fields" / "fixtures" / "ffmpeg_op1a_dnxhd_pcm.head.mxf",
      card / "OP1A_CLIP.mxf", 11159597);
  const ToolRun scan = run_scan({card.string()});
  EXPECT_EQ(scan.status, 0) << scan.out;
  const auto doc = nlohmann::json::parse(scan.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << scan.out;
  ASSERT_EQ(doc["groups"].size(), 1u);
  EXPECT_EQ(doc["groups"][0]["note"], "OP1a: one file holds 1 picture and 2 sound tracks");
  ASSERT_EQ(doc["files"].size(), 1u);
  // The file holds three tracks but is listed once, by its picture, and so gets V01 in its new
  // name.
  EXPECT_EQ(doc["files"][0]["track"], "V01");
  EXPECT_EQ(doc["files"][0]["codec"], "DNxHD 120");
  ASSERT_EQ(doc["plan"].size(), 1u);
  EXPECT_EQ(doc["plan"][0]["new_name"], "OP1A_CLIP_Lo_V01.mxf");
  // The two sound tracks have no files of their own, and that must not be reported as missing
  // essence.
  EXPECT_TRUE(doc["essence_gaps"].empty());
}

// Looks at the wording of each refusal; the test after this one checks that the same mistakes
// print nothing to standard output.
TEST(QuilloScan, UsageMistakesAreNamedAboveTheUsage) {
  ScratchFolder tmp;
  const std::string d = tmp.path().string();
  const struct {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{}, "quillo-scan: no folder given"},
      {{"--bogus", d}, "quillo-scan: unknown option --bogus"},
      {{"--mode"}, "quillo-scan: --mode needs a value"},
      {{"--copy", d}, "quillo-scan: --copy and --move need --destination"},
      {{"--destination", d, "--copy", "--move", d},
       "quillo-scan: --copy and --move exclude each other"},
      {{"--convention", "{not json", d}, "quillo-scan: --convention: JSON parsing error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // run_tool is called directly, without kStdout, because the message and the usage go to
    // standard error.
    ToolRun scan = run_tool("quillo-scan", c.args);
    EXPECT_EQ(scan.status, 2);
    EXPECT_EQ(scan.out.rfind(c.first_line, 0), 0u) << scan.out;
    // The line break in front of "usage:" shows that the usage starts on a line of its own below
    // the message.
    EXPECT_NE(scan.out.find("\nusage: quillo-scan [options] FOLDER...\n"), std::string::npos);
  }
}

TEST(QuilloScan, BadOptionsGiveUsageAndStatusTwo) {
  ScratchFolder tmp;
  const std::string d = tmp.path().string();
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--bogus", d},
      {"--mode"},
      {"--copy", d},
      {"--destination", d, "--copy", "--move", d},
      {"--convention", "{not json", d},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ToolRun scan = run_scan(args);
    EXPECT_EQ(scan.status, 2);
    // A program that reads the document from standard output must not get a usage text in its
    // place.
    EXPECT_EQ(scan.out, "");
  }
  // Settings the engine refuses are no usage error: the document says why there is no plan.
  const fs::path card = copy_fixture("card_A", tmp.path());
  // The word is accepted as an option value and refused only as a setting. The run therefore
  // prints a full document with status 1, not a usage text with status 2.
  ToolRun bad_mode = run_scan({"--mode", "sideways", card.string()});
  EXPECT_EQ(bad_mode.status, 1);
  auto doc = nlohmann::json::parse(bad_mode.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded());
  EXPECT_EQ(doc["plan_error"], "Invalid naming pattern: Invalid naming mode: sideways");
  EXPECT_TRUE(doc["plan"].empty());
}

// A folder given as a symbolic link is the folder the user meant: the window's analysis and
// both tools find its files, by the link's path.
TEST(GivenLink, EveryToolWalksTheFolderALinkLeadsTo) {
  ScratchFolder tmp;
  const fs::path card = copy_fixture("card_A", tmp.path());
  const fs::path link = tmp.path() / "card_link";
  fs::create_directory_symlink(card, link);
  std::set<std::string> expected;
  for (const auto& p : collect_mxf_files(card)) {
    // The expected paths go through the link, not through the folder it leads to. Only the file
    // name is kept, so this works for a card without subfolders.
    expected.insert((link / p.filename()).string());
  }
  // A fixed count keeps the test from passing when each walk finds nothing and the empty sets
  // agree.
  ASSERT_EQ(expected.size(), 12u);

  const Analysis analysis = run_analysis({link}, {});
  std::set<std::string> analysed;
  for (const auto& f : analysis.files) {
    analysed.insert(f.path.string());
  }
  // A file with unreadable metadata was still found by the walk, so its path counts too.
  for (const auto& [path, error] : analysis.errors) {
    analysed.insert(path.string());
  }
  EXPECT_EQ(analysed, expected);

  for (const char* tool : {"quillo-scan", "quillo-info"}) {
    SCOPED_TRACE(tool);
    ToolRun run = run_tool(tool, {link.string()}, Capture::kStdout);
    auto doc = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << run.out;
    // quillo-scan keeps its list under "files", while the document of quillo-info is the list
    // itself.
    const auto& files = std::string(tool) == "quillo-scan" ? doc["files"] : doc;
    std::set<std::string> found;
    for (const auto& f : files) {
      found.insert(f["path"].get<std::string>());
    }
    // Nothing is taken from the scan's "errors" here, so all twelve files must also have been
    // read.
    EXPECT_EQ(found, expected);
  }
}

// A path the user gave that is not there is no empty card: the document names it among
// what the walk left out, beside the folder that was read.
TEST(GivenPath, ThatDoesNotExistIsListedAsSkipped) {
  ScratchFolder tmp;
  const fs::path card = copy_fixture("card_A", tmp.path());
  const std::string missing = (tmp.path() / "no" / "such" / "folder").string();
  const ToolRun scan = run_scan({card.string(), missing});
  // The card was read in full, yet the status is 1 because one of the paths given is missing.
  EXPECT_EQ(scan.status, 1);
  const auto doc = nlohmann::json::parse(scan.out);
  EXPECT_EQ(doc["files"].size(), 12u);
  const nlohmann::json skipped = {{{"path", missing},
                                   {"kind", "missing"},
                                   {"reason", "does not exist (No such file or directory)"}}};
  // The whole array is compared, so the missing path must be the only thing left out.
  EXPECT_EQ(doc["skipped"], skipped);
}

// What the walk leaves out is in the document and on standard error, with its reason.
TEST(QuilloScan, NamesWhatTheWalkLeftOut) {
  ScratchFolder tmp;
  const fs::path card = copy_fixture("card_A", tmp.path());
  // The link's target holds a file named .mxf, so a walk that followed the link would have
  // something to find.
  testing::write_file(tmp.path() / "elsewhere" / "x.mxf", "x");
  fs::create_directory_symlink(tmp.path() / "elsewhere", card / "more");
  // The tool runs twice: once with both streams to find the message, once with standard output
  // alone so that the document can be parsed.
  const ToolRun run = run_tool("quillo-scan", {card.string()}, Capture::kStdoutAndStderr);
  EXPECT_NE(run.out.find("quillo-scan: 1 symbolic link was not followed: more\n"),
            std::string::npos)
      << run.out;
  const ToolRun quiet = run_scan({card.string()});
  // A link that was not followed is told but does not fail the scan, unlike a folder that could
  // not be read.
  EXPECT_EQ(quiet.status, 0);
  const auto doc = nlohmann::json::parse(quiet.out);
  // The document gives the full path of the link, while the message on standard error names it
  // relative to the card.
  const nlohmann::json skipped = {{{"path", (card / "more").string()},
                                   {"kind", "link"},
                                   {"reason", "symbolic link, not followed"}}};
  EXPECT_EQ(doc["skipped"], skipped);
}

// A folder inside that cannot be read is named with its reason and fails the scan: the
// document shows only part of the card.
TEST(QuilloScan, AFolderInsideThatCannotBeReadFailsTheScan) {
  ScratchFolder tmp;
  const fs::path card = copy_fixture("card_A", tmp.path());
  fs::create_directories(card / "sub");
  fs::permissions(card / "sub", fs::perms::none);
  // Root can read the folder whatever its permissions, so the test needs a way to run the tool
  // without that right. The permissions are put back before skipping, so that the scratch folder
  // can be cleaned up.
  if (!core::testing::can_run_without_override_rights()) {
    fs::permissions(card / "sub", fs::perms::owner_all);
    GTEST_SKIP() << "root here, and no setpriv to run the tool without its override rights";
  }
  const ToolRun run = core::testing::run_tool_without_override_rights(
      "quillo-scan", {card.string()}, Capture::kStdoutAndStderr);
  const ToolRun quiet = core::testing::run_tool_without_override_rights(
      "quillo-scan", {card.string()}, Capture::kStdout);
  // Both runs have to be over before this line, and it has to come before the checks, because a
  // failing ASSERT would leave the test with the folder still closed.
  fs::permissions(card / "sub", fs::perms::owner_all);
  EXPECT_EQ(quiet.status, 1);
  EXPECT_NE(run.out.find("quillo-scan: 1 folder could not be read: sub (Permission denied)\n"),
            std::string::npos)
      << run.out;
  const auto doc = nlohmann::json::parse(quiet.out);
  // The rest of the card is still listed in full; only the status and "skipped" show that
  // something is missing.
  EXPECT_EQ(doc["files"].size(), 12u);
  ASSERT_EQ(doc["skipped"].size(), 1u);
  EXPECT_EQ(doc["skipped"][0]["kind"], "unreadable_folder");
  EXPECT_EQ(doc["skipped"][0]["reason"], "Permission denied");
}

// On a card used on a Mac, the companions and the folders macOS keeps are no media in
// either tool, and each companion is planned to go with its file.
TEST(MacCard, CompanionsAreNoMediaAndGoWithTheirFiles) {
  ScratchFolder tmp;
  const testing::MacCard card = testing::make_mac_card(tmp.path());
  const ToolRun scan = run_scan({card.root.string()});
  EXPECT_EQ(scan.status, 0) << scan.out;
  const auto doc = nlohmann::json::parse(scan.out);
  // Six media files are expected. The companions may not appear under "errors" or "skipped"
  // either, as both are checked to be empty.
  EXPECT_EQ(doc["files"].size(), 6u);
  EXPECT_TRUE(doc["errors"].empty()) << doc["errors"].dump();
  EXPECT_TRUE(doc["skipped"].empty());
  EXPECT_TRUE(doc["conflicts"].empty()) << doc["conflicts"].dump();
  ASSERT_EQ(doc["plan"].size(), 6u);
  for (const auto& item : doc["plan"]) {
    const fs::path source = item["source"].get<std::string>();
    const fs::path target = item["target"].get<std::string>();
    // A companion is named after its file with "._" in front, in the same folder. Its target is
    // built from the file's new name, so the pair still matches after the rename.
    EXPECT_EQ(item["companion"]["source"],
              (source.parent_path() / ("._" + source.filename().string())).string());
    EXPECT_EQ(item["companion"]["target"],
              (target.parent_path() / ("._" + target.filename().string())).string());
  }

  const ToolRun info = run_tool("quillo-info", {card.root.string()}, Capture::kStdout);
  EXPECT_EQ(info.status, 0);
  const auto files = nlohmann::json::parse(info.out);
  ASSERT_EQ(files.size(), 6u);
  for (const auto& f : files) {
    // A companion taken for media would fail to parse and show up as an entry with an error.
    EXPECT_FALSE(f.contains("error")) << f.dump();
  }
  // Named by itself, a companion is said to be one, not read.
  const ToolRun one = run_tool("quillo-info", {card.companions[0].string()}, Capture::kStdout);
  EXPECT_EQ(nlohmann::json::parse(one.out)[0]["skipped"], "macOS companion file, not media");
}

}  // namespace
}  // namespace core
