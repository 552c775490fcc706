/*
 * Runs timers and posted work on a clock that moves only when advance is called, which makes their
 * order repeatable. Work from other threads enters a queue under a mutex; the idle queue, timers
 * and clock take no lock and belong to the thread that drives the scheduler.
 */
#include "webui/scheduler.hpp"

#include <utility>

namespace webui {

void ManualScheduler::post_idle(std::function<void()> f) {
  idle_.push_back(std::move(f));
}

void ManualScheduler::post_from_any_thread(std::function<void()> f) {
  {
    std::lock_guard lock(mutex_);
    remote_.push_back(std::move(f));
  }
  cv_.notify_all();
}

TimerId ManualScheduler::add_interval(std::chrono::milliseconds period, std::function<void()> f) {
  TimerId id = next_id_++;
  intervals_.emplace(id, Interval{period, now_ + period, std::move(f)});
  return id;
}

void ManualScheduler::cancel_interval(TimerId id) {
  intervals_.erase(id);
}

std::size_t ManualScheduler::run_until_idle() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> f;
    {
      std::lock_guard lock(mutex_);
      // Work from other threads goes before idle work.
      if (!remote_.empty()) {
        f = std::move(remote_.front());
        remote_.pop_front();
      }
    }
    if (!f && !idle_.empty()) {
      f = std::move(idle_.front());
      idle_.pop_front();
    }
    if (!f) {
      return ran;
    }
    // Runs with the mutex released, so it may post more work, which this same loop then picks up.
    f();
    ++ran;
  }
}

void ManualScheduler::advance(std::chrono::milliseconds by) {
  const auto end = now_ + by;
  for (;;) {
    // The earliest due timer; ties go to the one added first.
    auto due = intervals_.end();
    for (auto it = intervals_.begin(); it != intervals_.end(); ++it) {
      if (it->second.next <= end &&
          (due == intervals_.end() || it->second.next < due->second.next)) {
        due = it;
      }
    }
    if (due == intervals_.end()) {
      break;
    }
    now_ = due->second.next;
    // The next time counts from the due time: with a period of 10, advancing by 25 fires at 10 and
    // 20 and leaves the clock at 25.
    due->second.next += due->second.period;
    auto f = due->second.f;  // the callback may cancel its own timer
    f();
    run_until_idle();
  }
  now_ = end;
  run_until_idle();
}

bool ManualScheduler::wait_for_wakeup(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return !remote_.empty(); });
}

}  // namespace webui
