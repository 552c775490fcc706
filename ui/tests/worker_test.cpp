/*
 * Most tests here build an AppState, hand events to apply_event as a worker would, and check the
 * job states, dialogs and cached history that result. The tests that touch stored projects point
 * the database at a temporary one first and read it back through flushed_store. One test runs a
 * real background rename and holds it at its first file with promises, so that the stop request
 * arrives at a known point. The rest cover startup, switching and creating projects, and the
 * merged history list read from several folders.
 */
#include "ui/worker.hpp"

#include "test_support.hpp"

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/store/memory.hpp"
#include "core/history/rollback.hpp"

namespace ui {
namespace {

using testing::make_file;
using testing::flushed_store;
using testing::ScopedMemoryDb;
using testing::TempDir;

// A package whose video references two essences of which only its own file is present.
core::Analysis analysis_with_gap(const std::string& package) {
  core::Analysis a;
  // The last list names the two references. The only file here stands for "umid:v", so "umid:a"
  // stays without a file and the package counts as one of two present.
  a.files.push_back(make_file({"/m/" + package + ".V01.mxf",
                               package,
                               core::TrackKind::Video,
                               1,
                               "DNxHD",
                               36000000,
                               "umid:v",
                               {"umid:v", "umid:a"}}));
  return a;
}

// Every job gets the same path "/m", so jobs made here differ by id only. An empty list leaves
// next_job_id at its default.
AppState state_with_jobs(std::initializer_list<std::uint64_t> ids) {
  AppState state;
  for (auto id : ids) {
    Job job;
    job.id = id;
    job.paths = {"/m"};
    state.jobs.push_back(job);
    // The last id decides, not the highest: {0, 1} leaves 2, but {1, 0} would leave 1, which is
    // already taken. Pass the ids in ascending order.
    state.next_job_id = id + 1;
  }
  return state;
}

// The mode's text goes into the pattern and the prefix, so a test can tell which stored record it
// got back: Variables gives "{camera}_variables" and "P-variables".
Settings stored_settings(core::NamingMode mode, core::Operation operation) {
  const std::string text(core::text_of(mode));
  Settings s;
  s.mode = mode;
  s.pattern = "{camera}_" + text;
  s.prefix = "P-" + text;
  s.operation = operation;
  // These values, in_place false and slash mode Right, are the opposite of what the project
  // switching test sets in memory, so a field taken from the wrong side shows up there.
  s.in_place = false;
  s.slash.mode = core::SlashMode::Right;
  s.convention = core::NameConvention{U'_', {core::SegmentRole::Project}};
  return s;
}

TEST(WorkerTest, ProgressAndFailureEventsSetTheirState) {
  AppState state = state_with_jobs({0});
  apply_event(state, AnalysisProgress{0, 2, 5});
  EXPECT_EQ(state.jobs[0].state, JobState::analyzing(2, 5));
  apply_event(state, ProcessingProgress{0, 1, 5});
  EXPECT_EQ(state.jobs[0].state, JobState::processing(1, 5));
  // The error's kind sets the words before its text: io("gone") reads "IO error: gone", while
  // unexpected("bad") reads "unexpected failure: bad". The second failure also shows that a failed
  // job still takes later events.
  apply_event(state, ProcessingFinished{0, tl::unexpected(UiError::core(core::Error::io("gone")))});
  EXPECT_EQ(state.jobs[0].state, JobState::failed("IO error: gone"));
  apply_event(state, AnalysisFinished{0, tl::unexpected(UiError::unexpected("bad"))});
  EXPECT_EQ(state.jobs[0].state, JobState::failed("unexpected failure: bad"));
}

// The analysis has all that could open a dialog: a gap, a name with a slash, and Variables mode.
// That no dialog opens is therefore due to the unknown job id alone.
TEST(WorkerTest, AnalysisForRemovedJobStoresNothingAndOpensNoDialog) {
  ScopedMemoryDb db;
  AppState state = state_with_jobs({0});
  state.settings.mode = core::NamingMode::Variables;
  core::Analysis a = analysis_with_gap("Odd-Name");
  a.files.push_back(make_file({"/m/x.V01.mxf", "A / B", core::TrackKind::Video, 1}));
  // The state holds only job 0, so id 5 stands for a job removed while its analysis was still
  // going.
  apply_event(state, AnalysisFinished{5, a});
  EXPECT_FALSE(state.jobs[0].analysis);
  EXPECT_FALSE(state.slash_dialog);
  EXPECT_FALSE(state.essence_dialog);
  EXPECT_FALSE(state.wizard_dialog);
}

TEST(WorkerTest, AnalysisFinishedStoresGapsAndOpensDialogs) {
  ScopedMemoryDb db;
  AppState state = state_with_jobs({0});
  core::Analysis a = analysis_with_gap("CLIP_A");
  a.files.push_back(make_file({"/m/y.V01.mxf", "Clip / Tape 1", core::TrackKind::Video, 1}));
  apply_event(state, AnalysisFinished{0, a});
  const Job& job = state.jobs[0];
  EXPECT_EQ(job.state, JobState::ready());
  ASSERT_TRUE(job.analysis);
  // ASSERT stops the test here, because indexing element 0 of an empty vector on the next line
  // would be undefined.
  ASSERT_EQ(job.essence_gaps.size(), 1u);
  // One of the two referenced essences is present, hence 1 and 2. The second file, with the slash
  // in its name, adds no gap of its own.
  EXPECT_EQ(job.essence_gaps[0], (EssenceGapView{"CLIP_A", "LoRes", 1, 2}));
  ASSERT_TRUE(state.slash_dialog);
  EXPECT_EQ(state.slash_dialog->name, "Clip / Tape 1");
  ASSERT_TRUE(state.essence_dialog);
  EXPECT_EQ(state.essence_dialog->job_id, 0u);
  // Package-name mode opens no wizard by itself.
  EXPECT_FALSE(state.wizard_dialog);
}

// The slash name is the same as in the test above, which does open the dialog; the remembered flag
// is what makes the difference.
TEST(WorkerTest, RememberedSlashChoiceOpensNoSlashDialog) {
  ScopedMemoryDb db;
  AppState state = state_with_jobs({0});
  state.settings.slash_remembered = true;
  core::Analysis a;
  a.files.push_back(make_file({"/m/y.V01.mxf", "Clip / Tape 1", core::TrackKind::Video, 1}));
  apply_event(state, AnalysisFinished{0, a});
  EXPECT_FALSE(state.slash_dialog);
}

// Job 0 opens the dialog and job 1 waits in its queue. The two repeats check both ways to queue
// wrongly: job 1 a second time, and job 0 behind its own open dialog. The queue must stay {1}.
TEST(WorkerTest, SecondJobWithGapsIsQueuedOnce) {
  ScopedMemoryDb db;
  AppState state = state_with_jobs({0, 1});
  apply_event(state, AnalysisFinished{0, analysis_with_gap("A_1")});
  apply_event(state, AnalysisFinished{1, analysis_with_gap("B_1")});
  apply_event(state, AnalysisFinished{1, analysis_with_gap("B_1")});
  apply_event(state, AnalysisFinished{0, analysis_with_gap("A_1")});
  ASSERT_TRUE(state.essence_dialog);
  EXPECT_EQ(state.essence_dialog->job_id, 0u);
  EXPECT_EQ(state.essence_dialog->queued_jobs, (std::vector<std::uint64_t>{1}));
}

TEST(WorkerTest, ProcessingFinishedRecordsFolderAndDropsHistoryCache) {
  ScopedMemoryDb db;
  AppState state = state_with_jobs({0});
  state.current_project = "Show";
  // The cached list belongs to the current project, so a finished run makes it out of date and it
  // has to be dropped.
  state.project_history = ProjectHistory{"Show", {}};
  core::ExecutionReport report;
  // The folder recorded for the project is the parent of this file: "/media/card/rollback.quillo"
  // is stored as "/media/card".
  report.history_file = "/media/card/rollback.quillo";
  report.operation = core::Operation::Move;
  apply_event(state, ProcessingFinished{0, report});
  EXPECT_EQ(state.jobs[0].state, JobState::done_state());
  ASSERT_TRUE(state.jobs[0].report);
  EXPECT_FALSE(state.project_history);
  auto store = flushed_store();
  ASSERT_TRUE(store);
  auto folders = store->list_folders("Show");
  ASSERT_TRUE(folders);
  EXPECT_EQ(*folders, (std::vector<std::filesystem::path>{"/media/card"}));
}

// Closing the window mid-run: the run is counted from its start, and when asked to stop it
// finishes the file in hand, saves the history and ends, leaving the rest Planned.
TEST(WorkerTest, ProcessingAskedToStopFinishesTheCurrentFileAndSavesTheHistory) {
  TempDir dir;
  core::Plan plan;
  std::vector<core::MxfFile> files;
  // The files really exist on disk because the run moves them. Each plan item pairs an index into
  // files with its target, so item 3 moves A3.mxf to B3.mxf.
  for (std::size_t i = 0; i < 5; ++i) {
    core::MxfFile file;
    file.path = dir / ("A" + std::to_string(i) + ".mxf");
    std::ofstream(file.path) << "original " << i;
    files.push_back(std::move(file));
    plan.items.push_back({i, dir / ("B" + std::to_string(i) + ".mxf")});
  }
  // The two promises form a handshake: first_done tells the test that one file is through, and
  // may_go_on keeps the worker there. Without it all five files could be done before the stop
  // request is made.
  std::promise<void> first_done;
  std::promise<void> may_go_on;
  // A shared_future can be copied along with the lambda, and all copies wait on the same state. A
  // plain future would make the lambda move-only.
  std::shared_future<void> go_on = may_go_on.get_future().share();
  std::promise<ProcessingFinished> finished;
  EventSender sender = [&, go_on](JobEvent event) {
    // Only the event with done == 1 may pass, since a second set_value on the same promise throws.
    if (auto* p = std::get_if<ProcessingProgress>(&event); p && p->done == 1) {
      first_done.set_value();
      go_on.wait();
    } else if (auto* f = std::get_if<ProcessingFinished>(&event)) {
      finished.set_value(std::move(*f));
    }
  };
  EXPECT_FALSE(close_question().has_value());
  start_processing(sender, 7, plan, std::make_shared<const std::vector<core::MxfFile>>(files),
                   core::Operation::Move, dir.path());
  // Checked without waiting, so the run must already be counted when start_processing returns. It
  // can't have ended by now, because the worker is held at its first file.
  EXPECT_EQ(file_work_running(), 1u);
  first_done.get_future().wait();
  EXPECT_TRUE(close_question().has_value());
  // The stop request has to come before the gate opens; the other way round the worker could begin
  // a second file first.
  stop_file_work();
  may_go_on.set_value();
  ProcessingFinished done = finished.get_future().get();
  ASSERT_TRUE(done.result.has_value()) << done.result.error().text();
  EXPECT_EQ(done.result->succeeded.size(), 1u);
  // The finished event may arrive before the worker is counted out, so the count is polled, for at
  // most 200 waits of 10 ms, about 2 seconds.
  for (int i = 0; i < 200 && file_work_running() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(file_work_running(), 0u);
  // The stop request is not tied to one run, so it is lifted again for whatever file work the
  // process starts later.
  allow_file_work();
  auto history = core::rollback::load_history(dir.path());
  ASSERT_TRUE(history.has_value());
  ASSERT_EQ(history->runs.size(), 1u);
  // The saved run lists all five items and not just the finished one: 1 Done and 4 Planned.
  EXPECT_EQ(history->runs[0].count_status(core::EntryStatus::Done), 1u);
  EXPECT_EQ(history->runs[0].count_status(core::EntryStatus::Planned), 4u);
}

TEST(WorkerTest, RollbackFinished) {
  AppState state = state_with_jobs({0});
  state.jobs[0].state = JobState::done_state();
  // With no current project the history goes under the key "_default", so this cached list is the
  // one the rollback makes out of date.
  state.project_history = ProjectHistory{"_default", {}};
  apply_event(state, RollbackFinished{0, tl::unexpected(UiError::core(core::Error::io("x")))});
  // A rollback that fails as a whole leaves the job done, and the error shows only in its message.
  EXPECT_EQ(state.jobs[0].state, JobState::done_state());
  EXPECT_EQ(state.jobs[0].message, "Rollback failed: IO error: x");
  EXPECT_FALSE(state.project_history);

  state.project_history = ProjectHistory{"Other", {}};
  apply_event(state, RollbackFinished{0, RollbackOutcome{
                                              "Rollback complete: 3 restored, 0 failed", 3, 0, {}}});
  EXPECT_EQ(state.jobs[0].state, JobState::rolled_back());
  EXPECT_EQ(state.jobs[0].message, "Rollback complete: 3 restored, 0 failed");
  EXPECT_TRUE(state.project_history);  // another project's list stays
}

// With no failures the job is done, with some it is done with errors, and with no success at all
// it is failed. The summary adds the failed part only when there is one, and uses the singular for
// a single file.
TEST(WorkerTest, PartialRunsAndRollbacksAreNotDone) {
  // (succeeded, failed) of a run -> the job's state and the outcome it keeps.
  struct Case {
    std::size_t ok;
    std::size_t failed;
    JobState state;
    const char* level;
    const char* summary;
  } cases[] = {
      {6, 0, JobState::done_state(), "done", "Renamed 6 files in place"},
      {5, 1, JobState::done_with_errors(), "partial", "Renamed 5 files in place · 1 failed"},
      {0, 2, JobState::failed("All 2 files failed"), "failed", "Renamed 0 files in place · 2 failed"},
      {1, 0, JobState::done_state(), "done", "Renamed 1 file in place"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.summary);
    AppState state = state_with_jobs({0});
    // The job's folder also holds the history file and the operation is a move, which reads as "in
    // place". The copy further down writes to "/dest" and names that folder instead.
    state.jobs[0].paths = {"/media/card"};
    core::ExecutionReport report;
    report.history_file = "/media/card/rollback.quillo";
    report.operation = core::Operation::Move;
    // The paths repeat on purpose: state, level and summary depend on how many entries there are.
    for (std::size_t i = 0; i < c.ok; ++i) {
      report.succeeded.push_back({"/media/card/a.mxf", "/media/card/b.mxf"});
    }
    for (std::size_t i = 0; i < c.failed; ++i) {
      report.failed.push_back({"/media/card/c.mxf", "File exists"});
    }
    apply_event(state, ProcessingFinished{0, report});
    EXPECT_EQ(state.jobs[0].state, c.state);
    ASSERT_TRUE(state.jobs[0].outcome);
    EXPECT_EQ(state.jobs[0].outcome->level, c.level);
    EXPECT_EQ(state.jobs[0].outcome->summary, c.summary);
    EXPECT_EQ(state.jobs[0].outcome->failures.size(), c.failed);
  }
  EXPECT_EQ(JobState::done_with_errors().chip(), (Chip{"partial", "Done with errors"}));
  EXPECT_EQ(JobState::rolled_back_with_errors().chip(),
            (Chip{"partial", "Rolled back with errors"}));

  AppState state = state_with_jobs({0});
  state.jobs[0].paths = {"/media/card"};
  core::ExecutionReport copy;
  copy.history_file = "/dest/rollback.quillo";
  copy.operation = core::Operation::Copy;
  copy.succeeded.push_back({"/media/card/a.mxf", "/dest/b.mxf"});
  EXPECT_EQ(run_outcome(state.jobs[0], copy).summary, "Copied 1 file to /dest");
  // Nothing restored and one failed makes the job Failed. The next event, with 4 restored and 1
  // failed, makes it rolled back with errors and the level "partial".
  apply_event(state, RollbackFinished{0, RollbackOutcome{
                                             "Rollback complete: 0 restored, 1 failed", 0, 1,
                                             {"/dest/b.mxf: Permission denied"}}});
  EXPECT_EQ(state.jobs[0].state.kind(), JobState::Kind::Failed);
  ASSERT_TRUE(state.jobs[0].outcome);
  EXPECT_EQ(state.jobs[0].outcome->failures,
            std::vector<std::string>{"/dest/b.mxf: Permission denied"});
  apply_event(state, RollbackFinished{0, RollbackOutcome{
                                             "Rollback complete: 4 restored, 1 failed", 4, 1,
                                             {"/dest/b.mxf: Permission denied"}}});
  EXPECT_EQ(state.jobs[0].state, JobState::rolled_back_with_errors());
  EXPECT_EQ(state.jobs[0].outcome->level, "partial");
}

TEST(WorkerTest, TheRollbackOutcomeOutlivesTheAnalysisThatFollows) {
  AppState state = state_with_jobs({0});
  apply_event(state, RollbackFinished{0, RollbackOutcome{
                                             "Rollback complete: 0 restored, 1 failed", 0, 1,
                                             {"/m/new.mxf: File exists"}}});
  // A new analysis moves the state on to ready, but the outcome stays until clear_outcome is
  // called, so the user can still read what the rollback did.
  apply_event(state, AnalysisProgress{0, 1, 2});
  apply_event(state, AnalysisFinished{0, core::Analysis{}});
  EXPECT_EQ(state.jobs[0].state, JobState::ready());
  ASSERT_TRUE(state.jobs[0].outcome);
  EXPECT_EQ(state.jobs[0].outcome->summary, "Rollback complete: 0 restored, 1 failed");
  clear_outcome(state.jobs[0]);
  EXPECT_FALSE(state.jobs[0].outcome);
}

TEST(WorkerTest, AFailureWhileApplyingAnEventLeavesTheJobActionable) {
  for (JobEvent event : {JobEvent{ProcessingFinished{0, core::ExecutionReport{}}},
                         JobEvent{AnalysisFinished{0, core::Analysis{}}}}) {
    AppState state = state_with_jobs({0});
    // Left as it is, processing(2, 5) would show a run that no further event will end. Recovery
    // has to replace it with a failed state.
    state.jobs[0].state = JobState::processing(2, 5);
    recover_from_event_failure(state, event, "bad_alloc");
    EXPECT_EQ(state.jobs[0].state, JobState::failed("Internal error: bad_alloc"));
    ASSERT_TRUE(state.jobs[0].outcome);
    EXPECT_EQ(state.jobs[0].outcome->level, "failed");
  }
  AppState state = state_with_jobs({0});
  // HistoryLoaded belongs to no job, so recovery has the loading flag to reset instead; otherwise
  // the list would seem to load forever.
  state.history_loading = true;
  recover_from_event_failure(state, HistoryLoaded{"Show", {}}, "x");
  EXPECT_FALSE(state.history_loading);
  // Without an exception the guarded form is apply_event.
  apply_event_guarded(state, ProcessingProgress{0, 1, 3});
  EXPECT_EQ(state.jobs[0].state, JobState::processing(1, 3));
}

// A missing current project matches only "_default", and "Show" doesn't accept "_default". The
// loading flag is cleared even when the list is thrown away.
TEST(WorkerTest, HistoryLoadedOnlyForTheCurrentProject) {
  std::vector<ProcessedHistoryEntry> entries(1);
  struct Case {
    std::optional<std::string> current;
    std::string loaded;
    bool kept;
  } cases[] = {{"Show", "Show", true},
               {"Show", "Other", false},
               {std::nullopt, "_default", true},
               {std::nullopt, "Show", false},
               {"Show", "_default", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loaded);
    AppState state;
    state.current_project = c.current;
    state.history_loading = true;
    apply_event(state, HistoryLoaded{c.loaded, entries});
    EXPECT_EQ(state.project_history.has_value(), c.kept);
    EXPECT_FALSE(state.history_loading);
  }
}

TEST(WorkerTest, InitialStateWithoutStoreUsesDefaults) {
  TempDir dir;
  // A folder where the database file should be cannot be opened as a database.
  std::filesystem::create_directories(dir / "quillo.db");
  // The variable must be set before initial_state opens the store, and unset afterwards because it
  // holds for the whole process and the folder goes away with this test.
  setenv("QUILLO_MEMORY_DB", (dir / "quillo.db").c_str(), 1);
  AppState state = initial_state();
  unsetenv("QUILLO_MEMORY_DB");
  EXPECT_EQ(state.settings, Settings{});
  EXPECT_FALSE(state.current_project);
}

TEST(WorkerTest, InitialStateRestoresLastProjectOnlyWhenItExists) {
  ScopedMemoryDb db;
  {
    // The inner block closes this store before initial_state opens the database for itself.
    auto store = core::MemoryStore::open();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->save("_default",
                            stored_settings(core::NamingMode::Variables, core::Operation::Move)));
    ASSERT_TRUE(
        store->save("Show", stored_settings(core::NamingMode::PackageName, core::Operation::Copy)));
    ASSERT_TRUE(store->set_last_project(std::string("Show")));
  }
  AppState state = initial_state();
  EXPECT_EQ(state.current_project, "Show");
  EXPECT_EQ(state.settings.mode, core::NamingMode::PackageName);

  {
    auto store = core::MemoryStore::open();
    ASSERT_TRUE(store);
    // No settings were saved under "Deleted", so the remembered name must be ignored and startup
    // falls back to no project.
    ASSERT_TRUE(store->set_last_project(std::string("Deleted")));
  }
  AppState fresh = initial_state();
  EXPECT_FALSE(fresh.current_project);
  EXPECT_EQ(fresh.settings.mode, core::NamingMode::Variables);  // the stored "_default" settings
}

// Mode, pattern, prefix and convention come from the stored "_default" record. Operation, in_place
// and the slash mode keep the values in memory: Copy, true and Left, against the stored Move,
// false and Right.
TEST(WorkerTest, SwitchingToProjectWithoutSettingsTakesFourFieldsFromDefault) {
  ScopedMemoryDb db;
  {
    auto store = core::MemoryStore::open();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->save("_default",
                            stored_settings(core::NamingMode::Variables, core::Operation::Move)));
  }
  AppState state;
  state.settings.operation = core::Operation::Copy;
  state.settings.in_place = true;
  state.settings.slash.mode = core::SlashMode::Left;
  state.project_dialog = ProjectDialog{};
  switch_project(state, std::string("New Show"));
  EXPECT_FALSE(state.project_dialog);
  EXPECT_EQ(state.current_project, "New Show");
  EXPECT_EQ(state.settings.mode, core::NamingMode::Variables);
  EXPECT_EQ(state.settings.pattern, "{camera}_variables");
  EXPECT_EQ(state.settings.prefix, "P-variables");
  ASSERT_TRUE(state.settings.convention);
  EXPECT_EQ(state.settings.operation, core::Operation::Copy);
  EXPECT_TRUE(state.settings.in_place);
  EXPECT_EQ(state.settings.slash.mode, core::SlashMode::Left);
  auto store = flushed_store();
  EXPECT_EQ(store->last_project().value(), "New Show");
}

TEST(WorkerTest, CreateProjectTrimsAndIgnoresBlankNames) {
  ScopedMemoryDb db;
  AppState state;
  state.project_dialog = ProjectDialog{};
  // Only spaces, so nothing is left after trimming: no project is made and the dialog stays open
  // for another try.
  state.project_dialog->new_name = "   ";
  create_project(state);
  EXPECT_TRUE(state.project_dialog);
  EXPECT_FALSE(state.current_project);

  state.project_dialog->new_name = "  Show A \t";
  // This prefix exists in memory only and must not find its way into the new project's record.
  state.settings.prefix = "NOW";
  create_project(state);
  EXPECT_FALSE(state.project_dialog);
  EXPECT_EQ(state.current_project, "Show A");
  auto store = flushed_store();
  auto saved = store->get("Show A");
  // Two layers are checked: the read itself must succeed, and it must have found a record.
  ASSERT_TRUE(saved && *saved);
  EXPECT_EQ((*saved)->prefix, "");  // the fallback defaults applied on switching
}

// Without a project the settings go under "_default", otherwise under the project's name. The
// second save must leave the first record as it was.
TEST(WorkerTest, PersistSettingsUsesTheProjectKey) {
  ScopedMemoryDb db;
  AppState state;
  state.settings.prefix = "DEF";
  persist_settings(state);
  state.current_project = "Show";
  state.settings.prefix = "SHOW";
  persist_settings(state);
  auto store = flushed_store();
  EXPECT_EQ(store->get("_default").value()->prefix, "DEF");
  EXPECT_EQ(store->get("Show").value()->prefix, "SHOW");
}

TEST(WorkerTest, HistoryEntriesInterleaveByTimeWithStatuses) {
  TempDir a;
  TempDir b;
  auto run = [](const char* time, std::vector<core::EntryStatus> statuses) {
    core::RollbackRecord r;
    r.created_utc = time;
    r.operation = "move";
    // All entries share the same two paths, since the run's status follows from the entry statuses
    // alone.
    for (auto s : statuses) {
      r.entries.push_back({"/x/a.mxf", "/x/b.mxf", s, std::nullopt});
    }
    return r;
  };
  using S = core::EntryStatus;
  core::RollbackHistory ha{{run("2025-01-01T10:00:00Z", {S::Done, S::Done}),
                            run("2025-01-03T10:00:00Z", {S::RolledBack})}};
  core::RollbackHistory hb{
      {run("2025-01-02T10:00:00Z", {S::Done, S::Failed}), run("2025-01-04T10:00:00Z", {}),
       run("2025-01-05T10:00:00Z", {S::Failed, S::Failed}),
       run("2025-01-06T10:00:00Z", {S::RolledBack, S::Done})}};
  ASSERT_TRUE(core::rollback::save_history(a.path(), ha));
  ASSERT_TRUE(core::rollback::save_history(b.path(), hb));
  // The missing folder adds nothing and doesn't spoil the rest: 2 runs from the first folder and 4
  // from the second make 6. They come newest first, from 6 January down to 1 January.
  auto entries = build_history_entries({a.path(), b.path(), a.path() / "missing"});
  ASSERT_EQ(entries.size(), 6u);
  // A run with some failed items, or rolled back only in part, is not Done; every item
  // failed is Failed.
  EXPECT_EQ(entries[0].status, "RolledBackWithErrors");
  EXPECT_EQ(entries[1].status, "Failed");
  EXPECT_EQ(entries[2].created_utc, "2025-01-04T10:00:00Z");
  // This run has no entries at all, and it is listed as RolledBack.
  EXPECT_EQ(entries[2].status, "RolledBack");
  EXPECT_EQ(entries[3].status, "RolledBack");
  EXPECT_EQ(entries[3].folder, a.path().string());
  EXPECT_EQ(entries[4].status, "DoneWithErrors");
  EXPECT_EQ(entries[4].failed, 1u);
  EXPECT_EQ(entries[5].status, "Done");
  EXPECT_EQ(entries[5].done, 2u);
}

}  // namespace
}  // namespace ui
