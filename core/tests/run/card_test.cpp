// Runs and rollbacks on real FAT and exFAT cards mounted through FUSE: copies onto the card,
// moves and renames in place (a change of case alone included), two runs racing for the same
// names, and a card rolled back after it was mounted at another path.
#include "fuse_card.hpp"
#include "path_plan.hpp"

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/run/execute.hpp"
#include "core/plan/plan.hpp"
#include "core/history/rollback.hpp"

namespace core {
namespace {

namespace fs = std::filesystem;
using testing::CardFormat;
using testing::FuseCard;
using testing::names_but_reports;
using testing::names_in;
using testing::PathPlan;
using testing::read_file;
using testing::write_file;

using CardTest = FuseCard;

std::string clip(int i) {
  return "A001C" + std::to_string(100 + i) + ".mxf";
}

std::string contents(int i) {
  return "essence of clip " + std::to_string(i) + std::string(4096 + i * 13, 'x');
}

// `count` clips in `folder`, and a plan renaming each to SHOW_<i>.mxf in `target_folder`.
PathPlan card_plan(const fs::path& folder, const fs::path& target_folder, int count) {
  PathPlan plan;
  for (int i = 0; i < count; ++i) {
    write_file(folder / clip(i), contents(i));
    plan.add(folder / clip(i), target_folder / ("SHOW_" + std::to_string(i) + ".mxf"));
  }
  return plan;
}

void expect_originals(const fs::path& folder, int count) {
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(read_file(folder / clip(i)), contents(i)) << clip(i);
  }
}

std::size_t restored_by(const fs::path& history_folder) {
  auto report = rollback::roll_back_folder(history_folder, 0);
  EXPECT_TRUE(report.has_value()) << (report ? "" : report.error().display());
  std::size_t restored = 0;
  for (const UndoResult& r : report ? report->results : std::vector<UndoResult>{}) {
    EXPECT_TRUE(r.succeeded()) << *r.error;
    restored += r.succeeded() ? 1 : 0;
  }
  return restored;
}

TEST_P(CardTest, CopiesOntoTheCardAndRollsBack) {
  // Every copy is read back after the run, not only the one the verification just read. Kept
  // within the folder's first cluster: past it, fusefat's own renames of long names overwrite
  // the data of other files, with or without Quillo.
  constexpr int kCount = 12;
  const PathPlan plan = card_plan(dir_ / "local", card_ / "DEST", kCount);
  fs::create_directory(card_ / "DEST");
  auto report = execute_plan(plan.plan, plan.files, Operation::Copy, card_ / "DEST", {});
  ASSERT_TRUE(report.has_value()) << report.error().display();
  EXPECT_EQ(report->succeeded.size(), static_cast<std::size_t>(kCount));
  EXPECT_TRUE(report->failed.empty()) << report->failed[0].second;
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(read_file(card_ / "DEST" / ("SHOW_" + std::to_string(i) + ".mxf")), contents(i)) << i;
  }
  auto history = rollback::load_history(card_ / "DEST");
  ASSERT_TRUE(history.has_value()) << history.error().display();
  ASSERT_EQ(history->runs.size(), 1u);
  EXPECT_EQ(history->runs[0].count_status(EntryStatus::Done), static_cast<std::size_t>(kCount));
  EXPECT_EQ(restored_by(card_ / "DEST"), static_cast<std::size_t>(kCount));
  EXPECT_EQ(names_but_reports(card_ / "DEST"), std::vector<std::string>{"rollback.quillo"});
  expect_originals(dir_ / "local", kCount);
}

TEST_P(CardTest, MovesAndRenamesInPlaceAChangeOfCaseIncludedAndRollsBack) {
  const fs::path media = card_ / "MEDIA";
  PathPlan plan = card_plan(media, media, 10);
  write_file(media / "a001c200.mxf", "a clip whose new name differs only in case");
  plan.add(media / "a001c200.mxf", media / "A001C200.mxf");
  EXPECT_TRUE(check_conflicts(plan.plan, plan.files).conflicts.empty());
  auto report = execute_plan(plan.plan, plan.files, Operation::Move, media, {});
  ASSERT_TRUE(report.has_value()) << report.error().display();
  EXPECT_TRUE(report->failed.empty()) << report->failed[0].second;
  std::vector<std::string> after = names_in(media);
  EXPECT_NE(std::find(after.begin(), after.end(), "A001C200.mxf"), after.end());
  EXPECT_EQ(std::find(after.begin(), after.end(), "a001c200.mxf"), after.end());
  EXPECT_EQ(read_file(media / "SHOW_4.mxf"), contents(4));

  EXPECT_EQ(restored_by(media), 11u);
  after = names_but_reports(media);
  EXPECT_NE(std::find(after.begin(), after.end(), "a001c200.mxf"), after.end());
  EXPECT_EQ(after.size(), 12u);  // the clips and the history
  expect_originals(media, 10);
}

TEST_P(CardTest, MovesIntoAnotherFolderOfTheCardAndRollsBack) {
  const PathPlan plan = card_plan(card_ / "MEDIA", card_ / "RENAMED", 10);
  fs::create_directory(card_ / "RENAMED");
  auto report = execute_plan(plan.plan, plan.files, Operation::Move, card_ / "RENAMED", {});
  ASSERT_TRUE(report.has_value()) << report.error().display();
  EXPECT_EQ(report->succeeded.size(), 10u);
  EXPECT_EQ(restored_by(card_ / "RENAMED"), 10u);
  EXPECT_EQ(names_but_reports(card_ / "RENAMED"), std::vector<std::string>{"rollback.quillo"});
  expect_originals(card_ / "MEDIA", 10);
}

TEST_P(CardTest, TargetsThatDifferOnlyInCaseAreFlaggedBeforeTheRun) {
  write_file(card_ / "MEDIA" / "one.mxf", "1");
  write_file(card_ / "MEDIA" / "two.mxf", "2");
  const PathPlan plan{{card_ / "MEDIA" / "one.mxf", card_ / "MEDIA" / "Show_A01.mxf"},
                      {card_ / "MEDIA" / "two.mxf", card_ / "MEDIA" / "SHOW_A01.mxf"}};
  EXPECT_EQ(check_conflicts(plan.plan, plan.files).conflicts,
            std::vector<std::string>{"duplicate target: " +
                                     (card_ / "MEDIA" / "SHOW_A01.mxf").string()});
}

// A copy onto the card into a folder that holds nothing yet (or is yet to be made) still
// knows the card folds case.
TEST_P(CardTest, ACopyOfNamesThatDifferOnlyInCaseIsRefusedInThePlan) {
  write_file(dir_ / "local" / "one.mxf", "1");
  write_file(dir_ / "local" / "two.mxf", "2");
  fs::create_directory(card_ / "DEST");
  for (const fs::path& folder : {card_ / "DEST", card_ / "NEW" / "DAY1"}) {
    SCOPED_TRACE(folder.string());
    const PathPlan plan{{dir_ / "local" / "one.mxf", folder / "Show_A01.mxf"},
                        {dir_ / "local" / "two.mxf", folder / "SHOW_A01.mxf"}};
    EXPECT_EQ(check_conflicts(plan.plan, plan.files).conflicts,
              std::vector<std::string>{"duplicate target: " + (folder / "SHOW_A01.mxf").string()});
  }
}

// FAT and exFAT keep 255 UTF-16 units of a name, however many bytes they take.
TEST_P(CardTest, NamesTheCardCannotHoldAreConflictsBeforeTheRun) {
  write_file(dir_ / "local" / "one.mxf", "1");
  const char* format = GetParam() == CardFormat::Fat ? "FAT" : "exFAT";
  std::string accents;
  for (int i = 0; i < 130; ++i) {
    accents += "\xc3\xa9";  // é: two bytes, one unit
  }
  const std::string fits = accents + std::string(121, 'x') + ".mxf";    // 255 units
  const std::string too_long = accents + std::string(122, 'x') + ".mxf";  // 256 units
  ASSERT_GT(fits.size(), 255u);
  const PathPlan ok{{dir_ / "local" / "one.mxf", card_ / fits}};
  EXPECT_TRUE(check_conflicts(ok.plan, ok.files).conflicts.empty());
  const PathPlan plan{{dir_ / "local" / "one.mxf", card_ / too_long}};
  const PlanCheck check = check_conflicts(plan.plan, plan.files);
  EXPECT_EQ(check.conflicts,
            std::vector<std::string>{"name too long: " + (card_ / too_long).string() +
                                     " (256 UTF-16 units; " + format + " allows 255)"});
  EXPECT_TRUE(check.in_conflict(0));
}

// Not on FAT: fusefat itself mixes up files when renames onto existing names interleave with
// other writers in one folder, with or without Quillo; the syscall-seam race covers FAT's route.
class RacingCardTest : public CardTest {};

TEST_P(RacingCardTest, TwoRunsRacingForTheSameNamesLoseNothing) {
  constexpr int kCount = 60;
  for (Operation operation : {Operation::Move, Operation::Copy}) {
    SCOPED_TRACE(text_of(operation));
    const fs::path media = card_ / ("MEDIA_" + std::string(text_of(operation)));
    const fs::path target = operation == Operation::Copy ? card_ / "DEST" : media;
    fs::create_directories(target);
    const PathPlan plan = card_plan(media, target, kCount);
    auto run = [&] { (void)execute_plan(plan.plan, plan.files, operation, target, {}); };
    std::thread a(run);
    std::thread b(run);
    a.join();
    b.join();
    auto history = rollback::load_history(target);
    ASSERT_TRUE(history.has_value());
    ASSERT_EQ(history->runs.size(), 2u);
    EXPECT_EQ(history->runs[0].count_status(EntryStatus::Done) +
                  history->runs[1].count_status(EntryStatus::Done),
              static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
      const fs::path renamed = target / ("SHOW_" + std::to_string(i) + ".mxf");
      EXPECT_EQ(read_file(renamed), contents(i)) << renamed;
    }
    EXPECT_EQ(restored_by(target), static_cast<std::size_t>(kCount));
    expect_originals(media, kCount);
    fs::remove(target / "rollback.quillo");
  }
  EXPECT_EQ(names_but_reports(card_ / "DEST"), std::vector<std::string>{});
}

TEST_P(CardTest, ACardMountedAtAnotherPathRollsBack) {
  const fs::path media = card_ / "MEDIA";
  const PathPlan plan = card_plan(media, media, 8);
  ASSERT_TRUE(execute_plan(plan.plan, plan.files, Operation::Move, media, {}));
  // The same card in another reader: unmounted, then mounted under another name.
  ASSERT_EQ(std::system(("fusermount -u '" + card_.string() + "'").c_str()), 0);
  const fs::path old_card = card_;
  card_ = dir_ / "CARD1";
  fs::create_directory(card_);
  const std::string at = "'" + card_.string() + "'";
  const int mounted =
      GetParam() == CardFormat::Fat
          ? std::system(("fusefat -o rw+ '" + (dir_ / "card.img").string() + "' " + at +
                         " >/dev/null 2>&1")
                            .c_str())
          : std::system(("mount.exfat-fuse " + loop_ + " " + at + " >/dev/null 2>&1").c_str());
  ASSERT_EQ(mounted, 0);
  ASSERT_TRUE(this->mounted());
  EXPECT_FALSE(fs::exists(old_card / "MEDIA"));
  EXPECT_EQ(restored_by(card_ / "MEDIA"), 8u);
  expect_originals(card_ / "MEDIA", 8);
}

INSTANTIATE_TEST_SUITE_P(Formats, CardTest,
                         ::testing::Values(CardFormat::Fat, CardFormat::ExFat),
                         [](const auto& info) { return testing::card_format_name(info.param); });
INSTANTIATE_TEST_SUITE_P(Formats, RacingCardTest, ::testing::Values(CardFormat::ExFat),
                         [](const auto& info) { return testing::card_format_name(info.param); });

}  // namespace
}  // namespace core
