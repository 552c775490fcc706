/*
 * Drives the slash, wizard, project, rollback and essence dialogs by calling their handlers on a
 * plain AppState, with no window. A test builds a state with jobs, opens a dialog through its
 * maker or its handler, calls the next handler and checks what changed in the dialog, the job, the
 * settings or the store. Dialogs that queue further names or jobs replace themselves on state with
 * the next one, so checks after a handler must read the state again. The rollback tests also start
 * real worker threads; a Recorder collects their events, and the test applies them itself on its
 * own thread.
 */
#include "ui/dialogs.hpp"

#include "test_support.hpp"

#include <chrono>
#include <mutex>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "core/store/memory.hpp"
#include "core/history/rollback.hpp"
#include "ui/plan_view.hpp"

namespace ui {
namespace {

using testing::make_file;
using testing::flushed_store;
using testing::ScopedMemoryDb;
using testing::TempDir;
using testing::touch;

// Gives three video files whose names contain '/'. The path takes the single character name[1], so
// "A1 / B1" becomes "/m/1.V01.mxf" and the slash in the name never reaches the path.
core::Analysis slash_analysis() {
  core::Analysis a;
  for (const char* name : {"A1 / B1", "A2 / B2", "A3 / B3"}) {
    a.files.push_back(
        make_file({std::string("/m/") + name[1] + ".V01.mxf", name, core::TrackKind::Video, 1}));
  }
  return a;
}

// Builds a state with one analysed job in the ready state. The job has id 0 and next_job_id is 1,
// so a job added later cannot take the same id. The analysis is held as a shared pointer to const,
// which is why it is moved in whole and not edited afterwards.
AppState state_with_job(core::Analysis analysis) {
  AppState state;
  Job job;
  job.id = 0;
  job.paths = {"/m"};
  job.analysis = std::make_shared<const core::Analysis>(std::move(analysis));
  job.state = JobState::ready();
  state.jobs.push_back(std::move(job));
  state.next_job_id = 1;
  return state;
}

// The first name of the list is the one asked about and the others wait in remaining. OK stores
// the answer for the job and opens the dialog for the next name with the same choice preset. Right
// is picked once, for A1 / B1, and two further OKs without touching the choice must give Right for
// A2 / B2 and A3 / B3 too.
TEST(SlashDialogTest, ThreeNamesAskedInTurnCarryTheChoice) {
  ScopedMemoryDb db;
  AppState state = state_with_job(slash_analysis());
  state.slash_dialog = make_slash_dialog(0, *state.jobs[0].analysis, state.settings,
                                         {"A1 / B1", "A2 / B2", "A3 / B3"}, std::nullopt);
  EXPECT_EQ(state.slash_dialog->choice, (SlashChoice{core::SlashMode::Combine, " - "}));
  // The left preview must show the part before the slash and nothing of the part after it: A1 is
  // found, B1 is not.
  EXPECT_NE(state.slash_dialog->left_preview.find("A1"), std::string::npos);
  EXPECT_EQ(state.slash_dialog->left_preview.find("B1"), std::string::npos);

  state.slash_dialog->choice.mode = core::SlashMode::Right;
  slash_dialog_ok(state);
  ASSERT_TRUE(state.slash_dialog);
  EXPECT_EQ(state.slash_dialog->name, "A2 / B2");
  EXPECT_EQ(state.slash_dialog->choice.mode, core::SlashMode::Right);
  slash_dialog_ok(state);
  ASSERT_TRUE(state.slash_dialog);
  EXPECT_EQ(state.slash_dialog->name, "A3 / B3");
  EXPECT_TRUE(state.slash_dialog->remaining.empty());
  slash_dialog_ok(state);
  EXPECT_FALSE(state.slash_dialog);
  const auto& overrides = state.jobs[0].slash_overrides;
  ASSERT_EQ(overrides.size(), 3u);
  // Streaming the name tells which of the three overrides is wrong when a check fails.
  for (const auto& [name, choice] : overrides) {
    EXPECT_EQ(choice.mode, core::SlashMode::Right) << name;
  }
}

// Apply all answers the current and the waiting names at once but stays with the job: two names
// give two overrides and the settings still equal the defaults. Remember records the override as
// well, and also changes the settings and saves them under the current project.
TEST(SlashDialogTest, ApplyAllLeavesSettingsRememberSavesThem) {
  ScopedMemoryDb db;
  AppState state = state_with_job(slash_analysis());
  state.slash_dialog = make_slash_dialog(0, *state.jobs[0].analysis, state.settings,
                                         {"A1 / B1", "A2 / B2"}, std::nullopt);
  state.slash_dialog->choice = {core::SlashMode::Left, ""};
  slash_dialog_apply_all(state);
  EXPECT_FALSE(state.slash_dialog);
  EXPECT_EQ(state.jobs[0].slash_overrides.size(), 2u);
  EXPECT_EQ(state.settings, Settings{});

  state.current_project = "Show";
  // Passing a choice instead of nullopt presets the dialog, so Right with "+" is what remember has
  // to store. The "+" differs from the default " - ", which shows that the separator is carried
  // over along with the mode.
  state.slash_dialog = make_slash_dialog(0, *state.jobs[0].analysis, state.settings, {"A3 / B3"},
                                         SlashChoice{core::SlashMode::Right, "+"});
  slash_dialog_remember(state);
  EXPECT_EQ(state.jobs[0].slash_overrides.at("A3 / B3").mode, core::SlashMode::Right);
  EXPECT_EQ(state.settings.slash.mode, core::SlashMode::Right);
  EXPECT_EQ(state.settings.slash.separator, "+");
  EXPECT_TRUE(state.settings.slash_remembered);
  auto saved = flushed_store()->get("Show");
  // There are two layers to check: the outer one says that the read worked, the inner one that the
  // project has stored settings. Both must hold before the settings are read through the double
  // dereference.
  ASSERT_TRUE(saved && *saved);
  EXPECT_TRUE((*saved)->slash_remembered);
  EXPECT_EQ((*saved)->slash.mode, core::SlashMode::Right);
}

TEST(SlashDialogTest, RemovedJobRecordsNothing) {
  AppState state = state_with_job(slash_analysis());
  state.slash_dialog = make_slash_dialog(0, *state.jobs[0].analysis, state.settings,
                                         {"A1 / B1", "A2 / B2"}, std::nullopt);
  // The dialog still refers to job 0 and has A2 / B2 waiting. With the job gone there is nowhere
  // to put the answer, so OK must close the dialog and not go on to the next name.
  state.jobs.clear();
  slash_dialog_ok(state);
  EXPECT_FALSE(state.slash_dialog);
}

// The four names cover the cases the wizard tells apart: one split by '-', one with a doubled '_',
// one that the automatic check can read without asking, and one with no delimiter at all.
core::Analysis wizard_analysis() {
  core::Analysis a;
  for (const char* name : {"SHOW-EP12-C1", "A__B", "PRJ_A001_0115_10h20m30s-2", "plain"}) {
    a.files.push_back(
        make_file({std::string("/m/") + name + ".V01.mxf", name, core::TrackKind::Video, 1}));
  }
  return a;
}

// The automatic check returns no dialog in the default mode, and asks only about names it cannot
// read in Variables mode. Of the four names two are left: SHOW-EP12-C1 becomes the sample and A__B
// waits. Remember starts switched on.
TEST(WizardTest, AutomaticCheckOnlyInVariablesModeAndSkipsReadableNames) {
  core::Analysis a = wizard_analysis();
  Settings settings;
  EXPECT_FALSE(automatic_wizard_check(0, a, settings));
  settings.mode = core::NamingMode::Variables;
  auto dialog = automatic_wizard_check(0, a, settings);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->sample, "SHOW-EP12-C1");
  // The standard name and the undelimited one are not asked about.
  EXPECT_EQ(dialog->remaining, (std::vector<std::string>{"A__B"}));
  EXPECT_EQ(dialog->segments.size(), 3u);
  EXPECT_TRUE(dialog->remember);
}

// The split keeps the empty text between two delimiters. A__B therefore has three segments, "A",
// "" and "B"; merging the underscores would give two and shift the index of B.
TEST(WizardTest, DoubledDelimiterGivesAnEmptyMiddleSegment) {
  core::Analysis a = wizard_analysis();
  WizardDialog d = make_wizard_dialog(0, a, Settings{}, {"A__B"});
  ASSERT_EQ(d.segments.size(), 3u);
  EXPECT_EQ(d.segments[0].text, "A");
  EXPECT_EQ(d.segments[1].text, "");
  EXPECT_EQ(d.segments[2].text, "B");
}

// Segment indexes run from 0 to 2 for SHOW-EP12-C1. Index 2 is the last valid one and must move on
// by one role, with the preview worked out again from the new segments; index 3 is past the end
// and must leave the whole dialog equal to what it was.
TEST(WizardTest, CyclingChangesOneRoleAndThePreviewOutOfRangeIgnored) {
  AppState state = state_with_job(wizard_analysis());
  state.settings.mode = core::NamingMode::Variables;
  state.settings.pattern = "{camera}";
  state.wizard_dialog =
      make_wizard_dialog(0, *state.jobs[0].analysis, state.settings, {"SHOW-EP12-C1"});
  // A copy is needed because wizard_cycle_role changes the dialog held by the state, and the old
  // roles are compared afterwards.
  WizardDialog before = *state.wizard_dialog;
  wizard_cycle_role(state, 2);
  ASSERT_TRUE(state.wizard_dialog);
  EXPECT_EQ(state.wizard_dialog->segments[0].role, before.segments[0].role);
  EXPECT_EQ(state.wizard_dialog->segments[1].role, before.segments[1].role);
  EXPECT_EQ(state.wizard_dialog->segments[2].role, core::next_role(before.segments[2].role));
  EXPECT_EQ(state.wizard_dialog->preview,
            wizard_preview(state.jobs[0].analysis->files, state.settings, "SHOW-EP12-C1",
                           state.wizard_dialog->segments));
  WizardDialog after = *state.wizard_dialog;
  wizard_cycle_role(state, 3);
  EXPECT_EQ(*state.wizard_dialog, after);
}

// OK puts the convention into the settings whether or not it is remembered; the flag decides only
// about the store. With no current project the settings are kept under "_default", so that is the
// key read here, first to find nothing and then to find the saved convention.
TEST(WizardTest, OkSetsConventionAndSavesOnlyWhenRemembered) {
  ScopedMemoryDb db;
  AppState state = state_with_job(wizard_analysis());
  state.wizard_dialog =
      make_wizard_dialog(0, *state.jobs[0].analysis, state.settings, {"SHOW-EP12-C1", "A__B"});
  wizard_set_remember(state, false);
  wizard_dialog_ok(state);
  ASSERT_TRUE(state.settings.convention);
  EXPECT_EQ(state.settings.convention->segments.size(), 3u);
  auto saved = flushed_store()->get("_default");
  ASSERT_TRUE(saved);
  EXPECT_FALSE(*saved);  // nothing stored
  // The next sample follows.
  ASSERT_TRUE(state.wizard_dialog);
  EXPECT_EQ(state.wizard_dialog->sample, "A__B");
  // The flag was cleared for the first sample and is not touched for the second, yet this OK
  // saves. The next sample's dialog thus starts with remember on again. The saved delimiter is '_'
  // from A__B, so the later convention has replaced the one made from SHOW-EP12-C1.
  wizard_dialog_ok(state);
  EXPECT_FALSE(state.wizard_dialog);
  saved = flushed_store()->get("_default");
  ASSERT_TRUE(saved && *saved);
  ASSERT_TRUE((*saved)->convention);
  EXPECT_EQ((*saved)->convention->delimiter, U'_');
}

// Opened by hand, the wizard works in the default mode too and also offers the PRJ name that the
// automatic check passes over. Only "plain" is left out, as it has nothing to split at. The
// waiting names keep the order of the files.
TEST(WizardTest, OpenWizardOffersEveryDelimitedNameInAnyMode) {
  AppState state = state_with_job(wizard_analysis());
  open_wizard(state);
  ASSERT_TRUE(state.wizard_dialog);
  EXPECT_EQ(state.wizard_dialog->sample, "SHOW-EP12-C1");
  EXPECT_EQ(state.wizard_dialog->remaining,
            (std::vector<std::string>{"A__B", "PRJ_A001_0115_10h20m30s-2"}));
  // Skip goes on to the next sample without an answer, so the settings must still have no
  // convention.
  wizard_dialog_skip(state);
  ASSERT_TRUE(state.wizard_dialog);
  EXPECT_EQ(state.wizard_dialog->sample, "A__B");
  EXPECT_FALSE(state.settings.convention);
}

// The wizard for a job whose '/' names carry a choice of their own reads the name as the plan
// will, and its preview is the plan's name for the first file, for every choice.
TEST(WizardTest, SampleAndPreviewAreWhatThePlanUsesWithTheJobsSlashChoice) {
  const std::string raw = "FFM-C002-INTERVIEW / C0002 / FFREEL02";
  core::Analysis a;
  // Both files carry the same raw name and differ in track and kind, so the plan has to put them
  // in a single group.
  for (const char* track : {"A01", "V01"}) {
    a.files.push_back(make_file({std::string("/m/FFM.") + track + ".mxf", raw,
                                 track[0] == 'V' ? core::TrackKind::Video : core::TrackKind::Audio,
                                 1}));
  }
  // One row per slash mode. The sample is the name after the slash choice, parts are its segments,
  // and stem is the new name up to the track. In the Combine row the text is joined with " - " and
  // split at '-', and the spaces around the joins do not end up in the parts, which gives five
  // segments.
  struct Case {
    core::SlashMode mode;
    std::optional<std::string> sample;  // none: no delimiter left to read parts at
    std::vector<std::string> parts;
    std::string stem;  // the guessed roles' name
  };
  const Case cases[] = {
      {core::SlashMode::Left, "FFM-C002-INTERVIEW", {"FFM", "C002", "INTERVIEW"}, "FFM_C002_"},
      {core::SlashMode::Combine, "FFM-C002-INTERVIEW - C0002 - FFREEL02",
       {"FFM", "C002", "INTERVIEW", "C0002", "FFREEL02"}, "FFM_C0002_"},  // the last camera
      {core::SlashMode::Right, std::nullopt, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::text_of(c.mode));
    AppState state = state_with_job(a);
    state.settings.mode = core::NamingMode::Variables;
    state.settings.pattern = "{project}_{camera}_{track}";
    // The settings say Combine; the job's own answer for the package is what counts.
    state.jobs[0].slash_overrides[raw] = {c.mode, " - "};
    state.selected_job = 0;
    open_wizard(state);
    // Right leaves only FFREEL02, which has no delimiter, so no wizard may open. The loop must go
    // on here because the checks below read the dialog.
    if (!c.sample) {
      EXPECT_FALSE(state.wizard_dialog);
      continue;
    }
    ASSERT_TRUE(state.wizard_dialog);
    EXPECT_EQ(state.wizard_dialog->sample, *c.sample);
    std::vector<std::string> parts;
    for (const auto& segment : state.wizard_dialog->segments) {
      parts.push_back(segment.text);
    }
    EXPECT_EQ(parts, c.parts);
    // The preview is copied first because OK on the only sample ends the dialog. That OK also sets
    // the convention from which the plan below is computed, so the two names come from the same
    // roles.
    const std::string preview = state.wizard_dialog->preview;
    wizard_dialog_ok(state);
    ASSERT_TRUE(state.settings.convention);
    const PlanView view =
        compute_plan_view(*state.jobs[0].analysis, state.settings, state.jobs[0].slash_overrides,
                          false);
    ASSERT_EQ(view.groups.size(), 1u);
    EXPECT_EQ(view.groups[0].items.at(0).new_name, preview);
    // Fixes the name itself, since two equal names could both be wrong. For the Left row, an item
    // with track V01 has to be named FFM_C002_V01.mxf.
    EXPECT_EQ(preview, c.stem + view.groups[0].items.at(0).track + ".mxf");
  }
}

// A role is changed before cancelling, so there is an edit to throw away. The comparison covers
// the whole Settings, not just the convention.
TEST(WizardTest, CancelLeavesTheNamingAsItWas) {
  AppState state = state_with_job(wizard_analysis());
  state.selected_job = 0;
  const Settings before = state.settings;
  open_wizard(state);
  ASSERT_TRUE(state.wizard_dialog);
  wizard_cycle_role(state, 0);
  wizard_dialog_cancel(state);
  EXPECT_FALSE(state.wizard_dialog);
  EXPECT_EQ(state.settings, before);
}

// The entered name is trimmed before it is judged: " Show " is the old name again and three spaces
// are an empty name. In these cases confirm does nothing and the row stays in renaming, so the
// user can go on typing.
TEST(ProjectDialogTest, RenameToOwnNameOrSpacesChangesNothing) {
  ScopedMemoryDb db;
  ASSERT_TRUE(core::MemoryStore::open()->save("Show", Settings{}));
  AppState state;
  open_project_dialog(state);
  project_dialog_start_rename(state, "Show");
  for (const char* value : {"Show", "   ", " Show "}) {
    SCOPED_TRACE(value);
    project_dialog_rename_value(state, value);
    project_dialog_confirm_rename(state);
    EXPECT_EQ(state.project_dialog->renaming, "Show");
  }
  EXPECT_EQ(flushed_store()->list_projects().value(), (std::vector<std::string>{"Show"}));
}

// Follows one project through rename and delete. Starting a rename drops a pending delete question
// and starting a delete drops a rename, so the two are not open together. The current project
// follows the rename, with "  Show 2 " trimmed to "Show 2", and becomes unset after the delete.
TEST(ProjectDialogTest, RenamingAndDeletingTheCurrentProject) {
  ScopedMemoryDb db;
  ASSERT_TRUE(core::MemoryStore::open()->save("Show", Settings{}));
  AppState state;
  state.current_project = "Show";
  state.settings.prefix = "KEEP";
  open_project_dialog(state);
  project_dialog_start_delete(state, "Show");
  project_dialog_start_rename(state, "Show");
  EXPECT_FALSE(state.project_dialog->confirm_delete);
  project_dialog_rename_value(state, "  Show 2 ");
  project_dialog_confirm_rename(state);
  EXPECT_EQ(state.current_project, "Show 2");
  EXPECT_FALSE(state.project_dialog->renaming);
  EXPECT_EQ(state.project_dialog->projects, (std::vector<std::string>{"Show 2"}));

  project_dialog_start_delete(state, "Show 2");
  EXPECT_FALSE(state.project_dialog->renaming);
  // Set again so that the check after the delete does not depend on what the rename did to the
  // settings. Deleting the current project must leave the settings in use as they are.
  state.settings.prefix = "KEEP";
  project_dialog_confirm_delete(state, "Show 2");
  EXPECT_FALSE(state.current_project);
  EXPECT_EQ(state.settings.prefix, "KEEP");
  EXPECT_FALSE(state.project_dialog->confirm_delete);
  EXPECT_TRUE(state.project_dialog->projects.empty());
}

// Keeps what the started threads send; the threads run on its Workers, which join them
// before the inbox goes.
struct Recorder {
  struct Inbox {
    std::mutex mu;
    std::vector<JobEvent> events;
  };
  // Members are destroyed in reverse order, so inbox has to stay declared before workers for the
  // threads to be joined first.
  std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
  std::unique_ptr<Workers> workers = std::make_unique<Workers>();
  EventSender sender() const {
    // The callback owns a share of the inbox, so it does not depend on the Recorder's own pointer.
    // It runs on worker threads while the test reads the events, hence the lock.
    return EventSender(*workers, [inbox = inbox](JobEvent e) {
      std::lock_guard<std::mutex> lock(inbox->mu);
      inbox->events.push_back(std::move(e));
    });
  }
};

// Waits for the HistoryFound a worker sends for job `id` and applies it as the window would;
// false when the job went on to its analysis instead (no history).
bool apply_history_found(AppState& state, const Recorder& recorder, std::uint64_t id) {
  // A steady clock keeps the limit of 20 seconds free from changes of the system time. The limit
  // is there so that a missing event fails the test and does not hang it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      // The lock lives in its own block so that it is released before the sleep; otherwise workers
      // could hardly get in to add the awaited event.
      std::lock_guard<std::mutex> lock(recorder.inbox->mu);
      for (auto& e : recorder.inbox->events) {
        if (auto* found = std::get_if<HistoryFound>(&e); found && found->job_id == id) {
          // Must be read before the event is moved away, because found points into e.
          const bool any = !found->folders.empty();
          apply_event(state, std::move(e));
          // Overwrites the used event with a harmless one, so that a later wait for the same job
          // does not find it again. Job 1 of the tests below is checked twice and needs its second
          // result.
          e = AnalysisProgress{id, 0, 0};  // applied
          return any;
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "no history check result for job " << id;
  return false;
}

// add_job, then what its history check sends for it, applied as the window would.
void add_job_and_load(AppState& state, const Recorder& recorder,
                      std::vector<std::filesystem::path> paths) {
  // add_job gives the new job this id and moves the counter on, so it has to be read first.
  const std::uint64_t id = state.next_job_id;
  add_job(state, recorder.sender(), std::move(paths));
  apply_history_found(state, recorder, id);
}

// Makes a history with a single finished move from old.mxf to new.mxf. The files themselves are
// not created; the dialogs here show what the record says.
core::RollbackHistory one_run(const std::filesystem::path& folder) {
  core::RollbackRecord run;
  run.created_utc = "2025-01-15T10:20:30Z";
  run.operation = "move";
  run.entries.push_back(
      {folder / "old.mxf", folder / "new.mxf", core::EntryStatus::Done, std::nullopt});
  return {{run}};
}

// The first job with a history gets the dialog and the second waits in pending_jobs, already in
// the rollback_found state. Continue sends job 0 to its analysis and closes the dialog; job 1 gets
// its own dialog only after a fresh history check has come back.
TEST(RollbackDialogTest, TwoHistoryJobsShownInTurn) {
  ScopedMemoryDb db;
  TempDir a;
  TempDir b;
  ASSERT_TRUE(core::rollback::save_history(a.path(), one_run(a.path())));
  ASSERT_TRUE(core::rollback::save_history(b.path(), one_run(b.path())));
  AppState state;
  Recorder recorder;
  add_job_and_load(state, recorder, {a.path()});
  add_job_and_load(state, recorder, {b.path()});
  ASSERT_TRUE(state.rollback_dialog);
  EXPECT_EQ(state.rollback_dialog->job_id, 0u);
  EXPECT_EQ(state.rollback_dialog->pending_jobs, (std::vector<std::uint64_t>{1}));
  ASSERT_EQ(state.rollback_dialog->folders.size(), 1u);
  const RenamePointView& point = state.rollback_dialog->folders[0].points.at(0);
  EXPECT_EQ(point.first_original_name, "old.mxf");
  EXPECT_EQ(point.first_new_name, "new.mxf");
  EXPECT_EQ(point.done, 1u);
  EXPECT_EQ(state.jobs[1].state, JobState::rollback_found());

  rollback_dialog_continue(state, recorder.sender());
  EXPECT_EQ(state.jobs[0].state, JobState::analyzing(0, 0));
  // The second job's history is read again on a worker, not here.
  EXPECT_FALSE(state.rollback_dialog);
  ASSERT_TRUE(apply_history_found(state, recorder, 1));
  ASSERT_TRUE(state.rollback_dialog);
  EXPECT_EQ(state.rollback_dialog->job_id, 1u);
  EXPECT_TRUE(state.rollback_dialog->pending_jobs.empty());
  rollback_dialog_continue(state, recorder.sender());
  EXPECT_FALSE(state.rollback_dialog);
  // Both folders were recorded for the project.
  EXPECT_EQ(flushed_store()->list_folders("_default").value().size(), 2u);
}

// Checks that queued histories are read anew when their turn comes, after either way of leaving
// the first dialog. Jobs 0, 1 and 2 stand for the folders a, b and c, and the disk is changed
// while job 0's dialog is open.
TEST(RollbackDialogTest, QueuedHistoriesAreReadAgainOnAWorkerInTheOrderOfTheJobs) {
  ScopedMemoryDb db;
  TempDir a;
  TempDir b;
  TempDir c;
  for (const TempDir* dir : {&a, &b, &c}) {
    ASSERT_TRUE(core::rollback::save_history(dir->path(), one_run(dir->path())));
  }
  for (const bool roll_back : {false, true}) {
    SCOPED_TRACE(roll_back);
    AppState state;
    Recorder recorder;
    add_job_and_load(state, recorder, {a.path()});
    add_job_and_load(state, recorder, {b.path()});
    add_job_and_load(state, recorder, {c.path()});
    ASSERT_TRUE(state.rollback_dialog);
    EXPECT_EQ(state.rollback_dialog->pending_jobs, (std::vector<std::uint64_t>{1, 2}));
    // By the time their turn comes b's history is gone and c's holds a second run: what the
    // queued dialogs show is read then, not when the folders were dropped.
    std::filesystem::rename(b / "rollback.quillo", b / "moved-away.quillo");
    core::RollbackHistory two = one_run(c.path());
    // Doubles the run, so that c must show two points if it is read now and one if the earlier
    // result were used.
    two.runs.push_back(two.runs.front());
    ASSERT_TRUE(core::rollback::save_history(c.path(), two));
    // A job dropped meanwhile waits behind the queued ones.
    Job late;
    late.id = 3;
    state.jobs.push_back(late);
    // Entered by hand as a job whose check is still running, so the test decides when its result
    // arrives.
    state.history_checks.push_back(3);

    if (roll_back) {
      state.rollback_dialog->folders[0].selected.reset();  // nothing to undo: no file work
      rollback_dialog_rollback(state, recorder.sender());
    } else {
      rollback_dialog_continue(state, recorder.sender());
    }
    EXPECT_FALSE(state.rollback_dialog);
    // The queued jobs 1 and 2 go in front of 3, although 3 was waiting first. The order of this
    // list decides who may be shown next.
    EXPECT_EQ(state.history_checks, (std::vector<std::uint64_t>{1, 2, 3}));
    show_found_history(state, 3, {RollbackFolderView{"/m/late", {}, std::nullopt}});
    EXPECT_FALSE(state.rollback_dialog);

    // The history of b was moved away, so job 1 goes straight to its analysis. Job 2 has not
    // answered yet, and job 3's result, which is already there, must still wait.
    EXPECT_FALSE(apply_history_found(state, recorder, 1));
    EXPECT_EQ(state.jobs[1].state, JobState::analyzing(0, 0));
    EXPECT_FALSE(state.rollback_dialog);
    ASSERT_TRUE(apply_history_found(state, recorder, 2));
    ASSERT_TRUE(state.rollback_dialog);
    EXPECT_EQ(state.rollback_dialog->job_id, 2u);
    ASSERT_EQ(state.rollback_dialog->folders.size(), 1u);
    EXPECT_EQ(state.rollback_dialog->folders[0].points.size(), 2u);
    // Job 2's answer settles the list: it takes the dialog, and job 3, whose result was held back,
    // becomes pending behind it.
    EXPECT_EQ(state.rollback_dialog->pending_jobs, (std::vector<std::uint64_t>{3}));
    EXPECT_TRUE(state.history_checks.empty());
    // Puts b and c back as they were, because the second pass of the loop uses the same folders.
    std::filesystem::rename(b / "moved-away.quillo", b / "rollback.quillo");
    ASSERT_TRUE(core::rollback::save_history(c.path(), one_run(c.path())));
  }
}

// Dropping a single file must look for the history in the folder that holds it, and the dialog
// names that folder rather than the file.
TEST(RollbackDialogTest, ADroppedFileFindsTheHistoryOfItsFolder) {
  ScopedMemoryDb db;
  TempDir a;
  ASSERT_TRUE(core::rollback::save_history(a.path(), one_run(a.path())));
  touch(a / "new.mxf");
  AppState state;
  Recorder recorder;
  add_job(state, recorder.sender(), {a / "new.mxf"});
  // The history is loaded off this thread: until then the job waits, and no dialog shows.
  EXPECT_EQ(state.jobs[0].state, JobState::analyzing(0, 0));
  EXPECT_FALSE(state.rollback_dialog);
  AppState loaded;
  // A second state is used, as the events of the first are not applied. The temporary Recorder
  // lives to the end of this statement, which covers the wait for the result.
  add_job_and_load(loaded, Recorder{}, {a / "new.mxf"});
  state = std::move(loaded);
  ASSERT_TRUE(state.rollback_dialog);
  ASSERT_EQ(state.rollback_dialog->folders.size(), 1u);
  EXPECT_EQ(state.rollback_dialog->folders[0].folder, a.path());
  EXPECT_EQ(state.jobs[0].state, JobState::rollback_found());
}

// Calls show_found_history directly, without threads, to fix the order of arrival as 2, 1, 0.
// Results are held until the jobs ahead have answered. If job 0 has a history it is shown and 1
// and 2 are pending; if not, it goes to analysis, job 1 is shown and only 2 is pending.
TEST(RollbackDialogTest, HistoriesLoadedOutOfOrderAreShownInTheOrderOfTheJobs) {
  ScopedMemoryDb db;
  for (bool first_has_history : {true, false}) {
    SCOPED_TRACE(first_has_history);
    AppState state;
    for (std::uint64_t id : {0, 1, 2}) {
      Job job;
      job.id = id;
      state.jobs.push_back(job);
      state.history_checks.push_back(id);
    }
    const std::vector<RollbackFolderView> views = {RollbackFolderView{"/m/A", {}, std::nullopt}};
    show_found_history(state, 2, views);
    show_found_history(state, 1, views);
    // Job 0 is still loading: nothing may be shown before it.
    EXPECT_FALSE(state.rollback_dialog);
    EXPECT_EQ(state.jobs[1].state, JobState::rollback_found());
    // An empty list is the answer "no history". It still has to be delivered, because it is what
    // releases the jobs waiting behind job 0.
    show_found_history(state, 0, first_has_history ? views : std::vector<RollbackFolderView>{});
    ASSERT_TRUE(state.rollback_dialog);
    EXPECT_EQ(state.rollback_dialog->job_id, first_has_history ? 0u : 1u);
    const std::vector<std::uint64_t> pending =
        first_has_history ? std::vector<std::uint64_t>{1, 2} : std::vector<std::uint64_t>{2};
    EXPECT_EQ(state.rollback_dialog->pending_jobs, pending);
    EXPECT_EQ(state.jobs[0].state,
              first_has_history ? JobState::rollback_found() : JobState::analyzing(0, 0));
    EXPECT_TRUE(state.history_checks.empty());
    EXPECT_TRUE(state.found_histories.empty());
  }
}

TEST(RollbackDialogTest, FolderWithoutHistoryStartsAnalysis) {
  TempDir a;
  AppState state;
  Recorder recorder;
  add_job(state, recorder.sender(), {a.path()});
  EXPECT_FALSE(state.rollback_dialog);
  EXPECT_EQ(state.selected_job, 0u);
  EXPECT_EQ(state.jobs[0].state, JobState::analyzing(0, 0));
  // Without paths no job is made, so the count stays at 1.
  add_job(state, recorder.sender(), {});
  EXPECT_EQ(state.jobs.size(), 1u);
}

// The queue holds 1, 2 and 5: job 1 has no gaps, job 2 has one and job 5 does not exist. OK picks
// job 2 and leaves 1 and 5 queued; the next OK finds neither of them fit to show and closes the
// dialog.
TEST(EssenceDialogTest, OkMovesToTheNextJobThatStillHasGaps) {
  AppState state;
  for (std::uint64_t id : {0, 1, 2}) {
    Job job;
    job.id = id;
    if (id != 1) {
      job.essence_gaps.push_back({"P", "HiRes", 1, 2});
    }
    state.jobs.push_back(job);
  }
  state.essence_dialog = EssenceDialog{0, {1, 2, 5}};
  essence_dialog_ok(state);
  ASSERT_TRUE(state.essence_dialog);
  EXPECT_EQ(state.essence_dialog->job_id, 2u);
  EXPECT_EQ(state.essence_dialog->queued_jobs, (std::vector<std::uint64_t>{1, 5}));
  essence_dialog_ok(state);
  EXPECT_FALSE(state.essence_dialog);
}

}  // namespace
}  // namespace ui
