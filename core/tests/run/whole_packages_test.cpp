/*
 * Runs real renames and copies on a scratch copy of a card fixture and checks that the files of
 * one package are carried out together or end up where they were. A fixture test builds a Job with
 * analysed(), spoils one package or stops the run, and compares the report, the history and the
 * disk with the state before. Any spoiling comes after analysed() and before run(), because the
 * plan refers to the files as the analysis found them. The last two tests plan or check bare paths
 * instead.
 */
#include "run/whole_packages.hpp"

#include "path_plan.hpp"
#include "scratch_folder.hpp"

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/history/rollback.hpp"
#include "core/plan/collect.hpp"
#include "core/plan/companions.hpp"
#include "core/run/execute.hpp"

namespace core {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using testing::copy_fixture;
using testing::mxf_contents;
using testing::write_file;
using TempDir = testing::ScratchFolder;

// The card as the analysis reads it, one package per package name, every file going to
// <target folder>/NEW_<n>.mxf.
struct Job {
  std::vector<MxfFile> files;
  Plan plan;
  // Plan positions per package name.
  std::map<std::string, std::vector<std::size_t>> packages;

  // Goes through the item's source index, so it gives the path seen by the analysis even when that
  // file has since been removed or replaced.
  const fs::path& source(std::size_t i) const { return files[plan.items[i].source].path; }
};

Job analysed(const fs::path& card, const fs::path& target_folder) {
  Job job;
  job.files = run_analysis({card}, {}).files;
  std::map<std::string, std::size_t> keys;
  for (std::size_t i = 0; i < job.files.size(); ++i) {
    const std::string& name = job.files[i].metadata.package_name;
    // A name seen before keeps its key and a new one gets the current map size, so names X, Y, X
    // give keys 0, 1, 0. The shared key is what ties the items of one package together in the
    // plan.
    const std::size_t key = keys.try_emplace(name, keys.size()).first->second;
    // Recorded before the item is appended, while the size is still the position the item is about
    // to take.
    job.packages[name].push_back(job.plan.items.size());
    job.plan.items.push_back(
        {i, target_folder / ("NEW_" + std::to_string(i) + ".mxf"), std::nullopt, key});
  }
  return job;
}

Result<ExecutionReport> run(const Job& job, Operation operation, const fs::path& folder,
                            const ProgressCallback& on_progress = {},
                            const std::atomic<bool>* stop = nullptr) {
  return execute_plan(job.plan, job.files, operation, folder, on_progress, stop);
}

// Where each item's file is after the run: "source", "target" or "both"/"neither".
std::string where(const Job& job, std::size_t i) {
  // Both paths are looked at, so a leftover copy shows as "both" and a lost file as "neither"
  // rather than passing for a finished move.
  const bool at_source = fs::exists(job.source(i));
  const bool at_target = fs::exists(job.plan.items[i].target);
  return at_source && at_target ? "both" : at_source ? "source" : at_target ? "target" : "neither";
}

TEST(WholePackages, AChangedPackageIsLeftWholeAndTheOthersGoAhead) {
  struct Case {
    const char* what;
    // Changes the disk after the analysis; returns the text the held package's lines carry.
    std::string (*change)(const Job&, std::size_t victim);
  };
  const Case cases[] = {
      {"source removed",
       [](const Job& job, std::size_t v) {
         fs::remove(job.source(v));
         return std::string("is gone since the analysis");
       }},
      {"source replaced by another clip's file",
       [](const Job& job, std::size_t v) {
         fs::remove(job.source(v));
         // The last plan item lends its contents, so it must not be the victim itself, whose file
         // has just been removed.
         fs::copy_file(job.source(job.plan.items.size() - 1), job.source(v));
         return std::string("is no longer the file that was analysed");
       }},
      {"target taken",
       [](const Job& job, std::size_t v) {
         write_file(job.plan.items[v].target, "someone else's file");
         return std::string("File exists");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const fs::path card = copy_fixture("card_A", tmp.path());
    const Job job = analysed(card, card);
    ASSERT_GE(job.packages.size(), 2u);
    // The map is sorted by name, so the held package is the first in name order. A second package
    // is needed to show that others go ahead, and a second file because the change hits held[1].
    const auto& [held_name, held] = *job.packages.begin();
    ASSERT_GE(held.size(), 2u);
    const std::string reason = c.change(job, held[1]);

    auto report = run(job, Operation::Move, card);
    ASSERT_TRUE(report.has_value()) << report.error().display();
    ASSERT_EQ(report->failed.size(), held.size());
    for (std::size_t k = 0; k < held.size(); ++k) {
      EXPECT_EQ(report->failed[k].first, job.source(held[k]));
      EXPECT_THAT(report->failed[k].second, HasSubstr("package left as it is"));
      EXPECT_THAT(report->failed[k].second, HasSubstr(reason));
      // The victim is left out because its state depends on the case: "neither" once removed,
      // "source" once replaced, "both" when its target is taken.
      if (k != 1) {
        EXPECT_EQ(where(job, held[k]), "source") << k;
      }
    }
    EXPECT_THAT(report->notes, Contains(HasSubstr("Package " + held_name + " left as it is")));
    EXPECT_EQ(report->succeeded.size(), job.plan.items.size() - held.size());
    for (const auto& [name, items] : job.packages) {
      for (std::size_t i : items) {
        if (name != held_name) {
          EXPECT_EQ(where(job, i), "target") << name << " " << i;
        }
      }
    }
  }
}

// Two files of one package planned onto one name: the second fails in the middle of the
// package, after the first was carried out.
TEST(WholePackages, AFailureInTheMiddlePutsThePackageBack) {
  for (Operation operation : {Operation::Move, Operation::Copy}) {
    SCOPED_TRACE(operation == Operation::Move ? "move" : "copy");
    TempDir tmp;
    const fs::path card = copy_fixture("card_A", tmp.path());
    const fs::path out = operation == Operation::Move ? card : tmp.path() / "out";
    fs::create_directories(out);
    const auto before = mxf_contents(card);
    Job job = analysed(card, out);
    const auto& [broken_name, broken] = *job.packages.begin();
    // The checks below count on three files: two are carried out and undone, which gives the 2 in
    // the notes, and the third is the one that fails.
    ASSERT_EQ(broken.size(), 3u);
    // The third file now aims at the first one's target, a name that is taken once the first file
    // has been carried out.
    job.plan.items[broken[2]].target = job.plan.items[broken[0]].target;

    auto report = run(job, operation, out);
    ASSERT_TRUE(report.has_value()) << report.error().display();
    for (std::size_t i : broken) {
      EXPECT_EQ(where(job, i), "source") << i;
    }
    EXPECT_EQ(report->succeeded.size(), job.plan.items.size() - 3);
    ASSERT_EQ(report->failed.size(), 3u);
    EXPECT_EQ(report->failed[0].first, job.source(broken[0]));
    EXPECT_THAT(report->failed[0].second,
                HasSubstr(operation == Operation::Move ? "put back to its old name"
                                                       : "copy removed"));
    EXPECT_THAT(report->failed[2].second, HasSubstr("File exists"));
    EXPECT_THAT(report->notes,
                Contains(HasSubstr(operation == Operation::Move ? "2 renamed files were put back"
                                                                : "2 copies were removed")));
    // The history holds no Done entry for the package, and a rollback brings back the card.
    auto history = rollback::load_history(out);
    ASSERT_TRUE(history && history->runs.size() == 1);
    for (std::size_t i : broken) {
      EXPECT_EQ(history->runs[0].entries[i].status, EntryStatus::Failed) << i;
    }
    // Undoes the packages that did go through. After a move this brings the other files back to
    // their old names, so the card must match the contents taken before the run.
    EXPECT_TRUE(rollback::execute(report->history_file).has_value());
    EXPECT_EQ(mxf_contents(card), before);
  }
}

// A file put back takes its macOS companion back with it.
TEST(WholePackages, ACompanionGoesBackWithItsFile) {
  TempDir tmp;
  const fs::path card = copy_fixture("card_A", tmp.path());
  Job job = analysed(card, card);
  const auto& broken = job.packages.begin()->second;
  const fs::path companion = card / ("._" + job.source(broken[0]).filename().string());
  write_file(companion, "finder info");
  // analysed() sets no companion, so the item is given one by hand for the run to carry along.
  job.plan.items[broken[0]].companion = companion;
  job.plan.items[broken[2]].target = job.plan.items[broken[0]].target;

  auto report = run(job, Operation::Move, card);
  ASSERT_TRUE(report.has_value()) << report.error().display();
  EXPECT_EQ(where(job, broken[0]), "source");
  EXPECT_TRUE(fs::exists(companion));
  EXPECT_FALSE(fs::exists(companion_target(job.plan.items[broken[0]].target)));
  EXPECT_EQ(report->companions_carried, 0u) << "carried, then put back with its file";
  EXPECT_EQ(report->companions_text, "");
  auto history = rollback::load_history(card);
  ASSERT_TRUE(history && history->runs.size() == 1);
  EXPECT_EQ(history->runs[0].count_status(EntryStatus::Done), job.plan.items.size() - 3);
}

TEST(WholePackages, AStoppedRunPutsBackThePackageUnderWay) {
  TempDir tmp;
  const fs::path card = copy_fixture("card_A", tmp.path());
  const auto before = mxf_contents(card);
  const Job job = analysed(card, card);
  const auto& first = job.packages.begin()->second;
  std::atomic<bool> stop{false};
  // The first progress call raises the flag, so the run is asked to stop while the first package
  // is under way.
  auto report = run(
      job, Operation::Move, card, [&](const FileProgress&) { stop = true; }, &stop);
  ASSERT_TRUE(report.has_value()) << report.error().display();
  EXPECT_TRUE(report->succeeded.empty());
  // One file is listed as failed and none as succeeded, so the files the run did not get to appear
  // in neither list.
  ASSERT_EQ(report->failed.size(), 1u);
  EXPECT_EQ(report->failed[0].first, job.source(first[0]));
  EXPECT_THAT(report->failed[0].second, HasSubstr("stopped"));
  EXPECT_EQ(mxf_contents(card), before);
}

TEST(WholePackages, ItemsWithoutAPackageStandAlone) {
  TempDir tmp;
  const fs::path d = tmp.path();
  write_file(d / "a.V01.AAAAAAAA.mxf", "a");
  write_file(d / "b.A01.BBBBBBBB.mxf", "b");
  // The middle file is never written, so its item fails, and the items on either side of it must
  // still be renamed.
  const testing::PathPlan plan = {{d / "a.V01.AAAAAAAA.mxf", d / "x.mxf"},
                                  {d / "gone.A01.CCCCCCCC.mxf", d / "y.mxf"},
                                  {d / "b.A01.BBBBBBBB.mxf", d / "z.mxf"}};
  auto report = execute_plan(plan.plan, plan.files, Operation::Move, d, {});
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->succeeded.size(), 2u);
  ASSERT_EQ(report->failed.size(), 1u);
  EXPECT_TRUE(fs::exists(d / "x.mxf") && fs::exists(d / "z.mxf"));
}

TEST(WholePackages, ATargetThatIsItsOwnSourceIsFree) {
  TempDir tmp;
  write_file(tmp / "a.V01.AAAAAAAA.mxf", "a");
  // A file planned onto its own path already exists there, yet nullopt is expected, since no other
  // file is in the way.
  EXPECT_EQ(whole_packages::target_problem(tmp / "a.V01.AAAAAAAA.mxf", tmp / "a.V01.AAAAAAAA.mxf"),
            std::nullopt);
  EXPECT_EQ(whole_packages::target_problem(tmp / "a.V01.AAAAAAAA.mxf", tmp / "free.mxf"),
            std::nullopt);
  write_file(tmp / "taken.mxf", "t");
  // A missing problem becomes an empty text here, which fails the match with a readable message.
  EXPECT_THAT(whole_packages::target_problem(tmp / "a.V01.AAAAAAAA.mxf", tmp / "taken.mxf")
                  .value_or(""),
              HasSubstr("File exists"));
}

}  // namespace
}  // namespace core
