/*
 * Runs copy and move plans on scratch folders, from a single file operation up to a run killed
 * partway, and compares the files, the report and the history on disk. The usual path builds a
 * PathPlan, passes it to execute() with the operation as text, reads the record back through
 * history_of() and undoes it with a rollback. Disk failures are produced by replacing entries of
 * the process-wide table fs_seam::syscalls(), so a test that goes on in the same process has to
 * put the table back. The two kill tests start this same binary again with a gtest filter and talk
 * to that child over pipes; the environment tells the child its folder and descriptors, and
 * without it the child tests skip.
 */
#include "core/run/execute.hpp"

#include "disk/fs_ops_seam.hpp"
#include "mac_card.hpp"
#include "path_plan.hpp"
#include "scratch_folder.hpp"
#include <sys/wait.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/plan/collect.hpp"
#include "core/plan/companions.hpp"
#include "core/history/rollback.hpp"

namespace core {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::copy_fixture;
using testing::kFixtures;
using testing::mxf_contents;
using testing::PathPlan;
using testing::read_file;
using testing::write_file;
using TempDir = testing::ScratchFolder;

Result<ExecutionReport> execute(const PathPlan& p, std::string_view operation,
                                const fs::path& history_folder,
                                const ProgressCallback& on_progress = {},
                                const RunOptions& options = {}) {
  // The operation arrives as its text, as from the window or the project store.
  auto op = parse_operation(operation);
  // An operation that does not parse ends here, before execute_plan is reached, so such a call
  // neither appends to a history nor touches a file. OtherOperationsTouchNothing relies on this
  // order.
  if (!op) {
    return fail(op.error());
  }
  return execute_plan(p.plan, p.files, *op, history_folder, on_progress, nullptr, options);
}

// Tests assert that this is empty before a run, so that a failure seen later comes from the run
// itself and not from a plan that was refused from the start.
std::vector<std::string> conflicts_of(const PathPlan& p) {
  return check_conflicts(p.plan, p.files).conflicts;
}

// How many entries a rollback of the whole history file restored and how many failed.
std::pair<std::size_t, std::size_t> roll_back(const fs::path& history_file) {
  auto results = rollback::execute(history_file);
  EXPECT_TRUE(results.has_value()) << (results ? "" : results.error().display());
  std::size_t restored = 0;
  // The conditional yields a vector of its own, either a copy of the results or an empty one,
  // which lives as long as the loop. A rollback that could not be carried out therefore gives {0,
  // 0} along with the failed expectation above, instead of reading a value that is not there.
  for (const UndoResult& r : results ? *results : std::vector<UndoResult>{}) {
    restored += r.succeeded() ? 1 : 0;
  }
  // The failed count is what remains of the results: 12 results with 12 restored give {12, 0}.
  // Entries for which the rollback returns no result appear in neither number.
  return {restored, results ? results->size() - restored : 0};
}

// One item per collected file of `folder`, each renamed to renamed_<n>.mxf in `target_dir`.
PathPlan rename_plan(const fs::path& folder, const fs::path& target_dir,
                     const std::string& stem = "renamed_") {
  PathPlan plan;
  for (const fs::path& p : collect_mxf_files(folder)) {
    // The number is the plan's size before the item is added, so names start at 0: the first file
    // collected becomes renamed_0.mxf. FileProgress counts from 1, which is why tests look up item
    // p.index - 1.
    plan.add(p, target_dir / (stem + std::to_string(plan.size()) + ".mxf"));
  }
  return plan;
}

// A history that cannot be loaded fails the test and comes back empty. Callers that then take
// runs.at(0) get an exception rather than an access past the end.
RollbackHistory history_of(const fs::path& folder) {
  auto h = rollback::load_history(folder);
  EXPECT_TRUE(h.has_value()) << (h ? "" : h.error().display());
  return h ? *h : RollbackHistory{};
}

// Keeps the order of the entries, which is the order of the plan's items, so a test can compare
// the whole list with ElementsAre and see which item had which outcome.
std::vector<EntryStatus> statuses(const RollbackRecord& run) {
  std::vector<EntryStatus> out;
  for (const auto& e : run.entries) {
    out.push_back(e.status);
  }
  return out;
}

// --- One operation ------------------------------------------------------------------------

TEST(ExecuteFileOperation, NeverReplacesAnExistingTarget) {
  for (const Operation op : {Operation::Copy, Operation::Move}) {
    SCOPED_TRACE(text_of(op));
    TempDir tmp;
    write_file(tmp.path() / "src.mxf", "new");
    write_file(tmp.path() / "dst.mxf", "precious");
    // The target exists beforehand, so both operations have to end in an error. The source is
    // checked as well as the target: a refused move must not have taken the file away.
    auto done = execute_file_operation(tmp.path() / "src.mxf", tmp.path() / "dst.mxf", op);
    ASSERT_FALSE(done.has_value());
    EXPECT_THAT(done.error().display(), HasSubstr("File exists"));
    EXPECT_EQ(read_file(tmp.path() / "dst.mxf"), "precious");
    EXPECT_EQ(read_file(tmp.path() / "src.mxf"), "new");
  }
}

TEST(ExecuteFileOperation, CopyKeepsTheSourceMoveTakesIt) {
  struct Case {
    Operation op;
    bool source_remains;
  } cases[] = {{Operation::Copy, true}, {Operation::Move, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(text_of(c.op));
    TempDir tmp;
    write_file(tmp.path() / "src.mxf", "essence bytes");
    ASSERT_TRUE(execute_file_operation(tmp.path() / "src.mxf", tmp.path() / "dst.mxf", c.op));
    EXPECT_EQ(read_file(tmp.path() / "dst.mxf"), "essence bytes");
    EXPECT_EQ(fs::exists(tmp.path() / "src.mxf"), c.source_remains);
    // Onto its own path: success, and the file is as it was.
    ASSERT_TRUE(execute_file_operation(tmp.path() / "dst.mxf", tmp.path() / "." / "dst.mxf", c.op));
    // The target was spelled with an extra "." component, so the two paths differ as text and
    // still name one file. A move that removed its source afterwards, or a copy that truncated its
    // target first, would lose the only bytes there are.
    EXPECT_EQ(read_file(tmp.path() / "dst.mxf"), "essence bytes");
  }
}

// --- Runs -----------------------------------------------------------------------------------

TEST(ExecutePlan, RunsRecordVerifyAndRollBack) {
  struct Case {
    const char* name;
    std::string operation;
    bool to_destination;
  } cases[] = {
      {"rename in place", "move", false},
      {"copy to a destination", "copy", true},
      {"move to a destination", "move", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path card = copy_fixture("card_A", tmp.path());
    const fs::path dest = tmp.path() / "dest";
    fs::create_directories(dest);
    // For a rename in place the card is the source folder, the target folder and the home of the
    // history at once; the other two cases put targets and history in dest and leave the card as
    // source only.
    const fs::path history_folder = c.to_destination ? dest : card;
    const auto before = mxf_contents(card);
    ASSERT_EQ(before.size(), 12u);
    const PathPlan plan = rename_plan(card, history_folder);
    ASSERT_TRUE(conflicts_of(plan).empty());

    std::vector<std::size_t> indices;
    // The callback's index counts from 1. With the 12 clips of this card the first call reports 1
    // and must name source(0), and the last reports 12 and must name source(11).
    auto report = execute(plan, c.operation, history_folder, [&](const FileProgress& p) {
      EXPECT_EQ(p.total, plan.size());
      EXPECT_EQ(p.source, plan.source(p.index - 1));
      EXPECT_FALSE(p.error.has_value());
      indices.push_back(p.index);
    });
    ASSERT_TRUE(report.has_value()) << report.error().display();
    EXPECT_EQ(indices.size(), plan.size());
    EXPECT_EQ(indices.front(), 1u);
    EXPECT_EQ(indices.back(), plan.size());
    EXPECT_EQ(report->history_file, history_folder / "rollback.quillo");
    EXPECT_EQ(text_of(report->operation), c.operation);
    EXPECT_EQ(report->succeeded.size(), plan.size());
    EXPECT_TRUE(report->failed.empty());
    EXPECT_TRUE(report->discrepancies.empty()) << report->discrepancies.front();

    for (std::size_t i = 0; i < plan.size(); ++i) {
      // Contents were recorded by original file name before the run, so this shows that each
      // target holds the bytes of its own source and that no two files were swapped. Only a copy
      // leaves the source in place.
      EXPECT_EQ(read_file(plan.target(i)), before.at(plan.source(i).filename().string()));
      EXPECT_EQ(fs::exists(plan.source(i)), c.operation == "copy");
    }
    RollbackHistory h = history_of(history_folder);
    ASSERT_EQ(h.runs.size(), 1u);
    EXPECT_EQ(h.runs[0].operation, c.operation);
    EXPECT_EQ(h.runs[0].count_status(EntryStatus::Done), plan.size());

    // One expectation serves all three cases: undoing a move brings the file back, and undoing a
    // copy removes the copy. Either way the card equals its earlier state and no target remains.
    EXPECT_EQ(roll_back(report->history_file), std::make_pair(std::size_t{12}, std::size_t{0}));
    EXPECT_EQ(mxf_contents(card), before);
    for (std::size_t i = 0; i < plan.size(); ++i) {
      EXPECT_FALSE(fs::exists(plan.target(i)));
    }
    // A rollback keeps the run in the history and changes its entries from Done to RolledBack, so
    // the history has to be read again here; h still holds the state from before.
    EXPECT_EQ(history_of(history_folder).runs[0].count_status(EntryStatus::RolledBack),
              plan.size());
  }
}

TEST(ExecutePlan, FailingItemsAreRecordedAndTheRunGoesOn) {
  TempDir tmp;
  const fs::path card = copy_fixture("card_A", tmp.path());
  PathPlan plan = rename_plan(card, card);
  ASSERT_GE(plan.size(), 4u);
  // Item 2's source vanishes and item 3's target appears after planning.
  fs::remove(plan.source(1));
  // Both changes come after the plan was built, so the run meets them with no warning. Indices 1
  // and 2 are the items the comment above counts as 2 and 3.
  write_file(plan.target(2), "someone else's file");

  auto report = execute(plan, "move", card, {});
  ASSERT_TRUE(report.has_value()) << report.error().display();
  ASSERT_EQ(report->failed.size(), 2u);
  EXPECT_EQ(report->failed[0].first, plan.source(1));
  EXPECT_EQ(report->failed[1].first, plan.source(2));
  EXPECT_THAT(report->failed[1].second, HasSubstr("File exists"));
  EXPECT_EQ(report->succeeded.size(), plan.size() - 2);
  EXPECT_EQ(report->succeeded.front(), std::make_pair(plan.source(0), plan.target(0)));
  EXPECT_EQ(read_file(plan.target(2)), "someone else's file");
  EXPECT_TRUE(fs::exists(plan.source(2)));
  EXPECT_TRUE(report->discrepancies.empty());

  RollbackRecord run = history_of(card).runs.at(0);
  EXPECT_EQ(run.entries[0].status, EntryStatus::Done);
  EXPECT_EQ(run.entries[1].status, EntryStatus::Failed);
  EXPECT_EQ(run.entries[2].status, EntryStatus::Failed);
  // The report and the history carry the same error text, so a reader of the history alone learns
  // why an item did not go.
  EXPECT_EQ(run.entries[2].error, report->failed[1].second);
  EXPECT_EQ(run.count_status(EntryStatus::Done), plan.size() - 2);

  // Only the items that went are undone. With 12 clips, 2 fail and 10 are Done, so the rollback
  // gives {10, 0}: the two Failed entries do not count as failed restorations. The stranger's file
  // at target(2) must survive, since this run did not put it there.
  EXPECT_EQ(roll_back(report->history_file), std::make_pair(plan.size() - 2, std::size_t{0}));
  EXPECT_EQ(read_file(plan.target(2)), "someone else's file");
  for (std::size_t i = 0; i < plan.size(); ++i) {
    // Item 1 is the sole source still absent, because the test deleted it. Item 2's source never
    // left, and the others came back.
    EXPECT_EQ(fs::exists(plan.source(i)), i != 1) << i;
  }
}

// A Mac's companion ("._NAME") goes wherever its file goes, is recorded, and comes back
// with it on rollback.
TEST(ExecutePlan, MacCompanionsTravelWithTheirFilesAndRollBack) {
  struct Case {
    const char* operation;
    bool to_destination;
    const char* text;
  } cases[] = {
      {"move", false, "6 macOS companion files renamed with their media"},
      {"copy", true, "6 macOS companion files copied with their media"},
      {"move", true, "6 macOS companion files moved with their media"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir tmp;
    const testing::MacCard card = testing::make_mac_card(tmp.path());
    const fs::path dest = tmp.path() / "dest";
    fs::create_directories(dest);
    const fs::path history_folder = c.to_destination ? dest : card.root;
    // Records every regular file on the card by full path, companions included, so the comparison
    // after the rollback covers both the media and what travelled with them.
    std::map<fs::path, std::string> before;
    for (const auto& e : fs::recursive_directory_iterator(card.root)) {
      if (e.is_regular_file()) {
        before[e.path()] = read_file(e.path());
      }
    }
    const Walk walk = walk_media(card.root);
    PathPlan plan;
    for (const fs::path& p : walk.files) {
      plan.add(p, history_folder / ("SHOW_" + std::to_string(plan.size()) + ".mxf"));
    }
    // The walk lists media and companions separately. The plan gets its media items first, and
    // this call then gives each item its companion; without it the run would have no companion to
    // carry and the dereference of items[i].companion below would have nothing to read.
    attach_companions(plan.plan, plan.files, walk.companions);
    ASSERT_TRUE(conflicts_of(plan).empty());

    auto report = execute(plan, c.operation, history_folder);
    ASSERT_TRUE(report.has_value()) << report.error().display();
    EXPECT_EQ(report->succeeded.size(), 6u);
    EXPECT_EQ(report->companions_carried, 6u);
    EXPECT_EQ(report->companions_text, c.text);
    EXPECT_TRUE(report->notes.empty()) << report->notes.front();
    EXPECT_TRUE(report->discrepancies.empty()) << report->discrepancies.front();
    for (std::size_t i = 0; i < plan.size(); ++i) {
      const fs::path companion = *plan.plan.items[i].companion;
      EXPECT_EQ(read_file(companion_target(plan.target(i))), before.at(companion));
      EXPECT_EQ(fs::exists(companion), std::string(c.operation) == "copy");
    }
    const RollbackRecord run = history_of(history_folder).runs.at(0);
    ASSERT_EQ(run.entries.size(), 12u);
    for (std::size_t i = 0; i < run.entries.size(); ++i) {
      // The record lists the media entries first and the companions after them in the same order.
      // With 6 files, entries 0 to 5 are media, entries 6 to 11 are companions, and the companion
      // of item i is entry i + 6.
      EXPECT_EQ(run.entries[i].companion, i >= 6) << i;
      EXPECT_EQ(run.entries[i].status, EntryStatus::Done) << i;
    }

    // The report counts 6 files and 6 companions apart, but a rollback works entry by entry, so it
    // restores 12.
    EXPECT_EQ(roll_back(report->history_file), std::make_pair(std::size_t{12}, std::size_t{0}));
    for (const auto& [path, contents] : before) {
      EXPECT_EQ(read_file(path), contents) << path;
    }
    for (std::size_t i = 0; i < plan.size(); ++i) {
      EXPECT_FALSE(fs::exists(plan.target(i)));
      EXPECT_FALSE(fs::exists(companion_target(plan.target(i))));
    }
  }
}

// A file that keeps its name keeps its companion where it is, and nothing is said carried.
TEST(ExecutePlan, ACompanionOfAFileThatKeepsItsNameStays) {
  for (const char* op : {"copy", "move"}) {
    SCOPED_TRACE(op);
    TempDir tmp;
    const fs::path d = tmp.path();
    write_file(d / "KEEP_V01.mxf", "only copy");
    write_file(d / "._KEEP_V01.mxf", "attributes");
    PathPlan plan = {{d / "KEEP_V01.mxf", d / "KEEP_V01.mxf"}};
    // The companion is set by hand, as the plan is written out here and not collected by a walk.
    plan.plan.items[0].companion = d / "._KEEP_V01.mxf";
    ASSERT_TRUE(conflicts_of(plan).empty());
    auto report = execute(plan, op, d);
    ASSERT_TRUE(report.has_value()) << report.error().display();
    EXPECT_EQ(report->companions_carried, 0u);
    EXPECT_EQ(report->companions_text, "");
    EXPECT_TRUE(report->notes.empty()) << report->notes.front();
    EXPECT_EQ(read_file(d / "._KEEP_V01.mxf"), "attributes");
    // Both entries, the file's and the companion's, count as restored although nothing moved.
    // Undoing a copy normally removes the target; here target and original are one file, so the
    // contents are read afterwards to show that neither was deleted.
    EXPECT_EQ(roll_back(report->history_file), std::make_pair(std::size_t{2}, std::size_t{0}));
    EXPECT_EQ(read_file(d / "._KEEP_V01.mxf"), "attributes");
    EXPECT_EQ(read_file(d / "KEEP_V01.mxf"), "only copy");
  }
}

// A companion never goes where its file did not: the file's failure keeps it in place, and
// a companion that cannot follow is a note, not a failed file.
TEST(ExecutePlan, ACompanionStaysWithAFileThatDidNotGo) {
  TempDir tmp;
  const testing::MacCard card = testing::make_mac_card(tmp.path());
  const Walk walk = walk_media(card.root);
  PathPlan plan;
  for (const fs::path& p : walk.files) {
    plan.add(p, card.root / ("SHOW_" + std::to_string(plan.size()) + ".mxf"));
  }
  attach_companions(plan.plan, plan.files, walk.companions);
  ASSERT_TRUE(conflicts_of(plan).empty());
  // After planning: item 0's target appears, and so does item 1's companion target.
  write_file(plan.target(0), "someone else's file");
  write_file(companion_target(plan.target(1)), "someone else's companion");

  auto report = execute(plan, "move", card.root);
  ASSERT_TRUE(report.has_value()) << report.error().display();
  // Of 6 files, item 0 is blocked, which leaves 5. Of 6 companions, item 0's stays with its file
  // and item 1's finds its target taken, which leaves 4. The history therefore shows 5 + 4 = 9
  // Done entries.
  EXPECT_EQ(report->failed.size(), 1u);
  EXPECT_EQ(report->succeeded.size(), 5u);
  EXPECT_EQ(report->companions_carried, 4u);
  EXPECT_EQ(report->companions_text, "4 macOS companion files renamed with their media");
  EXPECT_TRUE(fs::exists(card.companions[0]));
  EXPECT_TRUE(fs::exists(card.companions[1]));
  EXPECT_EQ(read_file(companion_target(plan.target(1))), "someone else's companion");
  // Two companions stayed behind and there is a single note. Item 0 is already reported as a
  // failed file, and its companion's reason stands in the history entry.
  ASSERT_EQ(report->notes.size(), 1u);
  EXPECT_THAT(report->notes[0], HasSubstr("did not follow its media"));
  const RollbackRecord run = history_of(card.root).runs.at(0);
  // Entries 6 and 7 are the companions of items 0 and 1, as the 6 media entries come first.
  EXPECT_EQ(run.entries[6].status, EntryStatus::Failed);
  EXPECT_EQ(run.entries[6].error, "not carried: its media file failed");
  EXPECT_EQ(run.entries[7].status, EntryStatus::Failed);
  EXPECT_EQ(run.count_status(EntryStatus::Done), 9u);
}

TEST(ExecutePlan, EveryItemFailingOrNoItemsStillRecordsTheRun) {
  TempDir tmp;
  const fs::path d = tmp.path();
  const PathPlan missing = {{d / "a.V01.AAAAAAAA.mxf", d / "x.mxf"},
                            {d / "b.A01.BBBBBBBB.mxf", d / "y.mxf"}};
  auto report = execute(missing, "copy", d, {});
  // The result holds a report even though neither source exists: failed items are listed inside
  // the report, while an error in its place means that the run as a whole could not be done or
  // recorded.
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->succeeded.empty());
  EXPECT_EQ(report->failed.size(), 2u);
  EXPECT_THAT(statuses(history_of(d).runs.at(0)),
              ElementsAre(EntryStatus::Failed, EntryStatus::Failed));

  // A plan with no items is still appended as a run with no entries. New runs go to the end, so
  // the copy above stays at index 0 and this move is at index 1.
  auto empty = execute(PathPlan{}, "move", d);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->succeeded.empty() && empty->failed.empty() && empty->discrepancies.empty());
  RollbackHistory h = history_of(d);
  ASSERT_EQ(h.runs.size(), 2u);
  EXPECT_TRUE(h.runs[1].entries.empty());
  EXPECT_EQ(h.runs[1].operation, "move");
}

TEST(ExecutePlan, OtherOperationsTouchNothing) {
  TempDir tmp;
  const fs::path card = copy_fixture("card_A", tmp.path());
  const auto before = mxf_contents(card);
  auto report = execute(rename_plan(card, card), "rename", card);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().display(),
            "Invalid naming pattern: Invalid operation: rename (expected copy or move)");
  EXPECT_EQ(mxf_contents(card), before);
  // No history file appears either, because the operation text is rejected before anything is
  // recorded.
  EXPECT_FALSE(fs::exists(card / "rollback.quillo"));
}

TEST(ExecutePlan, OwnNameAndRepeatedItems) {
  TempDir tmp;
  const fs::path d = tmp.path();
  write_file(d / "same.V01.AAAAAAAA.mxf", "same");
  write_file(d / "a.V01.AAAAAAAA.mxf", "a");
  write_file(d / "b.V01.BBBBBBBB.mxf", "b");
  const PathPlan plan = {
      {d / "same.V01.AAAAAAAA.mxf", d / "same.V01.AAAAAAAA.mxf"},
      // One file listed twice (overlapping dropped folders): the second finds it gone.
      {d / "a.V01.AAAAAAAA.mxf", d / "A.mxf"},
      {d / "a.V01.AAAAAAAA.mxf", d / "A.mxf"},
      // Two files onto one target: the second must not replace the first.
      {d / "b.V01.BBBBBBBB.mxf", d / "A.mxf"},
  };
  // The plan goes straight to the run, with no check for conflicts, so the run alone has to
  // protect the files. Items are handled in order: the first two succeed, the third finds its
  // source gone, and the fourth finds A.mxf taken and leaves b where it is.
  auto report = execute(plan, "move", d, {});
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->succeeded.size(), 2u);
  EXPECT_EQ(read_file(d / "same.V01.AAAAAAAA.mxf"), "same");
  EXPECT_EQ(read_file(d / "A.mxf"), "a");
  EXPECT_EQ(read_file(d / "b.V01.BBBBBBBB.mxf"), "b");
  EXPECT_THAT(
      statuses(history_of(d).runs.at(0)),
      ElementsAre(EntryStatus::Done, EntryStatus::Done, EntryStatus::Failed, EntryStatus::Failed));
  EXPECT_TRUE(report->discrepancies.empty()) << report->discrepancies.front();
}

TEST(ExecutePlan, RunOntoItsOwnNamesRollsBackWithoutLoss) {
  for (const char* op : {"copy", "move"}) {
    SCOPED_TRACE(op);
    TempDir tmp;
    const fs::path d = tmp.path();
    write_file(d / "KEEP_V01.mxf", "only copy");
    const PathPlan plan = {{d / "KEEP_V01.mxf", d / "KEEP_V01.mxf"}};
    ASSERT_TRUE(conflicts_of(plan).empty());
    auto report = execute(plan, op, d, {});
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->succeeded.size(), 1u);
    EXPECT_TRUE(report->discrepancies.empty());
    // The entry counts as restored without any change on disk. If the rollback of a copy removed
    // its target without seeing that it is also the original, the only copy of the file would be
    // gone.
    EXPECT_EQ(roll_back(report->history_file), std::make_pair(std::size_t{1}, std::size_t{0}));
    EXPECT_EQ(read_file(d / "KEEP_V01.mxf"), "only copy");
  }
}

TEST(ExecutePlan, ReportsWhatVerificationFinds) {
  TempDir tmp;
  const fs::path card = copy_fixture("card_A", tmp.path());
  PathPlan plan = rename_plan(card, card);
  // Another program undoes the first rename while the run goes on.
  auto report = execute(plan, "move", card, [&](const FileProgress& p) {
    // By the second call the first item has already been renamed, so the file can be put back
    // behind the run's back. The history still says Done for it, and the check at the end of the
    // run has to notice.
    if (p.index == 2) {
      fs::rename(plan.target(0), plan.source(0));
    }
  });
  ASSERT_TRUE(report.has_value());
  const std::string original = plan.source(0).string();
  const std::string renamed = plan.target(0).string();
  // One undone rename breaks two things a Done move promises, that the new name exists and that
  // the old one is gone, so it is reported twice. The untouched items add nothing.
  EXPECT_THAT(report->discrepancies,
              ElementsAre(original + " marked Done but " + renamed + " does not exist",
                          renamed + " marked Done but original " + original + " still exists"));
}

TEST(ExecutePlan, MergesOlderPerRunFiles) {
  TempDir tmp;
  const fs::path card = copy_fixture("card_A", tmp.path());
  // The entry is already RolledBack, so its two paths need not exist on the card. It serves as a
  // record that must come through the merge unchanged.
  RollbackRecord old_run{"2025-01-01T08:00:00Z",
                         "move",
                         {{card / "x.mxf", card / "y.mxf", EntryStatus::RolledBack, std::nullopt}}};
  ASSERT_TRUE(rollback::save(card / "rollback-20250101.quillo", old_run));

  auto report = execute(rename_plan(card, card), "move", card);
  ASSERT_TRUE(report.has_value());
  auto files = rollback::find_in_folder(card);
  ASSERT_TRUE(files.has_value());
  // The separate file is gone after the run because its contents now stand in rollback.quillo. The
  // older run keeps the lower index and the new one follows it, so rolling back from an index
  // still means that run and the later ones.
  EXPECT_THAT(*files, ElementsAre(card / "rollback.quillo"));
  RollbackHistory h = history_of(card);
  ASSERT_EQ(h.runs.size(), 2u);
  EXPECT_EQ(h.runs[0], old_run);
  EXPECT_EQ(h.runs[1].count_status(EntryStatus::Done), 12u);
}

TEST(ExecutePlan, DroppedFileKeepsItsHistoryInItsFolder) {
  TempDir tmp;
  const fs::path card = copy_fixture("card_A", tmp.path());
  const fs::path dropped = collect_mxf_files(card).front();
  const PathPlan plan = {{dropped, card / "renamed.mxf"}};
  // The dropped file itself is given as the history folder. The run has to use the folder that
  // holds it, which is the card.
  auto report = execute(plan, "move", dropped, {});
  ASSERT_TRUE(report.has_value()) << report.error().display();
  EXPECT_EQ(report->history_file, card / "rollback.quillo");
  EXPECT_TRUE(fs::exists(card / "renamed.mxf"));
  EXPECT_EQ(roll_back(report->history_file), std::make_pair(std::size_t{1}, std::size_t{0}));
  EXPECT_TRUE(fs::exists(dropped));
}

TEST(ExecutePlanSeam, HistoryChangedBeforeTheRunStartsTouchesNoFile) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    std::string text;
  } cases[] = {
      {"history removed", [](const fs::path& f) { fs::remove(f / "rollback.quillo"); },
       "no longer holds this run"},
      {"history emptied",
       [](const fs::path& f) { write_file(f / "rollback.quillo", "{\"runs\": []}"); },
       "no longer holds this run"},
      {"history damaged", [](const fs::path& f) { write_file(f / "rollback.quillo", "{"); },
       "JSON parsing error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path card = copy_fixture("card_A", tmp.path());
    const auto before = mxf_contents(card);
    RunOptions options;
    // The hook runs after the run's record has been written and before the first file is moved.
    // Each change takes that record away or makes it unreadable, and a run without a record could
    // not be rolled back, so it must stop with every file as it was.
    options.after_history_append = c.change;
    auto report = execute(rename_plan(card, card), "move", card, {}, options);
    ASSERT_FALSE(report.has_value());
    EXPECT_THAT(report.error().display(), HasSubstr(c.text));
    EXPECT_EQ(mxf_contents(card), before);
  }
}

// Writes fail with ENOSPC on the files whose path holds `full_tag` (all when empty).
std::string full_tag;
ssize_t write_onto_full_disk(int fd, const void* buf, std::size_t count) {
  char link[PATH_MAX] = {};
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  // A write gets only a descriptor, so its path is looked up through /proc. readlink adds no
  // terminator, which is why one byte of the zeroed buffer is held back. If the lookup fails, the
  // write goes through to the real call.
  if (::readlink(self.c_str(), link, sizeof link - 1) > 0 &&
      std::string(link).find(full_tag) != std::string::npos) {
    errno = ENOSPC;
    return -1;
  }
  return fs_seam::real_syscalls().write(fd, buf, count);
}

TEST(ExecutePlanSeam, AFullDiskAtTheEndSaysWhatTheDiskHoldsAndWhereTheReportIs) {
  struct Case {
    const char* name;
    std::string tag;  // the files the full disk refuses
    std::string report_text;
  } cases[] = {
      {"room for the report", ".rollback.quillo.tmp-", "the report of this run is "},
      {"no room at all", "", "the report of this run could not be written either (No rename report: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path card = copy_fixture("card_A", tmp.path());
    const PathPlan plan = rename_plan(card, card);
    const auto saved = fs_seam::syscalls();
    // The disk fills once the run has been recorded, before any file is touched.
    RunOptions options;
    // Installing the failing write here and not earlier matters: the record with every item
    // Planned must reach the disk first. The renames that follow need no write, so every file
    // still moves and only the final save fails.
    options.after_history_append = [&](const fs::path&) {
      full_tag = c.tag;
      fs_seam::syscalls().write = write_onto_full_disk;
    };
    auto report = execute(plan, "move", card, {}, options);
    // The table is restored before the first assertion. An ASSERT returns from the test at once,
    // and a table left as it was would make writes fail in later tests and in the rollback below.
    fs_seam::syscalls() = saved;
    ASSERT_FALSE(report.has_value());
    const std::string text = report.error().display();
    const std::string count = std::to_string(plan.size());
    EXPECT_THAT(text, HasSubstr(count + " done, 0 failed, but the rename history was not saved: "));
    EXPECT_THAT(text, HasSubstr("No space left on device"));
    // The text gives two counts that differ on purpose. With 12 clips the run did 12, while the
    // history on disk still says 0 of 12 done and 12 planned, as that was its last successful
    // save.
    EXPECT_THAT(text, HasSubstr((card / "rollback.quillo").string() +
                                " holds this run as last saved: 0 of " + count +
                                " item(s) done, 0 failed, " + count + " still planned"));
    EXPECT_THAT(text, HasSubstr(c.report_text)) << text;
    EXPECT_THAT(text, ::testing::Not(HasSubstr("kept")));
    // What the text says of the disk is so: the run is there, every item planned.
    auto on_disk = rollback::history_from_text(read_file(card / "rollback.quillo"));
    ASSERT_TRUE(on_disk) << on_disk.error().display();
    ASSERT_EQ(on_disk->runs.size(), 1u);
    EXPECT_EQ(on_disk->runs[0].count_status(EntryStatus::Planned), plan.size());
    bool report_on_disk = false;
    for (const auto& e : fs::directory_iterator(card)) {
      report_on_disk |= e.path().filename().string().rfind("quillo-report-", 0) == 0;
    }
    // When only the history's temporary is refused, the report file can still be written and must
    // be there. When every write fails, no such file may be left.
    EXPECT_EQ(report_on_disk, !c.tag.empty());
    // The history on disk is enough to put every file back.
    auto rolled = rollback::execute_from(card, 0);
    ASSERT_TRUE(rolled) << rolled.error().display();
  }
}

TEST(ExecutePlan, OutcomesReachTheHistoryWhileTheRunGoesOn) {
  TempDir tmp;
  const fs::path card = copy_fixture("card_A", tmp.path());
  PathPlan plan = rename_plan(card, card);
  std::vector<EntryStatus> seen_at_third;
  auto report = execute(plan, "move", card, [&](const FileProgress& p) {
    if (p.index == 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
    if (p.index == 3) {
      // Reads the history from disk in the middle of the run, since the callback is called while
      // the run is still going.
      seen_at_third = statuses(history_of(card).runs.at(0));
    }
  });
  ASSERT_TRUE(report.has_value());
  // A second had passed by the end of item 2: its outcome and item 1's were saved.
  ASSERT_EQ(seen_at_third.size(), plan.size());
  EXPECT_EQ(seen_at_third[0], EntryStatus::Done);
  EXPECT_EQ(seen_at_third[1], EntryStatus::Done);
  // The last item still being Planned shows that this was a save made during the run and not the
  // final one.
  EXPECT_EQ(seen_at_third.back(), EntryStatus::Planned);
}

TEST(ExecutePlan, ARollbackDuringTheRunIsNotUndoneByItsLaterSaves) {
  TempDir tmp;
  const fs::path folder = tmp.path();
  write_file(folder / "a.mxf", "clip a");
  write_file(folder / "b.mxf", "clip b");
  PathPlan plan = rename_plan(folder, folder);
  ASSERT_EQ(plan.size(), 2u);
  std::optional<std::size_t> restored_meanwhile;
  // Another job rolls the folder back while this run is between its two items.
  auto report = execute(plan, "move", folder, [&](const FileProgress& p) {
    if (p.index == 1) {
      // At this point a.mxf has become renamed_0.mxf and b.mxf has not been touched. The rollback
      // finds one item to undo and marks it RolledBack on disk, while the run still remembers it
      // as Done.
      auto undone = rollback::execute_from(folder, 0);
      ASSERT_TRUE(undone.has_value()) << undone.error().display();
      restored_meanwhile = undone->size();
    }
  });
  ASSERT_TRUE(report.has_value()) << report.error().display();
  // An ASSERT inside the callback leaves only the callback, so the value is checked again here; it
  // stays empty if the rollback failed.
  ASSERT_EQ(restored_meanwhile, 1u);
  // The file is back at its old name, as in ReportsWhatVerificationFinds, but this time the
  // history says so. The run has to take over the RolledBack mark instead of writing its own Done
  // over it, or two discrepancies would appear here.
  EXPECT_TRUE(report->discrepancies.empty()) << report->discrepancies.front();
  EXPECT_EQ(read_file(folder / "a.mxf"), "clip a");
  EXPECT_EQ(read_file(folder / "renamed_1.mxf"), "clip b");
  EXPECT_EQ(statuses(history_of(folder).runs.at(0)),
            (std::vector<EntryStatus>{EntryStatus::RolledBack, EntryStatus::Done}));
  // The record still tells the truth, so rolling back again restores the rest cleanly.
  auto again = rollback::execute_from(folder, 0);
  ASSERT_TRUE(again.has_value());
  // One result, for b.mxf alone: the entry already RolledBack is not undone a second time.
  ASSERT_EQ(again->size(), 1u);
  EXPECT_TRUE((*again)[0].succeeded()) << *(*again)[0].error;
  EXPECT_EQ(mxf_contents(folder),
            (std::map<std::string, std::string>{{"a.mxf", "clip a"}, {"b.mxf", "clip b"}}));
}

// --- Interrupted run --------------------------------------------------------------------

constexpr std::size_t kKillFiles = 2000;
// At a millisecond or more per item, 1300 items take at least 1.3 seconds, which is past the one
// second between saves. The 700 items left over keep the run from finishing before the kill.
constexpr std::size_t kKillAfter = 1300;
// These variables carry the folder and the pipe ends to the child, as exec keeps the environment
// and the open descriptors but nothing held in memory.
constexpr const char* kChildDirEnv = "QUILLO_KILL_CHILD_DIR";
constexpr const char* kChildFdEnv = "QUILLO_KILL_CHILD_FD";
constexpr const char* kChildAckEnv = "QUILLO_KILL_CHILD_ACK_FD";

std::string kill_name(std::size_t i) {
  char buf[64];
  // The index appears twice, in decimal and in hexadecimal: 1300 gives CLIP_1300.V01.00000514.mxf.
  // The parent creates the files and the child plans them through this one function, so the names
  // agree.
  std::snprintf(buf, sizeof buf, "CLIP_%04zu.V01.%08zX.mxf", i, i);
  return buf;
}

PathPlan kill_plan(const fs::path& folder) {
  PathPlan plan;
  for (std::size_t i = 0; i < kKillFiles; ++i) {
    plan.add(folder / kill_name(i), folder / ("renamed_" + std::to_string(i) + ".mxf"));
  }
  return plan;
}

// Run by the kill test in a child process of its own; skipped in a normal test run. After
// each item it reports the item and waits for the parent's go-ahead, and it takes at least a
// millisecond per item, so more than a second has passed when the parent kills it.
TEST(PipelineKillChildProcess, MovesUntilKilled) {
  const char* dir = std::getenv(kChildDirEnv);
  const char* fd_text = std::getenv(kChildFdEnv);
  const char* ack_text = std::getenv(kChildAckEnv);
  if (dir == nullptr || fd_text == nullptr || ack_text == nullptr) {
    GTEST_SKIP() << "helper of PipelineKill";
  }
  const int fd = std::atoi(fd_text);
  const int ack = std::atoi(ack_text);
  auto report = execute(kill_plan(dir), "move", dir, [&](const FileProgress& p) {
    std::uint32_t index = static_cast<std::uint32_t>(p.index);
    // Parent and child go in step: the child sends the item's index and then blocks until a byte
    // comes back, so it can never be more than one item ahead of what the parent has acknowledged.
    ASSERT_EQ(::write(fd, &index, sizeof index), static_cast<ssize_t>(sizeof index));
    char go = 0;
    ASSERT_EQ(::read(ack, &go, 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  EXPECT_TRUE(report.has_value());
}

TEST(PipelineKill, KilledRunLeavesAHistoryThatRestoresEveryFile) {
  TempDir tmp;
  const fs::path folder = tmp.path() / "card";
  const std::string sample = read_file(kFixtures / "not_mxf" / "truncated.mxf");
  for (std::size_t i = 0; i < kKillFiles; ++i) {
    // The index at the end makes each file's contents unique, so the final comparison would notice
    // two files restored under each other's names.
    write_file(folder / kill_name(i), sample + std::to_string(i));
  }
  // The first pipe carries item numbers from the child to the parent, the second the go-ahead
  // bytes back. Each side closes the ends it does not use; otherwise the parent's read could not
  // see the end of the data when the child dies.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  int ack_fds[2];
  ASSERT_EQ(::pipe(ack_fds), 0);

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipe_fds[0]);
    ::close(ack_fds[1]);
    // The child is a complete gtest run of its own, and its output would mix with the parent's. If
    // exec fails the child leaves with _exit, which skips the cleanup the copied process would
    // otherwise do a second time.
    int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    ::setenv(kChildDirEnv, folder.c_str(), 1);
    ::setenv(kChildFdEnv, std::to_string(pipe_fds[1]).c_str(), 1);
    ::setenv(kChildAckEnv, std::to_string(ack_fds[0]).c_str(), 1);
    ::execl("/proc/self/exe", "core_tests", "--gtest_filter=PipelineKillChildProcess.MovesUntilKilled",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  ::close(ack_fds[0]);
  std::uint32_t last = 0;
  while (last < kKillAfter) {
    pollfd pfd{pipe_fds[0], POLLIN, 0};
    // The timeout of 15 seconds turns a child that hangs into a failed test. A child that exits
    // early ends the loop through the short read below.
    if (::poll(&pfd, 1, 15000) <= 0) {
      break;
    }
    std::uint32_t index = 0;
    if (::read(pipe_fds[0], &index, sizeof index) != static_cast<ssize_t>(sizeof index)) {
      break;
    }
    last = index;
    // The last go-ahead lets the child start one more item, and the kill lands in it.
    if (::write(ack_fds[1], "g", 1) != 1) {
      break;
    }
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(pipe_fds[0]);
  ::close(ack_fds[1]);
  // Checked only after the child has been killed and reaped and the pipes closed, so a failing
  // assertion leaves no process behind. WIFSIGNALED then tells a killed child from one that
  // finished by itself.
  ASSERT_GE(last, kKillAfter) << "the child stopped early";
  ASSERT_TRUE(WIFSIGNALED(status));

  RollbackHistory h = history_of(folder);
  ASSERT_EQ(h.runs.size(), 1u);
  const RollbackRecord& run = h.runs[0];
  ASSERT_EQ(run.entries.size(), kKillFiles);
  const std::size_t done = run.count_status(EntryStatus::Done);
  // More than a second went by before the kill, so outcomes were saved, and every entry
  // the history calls Done is truly done.
  EXPECT_GT(done, 0u);
  EXPECT_LT(done, kKillFiles);
  for (const auto& e : run.entries) {
    // The check goes one way. The history may lag behind the disk, so a file that was moved after
    // the last save can still be marked Planned, but an entry marked Done must have been moved.
    if (e.status == EntryStatus::Done) {
      EXPECT_TRUE(fs::exists(e.new_path)) << e.new_path;
      EXPECT_FALSE(fs::exists(e.original_path)) << e.original_path;
    }
  }

  auto results = rollback::execute_from(folder, 0);
  ASSERT_TRUE(results.has_value()) << results.error().display();
  std::map<std::string, std::string> after = mxf_contents(folder);
  // The rollback must also bring back files that were moved but not yet recorded as Done. All 2000
  // names are looked for, so one left under its new name fails the test.
  ASSERT_EQ(after.size(), kKillFiles);
  for (std::size_t i = 0; i < kKillFiles; ++i) {
    auto it = after.find(kill_name(i));
    ASSERT_NE(it, after.end()) << kill_name(i) << " was not restored";
    EXPECT_EQ(it->second, sample + std::to_string(i));
  }
}

// --- A run killed while it writes the history -------------------------------------------

constexpr const char* kStaleDirEnv = "QUILLO_STALE_CHILD_DIR";
constexpr const char* kStaleFdEnv = "QUILLO_STALE_CHILD_FD";
// A global because the fsync replacement receives only a descriptor. It is set in the child before
// the run starts.
int stale_report_fd = -1;

// Stops for good in the sync of the history's temporary, after telling the parent, so that
// the kill lands while the temporary is written and not yet renamed.
int fsync_then_stop_in_history(int fd) {
  char link[PATH_MAX] = {};
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::readlink(self.c_str(), link, sizeof link - 1) > 0 &&
      std::string(link).find(".rollback.quillo.tmp-") != std::string::npos) {
    (void)!::write(stale_report_fd, "t", 1);
    // pause returns whenever a signal handler has run, hence the loop. SIGKILL cannot be handled,
    // so it still ends the process.
    for (;;) {
      ::pause();
    }
  }
  return fs_seam::real_syscalls().fsync(fd);
}

// Used by the killed child and again by the run after it. That works because the child stops
// before its history is in place, so a, b and c are still under their old names.
PathPlan stale_plan(const fs::path& folder) {
  PathPlan plan;
  for (const char* name : {"a", "b", "c"}) {
    plan.add(folder / (std::string(name) + ".mxf"), folder / (std::string("SHOW_") + name + ".mxf"));
  }
  return plan;
}

// Run by the test below in a child process of its own; skipped in a normal test run.
TEST(StaleHistoryChildProcess, RunsUntilKilledInTheHistorysWrite) {
  const char* dir = std::getenv(kStaleDirEnv);
  const char* fd_text = std::getenv(kStaleFdEnv);
  if (dir == nullptr || fd_text == nullptr) {
    GTEST_SKIP() << "helper of StaleHistory";
  }
  stale_report_fd = std::atoi(fd_text);
  // The replacement is never undone: it affects only this child process, which is meant to end by
  // being killed.
  fs_seam::syscalls().fsync = fsync_then_stop_in_history;
  (void)execute(stale_plan(dir), "move", dir);
  ADD_FAILURE() << "the history was written without a sync";
}

std::vector<std::string> hidden_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().front() == '.') {
      names.push_back(e.path().filename().string());
    }
  }
  // A directory is listed in no fixed order, so the names are sorted to make the comparisons
  // dependable.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(StaleHistory, TheNextRunRemovesWhatAKilledRunLeftButNotALiveProcesssTemporary) {
  TempDir tmp;
  const fs::path folder = tmp.path() / "card";
  for (const char* name : {"a", "b", "c"}) {
    write_file(folder / (std::string(name) + ".mxf"), std::string("clip ") + name);
  }
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t killed = ::fork();
  ASSERT_GE(killed, 0);
  if (killed == 0) {
    ::close(fds[0]);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    ::setenv(kStaleDirEnv, folder.c_str(), 1);
    ::setenv(kStaleFdEnv, std::to_string(fds[1]).c_str(), 1);
    ::execl("/proc/self/exe", "core_tests",
            "--gtest_filter=StaleHistoryChildProcess.RunsUntilKilledInTheHistorysWrite",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  pollfd pfd{fds[0], POLLIN, 0};
  char got = 0;
  // Both conditions are needed: a child that exits early also wakes the poll, but then the read
  // returns no byte and stopped is false.
  const bool stopped = ::poll(&pfd, 1, 30000) == 1 && ::read(fds[0], &got, 1) == 1;
  ::kill(killed, SIGKILL);
  // Reaping the child matters for what follows. Until waitpid has collected it, a killed process
  // keeps its pid, and the next run is meant to meet a temporary whose process is really gone.
  int status = 0;
  ::waitpid(killed, &status, 0);
  ::close(fds[0]);
  ASSERT_TRUE(stopped) << "the child never wrote its history";
  ASSERT_TRUE(WIFSIGNALED(status));
  // exec keeps the pid, so the value fork returned is the one in the name of the temporary the
  // child left.
  const std::string left = ".rollback.quillo.tmp-" + std::to_string(killed) + "-0";
  ASSERT_EQ(hidden_names(folder), std::vector<std::string>{left});

  // A process that is still there (writing, as far as anyone can tell) keeps its temporary.
  const pid_t live = ::fork();
  ASSERT_GE(live, 0);
  if (live == 0) {
    for (;;) {
      ::pause();
    }
  }
  const std::string live_name = ".rollback.quillo.tmp-" + std::to_string(live) + "-3";
  // This process never writes anything; the test creates the file under its pid. The text is cut
  // off in the middle, as a temporary still being written would be.
  write_file(folder / live_name, "{\n  \"runs\": [");

  auto report = execute(stale_plan(folder), "move", folder);
  ::kill(live, SIGKILL);
  ::waitpid(live, &status, 0);
  // The live process is kept until the run has ended, since it has to exist while the run decides
  // what to remove, and is stopped before the assertions so that none of them can leave it
  // running.
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(hidden_names(folder), std::vector<std::string>{live_name});
  EXPECT_EQ(mxf_contents(folder),
            (std::map<std::string, std::string>{
                {"SHOW_a.mxf", "clip a"}, {"SHOW_b.mxf", "clip b"}, {"SHOW_c.mxf", "clip c"}}));
}

}  // namespace
}  // namespace core
