/*
 * Exercises the work the window hands to its threads, on real folders: renaming runs, undoing them
 * from the history they leave, and analysing files. The rollback tests first build a history with
 * rename_all or save_history, then roll it back and compare both the returned text and the files
 * on disk. The last test starts a real analysis thread and collects its events through a sender,
 * waiting on a future for the final one. Many expected numbers rest on the card_A fixture holding
 * 12 MXF files.
 */
#include "ui/worker.hpp"

#include "path_plan.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/history/rollback.hpp"

namespace ui {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;
using core::testing::copy_fixture;
using core::testing::mxf_contents;
using core::testing::read_file;
using core::testing::write_file;
using testing::TempDir;

// One in-place run renaming every MXF file of `folder` to <stem><n>.mxf.
void rename_all(const fs::path& folder, const std::string& stem) {
  std::vector<core::MxfFile> files;
  core::Plan plan;
  for (const fs::path& p : core::collect_mxf_files(folder)) {
    // The item is added before its file, so files.size() is the index the file is about to get:
    // the first file has index 0 and, with stem "first_", becomes first_0.mxf.
    plan.items.push_back({files.size(), folder / (stem + std::to_string(files.size()) + ".mxf")});
    files.push_back(core::MxfFile{});
    files.back().path = p;
  }
  // Each call adds one run to the folder's rollback.quillo, which the rollback tests then read.
  auto report = run_processing(plan, files, core::Operation::Move, folder, {});
  // A failed ASSERT returns from this helper only; the calling test carries on.
  ASSERT_TRUE(report.has_value()) << report.error().text();
  EXPECT_EQ(report->succeeded.size(), files.size());
}

// Two in-place runs: a_i -> first_i, then first_i -> second_i.
struct TwoRuns {
  TempDir tmp;
  fs::path card;
  std::map<std::string, std::string> originals;

  TwoRuns() {
    card = copy_fixture("card_A", tmp.path());
    // Taken before the first run, so a full rollback can be compared by name and by content.
    originals = mxf_contents(card);
    rename_all(card, "first_");
    rename_all(card, "second_");
  }

  // Reads the folder anew on each call, so it shows the names as they are after a rollback.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& [name, contents] : mxf_contents(card)) {
      out.insert(name);
    }
    return out;
  }
};

TEST(RunRollback, OutcomeListsTheEntriesThatCouldNotBeUndone) {
  TempDir tmp;
  const fs::path card = copy_fixture("card_A", tmp.path());
  // Collected before the renaming, because afterwards these paths no longer exist. Index 1 here is
  // the file that becomes new_1.mxf.
  const std::vector<fs::path> originals = core::collect_mxf_files(card);
  ASSERT_GE(originals.size(), 2u);
  rename_all(card, "new_");
  // Someone put a file where the second original was: that entry cannot go back.
  write_file(originals[1], "someone else's file");
  auto outcome = run_rollback_outcome(card / "rollback.quillo");
  ASSERT_TRUE(outcome.has_value()) << outcome.error().text();
  // One blocked entry does not stop the others: of 12 files, 11 go back and 1 is reported.
  EXPECT_EQ(outcome->restored, originals.size() - 1);
  EXPECT_EQ(outcome->failed, 1u);
  EXPECT_EQ(outcome->message, "Rollback complete: " + std::to_string(originals.size() - 1) +
                                  " restored, 1 failed");
  ASSERT_EQ(outcome->failures.size(), 1u);
  EXPECT_THAT(outcome->failures[0], StartsWith((card / "new_1.mxf").string() + ": "));
  EXPECT_EQ(read_file(originals[1]), "someone else's file");
  // Without a history there is no outcome at all, unlike an entry that fails, which is counted
  // inside one.
  EXPECT_FALSE(run_rollback_outcome(tmp.path() / "none" / "rollback.quillo").has_value());
}

TEST(RollbackChoices, FromTheOldestOrTheNewestRun) {
  {
    TwoRuns runs;
    // The number is the index of the earliest run to undo, and every later run is undone with it.
    // With two runs of 12 files, 1 undoes only the newest (12 restored) and 0 undoes both (24
    // restored).
    EXPECT_EQ(rollback_choices({{runs.card, 1}}), "Rollback complete: 12 restored, 0 failed");
    for (const auto& name : runs.names()) {
      EXPECT_THAT(name, StartsWith("first_"));
    }
  }
  {
    TwoRuns runs;
    EXPECT_EQ(rollback_choices({{runs.card, 0}}), "Rollback complete: 24 restored, 0 failed");
    EXPECT_EQ(mxf_contents(runs.card), runs.originals);
  }
}

TEST(RollbackChoices, Messages) {
  TwoRuns runs;
  TempDir broken;
  write_file(broken.path() / "rollback.quillo", "not json");
  EXPECT_EQ(rollback_choices({}), "No rollback — keeping current names");
  EXPECT_EQ(rollback_choices({{runs.card, std::nullopt}}), "No rollback — keeping current names");
  // A point past the last run undoes nothing.
  EXPECT_EQ(rollback_choices({{runs.card, 2}}), "No rollback — keeping current names");
  // The unreadable history decides the message, although the first folder's choice is a valid one;
  // the text names the folder at fault.
  EXPECT_THAT(rollback_choices({{runs.card, 1}, {broken.path(), 0}}),
              StartsWith("Rollback failed: " + broken.path().string() + ": JSON parsing error: "));
  auto missing = run_rollback(broken.path() / "nothing.quillo");
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().text(), StartsWith("IO error: "));
}

TEST(RollbackChoices, DialogThreadRollsBackThenAnalyses) {
  TwoRuns runs;
  std::vector<std::string> events;
  // The outcome is reported before the analysis starts counting, which gives 1 + 12 events in a
  // fixed order.
  core::Analysis analysis = run_rollback_dialog(
      {{runs.card, 0}}, {runs.card}, [&](RollbackOutcome outcome) { events.push_back(outcome.message); },
      [&](std::size_t done, std::size_t total) {
        events.push_back(std::to_string(done) + "/" + std::to_string(total));
      });
  ASSERT_EQ(events.size(), 13u);
  EXPECT_EQ(events[0], "Rollback complete: 24 restored, 0 failed");
  EXPECT_EQ(events[1], "1/12");
  EXPECT_EQ(events[12], "12/12");
  // Every file ends up either analysed or among the errors, so the sum holds even if some fixtures
  // cannot be read.
  EXPECT_EQ(analysis.files.size() + analysis.errors.size(), 12u);
}

TEST(RunRollback, TamperedHistoryTouchesNothingOutsideItsFolder) {
  struct Case {
    const char* name;
    const char* operation;
    // Relative to the folder holding the history; "../" leads out of it.
    const char* original;
    // Where the history claims the file is now; undoing a move would take it from here, and
    // undoing a copy would delete it.
    const char* renamed;
  } cases[] = {
      {"move back from outside", "move", "in.mxf", "../outside/victim.mxf"},
      {"copy outside deleted", "copy", "in.mxf", "../outside/victim.mxf"},
      {"not an mxf file", "move", "in.mxf", "victim.txt"},
      {"not an mxf original", "move", "victim.conf", "victim.mxf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path folder = tmp.path() / "media";
    // Resolves the "..": media/../outside/victim.mxf becomes outside/victim.mxf, next to the
    // history's folder. The last two cases stay inside the folder but have one name that does not
    // end in .mxf.
    const fs::path renamed = (folder / c.renamed).lexically_normal();
    write_file(renamed, "must stay");
    fs::create_directories(folder);
    core::RollbackRecord run{"2025-01-15T10:20:30Z",
                       c.operation,
                       {{folder / c.original, renamed, core::EntryStatus::Done, std::nullopt}}};
    ASSERT_TRUE(core::rollback::save_history(folder, core::RollbackHistory{{run}}));
    auto message = run_rollback(folder / "rollback.quillo");
    // The history itself is well formed, so the call succeeds and the refusal shows up as a failed
    // entry.
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(*message, "Rollback complete: 0 restored, 1 failed");
    EXPECT_EQ(read_file(renamed), "must stay");
    EXPECT_FALSE(fs::exists(folder / c.original));
  }
}


// The analysis thread hands over the plan view made with the settings the window last drew
// with; the card then shows what working it out on the window's thread would.
TEST(AnalysisThread, BringsThePlanViewOfThePublishedSettings) {
  TempDir tmp;
  const fs::path card = copy_fixture("card_A", tmp.path());
  Settings settings;
  settings.mode = core::NamingMode::Variables;
  settings.pattern = "{package}_{track}";
  // Must come before start_analysis, since the thread works out its plan view from the settings
  // published last.
  publish_view_settings(settings);
  // Shared with the sender, so both objects stay alive for the thread even if an ASSERT ends the
  // test early.
  auto finished = std::make_shared<std::promise<AnalysisFinished>>();
  auto counts = std::make_shared<std::vector<std::uint64_t>>();  // the sender's thread only
  EventSender sender = [finished, counts](JobEvent event) {
    if (auto* p = std::get_if<AnalysisProgress>(&event)) {
      EXPECT_EQ(p->total, 12u);
      counts->push_back(p->done);
    } else if (auto* f = std::get_if<AnalysisFinished>(&event)) {
      finished->set_value(std::move(*f));
    }
  };
  const auto start = std::chrono::steady_clock::now();
  start_analysis(sender, 3, {card});
  auto future = finished->get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto took = std::chrono::steady_clock::now() - start;
  // The final event comes after the last count, and getting the future's value orders those writes
  // before this thread's reads, so counts needs no lock.
  AnalysisFinished done = future.get();
  // Counts at most one a frame (30 ms), rising, the last of them the whole.
  ASSERT_FALSE(counts->empty());
  // The division drops the remainder: after 95 ms it gives 3, so at most 5 counts are allowed. The
  // extra 2 leaves room for a first and a closing count.
  EXPECT_LE(counts->size(), 2 + took / std::chrono::milliseconds(30));
  EXPECT_TRUE(std::is_sorted(counts->begin(), counts->end()));
  EXPECT_EQ(counts->back(), 12u);
  ASSERT_TRUE(done.result.has_value());
  ASSERT_EQ(done.result->files.size(), 12u);
  // Checks each link before the lines below dereference it.
  ASSERT_TRUE(done.prepared && done.prepared->plan && done.prepared->settings);
  EXPECT_EQ(*done.prepared->settings, settings);
  EXPECT_EQ(done.prepared->plan->view, compute_plan_view(*done.result, settings, {}, true));
  // Rules out the comparison above passing on two empty views.
  EXPECT_FALSE(done.prepared->plan->view.groups.empty());
  EXPECT_EQ(done.prepared->essence_gaps, compute_essence_gaps(*done.result));
}

}  // namespace
}  // namespace ui
