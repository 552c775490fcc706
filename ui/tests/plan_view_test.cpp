#include "ui/plan_view.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include "core/avid_media.hpp"
#include "ui/worker.hpp"

namespace ui {
namespace {

using testing::FileFields;
using testing::make_file;
using testing::TempDir;
using testing::touch;

std::string engine_name(const core::MxfFile& file, const Settings& settings) {
  auto engine = make_naming_engine(settings);
  EXPECT_TRUE(engine.has_value());
  auto name = engine->generate_filename(file, core::Resolution::LoRes);
  EXPECT_TRUE(name.has_value());
  return name.value_or("");
}

TEST(PlanViewTest, PlanErrorIsTheSingleConflictAndNoGroups) {
  core::Analysis a;
  a.files.push_back(make_file({"/m/a.V01.mxf", "CLIP", core::TrackKind::Video, 1, "DNxHD"}));
  a.errors.push_back({"/m/bad.mxf", "MXF native parse failed: x"});
  Settings settings;
  settings.in_place = false;
  for (bool check : {true, false}) {
    PlanView view = compute_plan_view(a, settings, {}, check);
    EXPECT_TRUE(view.groups.empty());
    ASSERT_EQ(view.conflicts.size(), 1u);
    EXPECT_EQ(view.conflicts[0], "Invalid naming pattern: Destination required unless in-place");
    EXPECT_EQ(view.errors, (std::vector<std::string>{"/m/bad.mxf: MXF native parse failed: x"}));
  }
}

TEST(PlanViewTest, DuplicateTargetsMarkBothRowsButListOnce) {
  TempDir dir;
  core::Analysis a;
  a.files.push_back(make_file({dir / "a.V01.mxf", "CLIP", core::TrackKind::Video, 1, "DNxHD", 1}));
  a.files.push_back(make_file({dir / "b.V01.mxf", "CLIP", core::TrackKind::Video, 1, "DNxHD", 1}));
  PlanView view = compute_plan_view(a, Settings{}, {}, true);
  ASSERT_EQ(view.groups.size(), 1u);
  ASSERT_EQ(view.groups[0].items.size(), 2u);
  EXPECT_TRUE(view.groups[0].items[0].conflict);
  EXPECT_TRUE(view.groups[0].items[1].conflict);
  ASSERT_EQ(view.conflicts.size(), 1u);
  EXPECT_EQ(view.conflicts[0].rfind("duplicate target: ", 0), 0u) << view.conflicts[0];

  // Outside Ready nothing is checked or marked.
  PlanView unchecked = compute_plan_view(a, Settings{}, {}, false);
  EXPECT_TRUE(unchecked.conflicts.empty());
  EXPECT_FALSE(unchecked.groups[0].items[0].conflict);
  EXPECT_FALSE(unchecked.groups[0].items[1].conflict);
}

TEST(PlanViewTest, OwnNameIsNoConflictButAnotherExistingFileIs) {
  TempDir dir;
  Settings settings;
  core::MxfFile probe =
      make_file({dir / "x.V01.mxf", "CLIP", core::TrackKind::Video, 1, "DNxHD", 1});
  std::string wanted = engine_name(probe, settings);
  ASSERT_FALSE(wanted.empty());

  core::Analysis own;
  own.files.push_back(make_file({dir / wanted, "CLIP", core::TrackKind::Video, 1, "DNxHD", 1}));
  touch(dir / wanted);
  PlanView view = compute_plan_view(own, settings, {}, true);
  EXPECT_TRUE(view.conflicts.empty());
  EXPECT_FALSE(view.groups.at(0).items.at(0).conflict);
  EXPECT_EQ(view.groups[0].items[0].new_name, wanted);
  EXPECT_EQ(view.groups[0].items[0].current_name, wanted);

  core::Analysis other;
  other.files.push_back(probe);
  PlanView blocked = compute_plan_view(other, settings, {}, true);
  EXPECT_TRUE(blocked.groups.at(0).items.at(0).conflict);
  ASSERT_EQ(blocked.conflicts.size(), 1u);
  EXPECT_EQ(blocked.conflicts[0], "target exists: " + (dir / wanted).string());
}

TEST(PlanViewTest, GroupFieldsCodecGapAndResolutionClass) {
  core::Analysis a;
  a.files.push_back(make_file({"/m/HiRes/c.V01.mxf",
                               "CLIP",
                               core::TrackKind::Video,
                               1,
                               "DNxHD 220x",
                               1,
                               "id:v",
                               {"id:v", "id:a1", "id:a2"}}));
  a.files.push_back(make_file({"/m/HiRes/c.A01.mxf",
                               "CLIP",
                               core::TrackKind::Audio,
                               1,
                               std::nullopt,
                               std::nullopt,
                               "id:a1",
                               {"id:v", "id:a1", "id:a2"}}));
  // Each file's material package names the tracks; the one of id:a2 is the missing one.
  for (core::MxfFile& f : a.files) {
    f.metadata.material_tracks = {{{core::TrackKind::Video, 1}, "id:v"},
                                  {{core::TrackKind::Audio, 1}, "id:a1"},
                                  {{core::TrackKind::Audio, 2}, "id:a2"}};
  }
  PlanView view = compute_plan_view(a, Settings{}, {}, false);
  ASSERT_EQ(view.groups.size(), 1u);
  const GroupView& g = view.groups[0];
  EXPECT_EQ(g.name, "CLIP");
  EXPECT_EQ(g.resolution, "HiRes");
  EXPECT_EQ(g.res_class, "hires");
  EXPECT_EQ(g.codec, "DNxHD 220x");
  EXPECT_EQ(g.missing, "1 of 3 essences missing: A02");
  EXPECT_EQ(compute_essence_gaps(a),
            (std::vector<EssenceGapView>{{"CLIP", "HiRes", 1, 3, {"A02"}}}));
  ASSERT_EQ(g.items.size(), 2u);
  EXPECT_EQ(g.items[0].track, "V01");
  EXPECT_EQ(g.items[1].track, "A01");
}

TEST(PlanViewTest, EssenceGapTextNamesTheMissingTracksWhenKnown) {
  const std::pair<EssenceGapView, const char*> cases[] = {
      {{"C", "HiRes", 1, 3, {}}, "1 of 3 essences missing"},
      {{"C", "HiRes", 1, 3, {"A02"}}, "1 of 3 essences missing: A02"},
      {{"C", "LoRes", 2, 5, {"V01", "A02"}}, "2 of 5 essences missing: V01, A02"},
  };
  for (const auto& [gap, text] : cases) {
    EXPECT_EQ(gap.text(), text);
  }
}

TEST(PlanViewTest, SlashOverrideAppliesToItsPackageOnly) {
  core::Analysis a;
  a.files.push_back(make_file({"/m/a.V01.mxf", "Left / Right", core::TrackKind::Video, 1}));
  a.files.push_back(make_file({"/m/b.V01.mxf", "One / Two", core::TrackKind::Video, 1}));
  Settings settings;
  settings.slash.mode = core::SlashMode::Right;
  SlashOverrides overrides{{"Left / Right", {core::SlashMode::Left, " - "}}};
  PlanView view = compute_plan_view(a, settings, overrides, false);
  ASSERT_EQ(view.groups.size(), 2u);
  const std::string first = view.groups[0].items.at(0).new_name;
  const std::string second = view.groups[1].items.at(0).new_name;
  EXPECT_NE(first.find("Left"), std::string::npos) << first;
  EXPECT_EQ(first.find("Right"), std::string::npos) << first;
  EXPECT_NE(second.find("Two"), std::string::npos) << second;
  EXPECT_EQ(second.find("One"), std::string::npos) << second;
}

TEST(PlanViewTest, SlashPreviewSidesAndUnknownName) {
  std::vector<core::MxfFile> files{
      make_file({"/m/a.V01.mxf", "Clip / Tape 1", core::TrackKind::Video, 1})};
  Settings settings;
  std::string left = slash_preview(files, settings, "Clip / Tape 1", core::SlashMode::Left);
  std::string right = slash_preview(files, settings, "Clip / Tape 1", core::SlashMode::Right);
  std::string combine = slash_preview(files, settings, "Clip / Tape 1", core::SlashMode::Combine);
  EXPECT_NE(left.find("Clip"), std::string::npos);
  EXPECT_EQ(left.find("Tape"), std::string::npos);
  EXPECT_NE(right.find("Tape 1"), std::string::npos);
  EXPECT_NE(combine.find("Clip - Tape 1"), std::string::npos) << combine;
  EXPECT_EQ(slash_preview(files, settings, "Nope", core::SlashMode::Left), "");
}

TEST(PlanViewTest, WizardPreviewUsesTheDescribedConvention) {
  std::vector<core::MxfFile> files{
      make_file({"/m/a.V01.mxf", "SHOW-EP12-C1", core::TrackKind::Video, 1})};
  Settings settings;
  settings.mode = core::NamingMode::Variables;
  settings.pattern = "{camera}";
  std::vector<WizardSegment> segments{{"SHOW", core::SegmentRole::Project},
                                      {"EP12", core::SegmentRole::Series},
                                      {"C1", core::SegmentRole::Camera}};
  std::string preview = wizard_preview(files, settings, "SHOW-EP12-C1", segments);
  EXPECT_EQ(preview.rfind("C1", 0), 0u) << preview;
  EXPECT_EQ(wizard_preview(files, settings, "OTHER", segments), "");
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

TEST(PlanViewMemoTest, RecomputesOnlyWhenTheJobOrSettingsChange) {
  AppState state;
  for (std::uint64_t id : {0, 1}) {
    Job job;
    job.id = id;
    job.paths = {"/m"};
    state.jobs.push_back(job);
  }
  core::Analysis a;
  a.files.push_back(testing::make_file({"/m/a.V01.mxf", "CLIP", core::TrackKind::Video, 1}));
  apply_event(state, AnalysisFinished{0, a});
  PlanViewMemo memo;
  memo.get(state.jobs[0], state.settings);
  EXPECT_EQ(memo.computations(), 1u);

  // Another job's analysis progress does not touch this job.
  for (std::uint64_t i = 1; i <= 50; ++i) {
    apply_event(state, AnalysisProgress{1, i, 50});
    memo.get(state.jobs[0], state.settings);
  }
  EXPECT_EQ(memo.computations(), 1u);

  state.settings.prefix = "X";
  memo.get(state.jobs[0], state.settings);
  EXPECT_EQ(memo.computations(), 2u);
  apply_event(state, ProcessingProgress{0, 1, 1});
  memo.get(state.jobs[0], state.settings);
  EXPECT_EQ(memo.computations(), 3u);
  // A finished run (the targets now exist) recomputes even when the state is unchanged.
  state.jobs[0].state = JobState::done_state();
  memo.get(state.jobs[0], state.settings);
  apply_event(state, ProcessingFinished{0, core::ExecutionReport{}});
  memo.get(state.jobs[0], state.settings);
  EXPECT_EQ(memo.computations(), 5u);
}

TEST(PlanViewTest, FolderNoticesForAvidMediaFoldersAndAscMhlHistories) {
  TempDir dir;
  const std::filesystem::path avid = dir / "Avid MediaFiles" / "MXF" / "1";
  const std::filesystem::path card = dir / "CARD" / "CLIPS";
  const std::filesystem::path dest_avid = dir / "Avid MediaFiles" / "MXF" / "2";
  touch(avid / "msmMMOB.mdb");
  touch(avid / "msmFMID.pmr");
  touch(dest_avid / "msmFMID.pmr");
  std::filesystem::create_directories(dir / "CARD" / "ascmhl");
  std::filesystem::create_directories(card);
  const std::string avid_notice(core::kAvidFolderNotice);
  auto analysis_in = [](const std::filesystem::path& folder) {
    core::Analysis a;
    a.files.push_back(make_file({folder / "A.V01.mxf", "CLIP", core::TrackKind::Video, 1}));
    return a;
  };
  struct Case {
    const char* name;
    std::filesystem::path folder;
    bool in_place;
    std::optional<std::filesystem::path> destination;
    bool set_aside;
    std::vector<std::string> starts;  // the notices, by their first words
  } cases[] = {
      {"plain folder", dir / "plain", true, std::nullopt, false, {}},
      {"Avid media folder", avid, true, std::nullopt, false, {avid_notice}},
      {"set aside chosen", avid, true, std::nullopt, true, {avid_notice, "After processing"}},
      {"copy into an Avid media folder", card, false, dest_avid, false, {avid_notice}},
      {"renamed inside an MHL history", card, true, std::nullopt, false, {"This folder has an ASC"}},
      {"copied out of an MHL history", card, false, dir / "plain", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings;
    settings.in_place = c.in_place;
    settings.destination = c.destination ? std::optional(c.destination->string()) : std::nullopt;
    settings.set_aside_avid_databases = c.set_aside;
    const std::vector<std::string> notices = folder_notices(analysis_in(c.folder), settings);
    ASSERT_EQ(notices.size(), c.starts.size());
    for (std::size_t i = 0; i < notices.size(); ++i) {
      EXPECT_EQ(notices[i].rfind(c.starts[i], 0), 0u) << notices[i];
    }
  }
}

}  // namespace
}  // namespace ui
