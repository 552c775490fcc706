// A rollback acts only on the file the run recorded.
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
using testing::exists_no_follow;
using testing::names_in;
using testing::read_file;
using testing::run_of;
using testing::ScratchFolder;
using testing::statuses;
using testing::write_file;

// With the original gone, the copy is the last place where the old clip exists. A file merely
// present under the original name is therefore not enough to let the copy be deleted.
TEST(Undo, CopyRunKeepsACopyWhoseOriginalNameNowHoldsAnotherFile) {
  ScratchFolder card;
  ScratchFolder dest;
  write_file(card / "A.mxf", "a new clip shot after the card was formatted");
  write_file(dest / "Show_A.mxf", "the old clip");
  std::vector<RollbackRecord> runs = {
      run_of("copy", {entry(card / "A.mxf", dest / "Show_A.mxf", EntryStatus::Done)})};
  auto results = rollback::undo_runs(runs, 0, dest.path());
  ASSERT_EQ(results.size(), 1u);
  ASSERT_FALSE(results[0].succeeded());
  EXPECT_NE(results[0].error->find("differs from"), std::string::npos) << *results[0].error;
  EXPECT_EQ(read_file(dest / "Show_A.mxf"), "the old clip");
}

TEST(Undo, CopyRunKeepsACopyWhoseOriginalNameHoldsOtherDataOfTheSameSize) {
  // Audio tracks of clips of one length have the same size; only the bytes tell them apart.
  struct Case {
    const char* name;
    std::string original;
    std::string copy;
    bool deleted;
  };
  const std::string old_clip(70000, 'a');
  std::string new_clip = old_clip;
  // Index 65537 lies just past 64 KiB (65536 bytes), so a comparison that stops after a first
  // block of that size would take the two files for equal. The length stays 70000.
  new_clip[65537] = 'b';
  for (const Case& c : {Case{"same bytes", old_clip, old_clip, true},
                        Case{"other bytes past the first block", new_clip, old_clip, false},
                        Case{"other first byte", "x" + old_clip.substr(1), old_clip, false},
                        Case{"both empty", "", "", true}}) {
    SCOPED_TRACE(c.name);
    ScratchFolder card;
    ScratchFolder dest;
    write_file(card / "A.mxf", c.original);
    write_file(dest / "Show_A.mxf", c.copy);
    std::vector<RollbackRecord> runs = {
        run_of("copy", {entry(card / "A.mxf", dest / "Show_A.mxf", EntryStatus::Done)})};
    auto results = rollback::undo_runs(runs, 0, dest.path());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].succeeded(), c.deleted) << results[0].error.value_or("");
    EXPECT_EQ(exists_no_follow(dest / "Show_A.mxf"), !c.deleted);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of 70000 characters.
    EXPECT_TRUE(read_file(card / "A.mxf") == c.original);
    if (!c.deleted) {
      EXPECT_NE(results[0].error->find("differs from"), std::string::npos) << *results[0].error;
      EXPECT_TRUE(read_file(dest / "Show_A.mxf") == c.copy);
      EXPECT_EQ(runs[0].entries[0].status, EntryStatus::Done);
    }
  }
}

TEST(Undo, MovesBackOnlyTheFileTheRunMoved) {
  ScratchFolder dir;
  ScratchFolder elsewhere;
  const fs::path card = dir / "card";
  write_file(card / "B.mxf", "another clip now has the new name");
  write_file(card / "D.mxf", "moved");
  write_file(card / "F.mxf", "moved too");
  fs::create_directories(card / "dir.mxf");
  write_file(card / "H.mxf", "moved as well");
  RollbackEntry replaced = entry(card / "A.mxf", card / "B.mxf", EntryStatus::Done);
  // The file now at B.mxf has 33 bytes and the entry records 5, so the size alone shows that it is
  // not the file the run moved.
  replaced.size = 5;
  struct Case {
    const char* name;
    RollbackEntry entry;
    const char* why;
  } cases[] = {
      {"a different file at the new path", replaced, "is not the file this run recorded"},
      {"original outside the run's folder", entry(elsewhere / "deep" / "planted.mxf", card / "D.mxf", EntryStatus::Done),
       "lies outside the folder the run took its files from"},
      {"relative original", entry("F0.mxf", card / "F.mxf", EntryStatus::Done), "not an absolute path"},
      {"a folder named like media", entry(card / "G.mxf", card / "dir.mxf", EntryStatus::Done),
       "not a regular file"},
      {"relative new path", entry(card / "I.mxf", "H.mxf", EntryStatus::Done), "not an absolute path"},
  };
  // The cases share one folder, which works because each of them must be refused without a change.
  // Every case gets a fresh run, so no status or error carries over.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RollbackRecord run = run_of("move", {c.entry});
    // This is the folder that the originals are held against. It is what makes the original under
    // `elsewhere` fall outside.
    run.source_folder = card;
    std::vector<RollbackRecord> runs{run};
    auto results = rollback::undo_runs(runs, 0, card);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_FALSE(results[0].succeeded());
    EXPECT_NE(results[0].error->find(c.why), std::string::npos) << *results[0].error;
  }
  // One check after all the cases: the five names are still there and none of the originals has
  // appeared.
  EXPECT_EQ(names_in(card), (std::vector<std::string>{"B.mxf", "D.mxf", "F.mxf", "H.mxf", "dir.mxf"}));
  // The refusal has to come before the original's parent folder is created, or an empty "deep"
  // would be left behind.
  EXPECT_FALSE(fs::exists(elsewhere / "deep"));
}

TEST(Undo, EntriesARollbackKilledBeforeItsSaveRestoredCountAsRolledBack) {
  ScratchFolder dir;
  write_file(dir / "A.mxf", "back");      // restored, the history still says Done
  write_file(dir / "C.mxf", "changed");  // something else of another size
  write_file(dir / "E.mxf", "back");      // no identity recorded: cannot tell
  RollbackEntry restored = entry(dir / "A.mxf", dir / "B.mxf", EntryStatus::Done);
  // "back" has 4 bytes. With B.mxf gone and A.mxf of the recorded size, the entry counts as
  // restored. C.mxf holds "changed", 7 bytes against 4, and for E.mxf no size is recorded, so both
  // of those stay Done.
  restored.size = 4;
  RollbackEntry other = entry(dir / "C.mxf", dir / "D.mxf", EntryStatus::Done);
  other.size = 4;
  std::vector<RollbackRecord> runs = {
      run_of("move", {restored, other, entry(dir / "E.mxf", dir / "F.mxf", EntryStatus::Done)})};
  auto results = rollback::undo_runs(runs, 0, dir.path());
  // The entry found already restored gets a result as well, so there is one for each of the three.
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(statuses(runs[0]), (std::vector<EntryStatus>{EntryStatus::RolledBack, EntryStatus::Done,
                                                         EntryStatus::Done}));
  EXPECT_NE(runs[0].entries[1].error->find("does not exist"), std::string::npos);
}

}  // namespace
}  // namespace core
