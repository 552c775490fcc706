// Outcomes a full disk kept from the history wait in memory for the next save.
#include "core/history/rollback.hpp"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disk/fs_ops_seam.hpp"
#include "history_helpers.hpp"
#include "scratch_folder.hpp"

namespace core {
namespace {

namespace fs = std::filesystem;
using testing::entry;
using testing::load_ok;
using testing::read_file;
using testing::run_of;
using testing::save_ok;
using testing::ScratchFolder;
using testing::statuses;
using testing::write_file;

// A card that fills up: history writes fail while the files can still be renamed.
class FullDisk : public ::testing::Test {
 protected:
  // Keeps a copy of the call table as it was before fill() changes it.
  FullDisk() : saved_(fs_seam::syscalls()) {}
  // Restores the table even when an ASSERT leaves the test body early, since the table is shared
  // by the whole process.
  ~FullDisk() override { fs_seam::syscalls() = saved_; }
  void fill() {
    // Fails the way write(2) does, with -1 and errno set. No other call is replaced, so renaming
    // goes on working.
    fs_seam::syscalls().write = [](int, const void*, std::size_t) -> ssize_t {
      errno = ENOSPC;
      return -1;
    };
  }
  void free_space() { fs_seam::syscalls() = saved_; }

 private:
  fs_seam::Syscalls saved_;
};

// The rename succeeds but saving the history does not, so the report must carry both facts: a
// successful result and a separate save_error.
TEST_F(FullDisk, ARollbackTellsItsUnsavedRecordApartAndTheOutcomesWaitInMemory) {
  ScratchFolder dir;
  write_file(dir / "B.mxf", "moved");
  // Saved before fill(), so the file on disk says Done.
  save_ok(dir.path(), {{run_of("move", {entry(dir / "A.mxf", dir / "B.mxf", EntryStatus::Done)})}});
  fill();
  auto report = rollback::roll_back_folder(dir.path(), 0);
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->results.size(), 1u);
  EXPECT_TRUE(report->results[0].succeeded());
  ASSERT_TRUE(report->save_error.has_value());
  // This is the system's text for ENOSPC, which shows that errno reached the error's cause.
  EXPECT_NE(report->save_error->cause().find("No space left"), std::string::npos);
  EXPECT_EQ(read_file(dir / "A.mxf"), "moved");
  // Until it can be written, the history this process reads holds the outcome.
  EXPECT_EQ(statuses(load_ok(dir.path()).runs[0]), std::vector<EntryStatus>{EntryStatus::RolledBack});
  free_space();
  // No status is set by hand here: the outcome that was waiting has to get to disk through an
  // ordinary load and save.
  RollbackHistory unrelated = load_ok(dir.path());
  save_ok(dir.path(), unrelated);
  // Parses the file itself, because load_ok would also show outcomes that exist only in memory.
  auto on_disk = rollback::history_from_text(read_file(dir / "rollback.quillo"));
  ASSERT_TRUE(on_disk.has_value());
  EXPECT_EQ(statuses(on_disk->runs[0]), std::vector<EntryStatus>{EntryStatus::RolledBack});
}

// Here the outcome is lost while recording a run, not while rolling one back. The disk keeps
// Planned, loading gives Done, and a later rollback works from the latter.
TEST_F(FullDisk, ARunKeepsItsOutcomesWhenTheHistoryCannotBeWritten) {
  ScratchFolder dir;
  write_file(dir / "A.mxf", "one");
  auto written =
      rollback::append_run(dir.path(), {{dir / "A.mxf", dir / "B.mxf"}}, Operation::Move);
  ASSERT_TRUE(written);
  RollbackRecord run = load_ok(dir.path()).runs[0];
  // append_run only writes down the plan; the file is moved by the caller afterwards.
  ASSERT_TRUE(fs::exists(dir / "A.mxf"));
  fs::rename(dir / "A.mxf", dir / "B.mxf");
  run.entries[0].status = EntryStatus::Done;
  fill();
  // The result is false on a failed write, yet the outcome is remembered for this folder.
  EXPECT_FALSE(rollback::record_run(dir.path(), run));
  free_space();
  auto on_disk = rollback::history_from_text(read_file(dir / "rollback.quillo"));
  ASSERT_TRUE(on_disk.has_value());
  EXPECT_EQ(statuses(on_disk->runs[0]), std::vector<EntryStatus>{EntryStatus::Planned});
  EXPECT_EQ(statuses(load_ok(dir.path()).runs[0]), std::vector<EntryStatus>{EntryStatus::Done});
  auto report = rollback::roll_back_folder(dir.path(), 0);
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->results.size(), 1u);
  EXPECT_TRUE(report->results[0].succeeded());
  // Space is free again, so this save succeeds and the rolled back status is stored.
  EXPECT_FALSE(report->save_error.has_value());
  EXPECT_EQ(read_file(dir / "A.mxf"), "one");
  EXPECT_EQ(statuses(load_ok(dir.path()).runs[0]), std::vector<EntryStatus>{EntryStatus::RolledBack});
}

}  // namespace
}  // namespace core
