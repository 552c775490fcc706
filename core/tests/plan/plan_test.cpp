/*
 * Follows a plan from grouped files to checked targets. build_plan is run on made-up paths and
 * turns groups into items, each with a source index, a target and a package. check_conflicts then
 * holds such items against a real scratch folder and reports taken, duplicate and overlong targets
 * as texts, and recheck_conflicts repeats the look from the plan and the earlier check alone. The
 * conflict tests make their plans by hand with PathPlan, so they depend on neither grouping nor
 * naming.
 */
#include "core/plan/plan.hpp"

#include "path_plan.hpp"
#include "scratch_folder.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/disk/fs_ops.hpp"
#include "core/naming/config.hpp"
#include "core/naming/grouping.hpp"
#include "core/naming/naming.hpp"

namespace core {
namespace {

namespace fs = std::filesystem;
using testing::file_at;
using testing::PathPlan;
using testing::write_file;
using TempDir = testing::ScratchFolder;

// For configs that NamingEngine::create accepts; a refusal shows up as a failure of the calling
// test.
NamingEngine engine_with(NamingConfig config) {
  auto engine = NamingEngine::create(std::move(config));
  EXPECT_TRUE(engine.has_value());
  return *engine;
}

TEST(BuildPlan, TargetFolderIsTheSourceFolderInPlaceElseTheDestination) {
  const NamingEngine engine = engine_with(NamingConfig{});
  // The list order differs from the group order on purpose: the groups take files 1, 2 and then 0,
  // so a plan that merely followed the list would be noticed.
  const std::vector<MxfFile> files = {file_at("/m/c/CLIP_TWO.V01.CCCCCCCC.mxf", "CLIP_TWO"),
                                      file_at("/m/a/CLIP_ONE.V01.AAAAAAAA.mxf", "CLIP_ONE"),
                                      file_at("/m/b/CLIP_ONE.A01.BBBBBBBB.mxf", "CLIP_ONE")};
  const std::vector<FileGroup> groups = {{"CLIP_ONE", Resolution::HiRes, {1, 2}},
                                         {"CLIP_TWO", Resolution::LoRes, {0}}};

  // A destination is given here as well, to show that in-place processing pays it no heed.
  auto in_place = build_plan(files, groups, engine, fs::path("/ignored"), true);
  ASSERT_TRUE(in_place.has_value());
  auto to_dest = build_plan(files, groups, engine, fs::path("/dest"), false);
  ASSERT_TRUE(to_dest.has_value());
  ASSERT_EQ(in_place->items.size(), 3u);
  ASSERT_EQ(to_dest->items.size(), 3u);

  // Groups in order, files in group order.
  const std::vector<std::pair<const FileGroup*, std::size_t>> order = {
      {&groups[0], 1}, {&groups[0], 2}, {&groups[1], 0}};
  for (std::size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& [group, k] = order[i];
    const MxfFile& source = files[k];
    // The expected name comes from the engine itself, with the group's resolution, so this test
    // checks folders and order and does not tie itself to a naming pattern.
    auto name = engine.generate_filename(source, group->resolution);
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(in_place->items[i].source, k);
    EXPECT_EQ(in_place->items[i].target, source.path.parent_path() / *name);
    EXPECT_EQ(to_dest->items[i].source, k);
    // `group` points into `groups`, so the subtraction gives its index: 0 for both CLIP_ONE files
    // and 1 for CLIP_TWO.
    EXPECT_EQ(to_dest->items[i].target, fs::path("/dest") / *name);
    // The package a run carries out whole: the group's place.
    EXPECT_EQ(in_place->items[i].package, static_cast<std::size_t>(group - groups.data()));
  }
}

TEST(BuildPlan, Failures) {
  // The first path is a bare file name, whose parent_path() is empty, so an in-place target has no
  // folder to go to.
  const std::vector<MxfFile> files = {file_at("P.V01.AAAAAAAA.mxf", "P"),
                                      file_at("/m/P.V01.AAAAAAAA.mxf", "P")};
  const FileGroup bare{"P", Resolution::HiRes, {0}};
  const FileGroup fine{"P", Resolution::HiRes, {1}};
  struct Case {
    const char* name;
    FileGroup group;
    NamingConfig config;
    std::optional<fs::path> destination;
    bool in_place;
    std::string display;
  } cases[] = {
      {"no destination", fine, NamingConfig{}, std::nullopt, false,
       "Invalid naming pattern: Destination required unless in-place"},
      {"no parent", bare, NamingConfig{}, std::nullopt, true,
       "Invalid naming pattern: No parent folder for P.V01.AAAAAAAA.mxf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A group that can be placed in place comes first, so the "no parent" case shows that one bad
    // file fails the whole plan instead of leaving a shorter one.
    const std::vector<FileGroup> groups = {fine, c.group};
    auto plan = build_plan(files, groups, engine_with(c.config), c.destination, c.in_place);
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error().kind(), ErrorKind::InvalidPattern);
    EXPECT_EQ(plan.error().display(), c.display);
  }
}

TEST(CheckConflicts, ExistingAndDuplicateTargets) {
  TempDir tmp;
  const fs::path d = tmp.path();
  write_file(d / "own.mxf", "own");
  write_file(d / "other.mxf", "other");
  // The link's target is never made. A check that followed the link would find nothing there, yet
  // the name itself is taken.
  fs::create_symlink(d / "gone.mxf", d / "dangling.mxf");
  const std::string T = d.string();
  struct Case {
    const char* name;
    std::vector<std::pair<fs::path, fs::path>> items;
    // Texts come in item order, and for one item "target exists" precedes "duplicate target". The
    // first item to claim a name is no duplicate, so three items onto one new name give two texts.
    // Targets are compared by the place they mean, but a text keeps the spelling given, as in
    // "/./new.mxf".
    std::vector<std::string> expected;
  } cases[] = {
      {"own name", {{d / "own.mxf", d / "own.mxf"}}, {}},
      {"own name through a dot component", {{d / "own.mxf", d / "." / "own.mxf"}}, {}},
      {"onto another file",
       {{d / "own.mxf", d / "other.mxf"}},
       {"target exists: " + T + "/other.mxf"}},
      {"onto a dangling link",
       {{d / "own.mxf", d / "dangling.mxf"}},
       {"target exists: " + T + "/dangling.mxf"}},
      {"three onto one new name",
       {{d / "a.mxf", d / "new.mxf"}, {d / "b.mxf", d / "new.mxf"}, {d / "c.mxf", d / "new.mxf"}},
       {"duplicate target: " + T + "/new.mxf", "duplicate target: " + T + "/new.mxf"}},
      {"same target spelled differently",
       {{d / "a.mxf", d / "new.mxf"}, {d / "b.mxf", d / "." / "new.mxf"}},
       {"duplicate target: " + T + "/./new.mxf"}},
      {"both texts for one item",
       {{d / "a.mxf", d / "other.mxf"}, {d / "b.mxf", d / "other.mxf"}},
       {"target exists: " + T + "/other.mxf", "target exists: " + T + "/other.mxf",
        "duplicate target: " + T + "/other.mxf"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PathPlan plan;
    for (const auto& [source, target] : c.items) {
      plan.add(source, target);
    }
    const PlanCheck check = check_conflicts(plan.plan, plan.files);
    // The sources a.mxf, b.mxf and c.mxf are not on disk; only their targets are in question here.
    EXPECT_EQ(check.conflicts, c.expected);
    // Nothing changed on disk: looking again finds the same.
    EXPECT_EQ(recheck_conflicts(plan.plan, check), check);
  }
}

// A file's macOS companion goes to "._" + the new name: something else there is a conflict
// of its item, as a taken target is; the companion's own name is not.
TEST(CheckConflicts, ACompanionsNewNameMustBeFree) {
  TempDir tmp;
  const fs::path d = tmp.path();
  write_file(d / "A.mxf", "a");
  write_file(d / "._A.mxf", "companion");
  // There is no NEW.mxf, so in the "taken" case only the companion's new name can clash, and the
  // text names that path, not the media file's.
  write_file(d / "._NEW.mxf", "someone else's");
  struct Case {
    const char* name;
    fs::path target;
    std::vector<std::string> expected;
  } cases[] = {
      {"free", d / "FREE.mxf", {}},
      {"its own name", d / "A.mxf", {}},
      {"taken", d / "NEW.mxf", {"target exists: " + (d / "._NEW.mxf").string()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PathPlan plan{{d / "A.mxf", c.target}};
    // PathPlan::add fills in just the source and the target, so the companion is set by hand.
    plan.plan.items[0].companion = d / "._A.mxf";
    const PlanCheck check = check_conflicts(plan.plan, plan.files);
    EXPECT_EQ(check.conflicts, c.expected);
    EXPECT_EQ(check.in_conflict(0), !c.expected.empty());
  }
}

// A name or path longer than the target's file system holds is a conflict before the run,
// with its length and the limit; so is a companion's name that "._" makes too long.
TEST(CheckConflicts, NamesAndPathsTheFileSystemCannotHold) {
  TempDir tmp;
  const fs::path d = tmp.path();
  const std::size_t name_max = name_limits(d).name_max;
  // The expected texts count bytes, which would be wrong on a file system that limits UTF-16
  // units.
  ASSERT_FALSE(name_limits(d).counts_utf16);
  // The four bytes of ".mxf" are part of the limit: where name_max is 255, this is 251 letters and
  // the extension, 255 in all.
  const std::string longest = std::string(name_max - 4, 'n') + ".mxf";
  const std::string one_more = "n" + longest;
  fs::path deep = d;
  // Each folder name is 200 bytes, short enough to be allowed by itself, so only the length of the
  // whole path can be at fault. The loop passes 4200 bytes to be clear of the 4095 in the expected
  // text; the folders are never created.
  while (deep.native().size() < 4200) {
    deep /= std::string(200, 'f');
  }
  const std::string M = std::to_string(name_max);
  struct Case {
    const char* name;
    fs::path target;
    bool companion;
    std::vector<std::string> expected;
  } cases[] = {
      {"the longest name", d / longest, false, {}},
      {"one byte more", d / one_more, false,
       {"name too long: " + (d / one_more).string() + " (" + std::to_string(name_max + 1) +
        " bytes; the file system allows " + M + ")"}},
      {"its companion's name", d / longest, true,
       {"name too long: " + (d / ("._" + longest)).string() + " (" +
        std::to_string(name_max + 2) + " bytes; the file system allows " + M + ")"}},
      {"a path too long in folders yet to be made", deep / "A.mxf", false,
       {"path too long: " + (deep / "A.mxf").string() + " (" +
        std::to_string((deep / "A.mxf").native().size()) + " bytes; the system allows 4095)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PathPlan plan{{d / "src.mxf", c.target}};
    // With a companion the media name still just fits, and "._" makes the other name two bytes too
    // long, so the one text is about the companion.
    if (c.companion) {
      plan.plan.items[0].companion = d / "._src.mxf";
    }
    const PlanCheck check = check_conflicts(plan.plan, plan.files);
    EXPECT_EQ(check.conflicts, c.expected);
    EXPECT_EQ(check.in_conflict(0), !c.expected.empty());
    // Looked at again, the lengths still hold.
    EXPECT_EQ(recheck_conflicts(plan.plan, check).conflicts, c.expected);
  }
}

TEST(Utf16Length, CountsUnitsNotBytes) {
  // Two and three byte characters count as one unit, and a four byte one as two, a surrogate pair.
  // Bytes that are not valid UTF-8 count one each: the cut-off "\xe2\x82" gives 2. The literal
  // "a\xff" "b" is split because the hex escape would otherwise take in the "b".
  const std::pair<const char*, std::size_t> cases[] = {
      {"", 0}, {"abc", 3}, {"\xc3\xa9", 1}, {"\xe2\x82\xac", 1}, {"\xf0\x9f\x8e\xac", 2},
      {"a\xff" "b", 3}, {"\xe2\x82", 2},
  };
  for (const auto& [text, units] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(utf16_length(text), units);
  }
}

// Looked at again after the disk changed, a plan's check is what a fresh check finds: a
// target that appeared is occupied, one that went away is free, a file's own name never is.
TEST(CheckConflicts, LookingAgainFindsWhatChangedOnDisk) {
  TempDir tmp;
  const fs::path d = tmp.path();
  write_file(d / "own.mxf", "own");
  write_file(d / "other.mxf", "other");
  PathPlan plan;
  plan.add(d / "own.mxf", d / "own.mxf");
  plan.add(d / "a.mxf", d / "other.mxf");
  plan.add(d / "b.mxf", d / "new.mxf");
  plan.add(d / "c.mxf", d / "new.mxf");
  plan.add(d / "e.mxf", d / "later.mxf");
  const PlanCheck before = check_conflicts(plan.plan, plan.files);
  // One text for other.mxf, which exists, and one for the second item that goes to new.mxf.
  ASSERT_EQ(before.conflicts.size(), 2u);

  fs::remove(d / "other.mxf");
  write_file(d / "new.mxf", "appeared");
  // A dangling link again, so the second look must also count the link itself as something in the
  // way.
  fs::create_symlink(d / "gone.mxf", d / "later.mxf");
  const PlanCheck again = recheck_conflicts(plan.plan, before);
  // Equality covers the whole check, not just the texts. The literal lists below are still needed,
  // since two looks could agree and both be wrong.
  EXPECT_EQ(again, check_conflicts(plan.plan, plan.files));
  const std::string T = d.string();
  EXPECT_EQ(again.conflicts,
            (std::vector<std::string>{"target exists: " + T + "/new.mxf",
                                      "target exists: " + T + "/new.mxf",
                                      "duplicate target: " + T + "/new.mxf",
                                      "target exists: " + T + "/later.mxf"}));
  // One flag per item, in plan order: own.mxf is its own target, other.mxf has gone, both items
  // for new.mxf find it there, and later.mxf is now a link. A duplicate alone sets no flag, which
  // is why it has its own text.
  EXPECT_EQ(again.occupied, (std::vector<bool>{false, false, true, true, true}));
}

}  // namespace
}  // namespace core
