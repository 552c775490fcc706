/*
 * Mounts the processed column on hand-built application states and checks the cards, report lines,
 * buttons and run history it shows. `job_in` and `report_of` build the jobs and their reports;
 * most of their paths exist as text alone, and tests that need real folders use a TempDir. A test
 * clicks a node, reads the state straight away to see what the click itself did, then pumps events
 * until the background result has been taken in. Nodes are looked up again after a click or state
 * change, because the column is rendered anew. The history tests also set up a ScopedMemoryDb
 * before the view is mounted.
 */
#include "ui/components/processed.hpp"

#include "test_support.hpp"
#include "view_harness.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/store/memory.hpp"
#include "core/history/rollback.hpp"

namespace ui {
namespace {

using testing::has_classes;
using testing::ScopedMemoryDb;
using testing::TempDir;
using testing::ViewHarness;

Job job_in(std::uint64_t id, JobState state, std::string folder = "/media/R1") {
  Job job;
  job.id = id;
  job.paths = {std::move(folder)};
  job.state = std::move(state);
  return job;
}

// Numbers the files from 0, so report_of(2, 1) gives c0 to N0, c1 to N1 and one failure, f0. The
// row texts expected further down are built on these names, so a change here has to be made there
// too.
core::ExecutionReport report_of(std::size_t succeeded, std::size_t failed) {
  core::ExecutionReport r;
  r.history_file = "/media/R1/rollback.quillo";
  r.operation = core::Operation::Move;
  for (std::size_t i = 0; i < succeeded; ++i) {
    r.succeeded.push_back(
        {"/media/R1/c" + std::to_string(i) + ".mxf", "/media/R1/N" + std::to_string(i) + ".mxf"});
  }
  for (std::size_t i = 0; i < failed; ++i) {
    r.failed.push_back({"/media/R1/f" + std::to_string(i) + ".mxf", "File operation failed: x"});
  }
  return r;
}

TEST(ProcessedColumn, OnlyProcessedJobsGetCards) {
  AppState s;
  // The first three states come before any run or wait for a choice, so they get no card. The ids
  // show which jobs were left out and that the rest keep their order.
  s.jobs.push_back(job_in(1, JobState::analyzing(0, 0)));
  s.jobs.push_back(job_in(2, JobState::ready()));
  s.jobs.push_back(job_in(3, JobState::rollback_found()));
  s.jobs.push_back(job_in(4, JobState::processing(1, 3)));
  s.jobs.push_back(job_in(5, JobState::done_state()));
  s.jobs.push_back(job_in(6, JobState::rolled_back()));
  s.jobs.push_back(job_in(7, JobState::failed("IO error: disk gone")));
  std::vector<std::uint64_t> ids;
  for (const ProcessedItem& item : processed_items(s)) {
    ids.push_back(item.job_id);
  }
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{4, 5, 6, 7}));

  ViewHarness h(s);
  h.mount(ProcessedColumn);
  EXPECT_FALSE(h.exists("processed-empty"));
  // attr() gives a null pointer for a missing attribute; the empty string in its place makes the
  // comparison fail instead of crashing the test.
  EXPECT_EQ(h.one("progress-fill").attr("style") ? *h.one("progress-fill").attr("style") : "",
            "width: 33%;");
  EXPECT_EQ(h.with_text("summary-line", "1 / 3 files").tag, "div");
  EXPECT_EQ(h.one("banner red").text_content(), "IO error: disk gone");
  // Index 3 is the fourth card, that of job 7, as jobs 1 to 3 have none.
  EXPECT_TRUE(has_classes(*h.all("job-card")[3], "failed"));
}

TEST(ProcessedColumn, ProgressWidth) {
  struct Case {
    std::uint64_t done, total;
    std::string style;
  };
  // The share is rounded to the nearest percent: 1 of 3 is 33.3 and gives 33, 2 of 3 is 66.7 and
  // gives 67. A total of 0 gives 0% whatever the count done, so there is no division by zero.
  const Case cases[] = {{1, 3, "width: 33%;"}, {2, 3, "width: 67%;"}, {0, 0, "width: 0%;"},
                        {5, 0, "width: 0%;"},  {0, 7, "width: 0%;"},  {7, 7, "width: 100%;"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    EXPECT_EQ(progress_fill_style(c.done, c.total), c.style);
  }
}

TEST(ProcessedColumn, ManySucceededFilesShowFullCountsButFiftyRows) {
  AppState s;
  Job job = job_in(1, JobState::done_state());
  job.report = report_of(120, 2);
  job.report->discrepancies = {"missing after the run: /media/R1/N3.mxf"};
  s.jobs.push_back(job);
  ViewHarness h(s);
  h.mount(ProcessedColumn);
  EXPECT_EQ(h.texts("summary-line")[0], "120 succeeded · 2 failed");
  // The limit of fifty applies to the succeeded rows; the summary still counts all 120, and both
  // failures keep their rows.
  EXPECT_EQ(h.all("mark ok").size(), 50u);
  EXPECT_EQ(h.all("mark err").size(), 2u);
  // A succeeded row shows bare file names, a failed one the full path. text_content() joins the
  // parts without a space, hence the mark right against the name.
  EXPECT_EQ(h.all("result-row")[0]->text_content(), "✓c0.mxf → N0.mxf");
  // Indices 0 to 49 are the fifty succeeded rows, so index 50 is the first failure.
  EXPECT_EQ(h.all("result-row")[50]->text_content(), "✗/media/R1/f0.mxf: File operation failed: x");
  EXPECT_EQ(h.one("banner amber").text_content(),
            "Verification discrepanciesmissing after the run: /media/R1/N3.mxf");
  EXPECT_EQ(h.one("rollback-path").text_content(), "Rollback file: /media/R1/rollback.quillo");
  EXPECT_EQ(h.with_text("btn danger", "Rollback").tag, "button");
}

TEST(ProcessedColumn, ReportLineOpensTheFolderThatHoldsItAndNotesAreShown) {
  AppState s;
  Job job = job_in(1, JobState::done_state());
  job.report = report_of(2, 0);
  job.report->report_file = "/media/R1/quillo-report-2025-01-15_102030Z.csv";
  job.report->notes = {"No ASC MHL generation in /media/R1: IO error: disk full"};
  s.jobs.push_back(job);
  ViewHarness h(s);
  h.mount(ProcessedColumn);
  EXPECT_EQ(h.one("report-path").text_content(),
            "Report: /media/R1/quillo-report-2025-01-15_102030Z.csv Open folder");
  // Checked before the click, so the folder found afterwards can't have been opened by mounting
  // the column.
  EXPECT_TRUE(h.platform.opened_folders.empty());
  h.click(h.one("open-report-folder"));
  // What is opened is the parent of the report file, not the file itself.
  EXPECT_EQ(h.platform.opened_folders, std::vector<std::filesystem::path>{"/media/R1"});
  EXPECT_EQ(h.one("banner amber").text_content(),
            "No ASC MHL generation in /media/R1: IO error: disk full");

  // A run without a report has no button.
  s.jobs[0].report->report_file.reset();
  s.jobs[0].report->notes.clear();
  ViewHarness without(s);
  without.mount(ProcessedColumn);
  EXPECT_FALSE(without.exists("open-report-folder"));
}

TEST(ProcessedColumn, RolledBackJobKeepsItsCardWithoutRollback) {
  AppState s;
  Job job = job_in(1, JobState::rolled_back());
  job.report = report_of(3, 0);
  job.message = "Rolled back 3 of 3 files";
  s.jobs.push_back(job);
  ViewHarness h(s);
  h.mount(ProcessedColumn);
  EXPECT_TRUE(has_classes(h.one("job-card"), "rolledback"));
  EXPECT_EQ(h.one("chip").text_content(), "Rolled back");
  // The actions are gone once the job is rolled back, yet the path of the rollback file stays
  // readable on the card.
  EXPECT_FALSE(h.exists("result-actions"));
  EXPECT_TRUE(h.exists("rollback-path"));
  EXPECT_EQ(h.with_text("summary-line", "Rolled back 3 of 3 files").tag, "div");
}

// "Retry failed" is on the card of a run that left failed files, and nowhere else; pressing
// it shows the job and asks for a new look at its folders before Process may start again.
TEST(ProcessedColumn, RetryFailedIsOfferedForARunWithFailures) {
  struct Case {
    const char* what;
    JobState state;
    core::ExecutionReport report;
    bool offered;
  };
  // The state and the report decide together. A Failed job is offered a retry when its report
  // lists failed files, and the rolled back one is refused although its report holds a failure
  // too.
  const Case cases[] = {
      {"done with errors", JobState::done_with_errors(), report_of(2, 1), true},
      {"every file failed", JobState::failed("All 1 file failed"), report_of(0, 1), true},
      {"done", JobState::done_state(), report_of(3, 0), false},
      {"rolled back", JobState::rolled_back(), report_of(2, 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppState s;
    Job job = job_in(4, c.state);
    job.report = c.report;
    job.analysed_after_run = true;
    s.jobs.push_back(std::move(job));
    ViewHarness h(s);
    h.mount(ProcessedColumn);
    EXPECT_EQ(h.exists("retry-failed"), c.offered);
  }

  // The cases above never press the button, so a made-up folder will do there. Here the press
  // starts an analysis of the job's folder, which therefore has to exist.
  TempDir dir;
  AppState s;
  Job job = job_in(4, JobState::done_with_errors(), dir.path().string());
  job.report = report_of(2, 1);
  // Set to true at the start, so a refusal by can_process() after the press can't be put down to
  // the flag's first value.
  job.analysed_after_run = true;
  s.jobs.push_back(std::move(job));
  ViewHarness h(s);
  h.mount(ProcessedColumn);
  h.click(h.one("retry-failed"));
  // A copy taken before any event is pumped: it keeps the job as the press left it, while the
  // analysis result has yet to be taken in.
  const Job pressed = h.state.get().jobs[0];
  EXPECT_EQ(h.state.get().selected_job, std::optional<std::uint64_t>(4));
  EXPECT_TRUE(pressed.retrying);
  EXPECT_FALSE(pressed.can_process());
  ASSERT_TRUE(h.pump_events_until([&] { return h.state.get().jobs[0].analysed_after_run; }));
  EXPECT_TRUE(h.state.get().jobs[0].can_process());
  // A retry leaves the job in its finished state; can_process() allows the next run without a move
  // back to Ready.
  EXPECT_EQ(h.state.get().jobs[0].state, JobState::done_with_errors());
}

TEST(ProcessedColumn, RollbackStartsOnceUntilItsResultArrives) {
  AppState s;
  Job job = job_in(1, JobState::done_state());
  job.report = report_of(1, 0);
  // No such folder exists, so the rollback fails and comes back with a message, which is what the
  // wait below looks for.
  job.report->history_file = "/nonexistent-quillo-test/rollback.quillo";
  s.jobs.push_back(job);
  ViewHarness h(s);
  h.mount(ProcessedColumn);
  h.click(h.with_text("btn danger", "Rollback"));
  EXPECT_EQ(h.state.get().jobs[0].state, JobState::done_state()) << "the click changes no state";
  // With the state unchanged, the disabled button is what keeps a second rollback from starting
  // while the first is under way.
  EXPECT_NE(h.with_text("btn danger", "Rollback").attr("disabled"), nullptr);
  ASSERT_TRUE(h.pump_events_until([&] { return h.state.get().jobs[0].message.has_value(); }));
  // The failed rollback leaves the job Done, and Rollback can be tried again.
  EXPECT_EQ(h.state.get().jobs[0].state, JobState::done_state());
  EXPECT_EQ(h.with_text("btn danger", "Rollback").attr("disabled"), nullptr);
}

TEST(ProcessedColumn, CollapsingACardHidesOnlyItsBody) {
  AppState s;
  for (std::uint64_t id : {1, 2}) {
    Job job = job_in(id, JobState::done_state());
    job.report = report_of(2, 0);
    s.jobs.push_back(job);
  }
  ViewHarness h(s);
  h.mount(ProcessedColumn);
  // Despite the name, these are the cards. A card's first child is its header, and the header's
  // second child is the toggle.
  auto toggles = h.all("job-card");
  ASSERT_EQ(toggles.size(), 2u);
  const webui::Node& toggle = toggles[0]->children[0].children[1];
  EXPECT_EQ(*toggle.attr("title"), "Collapse");
  h.click(toggle);
  // Looked up afresh, since the pointers in `toggles` belong to the tree rendered before the
  // click.
  auto cards = h.all("job-card");
  EXPECT_EQ(cards[0]->children.size(), 2u) << "header and chip only";
  EXPECT_EQ(cards[0]->children[0].children[1].text_content(), "▸");
  EXPECT_EQ(*cards[0]->children[0].children[1].attr("title"), "Expand");
  EXPECT_GT(cards[1]->children.size(), 2u) << "the other card stays open";
  h.click(h.all("job-card")[0]->children[0].children[1]);
  EXPECT_GT(h.all("job-card")[0]->children.size(), 2u);
}

TEST(ProcessedColumn, HistoryMetaLine) {
  // The last three numbers are the files in the run, those that succeeded and those that failed.
  // With no failure the line stops at the total; 4, 3, 1 adds "3 succeeded · 1 failed".
  ProcessedHistoryEntry clean{"/m/R1", "2026-03-01 10:00:00", "move", "Done", 4, 4, 0};
  ProcessedHistoryEntry partial{"/m/R1", "2026-03-01 10:00:00", "copy", "Failed", 4, 3, 1};
  EXPECT_EQ(history_entry_meta(clean), "2026-03-01 10:00:00 · move · 4 files");
  EXPECT_EQ(history_entry_meta(partial),
            "2026-03-01 10:00:00 · copy · 4 files · 3 succeeded · 1 failed");
}

const webui::Node& history_toggle(const ViewHarness& h) {
  // The toggle is the header's last child, which is also why the header texts below end in its
  // arrow. The reference points into the rendered tree, so fetch it again for each click.
  return h.one("history-header").children.back();
}

TEST(ProcessedColumn, DefaultProjectHistoryLoadsItsRecordedRuns) {
  ScopedMemoryDb db;
  TempDir folder;
  core::RollbackRecord run;
  run.created_utc = "2025-01-15T10:20:30Z";
  run.operation = "move";
  // Neither file is created: the list is built from what the record says, not from the media in
  // the folder.
  run.entries.push_back({folder / "a.mxf", folder / "b.mxf", core::EntryStatus::Done, std::nullopt});
  ASSERT_TRUE(core::rollback::save_history(folder.path(), {{run}}));
  // "_default" is the key used when no project is selected, as in the harness below, which starts
  // without one.
  ASSERT_TRUE(core::MemoryStore::open()->record_folder("_default", folder.path()));
  ViewHarness h;
  h.mount(ProcessedColumn);
  EXPECT_FALSE(h.exists("history-list")) << "starts collapsed";
  h.click(history_toggle(h));
  ASSERT_TRUE(h.pump_events_until([&] { return !h.state.get().history_loading; }));
  // The folder's name and its status chip are joined without a space in the text.
  EXPECT_EQ(h.texts("history-entry-main"),
            std::vector<std::string>{folder.path().filename().string() + "Done"});
  EXPECT_EQ(h.one("history-header").text_content(), "History1 run▾");
  EXPECT_EQ(h.one("processed-empty").text_content(),
            "Nothing processed yet.\nAnalyse a job, then hit Process — progress and results land "
            "here.");
}

TEST(ProcessedColumn, ExpandedHistoryLoadsOnceForTheCurrentProject) {
  ScopedMemoryDb db;
  AppState s;
  s.current_project = "Show";
  ViewHarness h(s);
  h.mount(ProcessedColumn);
  EXPECT_FALSE(h.state.get().history_loading) << "collapsed: no load";
  h.click(history_toggle(h));
  // The flag is set by the click itself, before any event has been pumped, so the list can show
  // "Loading…" at once.
  EXPECT_TRUE(h.state.get().history_loading);
  EXPECT_EQ(h.one("history-list").text_content(), "Loading…");
  ASSERT_TRUE(h.pump_events_until([&] { return !h.state.get().history_loading; }));
  // A project without runs still ends up with a history, an empty one. It has to count as loaded,
  // or the open list would ask for it again and again.
  ASSERT_TRUE(h.state.get().project_history.has_value());
  EXPECT_EQ(h.one("history-header").text_content(), "History0 runs▾");
  h.settle();
  // A second load would leave an event of its own waiting after the view has settled.
  EXPECT_EQ(h.event_count(), 0u) << "a loaded history is not loaded again";

  // Entries of another project are never shown; the current one's are, with their chips.
  h.state.update([](AppState& st) {
    st.project_history =
        ProjectHistory{"Show", {{"/m/R<1>", "2026-03-02 09:00:00", "move", "RolledBack", 2, 2, 0}}};
  });
  h.settle();
  EXPECT_EQ(h.one("history-entry-meta").text_content(), "2026-03-02 09:00:00 · move · 2 files");
  // The entry shows the folder's last part and keeps the whole path in its title. The angle
  // brackets must come through as plain text in both.
  const webui::Node& path = h.one("history-entry-main").children[0];
  EXPECT_EQ(path.text_content(), "R<1>");
  EXPECT_EQ(*path.attr("title"), "/m/R<1>");
  EXPECT_TRUE(has_classes(h.one("history-entry-main").children[1], "chip rolledback"));
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

TEST(ProcessedColumn, ManyCardsKeepOnlyThoseNearTheViewportAndANewOneIsBroughtIntoView) {
  AppState s;
  constexpr std::uint64_t kJobs = 400;
  // Ids run from 0 to 399, which leaves kJobs itself free as the id of the job added later.
  for (std::uint64_t id = 0; id < kJobs; ++id) {
    Job job = job_in(id, JobState::done_state(), "/media/R" + std::to_string(id));
    job.report = report_of(3, 0);
    s.jobs.push_back(std::move(job));
  }
  ViewHarness h(s);
  h.mount(ProcessedColumn);
  // The list states its full length of 400 in the attribute, while far fewer cards are in the
  // tree.
  EXPECT_EQ(*h.one("vlist").attr("data-vlist"), std::to_string(kJobs));
  const std::size_t shown = h.all("job-card").size();
  EXPECT_GT(shown, 0u);
  // The bounds are loose on purpose of the check: some cards, but nowhere near 400, whatever the
  // exact number kept around the viewport.
  EXPECT_LT(shown, 60u);
  EXPECT_EQ(h.one("vlist").attr("data-scroll-to"), nullptr) << "nothing new: no jump";

  // The page reports a viewport at the top; a run that starts adds a card at the end, which
  // the list scrolls to (it is not on the page before).
  h.fire(*h.all("column-body")[0], testing::scroll_event(0, 600, 80));
  h.state.update([&](AppState& st) {
    // The new job goes to the end, far below the viewport reported at the top, so its card is
    // shown only if the list moves there.
    st.jobs.push_back(job_in(kJobs, JobState::processing(0, 5), "/media/NEW"));
  });
  h.settle();
  ASSERT_NE(h.one("vlist").attr("data-scroll-to"), nullptr);
  const auto titles = h.texts("job-title");
  EXPECT_NE(std::find(titles.begin(), titles.end(), "NEW"), titles.end());
}

}  // namespace
}  // namespace ui
