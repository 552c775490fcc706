// Marking the entry of a plan item with its outcome.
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
using testing::statuses;

// Entries 1 and 2 hold the same pair of paths, so only their position tells them apart.
TEST(RecordResult, MarksTheFirstMatchingEntryOnly) {
  RollbackRecord run = run_of("move", {entry("/m/a.mxf", "/m/x.mxf", EntryStatus::Planned),
                                       entry("/m/b.mxf", "/m/y.mxf", EntryStatus::Planned),
                                       entry("/m/b.mxf", "/m/y.mxf", EntryStatus::Planned)});
  // The "." in the path must not hinder the match, and the error text turns the entry into Failed.
  rollback::record_result(run, "/m/./b.mxf", "/m/y.mxf", "IO error: Permission denied");
  EXPECT_EQ(statuses(run), (std::vector<EntryStatus>{EntryStatus::Planned, EntryStatus::Failed,
                                                     EntryStatus::Planned}));
  EXPECT_EQ(run.entries[1].error, "IO error: Permission denied");

  // The search does not pass over an entry that already has an outcome: entry 1 is found again,
  // becomes Done and loses its error, while its twin stays Planned.
  rollback::record_result(run, "/m/b.mxf", "/m/y.mxf", std::nullopt);
  EXPECT_EQ(run.entries[1].status, EntryStatus::Done);
  EXPECT_FALSE(run.entries[1].error);

  RollbackRecord unchanged = run;
  // Original of entry 0 with the new path of entry 1: both paths must match within one entry, so
  // nothing changes.
  rollback::record_result(unchanged, "/m/a.mxf", "/m/y.mxf", std::nullopt);
  EXPECT_EQ(unchanged, run);
  EXPECT_EQ(run.count_status(EntryStatus::Planned), 2u);
  EXPECT_EQ(run.count_status(EntryStatus::Done), 1u);
  EXPECT_EQ(run.count_status(EntryStatus::RolledBack), 0u);
}

TEST(RecordResult, MatchesPathsComponentByComponent) {
  // Dots and doubled slashes are resolved in the path itself, with no such files on disk:
  // /m/x/../b.mxf equals /m/b.mxf. A longer name, another folder or a relative path does not
  // match.
  struct Case {
    fs::path recorded;
    bool matches;
  } cases[] = {{"/m/b.mxf", true},      {"/m/./b.mxf", true}, {"/m/x/../b.mxf", true},
               {"/m/b.mxf/.", true},    {"/m//b.mxf", true},  {"/m/xb.mxf", false},
               {"/m/b.mxf.bak", false}, {"/n/b.mxf", false},  {"b.mxf", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recorded.string());
    RollbackRecord run = run_of("move", {entry("/m/a.mxf", c.recorded, EntryStatus::Planned)});
    rollback::record_result(run, "/m/a.mxf", "/m/b.mxf", std::nullopt);
    EXPECT_EQ(run.entries[0].status, c.matches ? EntryStatus::Done : EntryStatus::Planned);
  }
}

}  // namespace
}  // namespace core
