/*
 * Runs renames on real files in temporary folders, then undoes them through the rollback functions
 * and checks names, contents and messages. `rename_all` carries out one run, and `TwoRuns` stacks
 * two of them on a copied card so that a rollback can go back one step or both. Other tests feed
 * in histories that point outside their folder, or stop a background run after its first file. In
 * that last test promises hold the worker and the test's thread in step, so the outcome does not
 * depend on timing.
 */
#include "ui/run_work.hpp"

#include "path_plan.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/history/rollback.hpp"
#include "ui/workers.hpp"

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
    // The size before the push serves as both the item's index into `files` and the number in the
    // new name, so this line has to come before the push below. The first file gets index 0 and
    // <stem>0.mxf.
    plan.items.push_back({files.size(), folder / (stem + std::to_string(files.size()) + ".mxf")});
    files.push_back(core::MxfFile{});
    files.back().path = p;
  }
  auto report = run_processing(plan, files, core::Operation::Move, folder, {});
  // A failed ASSERT leaves this helper but not the test that called it, which carries on with the
  // files as they are.
  ASSERT_TRUE(report.has_value()) << report.error().text();
  EXPECT_EQ(report->succeeded.size(), files.size());
}

// Two in-place runs: a_i -> first_i, then first_i -> second_i.
struct TwoRuns {
  TempDir tmp;
  fs::path card;
  // File names and contents from before the first run, to compare with after a full rollback.
  std::map<std::string, std::string> originals;

  TwoRuns() {
    card = copy_fixture("card_A", tmp.path());
    originals = mxf_contents(card);
    rename_all(card, "first_");
    rename_all(card, "second_");
  }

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
  // Collected in the same way as in rename_all(), so index 1 here is the file that becomes
  // new_1.mxf.
  const std::vector<fs::path> originals = core::collect_mxf_files(card);
  ASSERT_GE(originals.size(), 2u);
  rename_all(card, "new_");
  // Someone put a file where the second original was: that entry cannot go back.
  write_file(originals[1], "someone else's file");
  auto outcome = run_rollback_outcome(card / "rollback.quillo");
  ASSERT_TRUE(outcome.has_value()) << outcome.error().text();
  // One blocked entry does not stop the others: all but one go back, and the call still counts as
  // a success.
  EXPECT_EQ(outcome->restored, originals.size() - 1);
  EXPECT_EQ(outcome->failed, 1u);
  EXPECT_EQ(outcome->message, "Rollback complete: " + std::to_string(originals.size() - 1) +
                                  " restored, 1 failed");
  ASSERT_EQ(outcome->failures.size(), 1u);
  // The line names the file by its present path, not by the original it could not return to.
  EXPECT_THAT(outcome->failures[0], StartsWith((card / "new_1.mxf").string() + ": "));
  EXPECT_EQ(read_file(originals[1]), "someone else's file");
  // A history that can't be read is an error, unlike a rollback in which some entries fail.
  EXPECT_FALSE(run_rollback_outcome(tmp.path() / "none" / "rollback.quillo").has_value());
}

TEST(RollbackChoices, FromTheOldestOrTheNewestRun) {
  {
    TwoRuns runs;
    // The number is the index of the oldest run to undo, counted from 0. With 1, just the second
    // run is undone: 12 files go back to their first_ names.
    EXPECT_EQ(rollback_choices({{runs.card, 1}}), "Rollback complete: 12 restored, 0 failed");
    for (const auto& name : runs.names()) {
      EXPECT_THAT(name, StartsWith("first_"));
    }
  }
  {
    TwoRuns runs;
    // With 0 both runs are undone, newest first. The message counts moves rather than files, so
    // the 12 files give 24.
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
  // One unreadable history turns the whole message into a failure that names its folder, even
  // though the other folder has a valid choice.
  EXPECT_THAT(rollback_choices({{runs.card, 1}, {broken.path(), 0}}),
              StartsWith("Rollback failed: " + broken.path().string() + ": JSON parsing error: "));
  auto missing = run_rollback(broken.path() / "nothing.quillo");
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().text(), StartsWith("IO error: "));
}

TEST(RollbackChoices, DialogThreadRollsBackThenAnalyses) {
  TwoRuns runs;
  std::vector<std::string> events;
  core::Analysis analysis = run_rollback_dialog(
      {{runs.card, 0}}, {runs.card}, [&](RollbackOutcome outcome) { events.push_back(outcome.message); },
      [&](std::size_t done, std::size_t total) {
        events.push_back(std::to_string(done) + "/" + std::to_string(total));
      });
  // One rollback message, then a progress report for each of the 12 files. It is an ASSERT because
  // the lines below index up to 12.
  ASSERT_EQ(events.size(), 13u);
  EXPECT_EQ(events[0], "Rollback complete: 24 restored, 0 failed");
  EXPECT_EQ(events[1], "1/12");
  EXPECT_EQ(events[12], "12/12");
  // A file that can't be analysed lands in `errors`, so the two lists together account for all 12.
  EXPECT_EQ(analysis.files.size() + analysis.errors.size(), 12u);
}

TEST(RunRollback, TamperedHistoryTouchesNothingOutsideItsFolder) {
  struct Case {
    const char* name;
    const char* operation;
    // Relative to the folder holding the history; "../" leads out of it.
    const char* original;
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
    // Resolves the "../" by text alone, so "media/../outside/victim.mxf" becomes
    // "outside/victim.mxf" beside the media folder.
    const fs::path renamed = (folder / c.renamed).lexically_normal();
    write_file(renamed, "must stay");
    // Where the renamed file lies outside, nothing has made the media folder yet, and the history
    // is saved there.
    fs::create_directories(folder);
    // The entry is marked Done, the status of a finished move or copy that a rollback would
    // normally undo.
    core::RollbackRecord run{"2025-01-15T10:20:30Z",
                       c.operation,
                       {{folder / c.original, renamed, core::EntryStatus::Done, std::nullopt}}};
    ASSERT_TRUE(core::rollback::save_history(folder, core::RollbackHistory{{run}}));
    auto message = run_rollback(folder / "rollback.quillo");
    ASSERT_TRUE(message.has_value());
    // A refused entry counts as failed, while the rollback as a whole still returns a message and
    // not an error.
    EXPECT_EQ(*message, "Rollback complete: 0 restored, 1 failed");
    EXPECT_EQ(read_file(renamed), "must stay");
    EXPECT_FALSE(fs::exists(folder / c.original));
  }
}

// Closing the window mid-run: the run is counted from its start, and when asked to stop it
// finishes the file in hand, saves the history and ends, leaving the rest Planned.
TEST(RunWorkTest, ProcessingAskedToStopFinishesTheCurrentFileAndSavesTheHistory) {
  TempDir dir;
  core::Plan plan;
  std::vector<core::MxfFile> files;
  for (std::size_t i = 0; i < 5; ++i) {
    core::MxfFile file;
    file.path = dir / ("A" + std::to_string(i) + ".mxf");
    std::ofstream(file.path) << "original " << i;
    files.push_back(std::move(file));
    plan.items.push_back({i, dir / ("B" + std::to_string(i) + ".mxf")});
  }
  std::promise<void> first_done;
  std::promise<void> may_go_on;
  // A shared_future can be copied into the callback, which a plain future can't.
  std::shared_future<void> go_on = may_go_on.get_future().share();
  std::promise<ProcessingFinished> finished;
  Workers workers;
  EventSender sender(workers, [&, go_on](JobEvent event) {
    // The test for 1 keeps later progress from calling set_value() again, which would throw.
    // Waiting inside the callback holds the run right after its first file.
    if (auto* p = std::get_if<ProcessingProgress>(&event); p && p->done == 1) {
      first_done.set_value();
      go_on.wait();
    } else if (auto* f = std::get_if<ProcessingFinished>(&event)) {
      finished.set_value(std::move(*f));
    }
  });
  EXPECT_FALSE(workers.close_question().has_value());
  start_processing(sender, 7, plan, files, core::Operation::Move, dir.path());
  // The run is counted as soon as start_processing() returns, before any progress has been seen.
  EXPECT_EQ(workers.running(WorkKind::FileWork), 1u);
  first_done.get_future().wait();
  EXPECT_TRUE(workers.close_question().has_value());
  // The stop has to be asked for before the worker is let go; the other way round, it could start
  // on the next file first.
  workers.stop_file_work();
  may_go_on.set_value();
  ProcessingFinished done = finished.get_future().get();
  ASSERT_TRUE(done.result.has_value()) << done.result.error().text();
  EXPECT_EQ(done.result->succeeded.size(), 1u);
  // The finished event can arrive a little before the count drops, so this polls for up to 200
  // times 10 ms, about two seconds.
  for (int i = 0; i < 200 && workers.running(WorkKind::FileWork) > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(workers.running(WorkKind::FileWork), 0u);
  workers.allow_file_work();
  auto history = core::rollback::load_history(dir.path());
  ASSERT_TRUE(history.has_value());
  ASSERT_EQ(history->runs.size(), 1u);
  EXPECT_EQ(history->runs[0].count_status(core::EntryStatus::Done), 1u);
  // The file in hand is Done and the four not reached are Planned, which makes up the five of the
  // plan; the history thus covers the whole run even when it ends early.
  EXPECT_EQ(history->runs[0].count_status(core::EntryStatus::Planned), 4u);
}

}  // namespace
}  // namespace ui
