// A new run's record: its id, its time, its paths and folders.
#include "core/history/rollback.hpp"

#include <unistd.h>

#include <cctype>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "history_helpers.hpp"
#include "scratch_folder.hpp"

namespace core {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

// Fifty ids in a row must all differ. Each is 32 lower-case hex digits, which the loop checks
// character by character.
TEST(NewRun, EveryRunHasItsOwnIdAndTheTimeInUtc) {
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    RollbackRecord run = rollback::new_run("/m", {}, Operation::Move);
    ASSERT_EQ(run.run_id.size(), 32u);
    for (char c : run.run_id) {
      // The cast matters because std::isxdigit is undefined for a negative char, which a byte
      // above 0x7F can be.
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(c)) << run.run_id;
    }
    ids.insert(run.run_id);
    // "%Y-%m-%dT%H:%M:%SZ"
    ASSERT_EQ(run.created_utc.size(), 20u);
    // The size assertion before this guarantees 20 characters, so indexes up to 19 exist.
    for (std::size_t k : {4u, 7u}) {
      EXPECT_EQ(run.created_utc[k], '-');
    }
    EXPECT_EQ(run.created_utc[10], 'T');
    EXPECT_EQ(run.created_utc[13], ':');
    EXPECT_EQ(run.created_utc[19], 'Z');
  }
  EXPECT_EQ(ids.size(), 50u);
}

TEST(NewRun, PathsAreAbsoluteAndTheSourceFolderIsTheDeepestHoldingEveryOriginal) {
  ScratchFolder dir;
  const fs::path was = fs::current_path();
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  // Read back after chdir rather than taken from the scratch path, since the two can differ when
  // that path runs through a symbolic link.
  const fs::path cwd = fs::current_path();
  const struct {
    const char* what;
    rollback::PathPairs items;
    std::optional<fs::path> source;
  } cases[] = {
      {"one folder", {{"/card/clips/A.mxf", "/card/clips/B.mxf"}}, fs::path("/card/clips")},
      {"two subfolders",
       {{"/card/clips/1/A.mxf", "/card/S_A.mxf"}, {"/card/clips/2/B.mxf", "/card/S_B.mxf"}},
       fs::path("/card/clips")},
      {"relative names", {{"A.mxf", "B.mxf"}}, cwd},
      {"no items", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The folder is relative and ends in "/./", so it must come out both absolute and normalised,
    // equal to cwd / "card".
    RollbackRecord run = rollback::new_run("card/./", c.items, Operation::Copy);
    EXPECT_EQ(run.operation, "copy");
    EXPECT_EQ(run.history_folder, cwd / "card");
    // Only original paths count: /card/clips/1 and /card/clips/2 share /card/clips, although the
    // new names lie in /card. Without items there is no folder.
    EXPECT_EQ(run.source_folder, c.source);
    ASSERT_EQ(run.entries.size(), c.items.size());
    for (std::size_t i = 0; i < c.items.size(); ++i) {
      EXPECT_TRUE(run.entries[i].original_path.is_absolute());
      EXPECT_TRUE(run.entries[i].new_path.is_absolute());
      EXPECT_EQ(run.entries[i].original_path.filename(), c.items[i].first.filename());
      EXPECT_EQ(run.entries[i].status, EntryStatus::Planned);
    }
  }
  // The working directory belongs to the whole process, so it is put back for the tests that
  // follow.
  ASSERT_EQ(::chdir(was.c_str()), 0);
}

}  // namespace
}  // namespace core
