// Where the runtime's work runs: the UI thread's idle turns, interval timers, and wake-ups from
// other threads. The GTK host implements it on the GLib main context; ManualScheduler runs the
// same work when a test says so, without a display.
//
// Thread-safety: post_from_any_thread() may be called from any thread; everything else only on
// the UI thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace webui {

using TimerId = std::uint64_t;

class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // Runs f on a later idle turn of the UI thread, after pending input and drawing.
  virtual void post_idle(std::function<void()> f) = 0;
  // Runs f on the UI thread soon; safe from any thread, and wakes the UI loop.
  virtual void post_from_any_thread(std::function<void()> f) = 0;
  // Runs f on the UI thread every `period` until cancelled.
  virtual TimerId add_interval(std::chrono::milliseconds period, std::function<void()> f) = 0;
  virtual void cancel_interval(TimerId id) = 0;
  // A monotonic clock; the manual scheduler's moves only through advance().
  virtual std::chrono::milliseconds now() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
  }
};

// Runs posted work only when asked; time moves only through advance().
class ManualScheduler final : public Scheduler {
 public:
  void post_idle(std::function<void()> f) override;
  void post_from_any_thread(std::function<void()> f) override;
  TimerId add_interval(std::chrono::milliseconds period, std::function<void()> f) override;
  void cancel_interval(TimerId id) override;
  std::chrono::milliseconds now() const override { return now_; }

  // Runs wake-ups and idle work (and whatever they post in turn) until none is left.
  // Returns how many functions ran.
  std::size_t run_until_idle();
  // Moves the clock forward, firing every interval that falls due, in time order, then
  // runs until idle.
  void advance(std::chrono::milliseconds by);
  // Blocks until a wake-up from another thread is queued or the timeout passes.
  bool wait_for_wakeup(std::chrono::milliseconds timeout);
  std::size_t pending_idle() const { return idle_.size(); }
  std::size_t active_intervals() const { return intervals_.size(); }

 private:
  struct Interval {
    std::chrono::milliseconds period;
    std::chrono::milliseconds next;
    std::function<void()> f;
  };
  std::deque<std::function<void()>> idle_;
  std::map<TimerId, Interval> intervals_;
  TimerId next_id_ = 1;
  std::chrono::milliseconds now_{0};

  std::mutex mutex_;  // guards remote_
  std::condition_variable cv_;
  std::deque<std::function<void()>> remote_;
};

}  // namespace webui
