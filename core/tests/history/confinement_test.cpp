// Where a rollback may act: confinement to the run's folders and rebasing.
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
using testing::write_file;

// `p` followed by a NUL character and `tail`.
fs::path with_nul(const fs::path& p, const std::string& tail) {
  // The NUL is added as a one-character string because a "\0" literal would be read as an empty C
  // string and leave the path without it.
  return fs::path(p.native() + std::string(1, '\0') + tail);
}

// Each case points one of an entry's two paths at something a rollback must not touch. A refusal
// has three parts: an error giving the expected reason, an entry that is still Done, and two
// folders that list the same names as before.
TEST(Undo, RefusesEntriesAHistoryFileMustNotReach) {
  ScratchFolder dir;
  ScratchFolder elsewhere;
  write_file(elsewhere / "victim.mxf", "not ours");
  write_file(elsewhere / "notes.txt", "not ours");
  write_file(dir / "notes.txt", "ours, but no media");
  write_file(dir / "Show.mxf", "ours");
  // The link sits inside `dir` but resolves into `elsewhere`, so dir/link/victim.mxf looks
  // confined by its text and is found out only by following the link.
  fs::create_directory_symlink(elsewhere.path(), dir / "link");
  struct Case {
    const char* name;
    fs::path original, renamed;
    // A piece of the expected error text. Without it a case could pass by being refused for some
    // other reason, such as a missing file.
    const char* why;
  } cases[] = {
      {"new path outside", dir / "back.mxf", elsewhere / "victim.mxf", "outside the history"},
      {"escape through ..", dir / "back.mxf",
       dir / ".." / elsewhere.path().filename() / "victim.mxf", "outside the history"},
      {"parent is a link leading out", dir / "back.mxf", dir / "link" / "victim.mxf",
       "outside the history"},
      {"new path not media", dir / "back.mxf", dir / "notes.txt", "not an MXF file"},
      {"original not media", dir / "startup.sh", dir / "Show.mxf", "not an MXF file"},
      // A history is JSON, where "\u0000" is a character; the system cuts the path there.
      {"new path cut short by a NUL", dir / "back.mxf", with_nul(dir / "notes.txt", ".mxf"),
       "not a usable path"},
      {"original cut short by a NUL", with_nul(elsewhere / "startup.sh", ".mxf"), dir / "Show.mxf",
       "not a usable path"},
  };
  // Seven cases for two operations make 14 rounds over the same two folders, which are filled only
  // once. A round that moved or removed a file would therefore also upset the rounds after it.
  for (const char* operation : {"copy", "move"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(operation) + ": " + c.name);
      std::vector<RollbackRecord> runs = {
          run_of(operation, {entry(c.original, c.renamed, EntryStatus::Done)})};
      auto results = rollback::undo_runs(runs, 0, dir.path());
      ASSERT_EQ(results.size(), 1u);
      // This has to stop the round: the next line dereferences `error`, which only a failed result
      // is sure to hold.
      ASSERT_FALSE(results[0].succeeded());
      EXPECT_NE(results[0].error->find(c.why), std::string::npos) << *results[0].error;
      // An entry marked as rolled back here would claim an undo that never took place, and a later
      // attempt would have the wrong state to go by.
      EXPECT_EQ(runs[0].entries[0].status, EntryStatus::Done);
      // The lists are compared in byte order, so capitals come before small letters: Show.mxf,
      // link, notes.txt. The link itself must survive too.
      EXPECT_EQ(names_in(elsewhere.path()), (std::vector<std::string>{"notes.txt", "victim.mxf"}));
      EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"Show.mxf", "link", "notes.txt"}));
    }
  }
}

TEST(Undo, EntriesOfACardMountedElsewhereAreRebased) {
  ScratchFolder dir;
  const fs::path now = dir / "CARD1";
  write_file(now / "clips" / "SHOW_A01.mxf", "camera original");
  RollbackRecord run = run_of("move", {entry("/media/u/CARD/clips/A001C003.mxf",
                                             "/media/u/CARD/clips/SHOW_A01.mxf", EntryStatus::Done)});
  // A copy goes into the first attempt, so whatever that attempt does to its record cannot reach
  // `run`, which the second half builds on.
  std::vector<RollbackRecord> older{run};
  auto refused = rollback::undo_runs(older, 0, now);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].error->find("outside the history folder"), std::string::npos);
  // With this prefix known, both paths of the entry can be carried over: /media/u/CARD is replaced
  // by `now` and the rest, clips/ and the file name, is kept.
  run.history_folder = "/media/u/CARD";
  run.source_folder = "/media/u/CARD/clips";
  std::vector<RollbackRecord> recorded{run};
  auto results = rollback::undo_runs(recorded, 0, now);
  ASSERT_EQ(results.size(), 1u);
  // The message dereferences `error` only when the check fails, since gtest evaluates what is
  // streamed in just that case.
  EXPECT_TRUE(results[0].succeeded()) << *results[0].error;
  EXPECT_EQ(read_file(now / "clips" / "A001C003.mxf"), "camera original");
  // The record keeps the paths it was written with.
  EXPECT_EQ(recorded[0].entries[0].original_path, "/media/u/CARD/clips/A001C003.mxf");
}

// Two rules at once: a file one folder below the history folder still counts as inside it, and the
// media check ignores case, for the new name (.MXF) as well as for the original (.Mxf).
TEST(Undo, MediaInSubfoldersAndUpperCaseExtensionsAreOurs) {
  ScratchFolder dir;
  write_file(dir / "card" / "Show_A01.MXF", "renamed in a subfolder");
  std::vector<RollbackRecord> runs = {
      run_of("move",
             {entry(dir / "card" / "A001.Mxf", dir / "card" / "Show_A01.MXF", EntryStatus::Done)})};
  auto results = rollback::undo_runs(runs, 0, dir.path());
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].succeeded()) << *results[0].error;
  EXPECT_TRUE(exists_no_follow(dir / "card" / "A001.Mxf"));
}

// The entry is spelled through the real folder while the rollback is given the link. As text,
// dir/card/Show_A01.mxf does not lie below dir/card-link, so both sides have to be resolved before
// they are compared.
TEST(Undo, AFolderReachedThroughALinkStillHoldsItsFiles) {
  ScratchFolder dir;
  write_file(dir / "card" / "Show_A01.mxf", "renamed");
  fs::create_directory_symlink(dir / "card", dir / "card-link");
  std::vector<RollbackRecord> runs = {
      run_of("move",
             {entry(dir / "card" / "A001.mxf", dir / "card" / "Show_A01.mxf", EntryStatus::Done)})};
  auto results = rollback::undo_runs(runs, 0, dir / "card-link");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].succeeded()) << *results[0].error;
  EXPECT_TRUE(exists_no_follow(dir / "card" / "A001.mxf"));
}

// A folder whose name begins with the history folder's is not inside it: /x/card holds
// nothing of /x/card2, however the path is spelled.
TEST(Undo, ConfinementStopsAtTheFolderNameNotItsText) {
  // The names card2, card-b and cardigan.mxf all begin with the text "card", so a plain prefix
  // comparison would accept every one of them. Only a comparison by whole path components tells
  // them apart.
  ScratchFolder dir;
  const fs::path card = dir / "card";
  write_file(card / "Show.mxf", "ours");
  write_file(dir / "card2" / "victim.mxf", "a sibling's");
  write_file(dir / "card-b" / "victim.mxf", "a sibling's");
  write_file(dir / "cardigan.mxf", "beside the folder");
  struct Case {
    const char* name;
    fs::path original, renamed;
    // The folder the run took its files from. It confines the original path, while the history
    // folder confines the new one, and each check has its own message.
    fs::path source_folder;
    const char* why;
  } cases[] = {
      {"new path in a sibling folder", card / "back.mxf", dir / "card2" / "victim.mxf", card,
       "outside the history folder"},
      {"new path in a sibling spelled with -", card / "back.mxf", dir / "card-b" / "victim.mxf",
       card, "outside the history folder"},
      {"new path named like the folder", card / "back.mxf", dir / "cardigan.mxf", card,
       "outside the history folder"},
      {"new path through card/../card2", card / "back.mxf",
       card / ".." / "card2" / "victim.mxf", card, "outside the history folder"},
      {"original in a sibling folder", dir / "card2" / "victim.mxf", card / "Show.mxf", card,
       "outside the folder the run took its files from"},
      {"original through card/../card2", card / ".." / "card2" / "victim.mxf", card / "Show.mxf",
       card, "outside the folder the run took its files from"},
  };
  // Six cases for two operations make 12 rounds on one set of files, so the checks below also
  // guard the starting state of the next round.
  for (const char* operation : {"copy", "move"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(operation) + ": " + c.name);
      RollbackRecord run = run_of(operation, {entry(c.original, c.renamed, EntryStatus::Done)});
      run.source_folder = c.source_folder;
      std::vector<RollbackRecord> runs{run};
      auto results = rollback::undo_runs(runs, 0, card);
      ASSERT_EQ(results.size(), 1u);
      ASSERT_FALSE(results[0].succeeded());
      EXPECT_NE(results[0].error->find(c.why), std::string::npos) << *results[0].error;
      EXPECT_EQ(runs[0].entries[0].status, EntryStatus::Done);
      // Contents are compared here, not just names: a sibling's file that had been overwritten
      // would still be listed under the same name.
      EXPECT_EQ(read_file(dir / "card2" / "victim.mxf"), "a sibling's");
      EXPECT_EQ(read_file(dir / "card-b" / "victim.mxf"), "a sibling's");
      EXPECT_EQ(read_file(dir / "cardigan.mxf"), "beside the folder");
      EXPECT_EQ(names_in(card), std::vector<std::string>{"Show.mxf"});
    }
  }
}

// A run recorded for /media/u/CARD follows the card to where it is mounted now; a sibling
// card's entries (CARD2) are not its own and are not moved along.
TEST(Undo, ARebasedHistoryLeavesASiblingCardsEntriesWhereTheyAre) {
  ScratchFolder dir;
  // This folder is named CARD like the recorded one, and holds a file whose last two components,
  // clips/SHOW_A01.mxf, equal those of the sibling's entry.
  const fs::path now = dir / "CARD";
  write_file(now / "clips" / "SHOW_A01.mxf", "camera original");
  RollbackRecord run = run_of("move", {entry("/media/u/CARD2/clips/A001C003.mxf",
                                             "/media/u/CARD2/clips/SHOW_A01.mxf", EntryStatus::Done)});
  // The history belongs to CARD but the entry and its source folder belong to CARD2. Nothing may
  // be rebased, so the entry keeps its /media/u/CARD2 paths and falls outside `now`.
  run.history_folder = "/media/u/CARD";
  run.source_folder = "/media/u/CARD2/clips";
  std::vector<RollbackRecord> runs{run};
  auto results = rollback::undo_runs(runs, 0, now);
  ASSERT_EQ(results.size(), 1u);
  ASSERT_FALSE(results[0].succeeded());
  EXPECT_NE(results[0].error->find("outside the history folder"), std::string::npos)
      << *results[0].error;
  // Had the entry been matched by its tail alone, this file would now be called A001C003.mxf.
  EXPECT_EQ(read_file(now / "clips" / "SHOW_A01.mxf"), "camera original");
  EXPECT_FALSE(fs::exists(now / "clips" / "A001C003.mxf"));
}

}  // namespace
}  // namespace core
