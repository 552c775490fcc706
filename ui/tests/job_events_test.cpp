/*
 * Feeds events by hand to apply_event, on states whose jobs have little more than an id and a
 * path, and checks what becomes of the job, the dialogs and the project history. An event finds
 * its job by id. A finished analysis stores its result and may open dialogs; a finished run or
 * rollback sets the job's state and leaves an outcome to show. Order matters for the look at the
 * disk that follows a run: it is marked with after_run, must keep that outcome, and is dropped if
 * a new run has begun. The last tests cover failures while applying an event and histories loaded
 * for another project.
 */
#include "ui/job_events.hpp"

#include "test_support.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/store/memory.hpp"
#include "core/history/rollback.hpp"

namespace ui {
namespace {

using testing::flushed_store;
using testing::make_file;
using testing::ScopedMemoryDb;

// A package whose video references two essences of which only its own file is present.
core::Analysis analysis_with_gap(const std::string& package) {
  core::Analysis a;
  // The file is umid:v and refers to umid:v and umid:a. Nothing in the analysis provides umid:a,
  // so one of the two essences is missing and the package has a gap.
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

// next_job_id ends as one more than the last id given, so {0, 1} leaves 2. List the ids in rising
// order, or a later job could get one that is in use.
AppState state_with_jobs(std::initializer_list<std::uint64_t> ids) {
  AppState state;
  for (auto id : ids) {
    Job job;
    job.id = id;
    job.paths = {"/m"};
    state.jobs.push_back(job);
    state.next_job_id = id + 1;
  }
  return state;
}

// Each event replaces the state left by the one before it. The two failures differ in their text:
// a core error keeps its own wording, "IO error: gone", while an unexpected one gets "unexpected
// failure: " in front.
TEST(JobEventsTest, ProgressAndFailureEventsSetTheirState) {
  AppState state = state_with_jobs({0});
  apply_event(state, AnalysisProgress{0, 2, 5});
  EXPECT_EQ(state.jobs[0].state, JobState::analyzing(2, 5));
  apply_event(state, ProcessingProgress{0, 1, 5});
  EXPECT_EQ(state.jobs[0].state, JobState::processing(1, 5));
  apply_event(state, ProcessingFinished{0, tl::unexpected(UiError::core(core::Error::io("gone")))});
  EXPECT_EQ(state.jobs[0].state, JobState::failed("IO error: gone"));
  apply_event(state, AnalysisFinished{0, tl::unexpected(UiError::unexpected("bad"))});
  EXPECT_EQ(state.jobs[0].state, JobState::failed("unexpected failure: bad"));
}

// The event is for job 5 and the state has only job 0. The analysis has a reason for each of the
// three dialogs: an essence gap, a name with '/', and the delimited name Odd-Name in Variables
// mode. That none opens is therefore due to the absent job.
TEST(JobEventsTest, AnalysisForRemovedJobStoresNothingAndOpensNoDialog) {
  ScopedMemoryDb db;
  AppState state = state_with_jobs({0});
  state.settings.mode = core::NamingMode::Variables;
  core::Analysis a = analysis_with_gap("Odd-Name");
  a.files.push_back(make_file({"/m/x.V01.mxf", "A / B", core::TrackKind::Video, 1}));
  apply_event(state, AnalysisFinished{5, a});
  EXPECT_FALSE(state.jobs[0].analysis);
  EXPECT_FALSE(state.slash_dialog);
  EXPECT_FALSE(state.essence_dialog);
  EXPECT_FALSE(state.wizard_dialog);
}

// One analysis can open two dialogs at once: CLIP_A brings the essence gap and "Clip / Tape 1" the
// slash question. The second file is made without references, so the job has one gap, not two.
// CLIP_A has a delimiter as well, so it is the mode that keeps the wizard shut.
TEST(JobEventsTest, AnalysisFinishedStoresGapsAndOpensDialogs) {
  ScopedMemoryDb db;
  AppState state = state_with_jobs({0});
  core::Analysis a = analysis_with_gap("CLIP_A");
  a.files.push_back(make_file({"/m/y.V01.mxf", "Clip / Tape 1", core::TrackKind::Video, 1}));
  apply_event(state, AnalysisFinished{0, a});
  const Job& job = state.jobs[0];
  EXPECT_EQ(job.state, JobState::ready());
  ASSERT_TRUE(job.analysis);
  ASSERT_EQ(job.essence_gaps.size(), 1u);
  EXPECT_EQ(job.essence_gaps[0], (EssenceGapView{"CLIP_A", "LoRes", 1, 2}));
  ASSERT_TRUE(state.slash_dialog);
  EXPECT_EQ(state.slash_dialog->name, "Clip / Tape 1");
  ASSERT_TRUE(state.essence_dialog);
  EXPECT_EQ(state.essence_dialog->job_id, 0u);
  // Package-name mode opens no wizard by itself.
  EXPECT_FALSE(state.wizard_dialog);
}

TEST(JobEventsTest, RememberedSlashChoiceOpensNoSlashDialog) {
  ScopedMemoryDb db;
  AppState state = state_with_jobs({0});
  // The same kind of name opens the dialog in the test above; this flag is what makes the
  // difference.
  state.settings.slash_remembered = true;
  core::Analysis a;
  a.files.push_back(make_file({"/m/y.V01.mxf", "Clip / Tape 1", core::TrackKind::Video, 1}));
  apply_event(state, AnalysisFinished{0, a});
  EXPECT_FALSE(state.slash_dialog);
}

// Results arrive for 0, 1, 1 and 0 again. Job 0 holds the dialog and job 1 is queued behind it;
// the repeated results must neither queue 1 twice nor queue 0, which is already being shown.
TEST(JobEventsTest, SecondJobWithGapsIsQueuedOnce) {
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

// The folder recorded for the project is the one that holds the history file, here /media/card.
// The cached history belongs to the same project and is out of date after the run, so it is
// dropped. The report lists no files, and with no failure among them the job counts as done.
TEST(JobEventsTest, ProcessingFinishedRecordsFolderAndDropsHistoryCache) {
  ScopedMemoryDb db;
  AppState state = state_with_jobs({0});
  state.current_project = "Show";
  state.project_history = ProjectHistory{"Show", {}};
  core::ExecutionReport report;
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

TEST(JobEventsTest, RollbackFinished) {
  // A rollback that fails as a whole leaves the job's state alone and only sets a message, whereas
  // one that finishes moves the job to rolled back. No project is current here, which stands for
  // "_default", so a cache under that name is dropped and one for "Other" is kept.
  AppState state = state_with_jobs({0});
  state.jobs[0].state = JobState::done_state();
  state.project_history = ProjectHistory{"_default", {}};
  apply_event(state, RollbackFinished{0, tl::unexpected(UiError::core(core::Error::io("x")))});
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

// A run counts as done only if nothing failed, as partial if some files went through, and as
// failed if none did. With 5 renamed and 1 failed the job is done with errors; with 0 and 2 it is
// failed, and its text gives the total of 2.
TEST(JobEventsTest, PartialRunsAndRollbacksAreNotDone) {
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
    state.jobs[0].paths = {"/media/card"};
    core::ExecutionReport report;
    report.history_file = "/media/card/rollback.quillo";
    report.operation = core::Operation::Move;
    // The same pair is added again and again, since the state and the summary checked here depend
    // on how many entries there are.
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
  // run_outcome is called directly, as only the wording for a copy matters here: it names the
  // target folder and uses the singular for one file.
  EXPECT_EQ(run_outcome(state.jobs[0], copy).summary, "Copied 1 file to /dest");
  // Rollbacks are graded like runs: 0 restored and 1 failed makes the job failed, while 4 restored
  // and 1 failed below makes it rolled back with errors. The messages for single files are handed
  // on to the outcome.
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

// The analysis that follows a rollback takes the job to ready, but the outcome has to stay so that
// the failure can still be read. It goes when clear_outcome is called.
TEST(JobEventsTest, TheRollbackOutcomeOutlivesTheAnalysisThatFollows) {
  AppState state = state_with_jobs({0});
  apply_event(state, RollbackFinished{0, RollbackOutcome{
                                             "Rollback complete: 0 restored, 1 failed", 0, 1,
                                             {"/m/new.mxf: File exists"}}});
  apply_event(state, AnalysisProgress{0, 1, 2});
  apply_event(state, AnalysisFinished{0, core::Analysis{}});
  EXPECT_EQ(state.jobs[0].state, JobState::ready());
  ASSERT_TRUE(state.jobs[0].outcome);
  EXPECT_EQ(state.jobs[0].outcome->summary, "Rollback complete: 0 restored, 1 failed");
  clear_outcome(state.jobs[0]);
  EXPECT_FALSE(state.jobs[0].outcome);
}

// The analysis made again after a run keeps the job's outcome and state, and lets Process
// finish what the run left; a run that did every file leaves nothing to process.
TEST(JobEventsTest, TheAnalysisAfterARunMakesWhatIsLeftProcessable) {
  struct Case {
    const char* what;
    std::size_t ok;
    std::size_t failed;
    JobState::Kind kind;
    bool processable;
  } cases[] = {
      {"done with errors", 2, 1, JobState::Kind::DoneWithErrors, true},
      {"every file failed", 0, 2, JobState::Kind::Failed, true},
      {"done", 3, 0, JobState::Kind::Done, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppState state = state_with_jobs({0});
    state.jobs[0].paths = {"/media/card"};
    core::ExecutionReport report;
    report.history_file = "/media/card/rollback.quillo";
    for (std::size_t i = 0; i < c.ok; ++i) {
      report.succeeded.push_back({"/media/card/a.mxf", "/media/card/b.mxf"});
    }
    for (std::size_t i = 0; i < c.failed; ++i) {
      report.failed.push_back({"/media/card/c.mxf", "File exists"});
    }
    apply_event(state, ProcessingFinished{0, report});
    // The run has used up the old analysis, so nothing can be processed until the new look at the
    // disk arrives, even where files are left over.
    EXPECT_FALSE(state.jobs[0].can_process());
    // Copied, because the job is changed by the next event and its outcome must come out equal.
    const JobOutcome outcome = *state.jobs[0].outcome;

    AnalysisFinished again{0, analysis_with_gap("LEFT")};
    again.after_run = true;
    apply_event(state, again);
    const Job& job = state.jobs[0];
    EXPECT_EQ(job.state.kind(), c.kind);
    EXPECT_EQ(job.outcome, outcome);
    ASSERT_TRUE(job.analysis);
    EXPECT_EQ(job.analysis->files.size(), 1u);
    // The new analysis holds one file in all three cases, so the state decides: a job that is done
    // stays closed, while one with failures may process the rest.
    EXPECT_EQ(job.can_process(), c.processable);
    // The gap was told before the run: no dialog opens again.
    EXPECT_FALSE(state.essence_dialog);
  }

  // A run started meanwhile makes the look at the disk stale.
  AppState state = state_with_jobs({0});
  // The new run is at 1 of 4 when the result of the earlier look comes in. Storing it would
  // replace the running state and give the job an analysis made before the run, so the event must
  // change nothing.
  state.jobs[0].state = JobState::processing(1, 4);
  AnalysisFinished stale{0, analysis_with_gap("LEFT")};
  stale.after_run = true;
  apply_event(state, stale);
  EXPECT_EQ(state.jobs[0].state, JobState::processing(1, 4));
  EXPECT_FALSE(state.jobs[0].analysis);
  // A failed look leaves the outcome's state as it is.
  state.jobs[0].state = JobState::done_with_errors();
  // With after_run set, a failed analysis is not a failure of the job: the state still tells how
  // the run went. No analysis was stored, so the job cannot be processed.
  AnalysisFinished failed{0, tl::unexpected(UiError::unexpected("gone"))};
  failed.after_run = true;
  apply_event(state, failed);
  EXPECT_EQ(state.jobs[0].state, JobState::done_with_errors());
  EXPECT_FALSE(state.jobs[0].can_process());
}

// When applying an event throws, the event itself tells which job to release. The job was shown as
// processing 2 of 5 and would stay like that, so it is set to failed with the error text and gets
// an outcome of the same level.
TEST(JobEventsTest, AFailureWhileApplyingAnEventLeavesTheJobActionable) {
  for (JobEvent event : {JobEvent{ProcessingFinished{0, core::ExecutionReport{}}},
                         JobEvent{AnalysisFinished{0, core::Analysis{}}}}) {
    AppState state = state_with_jobs({0});
    state.jobs[0].state = JobState::processing(2, 5);
    recover_from_event_failure(state, event, "bad_alloc");
    EXPECT_EQ(state.jobs[0].state, JobState::failed("Internal error: bad_alloc"));
    ASSERT_TRUE(state.jobs[0].outcome);
    EXPECT_EQ(state.jobs[0].outcome->level, "failed");
  }
  AppState state = state_with_jobs({0});
  // A loaded history belongs to no job. What has to be undone here is the loading flag, which
  // would otherwise stay set.
  state.history_loading = true;
  recover_from_event_failure(state, HistoryLoaded{"Show", {}}, "x");
  EXPECT_FALSE(state.history_loading);
  // Without an exception the guarded form is apply_event.
  apply_event_guarded(state, ProcessingProgress{0, 1, 3});
  EXPECT_EQ(state.jobs[0].state, JobState::processing(1, 3));
}

// A loaded list is kept only if it is for the project that is current when it arrives; having no
// current project matches "_default" and nothing else. The loading flag is cleared in either case,
// since the load is over even when its result is dropped.
TEST(JobEventsTest, HistoryLoadedOnlyForTheCurrentProject) {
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
}  // namespace
}  // namespace ui
