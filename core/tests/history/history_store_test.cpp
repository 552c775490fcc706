// Appending runs and writing one run's outcomes among many.
#include "core/history/rollback.hpp"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "history_helpers.hpp"
#include "scratch_folder.hpp"

namespace core {
namespace {

namespace fs = std::filesystem;
using rollback::PathPairs;
using testing::entry;
using testing::load_ok;
using testing::names_in;
using testing::older_run;
using testing::read_file;
using testing::run_of;
using testing::save_ok;
using testing::ScratchFolder;
using testing::text_of;
using testing::write_file;

// An append only records a plan. Neither A.mxf nor B.mxf exists in the folder, and the append
// still succeeds with both entries Planned.
TEST(HistoryFiles, AppendRunRecordsPlannedEntriesAndMergesOlderFiles) {
  ScratchFolder dir;
  ASSERT_TRUE(rollback::save(dir / "rollback-1.quillo", run_of("copy", {})));
  const PathPairs items = {{dir / "A.mxf", dir / "Show_A.mxf"},
                           {dir / "B.mxf", dir / "Show_B.mxf"}};
  auto written = rollback::append_run(dir.path(), items, Operation::Move);
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(*written, dir / "rollback.quillo");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"rollback.quillo"});
  RollbackHistory h = load_ok(dir.path());
  ASSERT_EQ(h.runs.size(), 2u);
  // Index 1, because the run from the older file is merged in ahead of the new one.
  const RollbackRecord& run = h.runs[1];
  EXPECT_EQ(run.operation, "move");
  EXPECT_EQ(run.entries, (std::vector<RollbackEntry>{
                             entry(dir / "A.mxf", dir / "Show_A.mxf", EntryStatus::Planned),
                             entry(dir / "B.mxf", dir / "Show_B.mxf", EntryStatus::Planned)}));
  // "%Y-%m-%dT%H:%M:%SZ"
  ASSERT_EQ(run.created_utc.size(), 20u);
  // In a time such as 2025-01-15T10:20:30Z the first '-' is at index 4, the 'T' at 10 and the 'Z'
  // at 19, the last of 20 characters.
  EXPECT_EQ(run.created_utc[4], '-');
  EXPECT_EQ(run.created_utc[10], 'T');
  EXPECT_EQ(run.created_utc[19], 'Z');
}

// The text and its meaning are kept apart: "rename" is stored and read back unchanged, while
// `done_as` treats it as a move. The comparison is exact, so "Copy" with a capital is a move as
// well.
TEST(HistoryFiles, AnOperationTextIsKeptAsReadAndAnythingButCopyIsAMove) {
  const struct {
    const char* text;
    Operation done_as;
  } cases[] = {{"copy", Operation::Copy},
               {"move", Operation::Move},
               {"Copy", Operation::Move},
               {"rename", Operation::Move},
               {"", Operation::Move}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ScratchFolder dir;
    save_ok(dir.path(), RollbackHistory{{run_of(c.text, {})}});
    RollbackHistory h = load_ok(dir.path());
    ASSERT_EQ(h.runs.size(), 1u);
    EXPECT_EQ(h.runs[0].operation, c.text);
    EXPECT_EQ(h.runs[0].done_as(), c.done_as);
  }
}

TEST(HistoryFiles, AnEmptyPlanAppendsARunWithNoEntries) {
  ScratchFolder dir;
  ASSERT_TRUE(rollback::append_run(dir.path(), {}, Operation::Copy));
  // The key has to be present with an empty array, because the entries are looked for again when
  // the run is read.
  EXPECT_NE(read_file(dir / "rollback.quillo").find("\"entries\": []"), std::string::npos);
  RollbackHistory h = load_ok(dir.path());
  ASSERT_EQ(h.runs.size(), 1u);
  EXPECT_TRUE(h.runs[0].entries.empty());
}

// Appends from several threads must take turns. If two of them read the same history and each
// wrote it back with its own run added, the later write would drop the other's run.
TEST(HistoryFiles, ConcurrentAppendsToOneFolderKeepEveryRun) {
  ScratchFolder dir;
  constexpr int kThreads = 4;
  constexpr int kRunsEach = 15;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it while the threads run. The folder and
    // the atomic counter are shared by reference and outlive the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRunsEach; ++i) {
        fs::path name = dir / ("T" + std::to_string(t) + "_" + std::to_string(i) + ".mxf");
        // Failures are counted here and checked once at the end. The pair names the same file
        // twice, which does no harm as the append only records it.
        if (!rollback::append_run(dir.path(), {{name, name}}, Operation::Move)) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(failures, 0);
  // Four threads with 15 runs each must leave 60 runs.
  EXPECT_EQ(load_ok(dir.path()).runs.size(), std::size_t{kThreads * kRunsEach});
}

// --- Saving one run among many -----------------------------------------------------------

TEST(SavingOneRun, TheOtherRunsKeepTheirBytesAndTheFileStaysInItsOneForm) {
  // With no older run the array is written as [] on one line, otherwise it closes on a line of its
  // own, so the place where a new run goes in differs between the two.
  for (std::size_t older_runs : {0u, 1u, 3u}) {
    SCOPED_TRACE(older_runs);
    ScratchFolder dir;
    RollbackHistory expected;
    for (std::size_t r = 0; r < older_runs; ++r) {
      expected.runs.push_back(older_run(dir.path(), "R" + std::to_string(r) + "_", 3));
    }
    save_ok(dir.path(), expected);
    const std::string before = read_file(dir / "rollback.quillo");
    // The older runs' text: everything before the closing of the array.
    const std::string older_text = before.substr(0, before.rfind(older_runs ? "\n  ]" : "]"));

    RollbackRecord run = rollback::new_run(
        dir.path(), {{dir / "A.mxf", dir / "SHOW_A.mxf"}, {dir / "B.mxf", dir / "SHOW_B.mxf"}},
        Operation::Move);
    // The run is added once and then updated twice by `record_run`. Each update must replace the
    // run already held, not add another one.
    ASSERT_TRUE(rollback::append_record(dir.path(), run));
    run.entries[0].status = EntryStatus::Done;
    ASSERT_TRUE(rollback::record_run(dir.path(), run));
    run.entries[1].status = EntryStatus::Failed;
    run.entries[1].error = "IO error: No space left on device";
    ASSERT_TRUE(rollback::record_run(dir.path(), run));

    const std::string after = read_file(dir / "rollback.quillo");
    // The older runs must keep their bytes, not just their meaning: the file still begins with
    // exactly the text it had before.
    EXPECT_EQ(after.compare(0, older_text.size(), older_text), 0);
    expected.runs.push_back(run);
    EXPECT_EQ(load_ok(dir.path()), expected);
    // After one append and two updates the file equals what writing the whole history in one go
    // would give, so the two ways of saving cannot drift apart.
    EXPECT_EQ(after, text_of(expected));
  }
}

// The history changes on disk between the append and the update, so anything this process
// remembers about the file is out of date. The update must start from what the file holds now.
TEST(SavingOneRun, WhatAnotherProgramWroteMeanwhileIsKept) {
  struct Case {
    const char* what;
    // Changes the history on disk behind this process's back.
    std::function<void(const fs::path&, RollbackHistory&)> change;
  };
  const std::vector<Case> cases = {
      {"rolled back an entry of this run and added a run",
       [](const fs::path& dir, RollbackHistory& h) {
         // The status is set before the new run is added, since `back()` would refer to that new
         // run afterwards.
         h.runs.back().entries[0].status = EntryStatus::RolledBack;
         h.runs.push_back(older_run(dir, "X", 1));
       }},
      {"changed one character of an older run (same size)",
       [](const fs::path&, RollbackHistory& h) {
         // Index size - 5 is the character just before ".mxf", so SHOW_R0_V01.mxf becomes
         // SHOW_R0_V0Z.mxf. The length stays the same, and a check of the file's size alone would
         // miss the change.
         std::string p = h.runs.front().entries[0].new_path.string();
         p[p.size() - 5] = p[p.size() - 5] == 'Z' ? 'Y' : 'Z';
         h.runs.front().entries[0].new_path = p;
       }},
      {"removed the older runs", [](const fs::path&, RollbackHistory& h) {
         // This moves the run under test from index 1 to index 0, so its earlier position no
         // longer leads to it.
         h.runs.erase(h.runs.begin());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder dir;
    RollbackHistory expected{{older_run(dir.path(), "R", 2)}};
    save_ok(dir.path(), expected);
    RollbackRecord run = rollback::new_run(
        dir.path(), {{dir / "A.mxf", dir / "SHOW_A.mxf"}, {dir / "B.mxf", dir / "SHOW_B.mxf"}},
        Operation::Move);
    ASSERT_TRUE(rollback::append_record(dir.path(), run));
    expected.runs.push_back(run);
    c.change(dir.path(), expected);
    write_file(dir / "rollback.quillo", text_of(expected));

    // In memory every entry is now Done, including the one that the first case has marked
    // RolledBack on disk.
    for (auto& e : run.entries) {
      e.status = EntryStatus::Done;
    }
    ASSERT_TRUE(rollback::record_run(dir.path(), run));
    for (auto& held : expected.runs) {
      // The run is matched by its id, because its place in the list differs from case to case.
      if (held.run_id == run.run_id) {
        for (auto& e : held.entries) {
          // RolledBack on disk wins over Done in memory: the other program has already undone that
          // entry, and Done would offer it for undoing again.
          e.status = e.status == EntryStatus::RolledBack ? e.status : EntryStatus::Done;
        }
        // The caller's record is brought up to date as well: `run` went in with every entry Done
        // and must come back equal to what the file holds.
        EXPECT_EQ(run, held);
      }
    }
    EXPECT_EQ(load_ok(dir.path()), expected);

    auto found = rollback::load_run(dir.path(), run.run_id);
    ASSERT_TRUE(found) << found.error().display();
    // There are two layers to check: the outer result says whether the history could be read, the
    // inner optional whether it holds the run. Hence the double dereference below.
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ(**found, run);
  }
}

TEST(SavingOneRun, LoadRunReadsTheRunAsTheHistoryHoldsIt) {
  ScratchFolder dir;
  RollbackRecord run = older_run(dir.path(), "A", 2);
  ASSERT_TRUE(rollback::append_record(dir.path(), run));
  auto found = rollback::load_run(dir.path(), run.run_id);
  ASSERT_TRUE(found) << found.error().display();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ(**found, run);
  // An id that is not in the history is no error: the read succeeds and the optional is empty.
  auto unknown = rollback::load_run(dir.path(), "no-such-run");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->has_value());
  // Damaged behind this process's back: the error, not the run remembered from before.
  write_file(dir / "rollback.quillo", "{\"runs\": [");
  // The same id was found a moment ago, so success here could only come from memory and would hide
  // the damage on disk.
  auto damaged = rollback::load_run(dir.path(), run.run_id);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().kind(), ErrorKind::Json);
}

}  // namespace
}  // namespace core
