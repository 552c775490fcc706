#include "core/plan/analysis_pool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<fs::path> names(std::size_t n) {
  std::vector<fs::path> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.emplace_back("/nonexistent/f" + std::to_string(i) + ".mxf");
  }
  return out;
}

// Every third file reads as a file, the others as an error naming the path; the read time
// varies by file so that later files often finish first.
Result<MxfFile> fake_read(const fs::path& p) {
  // The hash of a path is the same throughout a run, so a second call for a path gives the same
  // kind of result; the consumer below relies on this to work out what it should have been given.
  const std::size_t n = std::hash<std::string>{}(p.native());
  std::this_thread::sleep_for(std::chrono::microseconds(n % 700));
  if (n % 3 == 0) {
    MxfFile file;
    file.path = p;
    file.file_name = p.filename().native();
    return file;
  }
  return fail(Error::io(p.native()));
}

TEST(ReadInOrder, DeliversEveryFileOnceInListOrderWithinTheWorkerBound) {
  for (std::size_t workers : {1u, 2u, 3u, 8u}) {
    for (std::size_t count : {0u, 1u, 5u, 60u}) {
      SCOPED_TRACE("workers " + std::to_string(workers) + ", files " + std::to_string(count));
      const auto files = names(count);
      std::atomic<std::size_t> started{0};
      std::atomic<std::size_t> delivered{0};
      std::atomic<std::size_t> most_in_flight{0};
      const FileReader read = [&](const fs::path& p) {
        // Counts files begun but not yet delivered, so a result that waits for its turn still
        // takes a place. With two workers and file 0 slow, file 1 may finish, but file 2 may not
        // begin until file 0 is delivered.
        const std::size_t in_flight = ++started - delivered.load();
        std::size_t seen = most_in_flight.load();
        // Raises the maximum without a lock: a failed exchange reloads `seen`, and the loop ends
        // once another thread has stored a value at least as high.
        while (in_flight > seen && !most_in_flight.compare_exchange_weak(seen, in_flight)) {
        }
        return fake_read(p);
      };
      std::vector<std::size_t> order;
      read_in_order(files, workers, read, [&](std::size_t i, Result<MxfFile> r) {
        // A plain vector without a lock, which holds only if deliveries come one at a time.
        order.push_back(i);
        const Result<MxfFile> expected = fake_read(files[i]);
        ASSERT_EQ(r.has_value(), expected.has_value());
        if (r) {
          EXPECT_EQ(r->path, files[i]);
        } else {
          EXPECT_EQ(r.error().display(), expected.error().display());
        }
        ++delivered;
      });
      std::vector<std::size_t> all(count);
      for (std::size_t i = 0; i < count; ++i) {
        all[i] = i;
      }
      EXPECT_EQ(order, all);
      EXPECT_LE(most_in_flight.load(), std::max<std::size_t>(workers, 1));
    }
  }
}

// With two workers the second file is read while the first still is: the first read waits
// for the second to begin, which a one-at-a-time reader would never let happen.
TEST(ReadInOrder, ReadsOverlapOnSeveralWorkers) {
  const auto files = names(2);
  std::atomic<bool> second_started{false};
  std::atomic<bool> overlapped{false};
  const FileReader read = [&](const fs::path& p) -> Result<MxfFile> {
    if (p == files[1]) {
      second_started = true;
    } else {
      // The deadline turns a reader without overlap into a failed expectation after five seconds
      // instead of a hang.
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (!second_started && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
      }
      overlapped = second_started.load();
    }
    return fail(Error::io("x"));
  };
  read_in_order(files, 2, read, [](std::size_t, Result<MxfFile>) {});
  EXPECT_TRUE(overlapped);
}

TEST(ReadInOrder, AThrowingReaderFailsOnlyItsFile) {
  for (std::size_t workers : {1u, 4u}) {
    SCOPED_TRACE(workers);
    const auto files = names(6);
    const FileReader read = [&](const fs::path& p) -> Result<MxfFile> {
      if (p == files[2]) {
        throw std::runtime_error("boom");
      }
      return fail(Error::io(p.native()));
    };
    std::vector<std::string> texts;
    // Every result here is an error, so error() is read without a check.
    read_in_order(files, workers, read, [&](std::size_t, Result<MxfFile> r) {
      texts.push_back(r.error().display());
    });
    ASSERT_EQ(texts.size(), 6u);
    // The exception's text arrives in the slot of the file that threw, and the file after it is
    // still read, even with one worker.
    EXPECT_EQ(texts[2], "MXF native parse failed: unexpected failure: boom");
    EXPECT_EQ(texts[3], "IO error: " + files[3].native());
  }
}

// A failing consumer (out of memory while storing a result) stops the pool: the call
// returns with the exception instead of leaving threads behind or hanging.
TEST(ReadInOrder, AThrowingConsumerStopsThePoolAndRethrows) {
  for (std::size_t workers : {1u, 4u}) {
    SCOPED_TRACE(workers);
    const auto files = names(50);
    std::atomic<std::size_t> reads{0};
    const FileReader read = [&](const fs::path&) -> Result<MxfFile> {
      ++reads;
      return fail(Error::io("x"));
    };
    EXPECT_THROW(read_in_order(files, workers, read,
                               [](std::size_t i, Result<MxfFile>) {
                                 if (i == 3) {
                                   throw std::runtime_error("full");
                                 }
                               }),
                 std::runtime_error);
    // Files 0 to 3 have been read when the consumer throws; one more per worker may have begun.
    // That allows 5 reads with one worker and 8 with four, out of 50.
    EXPECT_LE(reads.load(), 4u + workers);
  }
}

TEST(AnalysisWorkerCount, IsAtLeastOneAndAtMostTheCores) {
  const std::size_t n = analysis_worker_count();
  EXPECT_GE(n, 1u);
  // hardware_concurrency() may return 0 when the number is unknown; the count must then be exactly
  // 1.
  EXPECT_LE(n, std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace
}  // namespace core
