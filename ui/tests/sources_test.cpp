/*
 * Checks the column that lists the jobs and takes in new folders, along with the functions behind
 * its card text and job removal. Folders come in through a drop event on the dropzone or through
 * the platform's picker, which the test answers itself; each folder becomes a job whose id is
 * taken from next_job_id. Analysis then runs in the background and reports through events, so a
 * test that wants its result has to pump them. The remaining tests start from jobs made by
 * job_with, without running an analysis.
 */
#include "ui/components/sources.hpp"

#include "test_support.hpp"
#include "view_harness.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/worker.hpp"

namespace ui {
namespace {

using testing::drop_event;
using testing::event;
using testing::has_classes;
using testing::make_file;
using testing::TempDir;
using testing::ViewHarness;

// With files left at zero the job has no analysis at all, not an empty one. The card must
// therefore cope with a null analysis and still say "0 files".
Job job_with(std::uint64_t id, std::vector<std::filesystem::path> paths, JobState state,
             std::size_t files = 0) {
  Job job;
  job.id = id;
  job.paths = std::move(paths);
  job.state = std::move(state);
  if (files > 0) {
    core::Analysis analysis;
    for (std::size_t i = 0; i < files; ++i) {
      analysis.files.push_back(
          make_file({"/m/A001/C" + std::to_string(i) + ".V01.mxf", "PKG" + std::to_string(i)}));
    }
    // The analysis is held as a pointer to const, so it has to be filled completely before it is
    // handed over.
    job.analysis = std::make_shared<const core::Analysis>(std::move(analysis));
  }
  return job;
}

TEST(JobCardText, TitleAndSummary) {
  struct Case {
    std::uint64_t id;
    std::vector<std::filesystem::path> paths;
    std::size_t files;
    std::string title;
    std::string summary;
  };
  // Ids are padded to three digits, so 7 becomes 007, while 1234 is kept whole. The title uses the
  // first folder only, the summary mentions folders only when there is more than one, and a job
  // without paths is called "Job".
  const Case cases[] = {
      {7, {"/media/A001"}, 12, "JOB:007 · A001", "12 files"},
      {1234, {"/media/A001"}, 0, "JOB:1234 · A001", "0 files"},
      {0, {"/media/A001", "/media/A002"}, 12, "JOB:000 · A001", "12 files · 2 folders"},
      {42, {}, 0, "JOB:042 · Job", "0 files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Job job = job_with(c.id, c.paths, JobState::ready(), c.files);
    EXPECT_EQ(job_card_title(job), c.title);
    EXPECT_EQ(job_card_summary(job), c.summary);
  }
}

TEST(SourcesColumn, CardsShowChipAndOfferRemovalUnlessProcessing) {
  struct Case {
    JobState state;
    std::string card_class;
    std::string chip;
    bool removable;
  };
  // Processing is the one state whose card has no remove button. A found rollback file shares the
  // CSS class of analysis, so only the chip text tells the two apart.
  const Case cases[] = {
      {JobState::analyzing(3, 10), "analyzing", "Analyzing 3/10", true},
      {JobState::ready(), "ready", "Ready", true},
      {JobState::processing(1, 2), "processing", "Processing 1/2", false},
      {JobState::done_state(), "done", "Done", true},
      {JobState::rolled_back(), "rolledback", "Rolled back", true},
      {JobState::rollback_found(), "analyzing", "Rollback file found", true},
      {JobState::failed("IO error: gone"), "failed", "Failed", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    AppState s;
    s.jobs.push_back(job_with(3, {"/media/A001"}, c.state));
    ViewHarness h(s);
    h.mount(SourcesColumn);
    const webui::Node& card = h.one("job-card selectable");
    EXPECT_TRUE(has_classes(card, c.card_class)) << *card.attr("class");
    EXPECT_FALSE(has_classes(card, "selected"));
    EXPECT_EQ(h.one("chip").text_content(), c.chip);
    EXPECT_TRUE(has_classes(h.one("chip"), c.card_class));
    EXPECT_EQ(h.exists("job-remove"), c.removable);
    EXPECT_FALSE(h.exists("analysis-empty"));
  }
}

TEST(SourcesColumn, ClickSelectsAndRemovalKeepsOrClearsTheSelection) {
  AppState s;
  for (std::uint64_t id : {1, 2, 3}) {
    s.jobs.push_back(job_with(id, {"/media/R" + std::to_string(id)}, JobState::ready()));
  }
  ViewHarness h(s);
  h.mount(SourcesColumn);
  h.click(*h.all("job-card")[1]);
  // The selection holds the job's id, not its position: index 1 is job 2.
  EXPECT_EQ(h.state.get().selected_job, 2u);
  ASSERT_EQ(h.all("job-card selected").size(), 1u);
  EXPECT_EQ(h.all("job-card selected")[0]->children[0].text_content(), "JOB:002 · R2");

  // The remove button must not also select its card.
  const webui::Node& remove_first = *h.all("job-remove")[0];
  ASSERT_NE(remove_first.listener("click"), nullptr);
  EXPECT_TRUE(remove_first.listener("click")->stop_propagation);
  h.click(remove_first);
  EXPECT_EQ(h.state.get().jobs.size(), 2u);
  // Job 2 has moved from index 1 to index 0, yet it stays selected because the selection is an id.
  EXPECT_EQ(h.state.get().selected_job, 2u);

  h.click(*h.all("job-remove")[0]);  // job 2, the selected one
  EXPECT_EQ(h.state.get().jobs.size(), 1u);
  // Removing the selected job clears the selection instead of passing it to a neighbour.
  EXPECT_EQ(h.state.get().selected_job, std::nullopt);
  EXPECT_EQ(h.texts("job-title"), std::vector<std::string>{"JOB:003 · R3"});
}

TEST(SourcesColumn, AJobBeingProcessedIsNeverRemoved) {
  AppState s;
  s.jobs.push_back(job_with(5, {"/media/A"}, JobState::processing(0, 4)));
  s.selected_job = 5;
  // Calls the function directly, without the button. The refusal must sit in remove_job itself,
  // not only in the card that hides its button.
  remove_job(s, 5);
  ASSERT_EQ(s.jobs.size(), 1u);
  EXPECT_EQ(s.selected_job, 5u);
  // The same call goes through once the job is no longer processing, so it is the state alone that
  // blocked it.
  s.jobs[0].state = JobState::done_state();
  remove_job(s, 5);
  EXPECT_TRUE(s.jobs.empty());
}

TEST(SourcesColumn, EmptyListText) {
  ViewHarness h;
  h.mount(SourcesColumn);
  EXPECT_EQ(h.one("analysis-empty").text_content(),
            "No jobs yet.\nDrop a folder of MXF media to get started.");
  EXPECT_EQ(h.one("dropzone").text_content(),
            "Drop folders hereor click to browse — e.g. Avid MediaFiles/MXF/1");
}

TEST(SourcesColumn, DroppingThreeFoldersMakesThreeJobsTheLastSelected) {
  TempDir dir;
  std::vector<std::filesystem::path> folders;
  for (const char* name : {"A001", "A002", "A003"}) {
    folders.push_back(dir / name);
    std::filesystem::create_directories(folders.back());
  }
  AppState s;
  // Starting at 4 shows that ids continue from the counter: the three folders get 4, 5 and 6.
  s.next_job_id = 4;
  ViewHarness h(s);
  h.mount(SourcesColumn);
  h.fire(h.one("dropzone"), drop_event(folders));
  EXPECT_EQ(h.texts("job-title"),
            (std::vector<std::string>{"JOB:004 · A001", "JOB:005 · A002", "JOB:006 · A003"}));
  EXPECT_EQ(h.state.get().selected_job, 6u);
  // No event has been applied yet, so every new job still shows the progress it was created with.
  EXPECT_EQ(h.texts("chip"),
            (std::vector<std::string>{"Analyzing 0/0", "Analyzing 0/0", "Analyzing 0/0"}));
  // Each analysis runs and reports; empty folders end Ready with no files.
  ASSERT_TRUE(h.pump_events_until([&] {
    return h.texts("chip") == std::vector<std::string>{"Ready", "Ready", "Ready"};
  }));
  EXPECT_EQ(h.texts("job-sub"), (std::vector<std::string>{"0 files", "0 files", "0 files"}));
}

TEST(SourcesColumn, DropWithoutPathsAndCancelledPickerAddNothing) {
  ViewHarness h;
  h.mount(SourcesColumn);
  // This drop event carries no paths, so it must not create a job.
  h.fire(h.one("dropzone"), event("drop"));
  h.click(h.one("dropzone"));
  EXPECT_TRUE(h.platform.last_multiple);
  // An empty answer stands for a cancelled picker.
  h.platform.answer({});
  h.settle();
  EXPECT_TRUE(h.state.get().jobs.empty());
  // The counter must not move either, or the next job would skip an id.
  EXPECT_EQ(h.state.get().next_job_id, 0u);
}

TEST(SourcesColumn, PickedFoldersBecomeOneJobEachInPickerOrder) {
  TempDir dir;
  // B comes before A here and in the picker's answer, so a column that sorted the folders by name
  // would fail the title check.
  std::filesystem::create_directories(dir / "B");
  std::filesystem::create_directories(dir / "A");
  ViewHarness h;
  h.mount(SourcesColumn);
  h.click(h.one("dropzone"));
  h.platform.answer({dir / "B", dir / "A"});
  h.settle();
  EXPECT_EQ(h.texts("job-title"), (std::vector<std::string>{"JOB:000 · B", "JOB:001 · A"}));
  ASSERT_EQ(h.state.get().jobs.size(), 2u);
  EXPECT_EQ(h.state.get().jobs[0].paths, std::vector<std::filesystem::path>{dir / "B"});
}

TEST(SourcesColumn, DraggingStyleOnlyBetweenEnterAndLeaveOrDrop) {
  ViewHarness h;
  h.mount(SourcesColumn);
  EXPECT_FALSE(has_classes(h.one("dropzone"), "dragging"));
  h.fire(h.one("dropzone"), event("dragenter"));
  EXPECT_TRUE(has_classes(h.one("dropzone"), "dragging"));
  ASSERT_NE(h.one("dropzone").listener("dragover"), nullptr);
  // Browsers refuse a drop unless the default action of dragover is prevented.
  EXPECT_TRUE(h.one("dropzone").listener("dragover")->prevent_default);
  h.fire(h.one("dropzone"), event("dragleave"));
  EXPECT_FALSE(has_classes(h.one("dropzone"), "dragging"));
  h.fire(h.one("dropzone"), event("dragenter"));
  // A browser sends no dragleave when the drop happens, so the drop has to clear the style itself.
  h.fire(h.one("dropzone"), event("drop"));
  EXPECT_FALSE(has_classes(h.one("dropzone"), "dragging"));
}

TEST(SourcesColumn, HostileFolderNamesAreTextNeverMarkup) {
  AppState s;
  // The name mixes a tag, quotes, an entity and the byte FF, which is never valid in UTF-8. It
  // uses a backslash because a slash would split the path, and the title shows only the last part.
  // The bad byte becomes U+FFFD, written EF BF BD below, and the entity stays as typed.
  s.jobs.push_back(job_with(1, {std::filesystem::path("/m") / "<b onclick=\"x\">&amp;'\xff<\\b>"},
                            JobState::ready()));
  ViewHarness h(s);
  h.mount(SourcesColumn);
  EXPECT_EQ(h.one("job-title").text_content(),
            "JOB:001 · <b onclick=\"x\">&amp;'\xEF\xBF\xBD<\\b>");
  EXPECT_TRUE(h.all_tags("b").empty());
  // The patch carries the name as an escaped JSON string, valid UTF-8 throughout.
  EXPECT_EQ(h.last_patch.find("<b"), std::string::npos);
  EXPECT_EQ(h.last_patch.find('\xff'), std::string::npos);
  // The text searched for is a backslash, u003cb and the attribute with escaped quotes, exactly as
  // it stands in the JSON.
  EXPECT_NE(h.last_patch.find("\\u003cb onclick=\\\"x\\\""), std::string::npos) << h.last_patch;
}

}  // namespace
}  // namespace ui
