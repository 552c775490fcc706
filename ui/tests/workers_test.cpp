#include "ui/workers.hpp"

#include "path_plan.hpp"
#include "test_support.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/history/rollback.hpp"
#include "ui/analysis_work.hpp"
#include "ui/run_work.hpp"

namespace ui {
namespace {

namespace fs = std::filesystem;
using core::testing::copy_fixture;
using testing::TempDir;

// Lets a test hold a thread inside its first event until it says go.
struct Gate {
  std::promise<void> reached;
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  std::once_flag once;

  void hold() {
    std::call_once(once, [&] {
      reached.set_value();
      opened.wait();
    });
  }
};

// Five in-place renames A<i> -> B<i> of small files.
struct FiveFiles {
  TempDir dir;
  core::Plan plan;
  std::vector<core::MxfFile> files;

  FiveFiles() {
    for (std::size_t i = 0; i < 5; ++i) {
      core::MxfFile file;
      file.path = dir / ("A" + std::to_string(i) + ".mxf");
      std::ofstream(file.path) << "original " << i;
      files.push_back(std::move(file));
      plan.items.push_back({i, dir / ("B" + std::to_string(i) + ".mxf")});
    }
  }
};

// Closing the window while a run goes: the run ends at its next safe point, its report is
// sent and its history saved (what was done Done, the rest Planned and untouched), every
// thread is joined before close returns, and nothing new starts afterwards.
TEST(WorkersTest, ClosingMidRunEndsTheRunAtASafePointWithItsHistorySaved) {
  FiveFiles five;
  Gate gate;
  std::mutex mutex;
  std::vector<JobEvent> events;  // guarded by mutex
  auto workers = std::make_unique<Workers>();
  EventSender sender(*workers, [&](JobEvent event) {
    const bool first_done = std::holds_alternative<ProcessingProgress>(event) &&
                            std::get<ProcessingProgress>(event).done == 1;
    {
      std::lock_guard lock(mutex);
      events.push_back(std::move(event));
    }
    if (first_done) {
      gate.hold();
    }
  });
  start_processing(sender, 1, five.plan, five.files, core::Operation::Move, five.dir.path());
  gate.reached.get_future().wait();
  ASSERT_TRUE(workers->close_question().has_value());

  auto closed = std::async(std::launch::async, [&] { workers->close(); });
  while (!workers->closing()) {
    std::this_thread::yield();
  }
  // The run is held inside its first file's event: close waits for it.
  EXPECT_EQ(closed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  gate.open.set_value();
  closed.get();

  EXPECT_EQ(workers->running(WorkKind::FileWork), 0u);
  EXPECT_FALSE(workers->start(WorkKind::Reading, [] { ADD_FAILURE() << "ran after close"; }));
  {
    std::lock_guard lock(mutex);
    ASSERT_FALSE(events.empty());
    auto* finished = std::get_if<ProcessingFinished>(&events.back());
    ASSERT_NE(finished, nullptr);
    ASSERT_TRUE(finished->result.has_value()) << finished->result.error().text();
    EXPECT_EQ(finished->result->succeeded.size(), 1u);
    EXPECT_TRUE(finished->result->failed.empty());
  }
  auto history = core::rollback::load_history(five.dir.path());
  ASSERT_TRUE(history.has_value());
  ASSERT_EQ(history->runs.size(), 1u);
  EXPECT_EQ(history->runs[0].count_status(core::EntryStatus::Done), 1u);
  EXPECT_EQ(history->runs[0].count_status(core::EntryStatus::Planned), 4u);
  EXPECT_TRUE(fs::exists(five.dir / "B0.mxf"));
  for (int i = 1; i < 5; ++i) {
    EXPECT_TRUE(fs::exists(five.dir / ("A" + std::to_string(i) + ".mxf"))) << i;
  }
  workers.reset();  // a second close: nothing left to join
}

// A run that left files undone is followed by a look at the job's folders, marked as made
// after a run, on reading work of its own; a run that did every file is not.
TEST(WorkersTest, ARunThatLeftFilesUndoneIsFollowedByTheJobsAnalysis) {
  for (bool one_gone : {true, false}) {
    SCOPED_TRACE(one_gone ? "a file gone" : "every file done");
    FiveFiles five;
    if (one_gone) {
      fs::remove(five.files[2].path);
    }
    std::mutex mutex;
    std::vector<JobEvent> events;  // guarded by mutex
    std::promise<void> analysed;
    Workers workers;
    EventSender sender(workers, [&](JobEvent event) {
      std::lock_guard lock(mutex);
      if (std::holds_alternative<AnalysisFinished>(event)) {
        analysed.set_value();
      }
      events.push_back(std::move(event));
    });
    start_processing(sender, 3, five.plan, five.files, core::Operation::Move, five.dir.path(),
                     false, {five.dir.path()});
    if (one_gone) {
      ASSERT_EQ(analysed.get_future().wait_for(std::chrono::seconds(20)),
                std::future_status::ready);
    }
    workers.close();
    std::lock_guard lock(mutex);
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (std::holds_alternative<ProcessingFinished>(events[i]) ||
          std::holds_alternative<AnalysisFinished>(events[i])) {
        order.push_back(i);
      }
      EXPECT_FALSE(std::holds_alternative<AnalysisProgress>(events[i])) << "no progress shown";
    }
    ASSERT_EQ(order.size(), one_gone ? 2u : 1u);
    EXPECT_TRUE(std::holds_alternative<ProcessingFinished>(events[order[0]]));
    if (one_gone) {
      const auto& again = std::get<AnalysisFinished>(events[order[1]]);
      EXPECT_EQ(again.job_id, 3u);
      EXPECT_TRUE(again.after_run);
    }
  }
}

// An analysis going when the window closes ends at its next file and sends no result; the
// analysis a history check starts from its own thread is joined too.
TEST(WorkersTest, ClosingEndsAnAnalysisAtItsNextFile) {
  TempDir tmp;
  const fs::path card = copy_fixture("card_A", tmp.path());
  Gate gate;
  std::atomic<int> progress{0};
  std::atomic<int> finished{0};
  Workers workers;
  EventSender sender(workers, [&](JobEvent event) {
    if (std::holds_alternative<AnalysisFinished>(event)) {
      ++finished;
    } else if (std::holds_alternative<AnalysisProgress>(event)) {
      ++progress;
      gate.hold();
    }
  });
  start_history_check(sender, 4, {card});
  gate.reached.get_future().wait();
  auto closed = std::async(std::launch::async, [&] { workers.close(); });
  while (!workers.closing()) {
    std::this_thread::yield();
  }
  gate.open.set_value();
  closed.get();
  EXPECT_EQ(workers.running(WorkKind::Reading), 0u);
  EXPECT_EQ(progress.load(), 1);
  EXPECT_EQ(finished.load(), 0);
}

// Threads that have ended are joined as new ones start, and wait_idle sees them all out;
// the count of each kind follows the threads.
TEST(WorkersTest, CountsFollowTheThreadsOfEachKind) {
  Workers workers;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(workers.start(WorkKind::PlanCheck, [released] { released.wait(); }));
  ASSERT_TRUE(workers.start(WorkKind::FileWork, [released] { released.wait(); }));
  EXPECT_EQ(workers.running(WorkKind::PlanCheck), 1u);
  EXPECT_EQ(workers.running(WorkKind::FileWork), 1u);
  EXPECT_EQ(workers.running(WorkKind::Reading), 0u);
  release.set_value();
  workers.wait_idle();
  EXPECT_EQ(workers.running(WorkKind::PlanCheck), 0u);
  EXPECT_EQ(workers.running(WorkKind::FileWork), 0u);
  EXPECT_FALSE(workers.close_question().has_value());
  // A body that throws ends its own thread only.
  ASSERT_TRUE(workers.start(WorkKind::Reading, [] { throw std::runtime_error("fault"); }));
  workers.wait_idle();
  std::atomic<bool> ran{false};
  ASSERT_TRUE(workers.start(WorkKind::Reading, [&] { ran = true; }));
  workers.wait_idle();
  EXPECT_TRUE(ran.load());
}

}  // namespace
}  // namespace ui
