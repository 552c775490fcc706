/*
 * Mounts the modal dialogs in a view harness, clicks and types into the drawn nodes, and checks
 * both the page and the AppState behind it. A dialog is open while its slot in AppState holds a
 * value, so a test fills the slot, mounts the view and feeds it input. Results of background work
 * arrive as events, so tests that analyse, verify or roll back pump events until a condition
 * holds. Clicks sent straight to the runtime need settle() before the page is read. Tests that use
 * the project store or start jobs create a ScopedMemoryDb before the harness.
 */
#include "test_support.hpp"
#include "view_harness.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/store/memory.hpp"
#include "core/disk/content_hash.hpp"
#include "core/history/ascmhl.hpp"
#include "core/history/rollback.hpp"
#include "ui/components/dialogs.hpp"
#include "ui/dialogs.hpp"

namespace ui {
namespace {

using testing::has_classes;
using testing::ScopedMemoryDb;
using testing::TempDir;
using testing::touch;
using testing::ViewHarness;

// The class lists of the option rows, in order; "selected" marks the chosen one.
std::vector<bool> selected_rows(const ViewHarness& h) {
  // Reads the classes from the drawn page and not from the state, so a test that compares both
  // notices a view that was not redrawn.
  std::vector<bool> out;
  for (const webui::Node* row : h.all("slash-option")) {
    out.push_back(has_classes(*row, "selected"));
  }
  return out;
}

// The previews are fixed strings that do not follow from `choice`, so the tests compare what the
// view prints and not what the naming code would work out. `remaining` holds the names that wait
// behind this one, without "A001/B002" itself.
SlashDialog slash_dialog(std::vector<std::string> remaining) {
  SlashDialog d;
  d.job_id = 1;
  d.name = "A001/B002";
  d.remaining = std::move(remaining);
  d.choice = {core::SlashMode::Combine, " + "};
  d.left_preview = "A001_V01.mxf";
  d.right_preview = "B002_V01.mxf";
  d.combine_preview = "A001 + B002_V01.mxf";
  return d;
}

// The harness starts with a default AppState, whose dialog slot is empty. The view must then draw
// no div at all, because an empty overlay would still lie over the page.
TEST(SlashDialogModal, AbsentStateRendersNothing) {
  ViewHarness h;
  h.mount(SlashDialogModal);
  EXPECT_FALSE(h.exists("modal-overlay"));
  EXPECT_TRUE(h.all_tags("div").empty());
}

TEST(SlashDialogModal, NoteCountsTheNamesStillWaiting) {
  // With 0 names waiting the note is left out entirely instead of saying "0 more". With 2 it
  // counts the names behind the one on screen, so that one is not included.
  for (std::size_t waiting : {0u, 2u}) {
    SCOPED_TRACE(waiting);
    AppState s;
    s.slash_dialog = slash_dialog(std::vector<std::string>(waiting, "X/Y"));
    ViewHarness h(s);
    h.mount(SlashDialogModal);
    EXPECT_EQ(h.one("modal-title").text_content(), "'/' found in package name");
    EXPECT_EQ(h.one("modal-sub").text_content(), "A001/B002");
    if (waiting == 0) {
      EXPECT_FALSE(h.exists("modal-note"));
    } else {
      EXPECT_EQ(h.one("modal-note").text_content(),
                "2 more package name(s) with '/' after this one — OK steps through them, Apply "
                "to All uses this choice for everything, Remember also saves it as this show's "
                "default.");
    }
  }
}

TEST(SlashDialogModal, ChoosingAnOptionSelectsOnlyItAndKeepsTheSeparator) {
  AppState s;
  s.slash_dialog = slash_dialog({});
  ViewHarness h(s);
  h.mount(SlashDialogModal);
  EXPECT_EQ(h.texts("btn option"),
            (std::vector<std::string>{"Take Left", "Take Right", "Combine"}));
  EXPECT_EQ(h.texts("slash-preview"),
            (std::vector<std::string>{"A001_V01.mxf", "B002_V01.mxf", "A001 + B002_V01.mxf"}));
  // The fixture chooses Combine, which is drawn third, so the third flag is the one that is set.
  EXPECT_EQ(selected_rows(h), (std::vector<bool>{false, false, true}));
  h.click(h.with_text("btn option", "Take Right"));
  // Only the mode changes. The separator " + " survives although Take Right has no use for it, so
  // a later return to Combine finds it again.
  EXPECT_EQ(h.state.get().slash_dialog->choice, (SlashChoice{core::SlashMode::Right, " + "}));
  EXPECT_EQ(selected_rows(h), (std::vector<bool>{false, true, false}));
}

TEST(SlashDialogModal, OverlayHasNoClickHandler) {
  AppState s;
  s.slash_dialog = slash_dialog({});
  ViewHarness h(s);
  h.mount(SlashDialogModal);
  // A click beside the box has no handler to run, so it cannot close the dialog and leave the name
  // undecided. The box itself has none either; answers come from its buttons.
  EXPECT_EQ(h.one("modal-overlay").listener("click"), nullptr);
  EXPECT_EQ(h.one("modal").listener("click"), nullptr);
}

TEST(WizardDialogModal, RowsShowRoleLabelsAndCycleOnClick) {
  AppState s;
  WizardDialog w;
  w.sample = "SHOW_A001_T2";
  // The role in a segment decides its button text, and the segment's own text is printed as the
  // preview beside it. Rx is labelled "RX/EP", so the label cannot be derived from the enumerator.
  w.segments = {{"SHOW", core::SegmentRole::Project},
                {"A001", core::SegmentRole::Rx},
                {"T2", core::SegmentRole::Ignore}};
  w.preview = "SHOW_A001.mxf";
  w.remaining = {"X_Y"};
  s.wizard_dialog = w;
  ViewHarness h(s);
  h.mount(WizardDialogModal);
  EXPECT_EQ(h.texts("btn option"), (std::vector<std::string>{"Project", "RX/EP", "Ignore"}));
  EXPECT_EQ(h.texts("slash-preview"), (std::vector<std::string>{"SHOW", "A001", "T2"}));
  // Several lines share the class "modal-sub": entry 1 is the sample and entry 2 the preview, so
  // the position matters here.
  EXPECT_EQ(h.texts("modal-sub")[1], "SHOW_A001_T2");
  EXPECT_EQ(h.texts("modal-sub")[2], "Preview: SHOW_A001.mxf");
  EXPECT_EQ(h.one("modal-note").text_content(),
            "1 more unreadable package name(s) after this one — OK steps through them, Skip "
            "leaves this one as-is.");
  h.click(h.with_text("btn option", "Ignore"));
  // Checks that the role moved on without naming the next one, which leaves the order of the cycle
  // open. The look at segment 0 shows that the click changed its own row and not the neighbours.
  EXPECT_NE(h.state.get().wizard_dialog->segments[2].role, core::SegmentRole::Ignore);
  EXPECT_EQ(h.state.get().wizard_dialog->segments[0].role, core::SegmentRole::Project);

  // The box starts checked although the test never sets `remember`, so remembering is the default
  // of a new WizardDialog. After the change the box is looked up afresh instead of being read
  // through this reference.
  const webui::Node& remember = *h.all_tags("input").front();
  EXPECT_NE(remember.attr("checked"), nullptr);
  h.change(remember, "", false);
  EXPECT_FALSE(h.state.get().wizard_dialog->remember);
  EXPECT_EQ(h.all_tags("input").front()->attr("checked"), nullptr);
}

TEST(WizardDialogModal, EveryRoleHasItsLabel) {
  std::vector<std::string> labels;
  // The labels are compared as one list in the order of kSegmentRoles, so a role that is added or
  // moved there fails the test until its label is listed here too.
  for (core::SegmentRole role : core::kSegmentRoles) {
    labels.emplace_back(segment_role_label(role));
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Project", "Series", "Date", "Camera", "RX/EP",
                                              "Timecode", "Take", "Ignore"}));
}

// A store holding the projects "_default", "Alpha" and "Beta".
void store_projects() {
  // Callers create a ScopedMemoryDb first and keep it alive for the whole test. The ASSERT macros
  // need a void function and leave only this helper on failure, so the calling test would run on
  // with an incomplete store.
  auto store = core::MemoryStore::open();
  ASSERT_TRUE(store.has_value());
  for (const char* name : {"_default", "Alpha", "Beta"}) {
    ASSERT_TRUE(store->save(name, core::Settings{}).has_value());
  }
}

// The stored key "_default" is shown as "Default", and its row is selected while current_project
// is unset. Choosing another project in the state moves the selection once the harness has
// settled.
TEST(ProjectDialogModal, DefaultIsListedAsDefaultWithoutActionsAndSelectedWithNoProject) {
  ScopedMemoryDb db;
  store_projects();
  AppState s;
  open_project_dialog(s);
  ASSERT_EQ(s.project_dialog->projects.size(), 3u);
  ViewHarness h(s);
  h.mount(ProjectDialogModal);
  EXPECT_EQ(h.texts("project-option-name"), (std::vector<std::string>{"Default", "Alpha", "Beta"}));
  EXPECT_EQ(selected_rows(h), (std::vector<bool>{true, false, false}));
  const auto rows = h.all("project-option-row");
  // The one child is the option itself. Other rows have a second child for the rename and delete
  // buttons.
  EXPECT_EQ(rows[0]->children.size(), 1u) << "no rename or delete for the default project";
  EXPECT_EQ(rows[1]->children.size(), 2u);

  h.state.update([](AppState& st) { st.current_project = "Beta"; });
  h.settle();
  EXPECT_EQ(selected_rows(h), (std::vector<bool>{false, false, true}));
}

TEST(ProjectDialogModal, RenameRowOpensWithoutSwitchingAndKeysConfirmOrCancel) {
  ScopedMemoryDb db;
  store_projects();
  AppState s;
  open_project_dialog(s);
  ViewHarness h(s);
  h.mount(ProjectDialogModal);
  // The default row has no buttons, so the first icon on the page is the pencil of Alpha.
  const webui::Node& pencil = *h.all("btn icon")[0];
  EXPECT_EQ(*pencil.attr("title"), "Rename project");
  // The pencil sits inside a project row whose own click switches the project. Without the flag
  // one click would do both, and the dialog would close before the name could be edited.
  EXPECT_TRUE(pencil.listener("click")->stop_propagation) << "must not switch to the project";
  h.click(pencil);
  EXPECT_EQ(h.state.get().current_project, std::nullopt);
  ASSERT_TRUE(h.exists("project-rename-row"));
  EXPECT_TRUE(h.one("project-rename-row").listener("click")->stop_propagation);

  const webui::Node* field = h.one("project-rename-row").children.data();
  EXPECT_EQ(*field->attr("value"), "Alpha");
  // Escape here ends the renaming and leaves the dialog open; the pencil is clicked again a few
  // lines below.
  h.keydown(*field, "Escape");
  EXPECT_FALSE(h.exists("project-rename-row"));
  EXPECT_EQ(h.state.get().project_dialog->renaming, std::nullopt);

  h.click(*h.all("btn icon")[0]);
  // Three spaces count as no name. The save button carries the disabled attribute until the field
  // holds something other than blanks.
  h.input(h.one("project-rename-row").children[0], "   ");
  EXPECT_NE(h.one("btn icon success").attr("disabled"), nullptr) << "blank names cannot be saved";
  h.input(h.one("project-rename-row").children[0], "Gamma");
  EXPECT_EQ(h.one("btn icon success").attr("disabled"), nullptr);
  h.keydown(h.one("project-rename-row").children[0], "Enter");
  // Enter saves like the button does. Gamma now stands after Beta and not in Alpha's old place, so
  // the list is ordered by the new name.
  EXPECT_EQ(h.texts("project-option-name"), (std::vector<std::string>{"Default", "Beta", "Gamma"}));
}

TEST(ProjectDialogModal, DeleteAsksFirstAndCreateNeedsAName) {
  ScopedMemoryDb db;
  store_projects();
  AppState s;
  open_project_dialog(s);
  ViewHarness h(s);
  h.mount(ProjectDialogModal);
  // Index 1 is Beta because the default project has no delete button: Alpha's is 0 and Beta's is
  // 1.
  h.click(*h.all("btn icon danger")[1]);  // Beta
  EXPECT_EQ(h.one("project-delete-label").text_content(), "Delete Beta?");
  // The question takes the place of Beta's row, so the name is gone from the list although nothing
  // has been deleted yet.
  EXPECT_EQ(h.texts("project-option-name"), (std::vector<std::string>{"Default", "Alpha"}));
  h.click(h.with_text("btn small", "Cancel"));
  EXPECT_FALSE(h.exists("project-delete-row"));
  // This click finds Beta's button at the same index again, which shows that Cancel brought the
  // row back.
  h.click(*h.all("btn icon danger")[1]);
  h.click(h.with_text("btn danger small", "Delete"));
  EXPECT_EQ(h.texts("project-option-name"), (std::vector<std::string>{"Default", "Alpha"}));

  const webui::Node& create = h.with_text("btn primary", "Create");
  EXPECT_NE(create.attr("disabled"), nullptr);
  // A space and a tab are as good as an empty field: Create stays disabled. It is looked up again
  // after each input so that the current attribute is read.
  h.input(h.one("project-new").children[0], " \t ");
  EXPECT_NE(h.with_text("btn primary", "Create").attr("disabled"), nullptr);
  // Angle brackets, an ampersand and quotes must reach the state exactly as typed. Escaping
  // belongs to the drawing of the page and must not leak into the stored name.
  h.input(h.one("project-new").children[0], "New <Show> & \"Co\"");
  EXPECT_EQ(h.with_text("btn primary", "Create").attr("disabled"), nullptr);
  h.click(h.with_text("btn primary", "Create"));
  EXPECT_EQ(h.state.get().current_project, "New <Show> & \"Co\"");
  EXPECT_FALSE(h.exists("modal")) << "a created project closes the dialog";
}

TEST(ProjectDialogModal, ClickingARowSwitchesAndCloses) {
  ScopedMemoryDb db;
  store_projects();
  AppState s;
  open_project_dialog(s);
  ViewHarness h(s);
  h.mount(ProjectDialogModal);
  // Row 0 is the default project, so row 1 is Alpha. Choosing a project needs no further
  // confirmation, unlike deleting one.
  h.click(*h.all("slash-option")[1]);
  EXPECT_EQ(h.state.get().current_project, "Alpha");
  EXPECT_FALSE(h.state.get().project_dialog.has_value());
}

// A run of 3 files of which 2 can still be undone, so the view has to keep the two counts apart.
// With `first` "a" the names become a.mxf and a_new.mxf. original_folder is left as constructed,
// which the texts treat as a rename within the folder.
RenamePointView point(std::string created, std::string first) {
  RenamePointView p;
  p.created_utc = std::move(created);
  p.operation = "move";
  p.first_original_name = first + ".mxf";
  p.first_new_name = first + "_new.mxf";
  p.entries = 3;
  p.done = 2;
  return p;
}

TEST(RollbackDialogModal, PointsNewestFirstOldestRestoresOriginalNames) {
  AppState s;
  RollbackDialog d;
  d.job_id = 4;
  // The points are stored oldest first and the last value is the index of the chosen one, here 0
  // for t0. The brackets in the folder name must show up as plain text.
  d.folders = {{"/m/R<1>", {point("t0", "a"), point("t1", "b"), point("t2", "c")}, 0}};
  d.pending_jobs = {5, 6};
  s.rollback_dialog = d;
  ViewHarness h(s);
  h.mount(RollbackDialogModal);
  EXPECT_EQ(h.one("rollback-folder-dir").text_content(), "/m/R<1>");
  // The view reverses the stored order, so t2 comes first. Undoing back to before t0 undoes every
  // run, which is why that row alone promises the original names. The row that keeps the names
  // comes last and belongs to no point.
  EXPECT_EQ(h.texts("rollback-point-label"),
            (std::vector<std::string>{"Before t2", "Before t1", "Before t0 — original names",
                                      "Don't roll back"}));
  EXPECT_EQ(h.texts("rollback-point-sub")[0],
            "3 files (move, 2 undoable) · restores e.g. c.mxf (currently c_new.mxf)");
  EXPECT_EQ(h.texts("rollback-point-sub")[3], "Keep the current names");
  // Stored index 0 is drawn as row 3 - 1 - 0 = 2, so the third flag is set.
  EXPECT_EQ(selected_rows(h), (std::vector<bool>{false, false, true, false}));
  EXPECT_EQ(h.one("modal-note").text_content(),
            "2 more jobs with rename history after this one — each gets the same choice.");

  h.click(*h.all("slash-option")[0]);
  // The way back uses the same reversal: row 0 of 3 points is index 3 - 1 - 0 = 2. A view that
  // stored the row number would roll back to the wrong point.
  EXPECT_EQ(h.state.get().rollback_dialog->folders[0].selected, 2u);
  h.click(*h.all("slash-option")[3]);
  // The row after the last point clears the selection, so "keep the names" is an empty optional
  // and not a special index.
  EXPECT_EQ(h.state.get().rollback_dialog->folders[0].selected, std::nullopt);
  EXPECT_EQ(selected_rows(h), (std::vector<bool>{false, false, false, true}));
}

TEST(RollbackDialogModal, ContinueAnalysesTheHeldJob) {
  ScopedMemoryDb db;
  AppState s;
  Job job;
  job.id = 4;
  // The folder does not exist, so the test can require only that the analysis comes to an end, not
  // how.
  job.paths = {"/nonexistent-quillo-test/R1"};
  job.state = JobState::rollback_found();
  s.jobs.push_back(job);
  s.rollback_dialog =
      RollbackDialog{4, {{"/nonexistent-quillo-test/R1", {point("t0", "a")}, 0}}, {}};
  ViewHarness h(s);
  h.mount(RollbackDialogModal);
  h.click(h.with_text("btn option", "Continue"));
  // The dialog closes with the click itself; the analysis runs on and is awaited below.
  EXPECT_FALSE(h.state.get().rollback_dialog.has_value());
  EXPECT_FALSE(h.exists("modal"));
  EXPECT_TRUE(h.pump_events_until([&] {
    // Analyzing has to be excluded as well, since the job passes through it after leaving
    // RollbackFound and the wait would otherwise end before the worker has answered.
    return h.state.get().jobs[0].state.kind() != JobState::Kind::RollbackFound &&
           h.state.get().jobs[0].state.kind() != JobState::Kind::Analyzing;
  }));
}

// A folder whose history holds one run of `operation`: old.mxf became new.mxf (the file is
// there under its new name).
void one_run_folder(const std::filesystem::path& folder, const std::string& operation,
                    core::EntryStatus status = core::EntryStatus::Done) {
  // The folder must exist already. `status` tells whether the entry can still be undone: Done can,
  // RolledBack leaves a history without anything to undo. A failing ASSERT ends this helper but
  // not the test that called it.
  core::RollbackRecord run;
  run.created_utc = "2025-01-15T10:20:30Z";
  run.operation = operation;
  run.entries.push_back({folder / "old.mxf", folder / "new.mxf", status, std::nullopt});
  ASSERT_TRUE(core::rollback::save_history(folder, {{run}}));
  touch(folder / "new.mxf");
  if (operation == "copy") {
    touch(folder / "old.mxf");  // a copy's original stays beside it, byte for byte
  }
}

// Three folders with a move to undo, added as three jobs, with the dialog drawn for the first.
// Members are destroyed in reverse order, so the harness goes before the folders and the database
// that its jobs use.
struct ThreeHistoryJobs {
  ScopedMemoryDb db;
  TempDir dirs[3];
  ViewHarness h;

  ThreeHistoryJobs() {
    for (auto& dir : dirs) {
      one_run_folder(dir.path(), "move");
      // The job gets the harness's sender, through which the result of reading the history comes
      // back as an event.
      h.state.update([&](AppState& s) { add_job(s, h.sender(), {dir.path()}); });
      // One at a time, so that the dialogs come in the order of the jobs.
      EXPECT_TRUE(h.pump_events_until([&] {
        return h.state.get().jobs.back().state == JobState::rollback_found();
      }));
    }
    // Mounted after all three histories are found, so the page is first drawn with the other two
    // jobs already waiting behind the dialog.
    h.mount(RollbackDialogModal);
  }
  // A move leaves no old.mxf behind, so the file exists again only once the run has been undone.
  bool renamed_back(int i) const { return std::filesystem::exists(dirs[i] / "old.mxf"); }
};

// One folder has both a rename history and an ASC MHL history, the other only a rename history.
// The media is verified twice, once unchanged and once after its content was replaced.
TEST(RollbackDialogModal, VerifyMediaChecksTheFolderAgainstItsMhlHistory) {
  ScopedMemoryDb db;
  TempDir dir;
  one_run_folder(dir.path(), "move");
  const auto media = dir.path() / "new.mxf";
  touch(media, "the media as recorded");
  // The hash is taken from the file as it is now, so the first check must find a match. This
  // generation is number 1, and the check that follows records number 2.
  const std::vector<core::ascmhl::HashedFile> files{
      {media, {{core::HashFormat::Xxh64, *core::hash_of_file(media, core::HashFormat::Xxh64)}}}};
  ASSERT_TRUE(core::ascmhl::write_generation(dir.path(), files, core::ascmhl::Process::InPlace));
  TempDir plain;
  one_run_folder(plain.path(), "move");

  AppState s;
  RollbackDialog d;
  d.job_id = 4;
  d.folders = rollback_folder_views({dir.path(), plain.path()});
  ASSERT_EQ(d.folders.size(), 2u);
  s.rollback_dialog = d;
  ViewHarness h(s);
  h.mount(RollbackDialogModal);
  ASSERT_EQ(h.all("rollback-verify").size(), 1u) << "only a folder with an ASC MHL history";
  // Waits until `verifying` is down again before reading the text, because the hashing is not
  // finished when the click returns.
  auto verify = [&] {
    h.click(h.with_text("btn option", "Verify media"));
    EXPECT_TRUE(h.pump_events_until(
        [&] { return !h.state.get().rollback_dialog->folders[0].verifying; }));
    return h.one("rollback-verify-text").text_content();
  };
  // rfind with position 0 tests for a prefix. The rest of the generation's file name after "0002_"
  // is left open.
  EXPECT_EQ(verify().rfind("All 1 file match the ASC MHL; recorded as 0002_", 0), 0u);
  touch(media, "the media, changed");
  const std::string changed = verify();
  // The one recorded file is still there with other content, so it counts as changed and not as
  // missing or new. The hash values after "recorded xxh64" are not compared; the whole text is
  // printed on failure.
  EXPECT_NE(changed.find("0 match, 0 missing, 1 changed, 0 new · new.mxf differs (recorded xxh64 "),
            std::string::npos)
      << changed;
}

// Two quick clicks on Roll Back must undo the first job and leave the second to a decision of its
// own. Otherwise the second click would accept a dialog nobody has seen.
TEST(RollbackDialogModal, ADoubleClickAnswersOnlyTheDialogItWasDrawnFor) {
  ThreeHistoryJobs t;
  ViewHarness& h = t.h;
  ASSERT_EQ(h.state.get().rollback_dialog->job_id, 0u);
  const webui::Node& roll_back = h.with_text("btn primary", "Roll Back");
  // The id is copied because the clicks below are sent to it even after its node has been
  // replaced.
  const int first_button = roll_back.id;
  // Both clicks reach the program before the page shows the next dialog: the second names
  // a dialog that is gone.
  const webui::Event click = testing::event("click");
  // dispatch() tells whether a handler was found for the node, not whether the answer counted.
  // Without settle() in between the old page is still in place, so both calls return true.
  EXPECT_TRUE(h.rt.dispatch(first_button, click));
  EXPECT_TRUE(h.rt.dispatch(first_button, click));
  h.settle();
  // The next job's history is being read again on a worker: no dialog meanwhile.
  EXPECT_FALSE(h.state.get().rollback_dialog);
  ASSERT_TRUE(h.pump_events_until([&] { return h.state.get().rollback_dialog.has_value(); }));
  EXPECT_EQ(h.state.get().rollback_dialog->job_id, 1u);
  // The next dialog is drawn with nodes of its own: a click on the old button's node reaches
  // nothing.
  EXPECT_NE(h.with_text("btn primary", "Roll Back").id, first_button);
  EXPECT_FALSE(h.rt.dispatch(first_button, click));
  ASSERT_TRUE(h.pump_events_until([&] { return t.renamed_back(0); }));
  // Had the second click been taken as an answer for job 1, old.mxf would appear in this folder
  // too. Instead the dialog of job 1 stays open and waits.
  EXPECT_FALSE(t.renamed_back(1));
  EXPECT_FALSE(t.renamed_back(2));
  EXPECT_TRUE(h.state.get().rollback_dialog.has_value());
}

TEST(RollbackDialogModal, AnswersForAReplacedDialogAreIgnoredEverywhere) {
  // Each kind of dialog: a handler drawn for one instance does nothing once the slot holds
  // another instance of the same kind.
  AppState s;
  Job job;
  job.id = 1;
  job.analysis = std::make_shared<const core::Analysis>();
  s.jobs.push_back(job);
  s.slash_dialog = slash_dialog({});
  s.wizard_dialog = WizardDialog{};
  s.wizard_dialog->job_id = 1;
  s.wizard_dialog->sample = "A_B";
  s.wizard_dialog->segments = {{"A", core::SegmentRole::Project}, {"B", core::SegmentRole::Take}};
  s.essence_dialog = EssenceDialog{1, {}};
  // The instances are copied before any slot changes, as a handler does when it is drawn. They
  // differ between kinds of dialog as well, so one cannot pass for another.
  const DialogInstance slash = s.slash_dialog->instance;
  const DialogInstance wizard = s.wizard_dialog->instance;
  const DialogInstance essence = s.essence_dialog->instance;
  EXPECT_NE(slash, wizard);
  int ran = 0;
  // Counts how often an answer gets through. It leaves the slots alone, so the changes between the
  // calls are those made by the test itself.
  auto count = [&](AppState&) { ++ran; };
  EXPECT_TRUE(answer_dialog(s, &AppState::slash_dialog, slash, count));
  s.slash_dialog = slash_dialog({});  // a new dialog of the same kind
  EXPECT_FALSE(answer_dialog(s, &AppState::slash_dialog, slash, count));
  // The slot is filled, but the instance belongs to the slash dialog, so the answer is refused.
  // With the wizard's own instance the next call succeeds.
  EXPECT_FALSE(answer_dialog(s, &AppState::wizard_dialog, slash, count));
  EXPECT_TRUE(answer_dialog(s, &AppState::wizard_dialog, wizard, count));
  s.essence_dialog.reset();
  // An empty slot refuses the answer too, so a handler may run after its dialog has closed.
  EXPECT_FALSE(answer_dialog(s, &AppState::essence_dialog, essence, count));
  // Of the five calls, the first slash answer and the one with the wizard's own instance ran. The
  // three refused calls must not touch the state.
  EXPECT_EQ(ran, 2);
}

TEST(RollbackDialogModal, WizardOkTwiceSavesOnlyTheConventionOfTheDialogShown) {
  ScopedMemoryDb db;
  AppState s;
  Job job;
  job.id = 1;
  job.analysis = std::make_shared<const core::Analysis>();
  s.jobs.push_back(job);
  s.settings.mode = core::NamingMode::Variables;
  WizardDialog first;
  first.job_id = 1;
  first.sample = "SHOW_0101";
  first.segments = {{"SHOW", core::SegmentRole::Project}, {"0101", core::SegmentRole::Take}};
  first.remaining = {"OTHER-X"};
  s.wizard_dialog = first;
  ViewHarness h(s);
  h.mount(WizardDialogModal);
  // Both clicks go to the same node id before the page is redrawn, so the second still carries the
  // instance of the first dialog.
  const int ok = h.with_text("btn primary", "OK").id;
  EXPECT_TRUE(h.rt.dispatch(ok, testing::event("click")));
  EXPECT_TRUE(h.rt.dispatch(ok, testing::event("click")));
  h.settle();
  // The second sample is shown, not accepted unseen.
  ASSERT_TRUE(h.state.get().wizard_dialog);
  EXPECT_EQ(h.state.get().wizard_dialog->sample, "OTHER-X");
  ASSERT_TRUE(h.state.get().settings.convention);
  // The saved delimiter comes from "SHOW_0101". "OTHER-X" holds no underscore, so a second answer
  // taken unseen could not have produced it.
  EXPECT_EQ(h.state.get().settings.convention->delimiter, U'_');
}

// Undoing a copy removes files, so Roll Back first leads to a second question. Back returns from
// it, and only its own delete button starts the work.
TEST(RollbackDialogModal, RollingBackACopyRunSaysItDeletesAndAsksTwice) {
  ScopedMemoryDb db;
  TempDir dir;
  one_run_folder(dir.path(), "copy");
  ViewHarness h;
  h.state.update([&](AppState& s) { add_job(s, h.sender(), {dir.path()}); });
    ASSERT_TRUE(h.pump_events_until([&] {
      return h.state.get().jobs.back().state == JobState::rollback_found();
    }));
  h.mount(RollbackDialogModal);
  // The helper put old.mxf beside new.mxf, so the folder of the originals is this same folder, and
  // one entry gives "1 copy" in the singular.
  EXPECT_EQ(h.texts("rollback-point-sub")[0],
            "Deletes 1 copy in this folder; the originals in " + dir.path().string() + " stay");
  const int roll_back = h.with_text("btn primary", "Roll Back").id;
  // A double click only reaches the question.
  EXPECT_TRUE(h.rt.dispatch(roll_back, testing::event("click")));
  // The second click must not count as a yes to the question that the first one has opened.
  EXPECT_TRUE(h.rt.dispatch(roll_back, testing::event("click")));
  h.settle();
  EXPECT_EQ(h.texts("modal-title"), std::vector<std::string>{"Delete the copies?"});
  // No event is waiting, so no worker has reported anything; together with the file still in place
  // this shows that the deletion has not begun.
  EXPECT_EQ(h.event_count(), 0u);
  EXPECT_TRUE(std::filesystem::exists(dir / "new.mxf"));
  h.click(h.with_text("btn option", "Back"));
  EXPECT_EQ(h.texts("modal-title"), std::vector<std::string>{"Quillo rename history found"});
  h.click(h.with_text("btn primary", "Roll Back"));
  h.click(h.with_text("btn danger", "Delete 1 copy"));
  EXPECT_FALSE(h.state.get().rollback_dialog);
  // The dialog closes at once while the file disappears later, on the worker, so its removal has
  // to be awaited. The original must still be there afterwards.
  ASSERT_TRUE(h.pump_events_until([&] { return !std::filesystem::exists(dir / "new.mxf"); }));
  EXPECT_TRUE(std::filesystem::exists(dir / "old.mxf"));
}

TEST(RollbackDialogModal, AFolderAlreadyRolledBackIsNotOfferedARollback) {
  ScopedMemoryDb db;
  TempDir dir;
  // The history is still found and the dialog still opens, but no entry is left in the state Done.
  one_run_folder(dir.path(), "move", core::EntryStatus::RolledBack);
  ViewHarness h;
  h.state.update([&](AppState& s) { add_job(s, h.sender(), {dir.path()}); });
    ASSERT_TRUE(h.pump_events_until([&] {
      return h.state.get().jobs.back().state == JobState::rollback_found();
    }));
  h.mount(RollbackDialogModal);
  EXPECT_EQ(h.state.get().rollback_dialog->folders[0].selected, std::nullopt);
  EXPECT_EQ(h.texts("rollback-point-sub")[0],
            "1 file (move) · already rolled back, nothing left to undo");
  // The buttons are looked up by "btn" alone because the highlight moves: with nothing to undo,
  // Roll Back is disabled and Continue becomes the primary button.
  EXPECT_TRUE(h.with_text("btn", "Roll Back").attr("disabled"));
  EXPECT_TRUE(has_classes(h.with_text("btn", "Continue"), "primary"));
}

TEST(RollbackDialogModal, PointTextsByOperation) {
  // `done` chooses between plain text and "already rolled back"; `original_folder` chooses between
  // restoring names and moving files back. With done 1 the move reads "1 file", with done 2 the
  // copy reads "2 copies".
  struct Case {
    const char* operation;
    const char* original_folder;
    std::uint64_t done;
    const char* sub;
  } cases[] = {
      {"move", "/m/R1", 2,
       "3 files (move, 2 undoable) · restores e.g. c.mxf (currently c_new.mxf)"},
      {"move", "/card/A", 1, "Moves 1 file back to /card/A · e.g. c_new.mxf → c.mxf"},
      {"copy", "/card/A", 2, "Deletes 2 copies in this folder; the originals in /card/A stay"},
      {"copy", "/card/A", 0, "3 files (copy) · already rolled back, nothing left to undo"},
      // A history edited by hand keeps its text and is undone as a move.
      {"Copy", "/card/A", 1, "Moves 1 file back to /card/A · e.g. c_new.mxf → c.mxf"},
      {"rename", "/m/R1", 2,
       "3 files (rename, 2 undoable) · restores e.g. c.mxf (currently c_new.mxf)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sub);
    // The total stays at the fixture's 3 files, so a text that says 1 or 2 has taken its number
    // from `done`.
    RenamePointView p = point("t", "c");
    p.operation = c.operation;
    p.original_folder = c.original_folder;
    p.done = c.done;
    // The folder is passed with a trailing slash while the first case records it without one. Both
    // must count as the same folder, or a plain rename would be described as moving files back.
    EXPECT_EQ(rename_point_sub(p, "/m/R1/"), c.sub);
  }
}

TEST(RollbackDialogModal, ControlCharactersInRecordedNamesAreShownAsSymbols) {
  RenamePointView p = point("t", "c");
  // Each control character is replaced by its picture at U+2400 plus its code: the tab, 0x09,
  // becomes U+2409 and the line feed, 0x0A, becomes U+240A. A raw line feed would break up the
  // line of text.
  p.first_original_name = "c\t.mxf";
  p.first_new_name = "c\n_new.mxf";
  p.done = 2;
  EXPECT_EQ(rename_point_sub(p, "/m/R1/"),
            "3 files (move, 2 undoable) · restores e.g. c\u2409.mxf (currently c\u240a_new.mxf)");
}

TEST(EssenceDialogModal, GapsOfTheNamedJobWithCounts) {
  AppState s;
  Job job;
  job.id = 2;
  job.essence_gaps = {{"CLIP<1>", "HiRes", 2, 3, {"A01", "A02"}}};
  s.jobs.push_back(job);
  // The first value names the job whose gaps are shown; the list holds the jobs that come after
  // it. Job 7 is not in the state, and the note counts it all the same.
  s.essence_dialog = EssenceDialog{2, {7}};
  ViewHarness h(s);
  h.mount(EssenceDialogModal);
  EXPECT_EQ(h.one("essence-gap-name").text_content(), "CLIP<1>");
  EXPECT_EQ(h.one("essence-gap-detail").text_content(),
            "HiRes — 2 of 3 essences missing: A01, A02");
  EXPECT_EQ(h.one("modal-note").text_content(),
            "1 more job(s) with incomplete packages after this one.");

  // A removed job leaves the list empty; OK still closes.
  h.state.update([](AppState& st) { st.jobs.clear(); });
  h.settle();
  EXPECT_FALSE(h.exists("essence-gap"));
  h.click(h.with_text("btn primary", "OK"));
  EXPECT_NE(h.state.get().essence_dialog, (std::optional<EssenceDialog>{EssenceDialog{2, {7}}}));
}


namespace keyboard {

// The elements of the open dialog marked with `flag`, by their text.
std::vector<std::string> marked(const ViewHarness& h, const char* flag) {
  std::vector<std::string> out;
  for (const webui::Node* n : h.all_tags("button")) {
    // The presence of the attribute counts, whatever its value.
    if (n->attr(flag) != nullptr) {
      out.push_back(n->text_content());
    }
  }
  return out;
}

// The radios of the dialog, in order: whether each is checked, and whether Tab reaches it.
std::vector<std::pair<bool, bool>> radios(const ViewHarness& h) {
  std::vector<std::pair<bool, bool>> out;
  auto pred = [](const webui::Node& n) {
    const std::string* role = n.attr("role");
    return n.is_element() && role != nullptr && *role == "radio";
  };
  std::vector<const webui::Node*> found;
  // Walks the whole tree by role, since the radios are to be found by what they tell assistive
  // technology and not by their styling. Both attributes read below must be present on a radio.
  ui::testing::detail::collect(h.rt.tree(), pred, found);
  for (const webui::Node* n : found) {
    out.emplace_back(*n->attr("aria-checked") == "true", *n->attr("tabindex") == "0");
  }
  return out;
}

// `open` fills one dialog slot and `view` draws it. The expected buttons are lists so that
// comparing them also shows that no second button carries the mark.
struct KeyCase {
  const char* dialog;
  std::function<void(AppState&)> open;
  webui::Node (*view)();
  std::vector<std::string> enter;   // the button focused on opening
  std::vector<std::string> escape;  // the safe answer
};

TEST(DialogKeys, EachDialogNamesTheButtonEnterConfirmsAndTheSafeOneEscapeGives) {
  ScopedMemoryDb db;
  // One folder with one point. The selection and the number of undoable files vary, because they
  // decide which button is offered first.
  auto rollback = [](std::optional<std::size_t> selected, std::uint64_t done) {
    RenamePointView p = point("t0", "a");
    p.done = done;
    RollbackDialog d{4, {{"/m/R1", {p}, selected}}, {}};
    return d;
  };
  // Enter may confirm a rollback that was chosen, while Escape then gives Continue and leaves the
  // files alone. Once copies are to be deleted, both keys mean Back, so the deletion takes a
  // deliberate move to its button.
  const std::vector<KeyCase> cases = {
      {"slash", [](AppState& s) { s.slash_dialog = slash_dialog({"X/Y"}); }, SlashDialogModal,
       {"OK"}, {"OK"}},
      {"wizard",
       [](AppState& s) {
         s.wizard_dialog = WizardDialog{};
         s.wizard_dialog->sample = "A_B";
       },
       WizardDialogModal, {"OK"}, {"Cancel"}},
      {"project", [](AppState& s) { s.project_dialog = ProjectDialog{}; }, ProjectDialogModal,
       {"Close"}, {"Close"}},
      {"history with a point to undo",
       [&](AppState& s) { s.rollback_dialog = rollback(0, 2); }, RollbackDialogModal,
       {"Roll Back"}, {"Continue"}},
      {"history with nothing to undo",
       [&](AppState& s) { s.rollback_dialog = rollback(std::nullopt, 2); }, RollbackDialogModal,
       {"Continue"}, {"Continue"}},
      {"copies to delete",
       [&](AppState& s) {
         s.rollback_dialog = rollback(0, 2);
         s.rollback_dialog->folders[0].points[0].operation = "copy";
         s.rollback_dialog->confirming = true;
       },
       RollbackDialogModal, {"Back"}, {"Back"}},
      {"incomplete packages", [](AppState& s) { s.essence_dialog = EssenceDialog{2, {}}; },
       EssenceDialogModal, {"OK"}, {"OK"}},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.dialog);
    // A fresh state for each case keeps the dialogs of earlier cases out of the page.
    AppState s;
    c.open(s);
    ViewHarness h(s);
    h.mount(c.view);
    EXPECT_EQ(marked(h, "data-default"), c.enter);
    EXPECT_EQ(marked(h, "data-escape"), c.escape);
  }
}

TEST(DialogKeys, SlashSidesAreOneRadioGroupWithOnlyTheChoiceInTheTabOrder) {
  AppState s;
  s.slash_dialog = slash_dialog({});
  ViewHarness h(s);
  h.mount(SlashDialogModal);
  EXPECT_EQ(*h.one("modal-choices").attr("role"), "radiogroup");
  using R = std::vector<std::pair<bool, bool>>;
  // The pairs are (checked, reached by Tab). Combine is chosen and drawn third, so Tab enters the
  // group there and skips the other two.
  EXPECT_EQ(radios(h), (R{{false, false}, {false, false}, {true, true}}));
  // What an arrow key does on the page: the next radio is clicked.
  h.click(h.with_text("btn option", "Take Left"));
  // The tab stop has moved together with the check mark. If it stayed behind, Tab would land on an
  // option that is not chosen.
  EXPECT_EQ(radios(h), (R{{true, true}, {false, false}, {false, false}}));
}

TEST(DialogKeys, RenamePointsAndKeepingTheNamesAreOneRadioGroupPerFolder) {
  AppState s;
  RollbackDialog d;
  d.job_id = 4;
  // The first folder has its oldest point chosen, the second nothing, which selects its last row.
  d.folders = {{"/m/R1", {point("t0", "a"), point("t1", "b"), point("t2", "c")}, 0},
               {"/m/R2", {point("t0", "d")}, std::nullopt}};
  s.rollback_dialog = d;
  ViewHarness h(s);
  h.mount(RollbackDialogModal);
  ASSERT_EQ(h.all("rollback-points").size(), 2u);
  using R = std::vector<std::pair<bool, bool>>;
  // Newest first, then "Don't roll back"; the second folder keeps its names.
  EXPECT_EQ(radios(h), (R{{false, false}, {false, false}, {true, true}, {false, false},
                          {false, false}, {true, true}}));
  h.click(*h.all("slash-option")[1]);  // the middle point of the first folder
  // Row 1 of 3 points is index 3 - 1 - 1 = 1. The choice in the second folder is unaffected.
  EXPECT_EQ(h.state.get().rollback_dialog->folders[0].selected, 1u);
  EXPECT_EQ(radios(h), (R{{false, false}, {true, true}, {false, false}, {false, false},
                          {false, false}, {true, true}}));
}

TEST(DialogKeys, ProjectRowsAnswerTheKeyboardAndDefaultIsAlwaysListed) {
  ScopedMemoryDb db;
  AppState s;
  s.current_project = "Show A";
  // The store lists the default project only once its settings were saved.
  s.project_dialog = ProjectDialog{};
  // "_default" is missing from this list on purpose: the view has to put the default row first by
  // itself, or there would be no way back to it.
  s.project_dialog->projects = {"Show A"};
  ViewHarness h(s);
  h.mount(ProjectDialogModal);
  EXPECT_EQ(h.texts("project-option-name"), (std::vector<std::string>{"Default", "Show A"}));
  for (const webui::Node* row : h.all("project-option")) {
    // The role and the tab stop let a row be focused and announced like a button.
    EXPECT_EQ(*row->attr("role"), "button");
    EXPECT_EQ(*row->attr("tabindex"), "0");
  }
  h.click(*h.all("project-option")[0]);
  // The key is compared and not current_project, because the default project is the one in use
  // when no project is set.
  EXPECT_EQ(h.state.get().project_key(), kDefaultProject) << "back to the default project";
}

TEST(DialogKeys, EscapeInTheNewProjectFieldClosesTheDialog) {
  AppState s;
  s.project_dialog = ProjectDialog{};
  ViewHarness h(s);
  h.mount(ProjectDialogModal);
  // No rename is under way here, so Escape closes the whole dialog; in the rename field it ends
  // only the renaming.
  h.keydown(h.one("project-new").children[0], "Escape");
  EXPECT_FALSE(h.state.get().project_dialog.has_value());
}

}  // namespace keyboard

}  // namespace
}  // namespace ui
