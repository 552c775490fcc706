#include "core/plan/analysis_pool.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace core {
namespace {

namespace fs = std::filesystem;

// The whole header of most writers and the first steps of an Avid-style one (about 120 KiB
// of sets, then fill); asking for more would fetch the fill the reader steps over.
constexpr off_t kReadAhead = 64 * 1024;

// Asks the kernel to start reading the first bytes of `path` into the page cache, without
// waiting for them: by the time a worker opens the file, its header is on its way.
void announce(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    return;  // the worker that reads it reports the failure
  }
  (void)::posix_fadvise(fd, 0, kReadAhead, POSIX_FADV_WILLNEED);
  ::close(fd);
}

Result<MxfFile> guarded_read(const FileReader& read, const fs::path& path) {
  try {
    return read(path);
  } catch (const std::exception& e) {
    return fail(Error::mxf_parse(std::string("unexpected failure: ") + e.what()));
  }
}

// The shared state of one read_in_order call. Results go into a ring of `workers` slots:
// file i into slot i % workers, which file i + workers may only take once file i has been
// delivered.
class OrderedReads {
 public:
  OrderedReads(const std::vector<fs::path>& files, std::size_t workers, const FileReader& read)
      : files_(files), workers_(workers), read_(read), slots_(workers) {}

  void work() {
    while (auto i = claim()) {
      if (*i + workers_ < files_.size()) {
        announce(files_[*i + workers_]);
      }
      Result<MxfFile> result = guarded_read(read_, files_[*i]);
      {
        std::lock_guard lock(mutex_);
        slots_[*i % workers_].emplace(std::move(result));
      }
      filled_.notify_one();
    }
  }

  Result<MxfFile> take(std::size_t index) {
    std::unique_lock lock(mutex_);
    auto& slot = slots_[index % workers_];
    filled_.wait(lock, [&] { return slot.has_value(); });
    Result<MxfFile> result = std::move(*slot);
    slot.reset();
    return result;
  }

  void delivered() {
    {
      std::lock_guard lock(mutex_);
      ++delivered_;
    }
    freed_.notify_one();  // one slot came free: one file more may be claimed
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    freed_.notify_all();
  }

 private:
  // The next file to read, once the ring has room for it; nothing when all are claimed.
  std::optional<std::size_t> claim() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] {
      return stopped_ || next_ >= files_.size() || next_ < delivered_ + workers_;
    });
    if (stopped_ || next_ >= files_.size()) {
      return std::nullopt;
    }
    if (next_ + 1 == files_.size()) {
      freed_.notify_all();  // nothing left to claim: let the waiting workers end
    }
    return next_++;
  }

  const std::vector<fs::path>& files_;
  const std::size_t workers_;
  const FileReader& read_;
  std::mutex mutex_;
  std::condition_variable filled_;  // a slot received its result
  std::condition_variable freed_;   // a result was delivered, or the pool stopped
  // Guarded by mutex_:
  std::vector<std::optional<Result<MxfFile>>> slots_;
  std::size_t next_ = 0;       // the next index to claim
  std::size_t delivered_ = 0;  // results handed to the caller
  bool stopped_ = false;
};

void read_sequentially(const std::vector<fs::path>& files, const FileReader& read,
                       const FileResultSink& deliver) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i + 1 < files.size()) {
      announce(files[i + 1]);
    }
    deliver(i, guarded_read(read, files[i]));
  }
}

}  // namespace

std::size_t analysis_worker_count() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<std::size_t>(CPU_COUNT(&set));
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? cores : 1;
}

void read_in_order(const std::vector<fs::path>& files, std::size_t workers,
                   const FileReader& read, const FileResultSink& deliver) {
  workers = std::min(std::max<std::size_t>(workers, 1), files.size());
  if (workers <= 1) {
    read_sequentially(files, read, deliver);
    return;
  }
  OrderedReads reads(files, workers, read);
  std::vector<std::thread> threads;
  threads.reserve(workers);
  std::exception_ptr failure;
  try {
    for (std::size_t w = 0; w < workers; ++w) {
      threads.emplace_back([&reads] { reads.work(); });
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
      deliver(i, reads.take(i));
      reads.delivered();
    }
  } catch (...) {
    failure = std::current_exception();
    reads.stop();
  }
  for (std::thread& t : threads) {
    t.join();
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

}  // namespace core
