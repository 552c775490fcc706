// Undoing each operation kind, and finishing an interrupted run.
#include "core/history/rollback.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history_helpers.hpp"
#include "scratch_folder.hpp"

namespace core {
namespace {

namespace fs = std::filesystem;
using testing::entry;
using testing::names_in;
using testing::read_file;
using testing::run_of;
using testing::ScratchFolder;
using testing::statuses;
using testing::write_file;

// Results come in the order of undoing, so results[0] belongs to the last entry, C, while the
// statuses in the record keep entry order.
TEST(Undo, MoveRunGoesBackLastEntryFirst) {
  ScratchFolder dir;
  write_file(dir / "B.mxf", "clip one");
  write_file(dir / "D.mxf", "clip two");
  // The second entry is Done yet carries an old error text, to show that a successful undo clears
  // it.
  std::vector<RollbackRecord> runs = {
      run_of("move", {entry(dir / "A.mxf", dir / "B.mxf", EntryStatus::Done),
                      entry(dir / "C.mxf", dir / "D.mxf", EntryStatus::Done, "stale text")})};
  auto results = rollback::undo_runs(runs, 0, dir.path());
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].entry.original_path, dir / "C.mxf");
  EXPECT_EQ(results[1].entry.original_path, dir / "A.mxf");
  for (const auto& r : results) {
    // The message after << is evaluated only when the check fails, so the empty error of a success
    // is not dereferenced.
    EXPECT_TRUE(r.succeeded()) << *r.error;
    EXPECT_EQ(r.entry.status, EntryStatus::RolledBack);
    EXPECT_FALSE(r.entry.error);
  }
  EXPECT_EQ(statuses(runs[0]),
            (std::vector<EntryStatus>{EntryStatus::RolledBack, EntryStatus::RolledBack}));
  // Both the returned copy of the entry and the record in runs must have lost the old text.
  EXPECT_FALSE(runs[0].entries[1].error);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"A.mxf", "C.mxf"}));
  EXPECT_EQ(read_file(dir / "A.mxf"), "clip one");
}

// A refused undo must leave both files and the Done status as they were, because that status is
// what lets a second attempt pick the entry up again.
TEST(Undo, MoveRefusesToOverwriteAndSucceedsOnceTheObstacleIsGone) {
  ScratchFolder dir;
  write_file(dir / "B.mxf", "renamed original");
  write_file(dir / "A.mxf", "a new file with the old name");
  std::vector<RollbackRecord> runs = {
      run_of("move", {entry(dir / "A.mxf", dir / "B.mxf", EntryStatus::Done)})};

  auto first = rollback::undo_runs(runs, 0, dir.path());
  ASSERT_EQ(first.size(), 1u);
  // The full path is part of the message, so the expected text is built from the scratch folder.
  const std::string refusal =
      "original " + (dir / "A.mxf").string() + " already exists, refusing to overwrite";
  EXPECT_EQ(first[0].error, refusal);
  EXPECT_EQ(runs[0].entries[0].status, EntryStatus::Done);
  // The refusal is also kept in the record, not just returned to the caller.
  EXPECT_EQ(runs[0].entries[0].error, refusal);
  EXPECT_EQ(read_file(dir / "A.mxf"), "a new file with the old name");
  EXPECT_EQ(read_file(dir / "B.mxf"), "renamed original");

  // With the old name free again, the same record is undone without any repair to it in between.
  fs::remove(dir / "A.mxf");
  auto second = rollback::undo_runs(runs, 0, dir.path());
  ASSERT_EQ(second.size(), 1u);
  EXPECT_TRUE(second[0].succeeded());
  EXPECT_EQ(read_file(dir / "A.mxf"), "renamed original");
  EXPECT_EQ(runs[0].entries[0].status, EntryStatus::RolledBack);
}

// Undoing a copy deletes the new file, which is allowed only while the original still exists.
// Show_B.mxf has no original left, so it stays, and its entry remains Done.
TEST(Undo, CopyRunDeletesCopiesButNeverTheLastCopy) {
  ScratchFolder card;
  ScratchFolder dest;
  write_file(card / "A.mxf", "original a");
  write_file(dest / "Show_A.mxf", "original a");
  write_file(dest / "Show_B.mxf", "original b");  // its original has since been deleted
  std::vector<RollbackRecord> runs = {
      run_of("copy", {entry(card / "A.mxf", dest / "Show_A.mxf", EntryStatus::Done),
                      entry(card / "B.mxf", dest / "Show_B.mxf", EntryStatus::Done)})};
  // The last entry is undone first, so results[0] is the refused B and results[1] is the deleted
  // copy of A. One refusal does not stop the rest of the run.
  auto results = rollback::undo_runs(runs, 0, dest.path());
  ASSERT_EQ(results.size(), 2u);
  EXPECT_FALSE(results[0].succeeded());
  EXPECT_NE(results[0].error->find("does not exist, refusing to delete"), std::string::npos);
  EXPECT_TRUE(results[1].succeeded());
  EXPECT_EQ(names_in(dest.path()), std::vector<std::string>{"Show_B.mxf"});
  EXPECT_EQ(read_file(card / "A.mxf"), "original a");
  EXPECT_EQ(statuses(runs[0]),
            (std::vector<EntryStatus>{EntryStatus::RolledBack, EntryStatus::Done}));
}

// Of the three entries only the Done one is attempted, and it fails because B.mxf is missing.
// Failed and RolledBack entries yield no result at all.
TEST(Undo, MissingNewFileFailsAndFailedEntriesAreSkipped) {
  ScratchFolder dir;
  write_file(dir / "Y.mxf", "a file whose operation failed");
  std::vector<RollbackRecord> runs = {
      run_of("move", {entry(dir / "A.mxf", dir / "B.mxf", EntryStatus::Done),
                      entry(dir / "X.mxf", dir / "Y.mxf", EntryStatus::Failed, "reason"),
                      entry(dir / "P.mxf", dir / "Q.mxf", EntryStatus::RolledBack)})};
  auto results = rollback::undo_runs(runs, 0, dir.path());
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].error, (dir / "B.mxf").string() + " does not exist");
  // Y.mxf exists under the new name of the failed entry, but that operation never took place, so
  // the file is not moved to X.mxf and the recorded reason survives.
  EXPECT_EQ(runs[0].entries[1].status, EntryStatus::Failed);
  EXPECT_EQ(runs[0].entries[1].error, "reason");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Y.mxf"});
}

// Both paths name one file, the second spelled with an extra ".". For a move, the check for an
// existing original would refuse; for a copy, deleting the new file would destroy the only one.
// The undo has to notice the sameness before either step.
TEST(Undo, AnEntryRenamedOntoItselfIsRestoredWithoutTouchingIt) {
  for (const char* operation : {"move", "copy"}) {
    SCOPED_TRACE(operation);
    ScratchFolder dir;
    write_file(dir / "Show_A01.mxf", "the only copy");
    std::vector<RollbackRecord> runs = {run_of(
        operation,
        {entry(dir / "Show_A01.mxf", dir.path() / "." / "Show_A01.mxf", EntryStatus::Done)})};
    auto results = rollback::undo_runs(runs, 0, dir.path());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].succeeded()) << *results[0].error;
    EXPECT_EQ(read_file(dir / "Show_A01.mxf"), "the only copy");
  }
}

// Planned entries are judged by what is on disk. A is gone and B exists, so that move happened and
// is reversed. C exists without D, so nothing happened. E and F both exist, so F is a different
// file that was there already.
TEST(Undo, InterruptedMoveRunRestoresWhatWasMoved) {
  ScratchFolder dir;
  write_file(dir / "B.mxf", "moved, then the run was cut short");
  write_file(dir / "C.mxf", "never moved");
  write_file(dir / "F.mxf", "taken name");
  write_file(dir / "E.mxf", "never moved either");
  std::vector<RollbackRecord> runs = {
      run_of("move", {entry(dir / "A.mxf", dir / "B.mxf", EntryStatus::Planned),
                      entry(dir / "C.mxf", dir / "D.mxf", EntryStatus::Planned),
                      entry(dir / "E.mxf", dir / "F.mxf", EntryStatus::Planned)})};
  auto results = rollback::undo_runs(runs, 0, dir.path());
  // Entries that were never carried out produce no result, rather than a failure, and stay
  // Planned.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].succeeded());
  EXPECT_EQ(results[0].entry.original_path, dir / "A.mxf");
  EXPECT_EQ(statuses(runs[0]),
            (std::vector<EntryStatus>{EntryStatus::RolledBack, EntryStatus::Planned,
                                      EntryStatus::Planned}));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"A.mxf", "C.mxf", "E.mxf", "F.mxf"}));
}

// The original is still there in all four cases, so the new file decides. B equals its original
// and is deleted as a finished copy. D differs from C, so it is kept as a file of its own. F
// exists only as a partial file under a temporary name, and H is empty although G is not; both are
// leftovers to remove.
TEST(Undo, InterruptedCopyRunRemovesCompleteCopiesAndWhatAKilledCopyLeft) {
  ScratchFolder card;
  ScratchFolder dest;
  write_file(card / "A.mxf", "original");
  write_file(dest / "B.mxf", "original");  // copied before the cut
  write_file(card / "C.mxf", "original C");
  write_file(dest / "D.mxf", "another file by that name");
  write_file(card / "E.mxf", "original E");
  // The leftover is recognised by its name: a dot, the name of the new file, then the part suffix
  // with its numbers. It lies beside the place where F.mxf would have appeared.
  write_file(dest / ".F.mxf.quillo-part-4242-0", "orig");  // the copy being written
  write_file(card / "G.mxf", "original G");
  write_file(dest / "H.mxf", "");  // the name reserved just before the kill
  std::vector<RollbackRecord> runs = {
      run_of("copy", {entry(card / "A.mxf", dest / "B.mxf", EntryStatus::Planned),
                      entry(card / "C.mxf", dest / "D.mxf", EntryStatus::Planned),
                      entry(card / "E.mxf", dest / "F.mxf", EntryStatus::Planned),
                      entry(card / "G.mxf", dest / "H.mxf", EntryStatus::Planned)})};
  auto results = rollback::undo_runs(runs, 0, dest.path());
  // Just the finished copy counts as an undone entry. The two leftovers are cleared away without a
  // result of their own.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].succeeded());
  // The entries of F and H stay Planned even though their leftovers are gone, as no copy was ever
  // completed for them.
  EXPECT_EQ(statuses(runs[0]),
            (std::vector<EntryStatus>{EntryStatus::RolledBack, EntryStatus::Planned,
                                      EntryStatus::Planned, EntryStatus::Planned}));
  EXPECT_EQ(names_in(dest.path()), std::vector<std::string>{"D.mxf"});
  EXPECT_EQ(read_file(dest / "D.mxf"), "another file by that name");
  // Nothing on the card may change, whatever is removed from the destination.
  EXPECT_EQ(names_in(card.path()),
            (std::vector<std::string>{"A.mxf", "C.mxf", "E.mxf", "G.mxf"}));
}

}  // namespace
}  // namespace core
