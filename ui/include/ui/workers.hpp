// The window's background threads and their owner. Every thread a start operation begins
// is held by one Workers, which joins it: nothing runs on after the window that shows its
// results. Closing asks file work (processing, rollbacks) to end at its next safe point,
// with its history saved, and reading work (analyses) to end at its next file, then joins
// them all. Safe to use from several threads.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace ui {

enum class WorkKind {
  // Reads files and changes none: analyses, history loads. Ends early when closing.
  Reading,
  // Changes files: processing runs and rollbacks. The window asks before closing on it.
  FileWork,
  // Looks at a plan on disk.
  PlanCheck,
};

// Thrown by reading work that sees the Workers closing, to end its thread early; the
// thread's wrapper catches it, and the work sends nothing more.
struct WorkStopped {};

class Workers {
 public:
  Workers() = default;
  // close().
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Runs `body` on a new thread that this object joins. Once closing, new work is refused:
  // `body` is dropped unrun and the result is false. Stops the program with "failed to spawn
  // thread" when the system refuses a thread.
  bool start(WorkKind kind, std::function<void()> body);

  // Threads of that kind started and not yet ended.
  std::size_t running(WorkKind kind) const;

  // Asks file work to end at its next safe point, saving its history; work started later
  // stops at once too, until allow_file_work.
  void stop_file_work();
  void allow_file_work();
  // The flag file work polls (what stop_file_work sets); lives as long as this object.
  const std::atomic<bool>& file_work_stop() const { return stop_files_; }
  // True from the start of close(); reading work polls it.
  bool closing() const { return closing_.load(); }

  // The question the window asks before it closes while file work runs, if any.
  std::optional<std::string> close_question() const;

  // Stops file work at its next safe point and reading work at its next file, refuses new
  // work, and joins every thread, also those started by the threads meanwhile. The window
  // calls it when its main loop ends; the destructor does too. Never call it from one of
  // the threads.
  void close();

  // Waits until no thread runs (tests).
  void wait_idle();

 private:
  struct Thread {
    std::thread thread;
    bool ended = false;
  };
  // Joins the threads that have ended; mutex_ held.
  void join_ended();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_.
  std::list<Thread> threads_;
  std::array<std::size_t, 3> running_{};
  std::atomic<bool> stop_files_{false};
  std::atomic<bool> closing_{false};
};

}  // namespace ui
