/*
 * Checks the way from the settings to a job's rename plan: settings become a naming engine, each
 * group of files is planned with its package's '/' choice, and the joined plan is checked for
 * conflicts. Most tests use paths that need not exist, since names come from the file name and the
 * package name. The conflict test works in a scratch folder, because that check looks at the disk.
 */
#include "ui/plan.hpp"

#include "scratch_folder.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/naming/config.hpp"
#include "core/naming/convention.hpp"
#include "core/naming/grouping.hpp"

namespace ui {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The track is read from the file name: "x.A02.AAAAAAAA.mxf" gives A02. ASSERT cannot be used in a
// function that returns a value, so a failed parse is reported and the track keeps its default.
core::MxfFile media_file(const fs::path& path, const std::string& package) {
  core::MxfFile f;
  f.path = path;
  f.file_name = path.filename().string();
  f.metadata.package_name = package;
  auto track = core::parse_track_from_filename(f.file_name);
  EXPECT_TRUE(track.has_value()) << f.file_name;
  if (track) {
    f.track = *track;
  }
  return f;
}

TEST(MakeNamingEngine, TheEngineReadsTheSettingsAndKeepsItsOwnDefaults) {
  Settings variables;
  variables.mode = core::NamingMode::Variables;
  variables.pattern = "{prefix}_{track}";
  variables.prefix = "SHOW";
  variables.res_marker = false;
  variables.slash = {core::SlashMode::Right, "+"};
  variables.convention =
      core::NameConvention{U'_', {core::SegmentRole::Project, core::SegmentRole::Take}};
  variables.destination = "/out";
  Settings package;
  package.pattern = "{track}";  // ignored outside variables mode
  const struct {
    const char* name;
    Settings settings;
    core::MxfFile file;
    std::string expected;
  } cases[] = {
      {"variables", variables, media_file("/m/x.A02.AAAAAAAA.mxf", "ONE / TAPE1"), "SHOW_A02.mxf"},
      {"package name", package, media_file("/m/x.V01.AAAAAAAA.mxf", "ONE / TAPE1"),
       "ONE - TAPE1_V01.mxf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = make_naming_engine(c.settings);
    ASSERT_TRUE(engine.has_value()) << engine.error().text();
    // The engine's config extends Settings; comparing that base part shows that every setting was
    // carried over. The checks that follow cover fields which the settings do not have.
    EXPECT_EQ(static_cast<const Settings&>(engine->config()), c.settings);
    EXPECT_EQ(engine->config().date_format, "YYMMDD");
    EXPECT_TRUE(engine->config().include_resolution);
    EXPECT_FALSE(engine->config().package_regex.has_value());
    // A sum of 0 stands for both counts being 0.
    EXPECT_EQ(engine->config().original_first_chars + engine->config().original_last_chars, 0u);
    // The first case fills the pattern from the prefix and the track. The second takes "ONE /
    // TAPE1", joins it with the default " - " and adds V01, although its settings hold a pattern
    // of their own.
    EXPECT_EQ(engine->generate_filename(c.file, core::Resolution::UnknownRes).value(), c.expected);
  }
}

TEST(ResolvedName, SlashHandling) {
  // The spaces around the '/' belong to neither side, so "+" gives "CLIP_7+A001" without gaps. The
  // separator matters only to Combine; Left and Right drop it.
  struct Case {
    core::SlashMode slash_mode;
    const char* separator;
    const char* expected;
  } cases[] = {
      {core::SlashMode::Combine, " - ", "CLIP_7 - A001"},
      {core::SlashMode::Combine, "+", "CLIP_7+A001"},
      {core::SlashMode::Left, " - ", "CLIP_7"},
      {core::SlashMode::Right, " - ", "A001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    Settings s;
    s.slash.mode = c.slash_mode;
    s.slash.separator = c.separator;
    EXPECT_EQ(resolved_name(s, "CLIP_7 / A001"), c.expected);
  }
}

TEST(PlanForGroups, OverridesApplyToTheirPackageOnly) {
  const fs::path m = "/media/card";
  const std::vector<core::MxfFile> files = {media_file(m / "x.V01.AAAAAAAA.mxf", "ONE / TAPE1"),
                                            media_file(m / "x.A01.BBBBBBBB.mxf", "ONE / TAPE1"),
                                            media_file(m / "y.V01.CCCCCCCC.mxf", "TWO / TAPE2")};
  // The numbers are positions in `files`, so the order of that list must not change after
  // grouping.
  std::vector<core::FileGroup> groups = {
      {"ONE / TAPE1", core::Resolution::UnknownRes, {0, 1}},
      {"TWO / TAPE2", core::Resolution::UnknownRes, {2}},
  };
  Settings settings;
  settings.slash.mode = core::SlashMode::Right;
  // The override wins over the general Right for its package, giving "ONE+TAPE1", while the other
  // package still becomes "TAPE2". An override for a package that is not in the run has no effect
  // and is no error.
  SlashOverrides overrides = {{"ONE / TAPE1", {core::SlashMode::Combine, "+"}},
                              {"NOT THERE", {core::SlashMode::Left, ""}}};
  auto items = plan_for_groups(files, groups, settings, overrides);
  ASSERT_TRUE(items.has_value()) << items.error().text();
  std::vector<std::string> names;
  for (const auto& item : items->items) {
    // Without a destination, targets stay in the folder of their source file.
    EXPECT_EQ(item.target.parent_path(), m);
    names.push_back(item.target.filename().string());
  }
  EXPECT_THAT(names, ElementsAre("ONE+TAPE1_V01.mxf", "ONE+TAPE1_A01.mxf", "TAPE2_V01.mxf"));
  // Each group is one package of the run, though planned on its own.
  std::vector<std::optional<std::size_t>> packages;
  for (const auto& item : items->items) {
    packages.push_back(item.package);
  }
  EXPECT_THAT(packages, ElementsAre(0u, 0u, 1u));

  // To a destination: every target goes there.
  settings.in_place = false;
  settings.destination = "/out";
  // The same call now leaves the source folder out of the target, while the groups and overrides
  // stay as they were.
  auto moved = plan_for_groups(files, groups, settings, overrides);
  ASSERT_TRUE(moved.has_value());
  for (const auto& item : moved->items) {
    EXPECT_EQ(item.target.parent_path(), fs::path("/out"));
  }
}

TEST(PlanForGroups, FirstFailureStopsPlanning) {
  const std::vector<core::MxfFile> files = {media_file("/m/a.V01.AAAAAAAA.mxf", "A"),
                                            media_file("/m/b.V01.BBBBBBBB.mxf", "B")};
  // The second package's file has no folder to be renamed in.
  const std::vector<core::MxfFile> no_folder = {media_file("/m/a.V01.AAAAAAAA.mxf", "A"),
                                                media_file("b.V01.BBBBBBBB.mxf", "B")};
  std::vector<core::FileGroup> groups = {
      {"A", core::Resolution::UnknownRes, {0}},
      {"B", core::Resolution::UnknownRes, {1}},
  };
  Settings no_destination;
  no_destination.in_place = false;
  struct Case {
    const char* name;
    // A reference, so the lists must outlive the table; both are locals declared before it.
    const std::vector<core::MxfFile>& files;
    Settings settings;
    std::string error;
  } cases[] = {
      {"no destination", files, no_destination,
       "Invalid naming pattern: Destination required unless in-place"},
      {"the second package in no folder", no_folder, Settings{},
       "Invalid naming pattern: No parent folder for b.V01.BBBBBBBB.mxf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the second case the first package could be planned, yet the result is an error and not a
    // partial plan. The message names the file that stopped it.
    auto items = plan_for_groups(c.files, groups, c.settings, {});
    ASSERT_FALSE(items.has_value());
    EXPECT_EQ(items.error().text(), c.error);
  }
}

void touch(const fs::path& p) {
  // Opening the stream creates the file or empties an existing one.
  std::ofstream(p) << "x";
}

TEST(BuildJobPlan, ConflictsOfTheGroupedPlan) {
  core::testing::ScratchFolder tmp;
  const fs::path d = tmp.path();
  Settings settings;
  settings.res_marker = false;

  // A file already carrying its new name is no conflict.
  core::Analysis own;
  touch(d / "SAME_V01.mxf");
  // The target exists on disk but is the file's own source. A check that asked only whether the
  // target exists would report every file that is already named correctly.
  own.files = {media_file(d / "SAME_V01.mxf", "SAME")};
  auto own_plan = build_job_plan(own, settings, {});
  ASSERT_TRUE(own_plan.has_value()) << own_plan.error().text();
  ASSERT_EQ(own_plan->plan.items.size(), 1u);
  EXPECT_EQ(own_plan->plan.items[0].target, d / "SAME_V01.mxf");
  EXPECT_THAT(own_plan->check.conflicts, IsEmpty());

  // Two packages whose '/' names resolve alike land on one name; another file is in the way
  // of a third.
  core::Analysis clash;
  // This file is on disk but not in the analysis, so it will not move away and really blocks the
  // third package.
  touch(d / "OTHER_V01.mxf");
  touch(d / "p.V01.AAAAAAAA.mxf");
  touch(d / "q.V01.BBBBBBBB.mxf");
  touch(d / "r.V01.CCCCCCCC.mxf");
  clash.files = {media_file(d / "p.V01.AAAAAAAA.mxf", "CLIP / T1"),
                 media_file(d / "q.V01.BBBBBBBB.mxf", "CLIP / T2"),
                 media_file(d / "r.V01.CCCCCCCC.mxf", "OTHER")};
  // Left turns both "CLIP / T1" and "CLIP / T2" into "CLIP", and as both files are V01, both
  // targets are CLIP_V01.mxf.
  settings.slash.mode = core::SlashMode::Left;
  auto plan = build_job_plan(clash, settings, {});
  ASSERT_TRUE(plan.has_value()) << plan.error().text();
  // Conflicts are reported beside the plan and do not remove items from it. The two clashing files
  // give a single message.
  EXPECT_EQ(plan->plan.items.size(), 3u);
  EXPECT_THAT(plan->check.conflicts, ElementsAre("duplicate target: " + (d / "CLIP_V01.mxf").string(),
                                           "target exists: " + (d / "OTHER_V01.mxf").string()));

  // The override of one package settles it.
  auto settled = build_job_plan(clash, settings, {{"CLIP / T2", {core::SlashMode::Right, " - "}}});
  ASSERT_TRUE(settled.has_value());
  EXPECT_THAT(settled->check.conflicts, ElementsAre("target exists: " + (d / "OTHER_V01.mxf").string()));

  settings.in_place = false;
  // A planning error comes back as the error itself and not as an entry among the conflicts.
  auto failed = build_job_plan(clash, settings, {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "Invalid naming pattern: Destination required unless in-place");
}

}  // namespace
}  // namespace ui
