// An unbounded multi-producer, single-consumer channel from any thread to the UI thread.
//
//   auto [tx, rx] = webui::channel<Event>();
//   std::thread([tx] { tx.send(Event{...}); }).detach();   // senders copy freely
//   rx.listen(scheduler, [](Event e) { ... });              // runs on the UI thread
//
// Sender: copyable, usable from any thread; send() never blocks beyond a short lock and wakes
// the UI loop. A send after the receiver is gone is dropped silently.
// Receiver: movable, UI thread only. listen() starts its task: items arrive one at a time, in
// the order the channel received them; on_closed runs once every sender is gone and nothing
// is left. Destroying the receiver ends the task and drops what is queued.
// The scheduler given to listen() must outlive every sender.
#pragma once

#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "webui/scheduler.hpp"

namespace webui {

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  // All below guarded by mutex.
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
  bool wake_pending = false;   // a drain is already posted
  std::function<void()> wake;  // posts a drain; set by listen()
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender(const Sender& o) : s_(o.s_) { acquire(); }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { release(); }

  void send(T value) const {
    std::function<void()> wake;
    {
      std::lock_guard lock(s_->mutex);
      if (!s_->receiver_alive) {
        return;
      }
      s_->queue.push_back(std::move(value));
      wake = take_wake();
    }
    if (wake) {
      wake();
    }
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) { acquire(); }

  // Under the lock: the wake-up to call once it is released, if no drain is pending.
  std::function<void()> take_wake() const {
    if (s_->wake_pending || !s_->wake) {
      return {};
    }
    s_->wake_pending = true;
    return s_->wake;
  }
  void acquire() {
    if (s_) {
      std::lock_guard lock(s_->mutex);
      ++s_->senders;
    }
  }
  void release() {
    if (!s_) {
      return;
    }
    std::function<void()> wake;
    {
      std::lock_guard lock(s_->mutex);
      // The last sender gone: let the receiver see that the channel closed.
      if (--s_->senders == 0 && s_->receiver_alive) {
        wake = take_wake();
      }
    }
    if (wake) {
      wake();
    }
    s_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    close();
    s_ = std::move(o.s_);
    task_ = std::move(o.task_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() { close(); }

  void listen(Scheduler& scheduler, std::function<void(T)> on_item,
              std::function<void()> on_closed = {}) {
    task_ = std::make_shared<Task>(Task{s_, std::move(on_item), std::move(on_closed), false});
    std::weak_ptr<Task> weak = task_;
    Scheduler* sched = &scheduler;
    auto wake = [sched, weak] {
      sched->post_from_any_thread([weak] {
        if (auto t = weak.lock()) {
          t->drain();
        }
      });
    };
    bool now;
    {
      std::lock_guard lock(s_->mutex);
      s_->wake = wake;
      now = !s_->wake_pending && (!s_->queue.empty() || s_->senders == 0);
      s_->wake_pending = s_->wake_pending || now;
    }
    if (now) {
      wake();
    }
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}

  struct Task {
    std::shared_ptr<detail::ChannelState<T>> s;
    std::function<void(T)> on_item;
    std::function<void()> on_closed;
    bool closed_reported;

    void drain() {
      for (;;) {
        std::optional<T> item;
        bool closed = false;
        {
          std::lock_guard lock(s->mutex);
          if (!s->receiver_alive) {
            return;
          }
          if (!s->queue.empty()) {
            item.emplace(std::move(s->queue.front()));
            s->queue.pop_front();
          } else {
            s->wake_pending = false;
            closed = s->senders == 0;
          }
        }
        if (!item) {
          if (closed && !closed_reported) {
            closed_reported = true;
            if (on_closed) {
              on_closed();
            }
          }
          return;
        }
        try {
          on_item(std::move(*item));
        } catch (const std::exception& e) {
          std::fprintf(stderr, "webui: channel handler failed: %s\n", e.what());
        } catch (...) {
          std::fprintf(stderr, "webui: channel handler failed\n");
        }
      }
    }
  };

  void close() {
    if (!s_) {
      return;
    }
    std::deque<T> dropped;  // destroyed outside the lock
    {
      std::lock_guard lock(s_->mutex);
      s_->receiver_alive = false;
      s_->wake = nullptr;
      dropped.swap(s_->queue);
    }
    task_.reset();
    s_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> s_;
  std::shared_ptr<Task> task_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto s = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace webui
