/*
 * Checks how analysed media files become the plan a window shows: new names, groups, conflicts,
 * notices and missing tracks. The first tests call the pure functions on hand-built analyses, and
 * some put real files in a temporary folder because a target conflict depends on the disk. The
 * later ones drive an application state with events and read it through a memo, which counts its
 * plan builds and its requests to look at the disk. A request is filed when the view is read,
 * taken from the memo, run, and fed back as an event, and the next read picks up the answer.
 * Results from these shortcuts are compared with a direct, fully checked computation, so a cached
 * or prepared plan must equal a fresh one.
 */
#include "ui/plan_view.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include "core/history/avid_media.hpp"
#include "ui/components/sources.hpp"
#include "ui/worker.hpp"

namespace ui {
namespace {

using testing::FileFields;
using testing::make_file;
using testing::TempDir;
using testing::touch;

// Asks the naming engine directly for the name a file would get, without going through a plan, so
// a test can put a file on disk under exactly that name. A failed name becomes an empty string,
// which the caller rejects before using it in a path.
std::string engine_name(const core::MxfFile& file, const Settings& settings) {
  auto engine = make_naming_engine(settings);
  EXPECT_TRUE(engine.has_value());
  auto name = engine->generate_filename(file, core::Resolution::LoRes);
  EXPECT_TRUE(name.has_value());
  return name.value_or("");
}

// Copying out of place with no destination set makes the plan fail before any row exists. The loop
// runs with the disk check on and off because this error comes from the settings and must show
// either way. Files that could not be read are still listed, as path, colon and message.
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

// Both sources sit in one folder and agree in package, kind and track number, so they plan the
// same name although their current names differ. Each row carries the mark, but the shared target
// gives one message, not two.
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
  // rfind with position 0 can only match at the start, so this is a prefix test. The rest of the
  // message is not compared because it depends on the temporary folder.
  EXPECT_EQ(view.conflicts[0].rfind("duplicate target: ", 0), 0u) << view.conflicts[0];

  // Outside Ready nothing is checked or marked.
  PlanView unchecked = compute_plan_view(a, Settings{}, {}, false);
  EXPECT_TRUE(unchecked.conflicts.empty());
  EXPECT_FALSE(unchecked.groups[0].items[0].conflict);
  EXPECT_FALSE(unchecked.groups[0].items[1].conflict);
}

// The wanted name is worked out first, then used twice: once as the current name of the planned
// file, and once as a different file standing in its way. Both halves share one folder, so the
// file created in the first half is what blocks the second.
TEST(PlanViewTest, OwnNameIsNoConflictButAnotherExistingFileIs) {
  TempDir dir;
  Settings settings;
  core::MxfFile probe =
      make_file({dir / "x.V01.mxf", "CLIP", core::TrackKind::Video, 1, "DNxHD", 1});
  std::string wanted = engine_name(probe, settings);
  ASSERT_FALSE(wanted.empty());

  core::Analysis own;
  own.files.push_back(make_file({dir / wanted, "CLIP", core::TrackKind::Video, 1, "DNxHD", 1}));
  // The target must really exist here; otherwise the absence of a conflict would say nothing about
  // a file being allowed to keep its own name.
  touch(dir / wanted);
  PlanView view = compute_plan_view(own, settings, {}, true);
  EXPECT_TRUE(view.conflicts.empty());
  EXPECT_FALSE(view.groups.at(0).items.at(0).conflict);
  EXPECT_EQ(view.groups[0].items[0].new_name, wanted);
  EXPECT_EQ(view.groups[0].items[0].current_name, wanted);

  core::Analysis other;
  // The probe is still called x.V01.mxf, so the existing file with the wanted name is now a
  // stranger to it and blocks the rename.
  other.files.push_back(probe);
  PlanView blocked = compute_plan_view(other, settings, {}, true);
  EXPECT_TRUE(blocked.groups.at(0).items.at(0).conflict);
  ASSERT_EQ(blocked.conflicts.size(), 1u);
  EXPECT_EQ(blocked.conflicts[0], "target exists: " + (dir / wanted).string());
}

// Two files of one package list three essence ids between them, id:v, id:a1 and id:a2, and no file
// carries id:a2. The audio file has no codec, so the group must take its codec from the video
// file.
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
  // The count is three ids listed less two found. The name comes from the material track of id:a2,
  // audio number 2, written as A02 in the same form as the row labels V01 and A01.
  EXPECT_EQ(g.missing, "1 of 3 essences missing: A02");
  // The gap list is computed from the analysis alone, without settings, and must agree with the
  // text in the group: one missing, three in total, and the label A02.
  EXPECT_EQ(compute_essence_gaps(a),
            (std::vector<EssenceGapView>{{"CLIP", "HiRes", 1, 3, {"A02"}}}));
  ASSERT_EQ(g.items.size(), 2u);
  EXPECT_EQ(g.items[0].track, "V01");
  EXPECT_EQ(g.items[1].track, "A01");
}

// The counts are shown whether or not track names are known. With an empty list the text ends
// after the counts, with no colon left hanging; several names are joined by a comma and a space.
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

// Overrides are keyed by the whole package name, slash included. A package without an entry falls
// back to the mode in the settings.
TEST(PlanViewTest, SlashOverrideAppliesToItsPackageOnly) {
  core::Analysis a;
  a.files.push_back(make_file({"/m/a.V01.mxf", "Left / Right", core::TrackKind::Video, 1}));
  a.files.push_back(make_file({"/m/b.V01.mxf", "One / Two", core::TrackKind::Video, 1}));
  Settings settings;
  // The general mode is the opposite of the override on purpose: if the override were ignored, the
  // first name would hold "Right", and if it leaked to the other package, the second would hold
  // "One". Either mistake fails a check below.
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

// The preview needs a file that bears the given package name, since it shows a real resulting
// name. Left gives the part before the slash, Right the part after it, and Combine joins them with
// a dash; a name that no file has gives an empty string, not an error.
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
  // The pattern holds just the camera variable, so the preview can begin with C1 only if the third
  // segment's role reached the naming. The package name itself begins with SHOW, so falling back
  // to it would fail the check.
  settings.pattern = "{camera}";
  std::vector<WizardSegment> segments{{"SHOW", core::SegmentRole::Project},
                                      {"EP12", core::SegmentRole::Series},
                                      {"C1", core::SegmentRole::Camera}};
  std::string preview = wizard_preview(files, settings, "SHOW-EP12-C1", segments);
  EXPECT_EQ(preview.rfind("C1", 0), 0u) << preview;
  EXPECT_EQ(wizard_preview(files, settings, "OTHER", segments), "");
}

TEST(PlanViewTest, ConflictHintsSayHowEachKindIsResolved) {
  const std::string duplicate = "duplicate target: /m/A01.mxf";
  const std::string exists = "target exists: /m/V01.mxf";
  const std::string other = "Invalid naming pattern: Destination required unless in-place";
  // Reduces each hint to the words before its first colon, so the tests for kind and order do not
  // depend on the full advice text. A hint without a colon would be kept whole.
  auto kinds = [](const std::vector<std::string>& hints) {
    std::vector<std::string> out;
    for (const auto& h : hints) {
      out.push_back(h.substr(0, h.find(':')));
    }
    return out;
  };
  using V = std::vector<std::string>;
  // Hints follow from conflicts alone: the flag for slash names must not produce one by itself.
  EXPECT_TRUE(conflict_hints({}, true).empty());
  // Two conflicts of the same kind share one hint, since the way to resolve them is the same.
  EXPECT_EQ(kinds(conflict_hints({duplicate, duplicate}, false)), V{"Duplicate targets"});
  // The input order is exists, other, duplicate, yet the hints come out as duplicate, exists,
  // other. The order is fixed by kind, not by which conflict was found first.
  EXPECT_EQ(kinds(conflict_hints({exists, other, duplicate}, false)),
            (V{"Duplicate targets", "Target exists", "Other"}));
  // "Per package…" is offered only where the job has '/' names to choose a side for.
  const std::string with_slash = conflict_hints({duplicate}, true).at(0);
  EXPECT_NE(with_slash.find("use Variables mode with a variable that differs"), std::string::npos);
  EXPECT_NE(with_slash.find("Per package…"), std::string::npos);
  EXPECT_EQ(conflict_hints({duplicate}, false).at(0).find("Per package"), std::string::npos);
}

TEST(PlanViewTest, UnknownPatternVariablesAreNoticedBeforeProcess) {
  core::Analysis a;
  a.files.push_back(make_file({"/m/a.V01.mxf", "CLIP", core::TrackKind::Video, 1, "DNxHD"}));
  Settings settings;
  // One pattern covers three cases: a known variable, an unknown one and one whose brace never
  // closes. The warning must leave out the first and name the other two, with an extra remark for
  // the open brace.
  settings.pattern = "{camera}_{nonsense}_{track";
  // Package name mode reads no pattern: nothing to say.
  EXPECT_FALSE(pattern_warning(settings));
  settings.mode = core::NamingMode::Variables;
  const auto warning = pattern_warning(settings);
  ASSERT_TRUE(warning);
  EXPECT_EQ(*warning, "Unknown variables in the pattern: {nonsense}, {track (no closing brace) — "
                      "the names hold it as typed");
  // The plan is still built, and the warning reaches the view as a notice rather than a conflict,
  // so it informs without blocking the job.
  PlanView view = compute_plan_view(a, settings, {}, true);
  EXPECT_EQ(view.notices, (std::vector<std::string>{*warning}));
  // The names are built as before: the text stands in them as typed.
  ASSERT_EQ(view.groups.size(), 1u);
  EXPECT_NE(view.groups[0].items.at(0).new_name.find("{nonsense}"), std::string::npos);
  settings.pattern = "{camera}_{track}";
  EXPECT_FALSE(pattern_warning(settings));
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

// Counts plan builds while events arrive, since the view is read far more often than its inputs
// change. Job 0 is analysed without a prepared plan, so the first read has to build one and the
// count starts at 1.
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

  // The prefix is part of the settings the names are built from, so the cached plan no longer fits
  // and the next read builds a second one.
  state.settings.prefix = "X";
  memo.get(state.jobs[0], state.settings);
  EXPECT_EQ(memo.computations(), 2u);
  // The job's own run: its progress leaves the view (which had no conflicts) as it is.
  for (std::uint64_t i = 0; i <= 50; ++i) {
    // The run starts at 0 so that the step from waiting to running is covered as well as later
    // progress. None of these 51 events may trigger a build.
    apply_event(state, ProcessingProgress{0, i, 50});
    memo.get(state.jobs[0], state.settings);
  }
  EXPECT_EQ(memo.computations(), 2u);
  // A finished run (the targets now exist) recomputes.
  apply_event(state, ProcessingFinished{0, core::ExecutionReport{}});
  memo.get(state.jobs[0], state.settings);
  EXPECT_EQ(memo.computations(), 3u);
}

// Notices depend on the folder the files are in, the destination, and whether files are renamed in
// place. The table pairs each combination with the opening words of the notices expected, in
// order.
TEST(PlanViewTest, FolderNoticesForAvidMediaFoldersAndAscMhlHistories) {
  TempDir dir;
  const std::filesystem::path avid = dir / "Avid MediaFiles" / "MXF" / "1";
  const std::filesystem::path card = dir / "CARD" / "CLIPS";
  const std::filesystem::path dest_avid = dir / "Avid MediaFiles" / "MXF" / "2";
  touch(avid / "msmMMOB.mdb");
  touch(avid / "msmFMID.pmr");
  // The destination folder gets just one of the two database files, so that one alone must be
  // enough for the notice.
  touch(dest_avid / "msmFMID.pmr");
  // The history folder lies in CARD while the files are in CARD/CLIPS, so the notice can appear
  // only if the folders above the files are looked at too.
  std::filesystem::create_directories(dir / "CARD" / "ascmhl");
  std::filesystem::create_directories(card);
  const std::string avid_notice(core::kAvidFolderNotice);
  // The media file is never created: its path is what matters here. The "plain" folder does not
  // exist on disk either, so a missing folder must give no notices rather than a failure.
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
    // The settings keep the destination as text, so the path is converted; an absent destination
    // must stay absent and not turn into an empty string.
    settings.destination = c.destination ? std::optional(c.destination->string()) : std::nullopt;
    settings.set_aside_avid_databases = c.set_aside;
    const std::vector<std::string> notices = folder_notices(analysis_in(c.folder), settings);
    // Stops the test on a count mismatch, because the loop below uses the index of one list in the
    // other.
    ASSERT_EQ(notices.size(), c.starts.size());
    for (std::size_t i = 0; i < notices.size(); ++i) {
      EXPECT_EQ(notices[i].rfind(c.starts[i], 0), 0u) << notices[i];
    }
  }
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

// Two card folders: a package with a lost essence, one whose name holds '/', two files that
// plan the same name, a file that could not be read, and one target already on disk.
struct BusyJob {
  TempDir dir;
  core::Analysis analysis;

  BusyJob() {
    const std::filesystem::path a = dir / "CARD_A", b = dir / "CARD_B";
    // LOST lists umid:gone, which no file has, and so gives the one gap. The two SL files share
    // one slash name, and the TWIN pair shares package, kind and track number, which makes their
    // targets collide.
    analysis.files = {
        make_file({a / "LOST.V01.mxf", "LOST", core::TrackKind::Video, 1, "DNxHD", 36000000,
                   "umid:v", {"umid:v", "umid:gone"}}),
        make_file({a / "SL.V01.mxf", "Day 1 / Sc 2", core::TrackKind::Video, 1, "DNxHD"}),
        make_file({a / "SL.A01.mxf", "Day 1 / Sc 2", core::TrackKind::Audio, 1}),
        make_file({a / "TWIN.V01.mxf", "TWIN", core::TrackKind::Video, 1, "DNxHD", 1}),
        make_file({a / "TWIN2.V01.mxf", "TWIN", core::TrackKind::Video, 1, "DNxHD", 1}),
        make_file({b / "HERE.V01.mxf", "HERE", core::TrackKind::Video, 1, "DNxHD"}),
    };
    analysis.errors.push_back({b / "bad.mxf", "MXF native parse failed: x"});
    // Whatever HERE is to be called already exists beside it.
    const PlanView first = compute_plan_view(analysis, Settings{}, {}, true);
    // The blocking file's name is read from a plan instead of being written out here, so the
    // conflict survives a change in the naming rules. It is the name under default settings; other
    // settings may plan a different one.
    for (const GroupView& g : first.groups) {
      if (g.name == "HERE") {
        touch(b / g.items.at(0).new_name);
      }
    }
  }
};

// Entry 0 stays at the defaults. The others change the naming pattern, the resolution marker with
// the slash side, and the operation with its destination, so each comparison is repeated where
// names or target folders differ.
std::vector<Settings> settings_cases(const std::filesystem::path& dir) {
  std::vector<Settings> out(4);
  out[1].mode = core::NamingMode::Variables;
  out[1].pattern = "{package}_{track}";
  out[2].res_marker = false;
  out[2].slash.mode = core::SlashMode::Left;
  out[3].in_place = false;
  out[3].operation = core::Operation::Copy;
  out[3].destination = (dir / "OUT").string();
  return out;
}

TEST(PreparedAnalysisTest, IsWhatTheWindowsThreadWouldWorkOut) {
  BusyJob job;
  // The job shows what it is meant to: a target on disk and a duplicate, a gap, an error.
  const PlanView plain = compute_plan_view(job.analysis, Settings{}, {}, true);
  // One conflict comes from HERE and one from the TWIN pair, with the existing target listed
  // before the duplicate.
  ASSERT_EQ(plain.conflicts.size(), 2u);
  EXPECT_EQ(plain.conflicts[0].rfind("target exists: ", 0), 0u) << plain.conflicts[0];
  EXPECT_EQ(plain.conflicts[1].rfind("duplicate target: ", 0), 0u) << plain.conflicts[1];
  EXPECT_EQ(plain.errors.size(), 1u);
  for (const Settings& settings : settings_cases(job.dir.path())) {
    SCOPED_TRACE(std::string(core::text_of(settings.mode)) + " " +
                 std::string(core::text_of(settings.slash.mode)));
    const PreparedAnalysis prepared = prepare_analysis(job.analysis, settings);
    ASSERT_TRUE(prepared.plan);
    // The expected values come from separate calls with no overrides and the disk check on, which
    // are the conditions a prepared plan is made under.
    const PlanView expected = compute_plan_view(job.analysis, settings, {}, true);
    EXPECT_EQ(prepared.plan->view, expected);
    ASSERT_TRUE(prepared.plan->plan.has_value());
    auto plan = build_job_plan(job.analysis, settings, {}, true);
    // Equal views are not enough: the steps to carry out, the check result and the grouping are
    // compared too, since the prepared plan is used for processing as well as for display.
    EXPECT_EQ(prepared.plan->plan->plan, plan->plan);
    EXPECT_EQ(prepared.plan->plan->check, plan->check);
    EXPECT_EQ(prepared.plan->plan->groups, plan->groups);
    EXPECT_EQ(prepared.essence_gaps, compute_essence_gaps(job.analysis));
    EXPECT_EQ(prepared.slash_names, slash_names(job.analysis));
    EXPECT_EQ(prepared.essence_gaps.size(), 1u);
  }
  // No settings: the names and gaps only.
  const PreparedAnalysis bare = prepare_analysis(job.analysis, std::nullopt);
  EXPECT_FALSE(bare.plan);
  EXPECT_EQ(bare.essence_gaps, compute_essence_gaps(job.analysis));
  // Two files carry this package name, but it is listed once.
  EXPECT_EQ(bare.slash_names, (std::vector<std::string>{"Day 1 / Sc 2"}));
}

// The job's id equals its index in the list, so tests can use 0 both in events and to reach the
// job.
AppState one_job() {
  AppState state;
  Job job;
  job.id = 0;
  job.paths = {"/m"};
  state.jobs.push_back(job);
  return state;
}

// The job's view once every look at the disk it asked for is back, as the window shows it:
// each request runs (here on this thread) and its answer is applied as the event it sends.
const PlanView& settled(AppState& state, std::size_t job, PlanViewMemo& memo,
                        const Settings& settings) {
  // The order matters: get files the request, take hands it out, and the next get reads the
  // applied answer. The limit of four rounds keeps a memo that never stops asking from hanging the
  // test; the check after the loop then reports it.
  for (int round = 0; round < 4; ++round) {
    memo.get(state.jobs[job], settings);
    std::optional<PlanCheckRequest> request = memo.take_check_request();
    if (!request) {
      break;
    }
    apply_event(state, run_plan_check(*request));
  }
  EXPECT_FALSE(memo.checking(state.jobs[job], settings));
  // The result is a reference passed on from the memo, not a copy, so read it before the next
  // event or the next read for other settings.
  return memo.get(state.jobs[job], settings);
}

TEST(PreparedAnalysisTest, TheWindowShowsTheSameWithOrWithoutIt) {
  BusyJob job;
  for (const Settings& settings : settings_cases(job.dir.path())) {
    AppState with = one_job(), without = one_job();
    with.settings = without.settings = settings;
    apply_event(with, AnalysisFinished{0, job.analysis, prepare_analysis(job.analysis, settings)});
    apply_event(without, AnalysisFinished{0, job.analysis, std::nullopt});
    EXPECT_EQ(with.jobs[0].essence_gaps, without.jobs[0].essence_gaps);
    EXPECT_EQ(with.jobs[0].state, without.jobs[0].state);
    ASSERT_EQ(with.slash_dialog.has_value(), without.slash_dialog.has_value());
    if (with.slash_dialog) {
      // The instance value tells one opened dialog from another and may differ between the two
      // states, so it is made equal before the remaining fields are compared.
      with.slash_dialog->instance = without.slash_dialog->instance;
      EXPECT_EQ(with.slash_dialog, without.slash_dialog);
    }
    EXPECT_EQ(with.essence_dialog.has_value(), without.essence_dialog.has_value());
    PlanViewMemo taken, computed;
    // The prepared plan was looked at on disk already; the other is, once asked.
    EXPECT_FALSE(taken.checking(with.jobs[0], settings));
    EXPECT_TRUE(computed.checking(without.jobs[0], settings));
    // The first view of an unprepared job is built without the disk, so it shows no conflicts
    // although this job has some. They arrive with the answer.
    EXPECT_TRUE(computed.get(without.jobs[0], settings).conflicts.empty());
    EXPECT_EQ(taken.get(with.jobs[0], settings), settled(without, 0, computed, settings));
    EXPECT_EQ(taken.computations(), 0u);
    EXPECT_EQ(taken.check_requests(), 0u);
    // One build and one look are enough: the answer adds the check to the plan already built. The
    // prepared job needs neither.
    EXPECT_EQ(computed.computations(), 1u);
    EXPECT_EQ(computed.check_requests(), 1u);
    EXPECT_EQ(taken.plan(with.jobs[0], settings)->plan,
              computed.plan(without.jobs[0], settings)->plan);
    EXPECT_EQ(taken.plan(with.jobs[0], settings)->check,
              computed.plan(without.jobs[0], settings)->check);
  }
}

TEST(PreparedAnalysisTest, TakenOnlyForItsSettingsRevisionAndDiskCheck) {
  BusyJob job;
  const Settings settings;
  Settings other;
  // A single changed setting is enough to make the prepared plan unfit, so the read below has to
  // build one.
  other.res_marker = false;
  AppState state = one_job();
  apply_event(state, AnalysisFinished{0, job.analysis, prepare_analysis(job.analysis, settings)});
  PlanViewMemo memo;
  memo.get(state.jobs[0], other);
  EXPECT_EQ(memo.computations(), 1u);
  EXPECT_TRUE(memo.checking(state.jobs[0], other));
  // Back to the settings it was made for, with nothing else changed: taken again, and the
  // look asked for the other settings, not yet handed out, is no longer wanted.
  EXPECT_EQ(memo.get(state.jobs[0], settings), compute_plan_view(job.analysis, settings, {}, true));
  EXPECT_FALSE(memo.checking(state.jobs[0], settings));
  EXPECT_EQ(memo.computations(), 1u);
  // The version counts changes of the view shown: first the one for the other settings, then the
  // prepared one again. It rises even where nothing was built.
  EXPECT_EQ(memo.version(), 2u);
  EXPECT_FALSE(memo.take_check_request());
  // An answer for settings the window does not show leaves the plan for those it does.
  memo.get(state.jobs[0], other);
  std::optional<PlanCheckRequest> for_other = memo.take_check_request();
  ASSERT_TRUE(for_other);
  apply_event(state, run_plan_check(*for_other));
  // The answer just applied belongs to the other settings, so storing it would discard the plan
  // the window needs.
  EXPECT_EQ(state.jobs[0].ready_plan->settings, settings);
  EXPECT_EQ(memo.get(state.jobs[0], settings), compute_plan_view(job.analysis, settings, {}, true));
  // The plan for the other settings was built twice, once at each visit, because going back to the
  // prepared plan in between replaced it in the memo.
  EXPECT_EQ(memo.computations(), 2u);

  // The disk is to be looked at again: the view shown so far stays until the answer, which
  // finds the target that appeared since, without building the plan again.
  const std::filesystem::path lost = job.dir / "CARD_A" / memo.get(state.jobs[0], settings)
                                                              .groups.at(0)
                                                              .items.at(0)
                                                              .new_name;
  touch(lost);
  // Raising this counter asks for a fresh look while the revision stays the same, so the plan is
  // kept and just its check is repeated.
  ++state.jobs[0].disk_check;
  EXPECT_FALSE(memo.get(state.jobs[0], settings).groups.at(0).items.at(0).conflict);
  EXPECT_TRUE(memo.checking(state.jobs[0], settings));
  // Checked and checking are both true here: the view on show rests on an earlier look, while a
  // newer one is pending.
  EXPECT_TRUE(memo.checked());
  const PlanView& again = settled(state, 0, memo, settings);
  EXPECT_EQ(memo.computations(), 2u);
  EXPECT_TRUE(again.groups.at(0).items.at(0).conflict);
  EXPECT_EQ(again, compute_plan_view(job.analysis, settings, {}, true));

  // A job analysed again keeps its own '/' choices, which the prepared plan does not know.
  AppState chosen = one_job();
  chosen.jobs[0].slash_overrides["Day 1 / Sc 2"] = SlashChoice{core::SlashMode::Right, ""};
  apply_event(chosen, AnalysisFinished{0, job.analysis, prepare_analysis(job.analysis, settings)});
  // The plan was prepared without overrides, so its name for this package would ignore the user's
  // side. It is not kept, and the memo builds one with the override instead.
  EXPECT_FALSE(chosen.jobs[0].ready_plan);
  PlanViewMemo own;
  EXPECT_EQ(settled(chosen, 0, own, settings),
            compute_plan_view(job.analysis, settings, chosen.jobs[0].slash_overrides, true));
  EXPECT_EQ(own.computations(), 1u);
}

TEST(PreparedAnalysisTest, SelectingAJobLooksAtTheDiskWithoutBuildingThePlanAgain) {
  BusyJob job;
  const Settings settings;
  AppState state = one_job();
  // Both jobs hold the same files, so one expected view serves for both, and the id again equals
  // the index.
  state.jobs.push_back(state.jobs[0]);
  state.jobs[1].id = 1;
  for (std::uint64_t id : {0, 1}) {
    apply_event(state, AnalysisFinished{id, job.analysis, prepare_analysis(job.analysis, settings)});
  }
  const PlanView expected = compute_plan_view(job.analysis, settings, {}, true);
  PlanViewMemo memo;
  // Back and forth between two prepared jobs: the same view each time, never built here.
  for (std::uint64_t id : {0, 1, 0, 1}) {
    select_job(state, id);
    const std::uint64_t version = memo.version();
    EXPECT_EQ(memo.get(state.jobs[id], settings), expected);
    // Switching jobs counts as a change of view even though the two views are equal, so whoever
    // follows the version still notices the switch.
    EXPECT_EQ(memo.version(), version + 1);
    EXPECT_EQ(settled(state, id, memo, settings), expected);
  }
  EXPECT_EQ(memo.computations(), 0u);
  // Four selections give four looks and no build: each visit asks the disk once more, even for a
  // job seen before.
  EXPECT_EQ(memo.check_requests(), 4u);

  // The look at the disk is real: a target that appeared since is a conflict on selection,
  // and the plan Process would carry out is refused.
  const std::filesystem::path lost =
      job.dir / "CARD_A" / expected.groups.at(0).items.at(0).new_name;
  touch(lost);
  select_job(state, 0);
  const PlanView& again = settled(state, 0, memo, settings);
  EXPECT_TRUE(again.groups.at(0).items.at(0).conflict);
  EXPECT_EQ(again, compute_plan_view(job.analysis, settings, {}, true));
  EXPECT_FALSE(memo.plan(state.jobs[0], settings)->check.conflicts.empty());

  // A plan that was not prepared is built here without the disk, then looked at the same way.
  state.jobs[0].ready_plan.reset();
  // Dropping the prepared plan and raising the revision together leave no plan that fits, neither
  // in the job nor in the memo, so the next read must build one.
  ++state.jobs[0].revision;
  EXPECT_FALSE(memo.get(state.jobs[0], settings).groups.at(0).items.at(0).conflict);
  // Unlike a repeated look, this new plan has no earlier answer behind it, so the view counts as
  // unchecked until the first one arrives.
  EXPECT_FALSE(memo.checked());
  EXPECT_TRUE(settled(state, 0, memo, settings).groups.at(0).items.at(0).conflict);
  EXPECT_EQ(memo.computations(), 1u);
  std::filesystem::remove(lost);
  select_job(state, 0);
  EXPECT_EQ(settled(state, 0, memo, settings), expected);
  // Removing the file clears the conflict through a new look at the same plan, so the count stays
  // at the single build made above.
  EXPECT_EQ(memo.computations(), 1u);
}

// One Ready job of BusyJob's files with the plan its analysis prepared, and the column's memo.
struct PreparedJob {
  // The tests unpack this struct with structured bindings, which go by position. Keep the members
  // in this order, or the names there will refer to the wrong ones.
  BusyJob job;
  const Settings settings;
  AppState state = one_job();
  PlanViewMemo memo;

  PreparedJob() {
    apply_event(state,
                AnalysisFinished{0, job.analysis, prepare_analysis(job.analysis, settings)});
  }
};

TEST(PreparedAnalysisTest, AJobThatLeavesReadyShowsNoConflictMarks) {
  PreparedJob prepared;
  auto& [job, settings, state, memo] = prepared;
  // The marks must be there first, or their absence after the state change would prove nothing.
  ASSERT_FALSE(settled(state, 0, memo, settings).conflicts.empty());
  state.jobs[0].state = JobState::failed("x");
  const PlanView& after = memo.get(state.jobs[0], settings);
  EXPECT_TRUE(after.conflicts.empty());
  for (const GroupView& group : after.groups) {
    for (const PlanItemView& row : group.items) {
      EXPECT_FALSE(row.conflict) << row.current_name;
    }
  }
  EXPECT_EQ(after, compute_plan_view(job.analysis, settings, {}, false));
  // A job outside Ready has no use for a look at the disk, so none is wanted any more.
  EXPECT_FALSE(memo.checking(state.jobs[0], settings));
}

TEST(PreparedAnalysisTest, LooksAtTheDiskOneAtATimeAndTheLatestAnswerStands) {
  PreparedJob prepared;
  auto& [job, settings, state, memo] = prepared;
  // Three reasons to look while the first look is under way: one more look, not three.
  ++state.jobs[0].disk_check;
  memo.get(state.jobs[0], settings);
  std::optional<PlanCheckRequest> first = memo.take_check_request();
  ASSERT_TRUE(first);
  for (int i = 0; i < 3; ++i) {
    ++state.jobs[0].disk_check;
    memo.get(state.jobs[0], settings);
    // The first request has been handed out but not answered, so nothing more may be given out,
    // whatever the counter says.
    EXPECT_FALSE(memo.take_check_request());
  }
  // The answer is kept in a variable because it is applied twice: now, and again after the newer
  // one.
  const PlanChecked first_answer = run_plan_check(*first);
  apply_event(state, first_answer);
  memo.get(state.jobs[0], settings);
  std::optional<PlanCheckRequest> second = memo.take_check_request();
  ASSERT_TRUE(second);
  // The second look carries the latest counter, not the next one in line. If the first look had
  // counter n, three more reasons make it n + 3, and the looks for n + 1 and n + 2 never run.
  EXPECT_EQ(second->disk_check, state.jobs[0].disk_check);
  EXPECT_TRUE(memo.checking(state.jobs[0], settings));
  apply_event(state, run_plan_check(*second));
  EXPECT_FALSE(memo.checking(state.jobs[0], settings));
  // A late copy of the older answer does not replace the newer one.
  apply_event(state, first_answer);
  EXPECT_EQ(state.jobs[0].ready_plan->disk_check, second->disk_check);
  EXPECT_EQ(memo.check_requests(), 2u);

  // An answer for a plan the job no longer has is dropped.
  ++state.jobs[0].disk_check;
  memo.get(state.jobs[0], settings);
  std::optional<PlanCheckRequest> stale = memo.take_check_request();
  ASSERT_TRUE(stale);
  // The revision changes after the request was taken, so the answer still carries the old one and
  // no longer matches the job.
  ++state.jobs[0].revision;
  const std::optional<ReadyPlan> before = state.jobs[0].ready_plan;
  apply_event(state, run_plan_check(*stale));
  EXPECT_EQ(state.jobs[0].ready_plan->disk_check, before->disk_check);
}

// The expected list is built by plain search over parent paths, as a slow but simple yardstick.
// The second case gives /m, /m/sub, /n: going back to /m after a subfolder must not list it again.
TEST(PlanViewTest, FileFoldersEachOnceInFileOrder) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"/m/a.mxf", "/m/b.mxf", "/m/sub/c.mxf", "/m/d.mxf", "/n/e.mxf", "/m/sub/f.mxf"},
      {"a.mxf", "b.mxf", "x/c.mxf"},
      {"/a.mxf", "/b.mxf", "/m/c.mxf"},
      {"/m/a.mxf", "/mm/b.mxf", "/m/b.mxf", "/m/mm/c.mxf"},
      {"/m//a.mxf", "/m/b.mxf", "/m/./c.mxf", "/m/x/../d.mxf"},
  };
  for (const auto& paths : cases) {
    std::vector<core::MxfFile> files;
    std::vector<std::filesystem::path> expected;
    for (const std::string& p : paths) {
      files.push_back(make_file({p, "P"}));
      const std::filesystem::path parent = std::filesystem::path(p).parent_path();
      // Paths are compared as written, element by element, without resolving them: a doubled slash
      // makes no difference, but /m/. and /m/x/.. stay separate from /m. Likewise /m and /mm
      // differ, so comparing by text prefix would be wrong, and a bare file name has an empty
      // parent that counts as a folder.
      if (std::find(expected.begin(), expected.end(), parent) == expected.end()) {
        expected.push_back(parent);
      }
    }
    EXPECT_EQ(file_folders(files), expected) << ::testing::PrintToString(paths);
  }
}

}  // namespace
}  // namespace ui
