// Rolling back a history file or a folder from a point, and how it saves.
#include "core/history/rollback.hpp"

#include <functional>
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
using testing::load_ok;
using testing::names_in;
using testing::older_run;
using testing::read_file;
using testing::run_of;
using testing::ScratchFolder;
using testing::text_of;
using testing::write_file;

// A rollback of the last run of a large history rewrites that run only: the older runs keep
// their bytes as read, also what a later version added to them, whichever call rolls back.
TEST(SavingARollback, TheOtherRunsKeepTheirBytesAsRead) {
  struct Case {
    const char* what;
    std::function<std::string(std::string)> layout;
  };
  const std::vector<Case> cases = {
      {"as this program writes it", [](std::string text) { return text; }},
      {"with a field a later version added to every run",
       [](std::string text) {
         // The field goes in behind every "operation": "copy", so the move run that is rolled back
         // stays without it. The search resumes one character after the last match and ends
         // because the inserted text holds no further match.
         const std::string field = "\"operation\": \"copy\"";
         for (auto at = text.find(field); at != std::string::npos; at = text.find(field, at + 1)) {
           text.insert(at + field.size(), ", \"added_later\": {\"note\": \"a ] and a }\"}");
         }
         return text;
       }},
  };
  for (const auto& c : cases) {
    for (bool whole_file : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (whole_file ? ", whole file" : ", from the last run"));
      ScratchFolder dir;
      RollbackHistory history;
      // The 30 older runs are already rolled back, so neither call finds work in them. That is why
      // rolling back the whole file and rolling back from index 30 must both give two results.
      for (std::size_t r = 0; r < 30; ++r) {
        history.runs.push_back(older_run(dir.path(), "R" + std::to_string(r) + "_", 200));
        for (auto& e : history.runs.back().entries) {
          e.status = EntryStatus::RolledBack;
        }
      }
      RollbackRecord last = rollback::new_run(
          dir.path(), {{dir / "A.mxf", dir / "SHOW_A.mxf"}, {dir / "B.mxf", dir / "SHOW_B.mxf"}},
          Operation::Move);
      for (auto& e : last.entries) {
        e.status = EntryStatus::Done;
        write_file(e.new_path, "clip");
      }
      history.runs.push_back(last);
      const std::string before = c.layout(text_of(history));
      write_file(dir / "rollback.quillo", before);
      // Finds the last run by its id and goes back to the nearest comma before it. Everything in
      // front of that comma must come through the save byte for byte.
      const std::size_t older_end = before.rfind(',', before.find(last.run_id));

      auto report = whole_file ? rollback::roll_back_file(dir / "rollback.quillo")
                               : rollback::roll_back_folder(dir.path(), 30);
      ASSERT_TRUE(report) << report.error().display();
      EXPECT_FALSE(report->save_error);
      ASSERT_EQ(report->results.size(), 2u);
      EXPECT_TRUE(exists_no_follow(dir / "A.mxf") && exists_no_follow(dir / "B.mxf"));

      const std::string after = read_file(dir / "rollback.quillo");
      EXPECT_EQ(after.compare(0, older_end, before, 0, older_end), 0);
      for (auto& e : history.runs.back().entries) {
        e.status = EntryStatus::RolledBack;
      }
      // The expected history has no place for the added field, so this compares only what the
      // reader knows. The byte comparison above covers the field itself.
      EXPECT_EQ(load_ok(dir.path()), history);
    }
  }
}

// Three move runs, each renaming the previous run's result: a -> b -> c -> d.
class ChainedRuns : public ::testing::Test {
 protected:
  // Only d.mxf exists, as after all three renames. Run 0 goes into an older per-run file and runs
  // 1 and 2 into the single file; the older file is loaded first, so the indexes in the folder's
  // history are 0, 1 and 2.
  void SetUp() override {
    write_file(dir_ / "d.mxf", "the clip");
    RollbackHistory h;
    const char* names[] = {"a.mxf", "b.mxf", "c.mxf", "d.mxf"};
    for (int i = 0; i < 3; ++i) {
      h.runs.push_back(run_of("move",
                              {entry(dir_ / names[i], dir_ / names[i + 1], EntryStatus::Done)},
                              "2025-01-0" + std::to_string(i + 1) + "T00:00:00Z"));
    }
    write_file(dir_ / "rollback-0.quillo", *rollback::run_to_text(h.runs[0]));
    write_file(dir_ / "rollback.quillo", *rollback::history_to_text({{h.runs[1], h.runs[2]}}));
  }
  ScratchFolder dir_;
};

// From index 1, run 2 turns d.mxf into c.mxf and then run 1 turns it into b.mxf: two results. The
// indexes 3 and 9 are past the end; they undo nothing and still succeed.
TEST_F(ChainedRuns, ExecuteFromUndoesThatRunAndEveryLaterOne) {
  struct Case {
    std::size_t first;
    const char* remaining_file;
    std::size_t undone;
  } cases[] = {{2, "c.mxf", 1}, {1, "b.mxf", 2}, {0, "a.mxf", 3}, {3, "d.mxf", 0}, {9, "d.mxf", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // The fixture has already run SetUp once. Each case needs it again, because the case before
    // renamed d.mxf and rewrote the history; the names it may have left are removed next.
    SetUp();
    for (const char* name : {"a.mxf", "b.mxf", "c.mxf"}) {
      fs::remove(dir_ / name);
    }
    auto results = rollback::execute_from(dir_.path(), c.first);
    ASSERT_TRUE(results) << results.error().display();
    EXPECT_EQ(results->size(), c.undone);
    for (const auto& r : *results) {
      EXPECT_TRUE(r.succeeded()) << *r.error;
    }
    // The per-run file is gone in every case, also where nothing was undone: its run has been
    // merged into the single file.
    EXPECT_EQ(names_in(dir_.path()),
              (std::vector<std::string>{c.remaining_file, "rollback.quillo"}));
    RollbackHistory h = load_ok(dir_.path());
    ASSERT_EQ(h.runs.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(h.runs[i].entries[0].status,
                i >= c.first ? EntryStatus::RolledBack : EntryStatus::Done);
    }
  }
}

// The order of the two calls matters. The single file must go first, as run 0 can only rename
// b.mxf back to a.mxf once runs 1 and 2 have brought b.mxf back.
TEST_F(ChainedRuns, ExecuteRollsBackOneFileAndWritesItBackInItsOwnForm) {
  // The single file holds runs 1 and 2: c.mxf then b.mxf come back.
  auto results = rollback::execute(dir_ / "rollback.quillo");
  ASSERT_TRUE(results) << results.error().display();
  EXPECT_EQ(results->size(), 2u);
  EXPECT_EQ(names_in(dir_.path()),
            (std::vector<std::string>{"b.mxf", "rollback-0.quillo", "rollback.quillo"}));
  auto single = rollback::history_from_text(read_file(dir_ / "rollback.quillo"));
  ASSERT_TRUE(single);
  EXPECT_EQ(single->runs.size(), 2u);

  // The older per-run file holds run 0 and stays a bare run.
  results = rollback::execute(dir_ / "rollback-0.quillo");
  ASSERT_TRUE(results) << results.error().display();
  EXPECT_EQ(results->size(), 1u);
  EXPECT_TRUE(exists_no_follow(dir_ / "a.mxf"));
  // Parsing it with run_from_text shows that it was not turned into a history with a "runs" array.
  auto run = rollback::run_from_text(read_file(dir_ / "rollback-0.quillo"));
  ASSERT_TRUE(run);
  EXPECT_EQ(run->entries[0].status, EntryStatus::RolledBack);
}

TEST(Execute, DamagedOrMissingFileFails) {
  ScratchFolder dir;
  write_file(dir / "rollback.quillo", "not json");
  auto damaged = rollback::execute(dir / "rollback.quillo");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().kind(), ErrorKind::Json);
  // A file that cannot be parsed is left as it was, not replaced by an empty history.
  EXPECT_EQ(read_file(dir / "rollback.quillo"), "not json");
  auto missing = rollback::execute(dir / "rollback-none.quillo");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace core
