// A run checked against the disk.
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
using testing::run_of;
using testing::ScratchFolder;
using testing::write_file;

// Six entries cover a planned one, a move undone by hand, a correct move, a file moved onto
// itself, a failed one and one already rolled back.
TEST(Verify, ReportsEachDiscrepancyInEntryOrder) {
  ScratchFolder dir;
  const fs::path a = dir / "a.mxf", b = dir / "b.mxf", c = dir / "c.mxf", d = dir / "d.mxf",
                 e = dir / "e.mxf", same = dir / "same.mxf";
  write_file(a, "manually renamed back");  // a -> b was undone by hand
  write_file(d, "moved");                  // c -> d is fine
  write_file(same, "renamed onto its own name");
  RollbackRecord move =
      run_of("move", {entry(e, dir / "f.mxf", EntryStatus::Planned), entry(a, b, EntryStatus::Done),
                      entry(c, d, EntryStatus::Done), entry(same, same, EntryStatus::Done),
                      entry(dir / "g.mxf", dir / "h.mxf", EntryStatus::Failed),
                      entry(dir / "i.mxf", dir / "j.mxf", EntryStatus::RolledBack)});
  // One entry can give two messages: for a -> b the missing new file comes first, then the
  // original that still exists. The file moved onto itself gives none, though its original exists,
  // because that is also the new file. Failed and RolledBack entries are not checked against the
  // disk.
  EXPECT_EQ(rollback::verify(move),
            (std::vector<std::string>{
                e.string() + " was never processed (still Planned)",
                a.string() + " marked Done but " + b.string() + " does not exist",
                b.string() + " marked Done but original " + a.string() + " still exists"}));

  // With both files present, a copy is in order; the same state would be a discrepancy for a move.
  write_file(b, "the copy");
  RollbackRecord copy = run_of("copy", {entry(a, b, EntryStatus::Done)});
  EXPECT_TRUE(rollback::verify(copy).empty());
}

}  // namespace
}  // namespace core
