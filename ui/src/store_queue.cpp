/*
 * Runs the memory store's reads and writes one at a time, in the order they were queued, on a
 * single background thread. Writes are queued and forgotten, with failures reported through the
 * window's sender; reads hand back a state update, either to the caller waiting for it or to the
 * window as an event. The queue's mutex guards the tasks and the sender, while each read has a
 * mutex of its own that settles who delivers its update.
 */
#include "ui/store_queue.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/store/memory.hpp"

namespace ui {
namespace {

// Where a read's update goes: to the waiting interface thread, or, once that stopped
// waiting, to the window as an event.
struct PendingRead {
  // Guards the fields below once the read is queued. Both sides decide under it, so an update is
  // delivered either by the waiting caller or by the store thread, not by both.
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  bool abandoned = false;
  // Nobody waits for it: without a sender yet, the update is kept for the window.
  bool hold = false;
  StateUpdate update;
};

// One unit of work, either a write or a read: the thread tells them apart by whether write is set.
// A read also needs pending, which is shared because the caller may stop waiting before the read
// ends.
struct Task {
  std::string key;
  std::string what;
  StoreWrite write;
  StoreRead read;
  std::shared_ptr<PendingRead> pending;
};

class StoreQueue {
 public:
  void push(Task task) {
    std::lock_guard lock(mutex_);
    // A newer write replaces the last queued one with the same key, as only the final value
    // matters. Only the last task is compared, so the order holds: A, A becomes one task, but A,
    // B, A stays three. Reads have an empty key and are not merged, and a task already running has
    // left the queue.
    if (!task.key.empty() && !tasks_.empty() && tasks_.back().key == task.key) {
      tasks_.back() = std::move(task);
    } else {
      tasks_.push_back(std::move(task));
    }
    if (!started_) {
      started_ = true;
      // The queue lives as long as the process, and so does its thread; the window flushes
      // the queue before it exits.
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
      }
    }
    changed_.notify_all();
  }

  void flush() {
    std::unique_lock lock(mutex_);
    // An empty queue is not enough, because the task being run has already been taken out of it.
    // Called on the store thread this would wait for itself forever.
    changed_.wait(lock, [&] { return tasks_.empty() && !running_; });
  }

  void set_sender(EventSender sender) {
    std::vector<StateUpdate> held;
    {
      std::lock_guard lock(mutex_);
      sender_ = std::move(sender);
      if (sender_) {
        held.swap(held_);
      }
      sender = sender_;
    }
    // The held updates are sent with the mutex released, so a sender that comes back to the queue
    // does not deadlock.
    for (StateUpdate& update : held) {
      sender(StoreUpdate{std::move(update)});
    }
  }

  bool has_sender() {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(sender_);
  }

 private:
  void run() {
    for (;;) {
      Task task;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
        // Set under the same lock that removes the task, so flush can't see an empty queue with
        // the work still undone.
        running_ = true;
      }
      if (task.write) {
        apply_write(task);
      } else {
        apply_read(task);
      }
      {
        std::lock_guard lock(mutex_);
        running_ = false;
      }
      // Wakes callers in flush, which share this condition variable with the thread itself; that
      // is why notifications go to all waiters.
      changed_.notify_all();
    }
  }

  // Opens the store afresh for each attempt and tries again only while it is busy. The pause
  // doubles from 50 ms up to a second (50, 100, 200, 400, 800, 1000), and other errors are
  // reported at once.
  void apply_write(const Task& task) {
    const auto give_up = std::chrono::steady_clock::now() + kStoreRetryFor;
    auto pause = std::chrono::milliseconds(50);
    for (;;) {
      auto store = core::MemoryStore::open();
      core::Result<void> written = store ? task.write(*store) : core::fail(store.error());
      if (written) {
        // The first write that works after a reported failure takes the error text away again.
        if (failure_shown_) {
          failure_shown_ = false;
          send([](AppState& s) { s.store_error.reset(); });
        }
        return;
      }
      if (!core::is_busy(written.error()) || std::chrono::steady_clock::now() >= give_up) {
        report(task.what + ": " + written.error().display());
        return;
      }
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(1000));
    }
  }

  void apply_read(const Task& task) {
    auto store = core::MemoryStore::open();
    // The read runs even when the store could not be opened; it receives the failed result and
    // decides what that means.
    StateUpdate update = task.read(store);
    std::unique_lock lock(task.pending->mutex);
    // The caller has stopped waiting, or never did, so the update has to reach the window from
    // here. The lock is released first, as sending needs nothing it guards.
    if (task.pending->abandoned) {
      lock.unlock();
      if (update && task.pending->hold) {
        send_or_hold(std::move(update));
      } else if (update) {
        send(std::move(update));
      }
      return;
    }
    task.pending->done = true;
    task.pending->update = std::move(update);
    task.pending->changed.notify_all();
  }

  // A read that finished before the window set its sender: the window gets it when it does.
  void send_or_hold(StateUpdate update) {
    EventSender sender;
    {
      std::lock_guard lock(mutex_);
      if (!sender_) {
        held_.push_back(std::move(update));
        return;
      }
      sender = sender_;
    }
    sender(StoreUpdate{std::move(update)});
  }

  void report(std::string text) {
    failure_shown_ = true;
    if (!send([text](AppState& s) { s.store_error = text; })) {
      std::fprintf(stderr, "quillo: %s\n", text.c_str());
    }
  }

  // Copies the sender under the lock and calls it outside. False means there was no sender and the
  // update is dropped.
  bool send(StateUpdate update) {
    EventSender sender;
    {
      std::lock_guard lock(mutex_);
      sender = sender_;
    }
    if (!sender) {
      return false;
    }
    sender(StoreUpdate{std::move(update)});
    return true;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Task> tasks_;
  bool started_ = false;
  bool running_ = false;
  EventSender sender_;
  // Updates of reads that finished while there was no sender.
  std::vector<StateUpdate> held_;
  // Store thread only.
  bool failure_shown_ = false;
  // Started by the first push; the queue is never destroyed, so it is never joined.
  std::thread thread_;
};

StoreQueue& queue() {
  // Never destroyed: its thread may still be applying a write while the process exits.
  static auto* q = new StoreQueue();
  return *q;
}

}  // namespace

void store_write(std::string key, std::string what, StoreWrite write) {
  queue().push(Task{std::move(key), std::move(what), std::move(write), {}, {}});
}

// Queues a read and waits for its update, which is then applied on the calling thread. Earlier
// writes in the queue are done first, so the read sees them.
void store_read(AppState& state, StoreRead read) {
  auto pending = std::make_shared<PendingRead>();
  // Only with a sender can a late update still reach the window, so only then is the wait limited;
  // otherwise the caller waits until the read is done.
  const bool can_wait_less = queue().has_sender();
  queue().push(Task{{}, {}, {}, std::move(read), pending});
  std::unique_lock lock(pending->mutex);
  auto done = [&] { return pending->done; };
  if (can_wait_less) {
    pending->changed.wait_for(lock, kStoreReadWait, done);
  } else {
    pending->changed.wait(lock, done);
  }
  if (!pending->done) {
    // The lock is held again after the wait, so the store thread can't finish between the test and
    // this mark.
    pending->abandoned = true;
    return;
  }
  StateUpdate update = std::move(pending->update);
  lock.unlock();
  if (update) {
    update(state);
  }
}

void store_read_later(StoreRead read) {
  auto pending = std::make_shared<PendingRead>();
  // Set before the task is queued, while no other thread knows the object, so no lock is needed.
  pending->abandoned = true;
  pending->hold = true;
  queue().push(Task{{}, {}, {}, std::move(read), pending});
}

// Runs the body on the store thread and returns when it has finished. That is why the body can be
// captured by reference, and why calling this from the store thread itself would never return.
void store_call(const std::function<void(core::Result<core::MemoryStore>& store)>& body) {
  auto pending = std::make_shared<PendingRead>();
  queue().push(Task{{}, {}, {}, [&body](core::Result<core::MemoryStore>& store) -> StateUpdate {
                      body(store);
                      return {};
                    },
                    pending});
  std::unique_lock lock(pending->mutex);
  pending->changed.wait(lock, [&] { return pending->done; });
}

void set_store_sender(EventSender sender) {
  queue().set_sender(std::move(sender));
}

void flush_store() {
  queue().flush();
}

}  // namespace ui
