// quillo-apply and quillo-rollback against the window: the same card processed and rolled
// back by the tools and by the window's Process button and rollback code must end with the
// same names on disk; refused plans and bad options change nothing.
#include "ui/components/analysis.hpp"

#include "mac_card.hpp"
#include "test_support.hpp"
#include "tool_run.hpp"
#include "view_harness.hpp"

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/plan/collect.hpp"
#include "core/history/run_report.hpp"
#include "ui/worker.hpp"

namespace ui {
namespace {

namespace fs = std::filesystem;
using testing::ScopedMemoryDb;
using testing::TempDir;
using testing::ViewHarness;

// Fixture root, fixed at compile time by the QUILLO_FIXTURES_DIR macro. Tests work on copies made
// by copy_card, because applying a plan renames files in place.
const fs::path kFixtures = fs::path(QUILLO_FIXTURES_DIR) / "mxf";

// A tool's run with its standard output read as JSON (discarded when it is not).
struct ToolDoc {
  // Exit status of the tool. The tests below expect 0 when the request was carried out or listed,
  // and 2 when it was refused.
  int status = -1;
  // The raw text is kept beside the parsed form so that a failed assertion can print what the tool
  // really said.
  std::string out;
  nlohmann::json doc;
};

// Captures standard output alone, so that text on standard error cannot end up inside the JSON.
ToolDoc tool(const std::string& name, const std::vector<std::string>& args) {
  core::testing::ToolRun r = core::testing::run_tool(name, args, core::testing::Capture::kStdout);
  // The final false turns off parse exceptions: output that is not JSON gives a discarded value.
  // Callers that index into doc assert the status first.
  return {r.status, r.out, nlohmann::json::parse(r.out, nullptr, false)};
}

fs::path copy_card(const fs::path& into) {
  // fs::copy creates card_A itself but not missing parents, so `into` has to exist beforehand.
  fs::create_directories(into);
  fs::copy(kFixtures / "card_A", into / "card_A", fs::copy_options::recursive);
  return into / "card_A";
}

// The names below `root` (relative), without the files whose names carry the run's time.
std::set<std::string> names(const fs::path& root) {
  std::set<std::string> out;
  // A missing root counts as empty; the directory iterator would throw on it.
  if (!fs::exists(root)) {
    return out;
  }
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Skips the run reports, any entry called ascmhl and whatever lies directly inside one.
    // Directories that pass are listed too, not just files.
    if (!core::is_run_report_name(e.path().filename().string()) &&
        e.path().filename() != "ascmhl" && e.path().parent_path().filename() != "ascmhl") {
      // Paths relative to the root let two cards in different folders compare equal.
      out.insert(e.path().lexically_relative(root).string());
    }
  }
  return out;
}

// Processes `card` through the window: the job analysed, the Process button clicked, the
// events applied until the job is Done.
void process_in_window(const fs::path& card, const Settings& settings) {
  AppState s;
  s.settings = settings;
  Job job;
  job.id = 1;
  job.paths = {card};
  job.state = JobState::ready();
  // The analysis runs right here, without a worker thread, so the job can enter the window already
  // in the ready state.
  job.analysis = std::make_shared<const core::Analysis>(core::run_analysis({card}, {}));
  s.jobs.push_back(std::move(job));
  s.selected_job = 1;
  ViewHarness h(std::move(s));
  h.mount(AnalysisColumn);
  h.click(h.with_text("btn primary", "Process"));
  // ASSERT_TRUE leaves only this helper on failure; the calling test carries on to its name
  // comparisons. State is read through the harness because `s` was moved into it.
  ASSERT_TRUE(h.pump_events_until(
      [&] { return h.state.get().jobs[0].state.kind() == JobState::Kind::Done; }));
}

TEST(CliTools, ApplyRenamesAndCopiesExactlyAsTheWindowDoes) {
  ScopedMemoryDb db;
  TempDir tmp;
  struct Case {
    // Also names the folder under the temporary directory, which keeps the two cases from touching
    // each other's files.
    const char* name;
    bool copy;
    const char* operation;
  } cases[] = {{"renamed in place", false, "move"}, {"copied to a destination", true, "copy"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path base = tmp / c.name;
    const fs::path cli_card = copy_card(base / "cli");
    const fs::path win_card = copy_card(base / "window");
    std::vector<std::string> args = {"--yes"};
    Settings settings;
    if (c.copy) {
      fs::create_directories(base / "cli-dest");
      fs::create_directories(base / "window-dest");
      args = {"--destination", (base / "cli-dest").string(), "--copy", "--yes"};
      settings.in_place = false;
      settings.destination = (base / "window-dest").string();
    }
    // Added last, since the copy case replaces the whole argument list above.
    args.push_back(cli_card.string());
    ToolDoc apply = tool("quillo-apply", args);
    ASSERT_EQ(apply.status, 0) << apply.out;
    ASSERT_TRUE(apply.doc.contains("result")) << apply.out;
    EXPECT_TRUE(apply.doc["result"]["failed"].empty());
    EXPECT_EQ(apply.doc["result"]["operation"], c.operation);
    // Each planned item must have succeeded, so a partly applied plan fails here even with exit
    // status 0.
    EXPECT_EQ(apply.doc["result"]["succeeded"].size(), apply.doc["plan"].size());
    ASSERT_TRUE(apply.doc["result"]["report_file"].is_string());
    EXPECT_TRUE(fs::exists(apply.doc["result"]["report_file"].get<std::string>()));

    process_in_window(win_card, settings);
    EXPECT_EQ(names(cli_card), names(win_card));
    if (c.copy) {
      EXPECT_EQ(names(base / "cli-dest"), names(base / "window-dest"));
      // A plan of 12 would need 13 names. As names() lists directories too, this also requires the
      // copies to lie flat in the destination.
      EXPECT_EQ(names(base / "cli-dest").size(), apply.doc["plan"].size() + 1);  // + history
    } else {
      // Without this, the comparison above would also hold if neither side had renamed anything.
      EXPECT_NE(names(cli_card), names(kFixtures / "card_A"));
    }
  }
}

TEST(CliTools, RollbackListsPointsAndRestoresAsTheWindowDoes) {
  ScopedMemoryDb db;
  TempDir tmp;
  const fs::path cli_card = copy_card(tmp / "cli");
  const fs::path win_card = copy_card(tmp / "window");
  const std::set<std::string> before = names(cli_card);
  ASSERT_EQ(tool("quillo-apply", {"--yes", cli_card.string()}).status, 0);
  // Both cards are renamed by the tool, so any later difference can only come from the two ways of
  // rolling back.
  ASSERT_EQ(tool("quillo-apply", {"--yes", win_card.string()}).status, 0);

  ToolDoc list = tool("quillo-rollback", {cli_card.string()});
  ASSERT_EQ(list.status, 0) << list.out;
  // One apply leaves one run, at index 0, which is the point both rollbacks below go to.
  ASSERT_EQ(list.doc["runs"].size(), 1u);
  EXPECT_EQ(list.doc["runs"][0]["index"], 0);
  EXPECT_EQ(list.doc["runs"][0]["operation"], "move");
  EXPECT_EQ(list.doc["runs"][0]["done"], list.doc["runs"][0]["entries"]);

  const std::set<std::string> renamed = names(cli_card);
  // Without --yes the rollback is only a rehearsal: it exits with 0 and the renamed files stay as
  // they are.
  ToolDoc dry = tool("quillo-rollback", {cli_card.string(), "--to", "0"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(names(cli_card), renamed);

  ToolDoc undo = tool("quillo-rollback", {cli_card.string(), "--to", "0", "--yes"});
  ASSERT_EQ(undo.status, 0) << undo.out;
  const RollbackOutcome window = rollback_choices_outcome({{win_card, 0}});
  EXPECT_EQ(undo.doc["message"], window.message);
  EXPECT_EQ(undo.doc["message"],
            "Rollback complete: " + std::to_string(list.doc["runs"][0]["done"].get<int>()) +
                " restored, 0 failed");
  EXPECT_EQ(names(cli_card), names(win_card));
  // A rollback restores the original names and leaves one extra file, rollback.quillo, at the
  // card's root.
  std::set<std::string> expected = before;
  expected.insert("rollback.quillo");
  EXPECT_EQ(names(cli_card), expected);
}

// A card used on a Mac: the tool and the window rename each companion with its file, say
// how many, and a rollback brings every one back.
TEST(CliTools, MacCompanionsGoWithTheirFilesAndComeBack) {
  ScopedMemoryDb db;
  TempDir tmp;
  const core::testing::MacCard cli = core::testing::make_mac_card(tmp / "cli");
  const core::testing::MacCard win = core::testing::make_mac_card(tmp / "window");
  const std::set<std::string> before = names(cli.root);

  const core::testing::ToolRun apply = core::testing::run_tool(
      "quillo-apply", {"--yes", cli.root.string()}, core::testing::Capture::kStdoutAndStderr);
  ASSERT_EQ(apply.status, 0) << apply.out;
  // Searched as plain text, because both output streams are captured together and the summary line
  // is not part of the JSON.
  EXPECT_NE(apply.out.find("\"companions_carried\": 6"), std::string::npos) << apply.out;
  EXPECT_NE(apply.out.find("6 macOS companion files renamed with their media\n"),
            std::string::npos)
      << apply.out;
  process_in_window(win.root, Settings{});
  EXPECT_EQ(names(cli.root), names(win.root));
  for (const fs::path& companion : cli.companions) {
    EXPECT_FALSE(fs::exists(companion)) << companion;
  }
  std::size_t renamed_companions = 0;
  for (const std::string& name : names(cli.root)) {
    // rfind with position 0 tests for a prefix. The names are relative to the root, so only
    // companions at the top level are counted.
    if (name.rfind("._", 0) == 0) {
      ++renamed_companions;
      // Dropping the two characters "._" gives the media name: "._A.mxf" belongs to "A.mxf".
      const std::string media = name.substr(2);
      EXPECT_TRUE(fs::exists(cli.root / media)) << name;
    }
  }
  EXPECT_EQ(renamed_companions, 6u);

  ToolDoc undo = tool("quillo-rollback", {cli.root.string(), "--to", "0", "--yes"});
  ASSERT_EQ(undo.status, 0) << undo.out;
  // Companions count as restored files: the 6 found above and their 6 media files make 12.
  EXPECT_EQ(undo.doc["message"], "Rollback complete: 12 restored, 0 failed");
  std::set<std::string> expected = before;
  expected.insert("rollback.quillo");
  EXPECT_EQ(names(cli.root), expected);
}

TEST(CliTools, RefusedPlansAndBadOptionsChangeNothing) {
  TempDir tmp;
  const fs::path card = copy_card(tmp.path());
  const std::set<std::string> before = names(card);
  // A planned name already taken by another file: a conflict.
  ToolDoc scan = tool("quillo-scan", {card.string()});
  ASSERT_EQ(scan.status, 0);
  // The planned target serves directly as a path, so creating a file there blocks the first rename
  // of the plan.
  const std::string taken = scan.doc["plan"][0]["target"];
  testing::touch(taken, "someone else's file");

  // The first command meets the conflict; the others lack a path, a destination or a point, or
  // carry an unknown option or a bad index. Listing is refused too, as this card has no runs yet.
  struct Case {
    const char* tool;
    std::vector<std::string> args;
  } cases[] = {
      {"quillo-apply", {"--yes", card.string()}},
      {"quillo-apply", {"--yes"}},
      {"quillo-apply", {"--bogus", card.string()}},
      {"quillo-apply", {"--copy", "--yes", card.string()}},
      {"quillo-rollback", {card.string()}},
      {"quillo-rollback", {card.string(), "--to", "x"}},
      {"quillo-rollback", {card.string(), "--yes"}},
      {"quillo-rollback", {}},
  };
  // The obstacle is the only addition allowed, so a refused command may not leave even a history
  // file behind.
  std::set<std::string> expected = before;
  expected.insert(fs::path(taken).filename().string());
  for (const Case& c : cases) {
    std::string line = c.tool;
    for (const auto& a : c.args) {
      line += " " + a;
    }
    SCOPED_TRACE(line);
    EXPECT_EQ(tool(c.tool, c.args).status, 2);
    EXPECT_EQ(names(card), expected);
  }
  // With the obstacle gone the same command goes through; a point beyond the history is
  // refused.
  fs::remove(taken);
  // This makes the card's first run, index 0, so point 1 does not exist.
  ASSERT_EQ(tool("quillo-apply", {"--yes", card.string()}).status, 0);
  EXPECT_EQ(tool("quillo-rollback", {card.string(), "--to", "1", "--yes"}).status, 2);
}

}  // namespace
}  // namespace ui
