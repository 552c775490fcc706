/*
 * Checks the plain state types without rendering anything: labels and chips, job titles, default
 * settings, and lookups on AppState. Most tests are tables of cases, traced by their expected text
 * so that a failure names its row.
 */
#include "ui/state.hpp"

#include <gtest/gtest.h>

namespace ui {
namespace {

TEST(StateTest, ProjectLabel) {
  struct Case {
    std::optional<std::string> name;
    const char* label;
  } cases[] = {{std::nullopt, "Default"}, {"_default", "Default"}, {"Show A", "Show A"}, {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(project_label(c.name), c.label);
  }
}

// A phase given to processing replaces the word "Processing", with its first letter capitalised:
// "copying" at 3 of 10 reads "Copying 3/10". Counts are printed as they are, even 0/0. The reason
// of a failure is not in the chip.
TEST(StateTest, ChipsOfEveryState) {
  struct Case {
    JobState state;
    const char* css;
    const char* text;
  } cases[] = {
      {JobState::analyzing(3, 12), "analyzing", "Analyzing 3/12"},
      {JobState::ready(), "ready", "Ready"},
      {JobState::processing(0, 0), "processing", "Processing 0/0"},
      {JobState::processing(3, 10, "copying"), "processing", "Copying 3/10"},
      {JobState::processing(3, 10, "verifying"), "processing", "Verifying 3/10"},
      {JobState::done_state(), "done", "Done"},
      {JobState::rolled_back(), "rolledback", "Rolled back"},
      {JobState::rollback_found(), "analyzing", "Rollback file found"},
      {JobState::failed("disk full"), "failed", "Failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Chip chip = c.state.chip();
    EXPECT_EQ(chip.css_class, c.css);
    EXPECT_EQ(chip.text, c.text);
  }
}

TEST(StateTest, JobTitles) {
  struct Case {
    // The root folder has no name of its own and falls back to "Job". For a path ending in a slash
    // the standard library's filename is empty, so the title has to look past the slash. Only the
    // first path counts.
    std::vector<std::filesystem::path> paths;
    std::string title;
  } cases[] = {
      {{}, "Job"},
      {{"/"}, "Job"},
      {{"/media/card_A"}, "card_A"},
      {{"/media/card_A/"}, "card_A"},
      {{"/media/reel", "/other"}, "reel"},
      {{"/media/bad\xff"
        "name"},
       "bad\xEF\xBF\xBDname"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Job job;
    job.paths = c.paths;
    EXPECT_EQ(job.title(), c.title);
  }
}

TEST(StateTest, DefaultSettings) {
  Settings s;
  EXPECT_EQ(s.mode, core::NamingMode::PackageName);
  EXPECT_EQ(s.pattern, "{prefix}_{date}_{camera}_{resolution}_{track}");
  EXPECT_EQ(s.prefix, "");
  EXPECT_TRUE(s.res_marker);
  EXPECT_TRUE(s.in_place);
  EXPECT_EQ(s.operation, core::Operation::Copy);
  // The destination is an optional that starts out unset.
  EXPECT_FALSE(s.destination);
  EXPECT_EQ(s.slash.mode, core::SlashMode::Combine);
  EXPECT_EQ(s.slash.separator, " - ");
  EXPECT_FALSE(s.convention);
  EXPECT_FALSE(s.slash_remembered);
}

TEST(StateTest, ApplyingRememberedSettingsKeepsTheDestination) {
  // Each field gets a value that differs from its default, so one that apply_memory fails to copy
  // shows up in the comparison. A new field needs such a value here too, or the test cannot notice
  // it.
  Settings changed;
  changed.mode = core::NamingMode::Variables;
  changed.pattern = "{camera}";
  changed.prefix = "PX";
  changed.res_marker = false;
  changed.in_place = false;
  changed.operation = core::Operation::Move;
  changed.destination = "/dest/a";
  changed.slash.mode = core::SlashMode::Left;
  changed.slash.separator = "+";
  changed.convention =
      core::NameConvention{U'-', {core::SegmentRole::Project, core::SegmentRole::Take}};
  changed.slash_remembered = true;

  Settings target;
  target.destination = "/kept";
  apply_memory(target, changed);

  // Starts from the remembered settings and puts back only the destination, the one field the
  // target keeps.
  Settings expected = changed;
  expected.destination = "/kept";
  EXPECT_EQ(target, expected);
}

TEST(StateTest, ProjectKeyAndJobLookup) {
  AppState state;
  EXPECT_EQ(state.project_key(), "_default");
  state.current_project = "Show A";
  EXPECT_EQ(state.project_key(), "Show A");
  state.jobs.push_back(Job{});
  // The job sits at index 0 with id 7, so finding it proves a lookup by id; an unknown id gives
  // null.
  state.jobs.back().id = 7;
  EXPECT_NE(state.find_job(7), nullptr);
  EXPECT_EQ(state.find_job(8), nullptr);
}

}  // namespace
}  // namespace ui
