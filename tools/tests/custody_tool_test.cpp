// quillo-apply and quillo-rollback on cards with an ASC MHL history, as an offload operator
// uses them, judged by the reference ascmhl tool.
#include "reference_ascmhl.hpp"
#include "scratch_folder.hpp"
#include "tool_run.hpp"

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using core::testing::run_tool;
using core::testing::ScratchFolder;
using core::testing::ToolRun;
using ::testing::HasSubstr;

// The tests copy a card from here into a scratch folder first, since the tools rename files and
// write their history beside them.
const fs::path kFixtures = fs::path(QUILLO_FIXTURES_DIR) / "mxf";

// `args` is taken by value so that a call can pass a braced list, which is then moved on to the
// runner.
ToolRun ascmhl(std::vector<std::string> args, const fs::path& folder) {
  return core::testing::run_ascmhl(std::move(args), folder);
}

// The card is sealed by the reference tool, renamed in place and rolled back. The reference tool's
// diff has to pass after each of the two steps, so both must leave a history that accounts for the
// names then on disk.
TEST(CustodyTools, InPlaceRunAndRollbackLeaveAHistoryTheReferenceToolAccepts) {
  QUILLO_NEED_REFERENCE_ASCMHL();
  ScratchFolder tmp;
  const fs::path card = tmp / "CARD";
  fs::copy(kFixtures / "card_A", card, fs::copy_options::recursive);
  // The card needs a history before quillo-apply runs, because the test is about carrying an
  // existing one on. Without it the later checks would mean nothing, hence ASSERT.
  ASSERT_EQ(ascmhl({"create", "-h", "xxh64"}, card).status, 0);
  ToolRun apply = run_tool("quillo-apply", {"--yes", card.string()});
  ASSERT_EQ(apply.status, 0) << apply.out;
  EXPECT_EQ(ascmhl({"diff"}, card).status, 0);
  ToolRun rollback = run_tool("quillo-rollback", {card.string(), "--to", "0", "--yes"});
  ASSERT_EQ(rollback.status, 0) << rollback.out;
  ToolRun diff = ascmhl({"diff"}, card);
  EXPECT_EQ(diff.status, 0) << diff.out;
  // A passing diff is not the last word: the rolled back card must also take a new generation, and
  // its output must not speak of missing files, which a rename left unexplained would cause.
  ToolRun create = ascmhl({"create", "-h", "xxh64"}, card);
  EXPECT_EQ(create.status, 0) << create.out;
  EXPECT_THAT(create.out, ::testing::Not(HasSubstr("missing")));
}

// xxh64 is not in the list on purpose: the loop takes an `<xxh64 ` element in the new history as
// the sign that the chosen format was not used.
TEST(CustodyTools, HashOptionChoosesTheGenerationsFormat) {
  QUILLO_NEED_REFERENCE_ASCMHL();
  for (const char* format : {"xxh128", "xxh3", "md5", "sha1"}) {
    // The trace names the format in a failure. Each round has its own scratch folder, so no
    // history of an earlier format can be found in the next.
    SCOPED_TRACE(format);
    ScratchFolder tmp;
    const fs::path card = tmp / "CARD";
    fs::copy(kFixtures / "reel_proxy", card, fs::copy_options::recursive);
    const fs::path dest = tmp / "DEST";
    fs::create_directory(dest);
    ToolRun apply = run_tool("quillo-apply", {"--hash", format, "--destination", dest.string(),
                                              "--copy", "--yes", card.string()});
    ASSERT_EQ(apply.status, 0) << apply.out;
    std::string mhl;
    // The name of the generation file is not known here, so the text of each .mhl file in the
    // folder is joined and searched as one.
    for (const auto& e : fs::directory_iterator(dest / "ascmhl")) {
      if (e.path().extension() == ".mhl") {
        mhl += core::testing::read_file(e.path());
      }
    }
    // For md5 this looks for `<md5 action="original"`, the element of a file hashed for the first
    // time.
    EXPECT_THAT(mhl, HasSubstr("<" + std::string(format) + " action=\"original\""));
    EXPECT_THAT(mhl, ::testing::Not(HasSubstr("<xxh64 ")));
    // The reference tool checks the copies against the generation, in its format.
    ToolRun create = ascmhl({"create", "-h", format}, dest);
    EXPECT_EQ(create.status, 0) << create.out;
  }
  // The folder named here plays no part: status 2 and the text about the hash show that the option
  // value is what was refused.
  ToolRun bad = run_tool("quillo-apply", {"--hash", "sha256", "--yes", "somewhere"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_THAT(bad.out, HasSubstr("--hash: sha256 is not one of xxh64, xxh128, xxh3, md5, sha1"));
}

TEST(CustodyTools, SeveralDestinationsFromOneRun) {
  ScratchFolder tmp;
  const fs::path card = tmp / "CARD";
  fs::copy(kFixtures / "reel_proxy", card, fs::copy_options::recursive);
  const fs::path work = tmp / "WORK";
  const fs::path backup = tmp / "BACKUP";
  fs::create_directory(work);
  fs::create_directory(backup);
  // Only standard output is captured, because the whole of it is parsed as JSON below and a
  // message from standard error would break that.
  ToolRun apply = run_tool("quillo-apply", {"--copy", "--destination", work.string(),
                                            "--destination", backup.string(), "--yes",
                                            card.string()},
                           core::testing::Capture::kStdout);
  ASSERT_EQ(apply.status, 0) << apply.out;
  const auto doc = nlohmann::json::parse(apply.out);
  ASSERT_EQ(doc["destinations"].size(), 2u);
  EXPECT_EQ(doc["destinations"][1]["destination"], backup.string());
  // The top-level result repeats that of the first --destination, here WORK; BACKUP is found only
  // in the list.
  EXPECT_EQ(doc["result"], doc["destinations"][0]["result"]);
  for (const auto& d : doc["destinations"]) {
    EXPECT_EQ(d["result"]["succeeded"].size(), 6u);
    EXPECT_EQ(d["result"]["failed"].size(), 0u);
    // Source and target can both still be read after the run because this is a copy. Comparing the
    // bytes shows that the second destination was written as fully as the first.
    for (const auto& s : d["result"]["succeeded"]) {
      EXPECT_EQ(core::testing::read_file(s["target"].get<std::string>()),
                core::testing::read_file(s["source"].get<std::string>()));
    }
  }
  // Each destination gets a rename history of its own, which is what lets one be rolled back
  // without the other.
  EXPECT_TRUE(fs::exists(work / "rollback.quillo"));
  EXPECT_TRUE(fs::exists(backup / "rollback.quillo"));
  // Rolled back on one, the other keeps its copies.
  ASSERT_EQ(run_tool("quillo-rollback", {work.string(), "--to", "0", "--yes"}).status, 0);
  // `doc` was parsed before the rollback, so this count says nothing about the disk. It makes sure
  // that the loop below has six files to look for.
  EXPECT_EQ(doc["destinations"][1]["result"]["succeeded"].size(), 6u);
  for (const auto& s : doc["destinations"][1]["result"]["succeeded"]) {
    EXPECT_TRUE(fs::exists(s["target"].get<std::string>()));
  }
  // There is no --yes here, and none is needed to be refused: the options themselves do not go
  // together, so the status is 2.
  ToolRun moving = run_tool("quillo-apply", {"--move", "--destination", work.string(),
                                             "--destination", backup.string(), card.string()});
  EXPECT_EQ(moving.status, 2);
  EXPECT_THAT(moving.out, HasSubstr("several destinations need --copy"));
}

TEST(CustodyTools, VerifyNamesMissingChangedAndNewFilesAndRecordsTheCheck) {
  QUILLO_NEED_REFERENCE_ASCMHL();
  ScratchFolder tmp;
  const fs::path card = tmp / "CARD";
  fs::copy(kFixtures / "reel_proxy", card, fs::copy_options::recursive);
  // The card is sealed with md5 and quillo-verify gets no --hash, so the "md5" expected further
  // down must come from the history.
  ASSERT_EQ(ascmhl({"create", "-h", "md5"}, card).status, 0);
  ToolRun clean = run_tool("quillo-verify", {card.string()}, core::testing::Capture::kStdout);
  ASSERT_EQ(clean.status, 0) << clean.out;
  auto doc = nlohmann::json::parse(clean.out);
  EXPECT_EQ(doc["folders"][0]["matched"], 6);
  EXPECT_TRUE(doc["folders"][0]["generation"].is_string());
  // The check is a generation the reference tool reads and agrees with.
  EXPECT_EQ(ascmhl({"diff"}, card).status, 0);

  // The names are taken from the folder and sorted, as a directory iterator promises no order.
  // That way the same file is removed and the same one changed in each run.
  std::vector<fs::path> media;
  for (const auto& e : fs::directory_iterator(card)) {
    if (e.path().extension() == ".mxf") {
      media.push_back(e.path());
    }
  }
  std::sort(media.begin(), media.end());
  fs::remove(media[0]);
  {
    // Opening for both reading and writing keeps the content; writing alone would empty the file.
    // One byte is overwritten and the size stays the same, so only the hash can tell. The
    // enclosing block closes the file, and so flushes it, before the tool reads it.
    std::fstream f(media[1], std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(200);
    f.put('\x7f');
  }
  core::testing::write_file(card / "sub" / "extra.mxf", "not in the history");
  ToolRun dirty = run_tool("quillo-verify", {card.string()}, core::testing::Capture::kStdout);
  EXPECT_EQ(dirty.status, 1);
  doc = nlohmann::json::parse(dirty.out);
  const auto& folder = doc["folders"][0];
  // Of the six recorded files one is removed and one changed, which leaves 6 - 1 - 1 = 4. The
  // added file counts as new, not as matched.
  EXPECT_EQ(folder["matched"], 4);
  EXPECT_EQ(folder["missing"], nlohmann::json::array({media[0].filename().string()}));
  ASSERT_EQ(folder["changed"].size(), 1u);
  EXPECT_EQ(folder["changed"][0]["path"], media[1].filename().string());
  EXPECT_EQ(folder["changed"][0]["format"], "md5");
  EXPECT_NE(folder["changed"][0]["recorded"], folder["changed"][0]["read"]);
  EXPECT_EQ(folder["new"], nlohmann::json::array({"sub/extra.mxf"}));
  // What the reference tool finds agrees: one file missing, one failing.
  ToolRun reference = ascmhl({"create", "-h", "md5"}, card);
  // This run comes after quillo-verify because `create` works on the card's history itself.
  EXPECT_NE(reference.status, 0);
  EXPECT_THAT(reference.out, HasSubstr(media[0].filename().string()));

  // The history lies in CARD, one level below the folder given here. One in a subfolder does not
  // stand in for the folder's own.
  ToolRun none = run_tool("quillo-verify", {tmp.path().string()}, core::testing::Capture::kStdout);
  EXPECT_EQ(none.status, 1);
  EXPECT_THAT(none.out, HasSubstr("no ASC MHL history"));
  // A bad option value and an empty command line are usage errors with status 2, kept apart from
  // the 1 of a check that failed.
  EXPECT_EQ(run_tool("quillo-verify", {"--hash", "crc32", card.string()}).status, 2);
  EXPECT_EQ(run_tool("quillo-verify", {}).status, 2);
}

}  // namespace
