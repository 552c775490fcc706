// Signal<T>: a value owned by the UI thread, read through a shared borrow and written through
// a single-writer borrow. Writing schedules a re-render of the runtime the signal belongs to.
// Handles are cheap to copy and all refer to the same value. Not thread-safe: every handle is
// used on the UI thread only (background threads talk to the UI through a Channel).
//
//   auto count = use_signal(0);           // inside a component (runtime.hpp)
//   int n = *count.read();                // a read borrow, released at the end of the statement
//   count.write().get() += 1;             // a write borrow; its release schedules a render
//   count.set(5);                         // the same in one call
//
// Borrow rules (a broken one is a programming error and aborts): only the thread that created
// the signal may use it; any number of read borrows
// or one write borrow at a time; a write while any borrow is held aborts, and so does a read
// while the write borrow is held.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

namespace webui {

namespace detail {

[[noreturn]] void signal_abort(const char* what);

// Set by the runtime that owns a signal; reset when the runtime goes away so late writes
// through surviving handles are harmless.
struct RenderTrigger {
  std::function<void()> request;
};

template <class T>
struct SignalState {
  template <class... A>
  explicit SignalState(A&&... a) : value(std::forward<A>(a)...) {}
  T value;
  int borrows = 0;            // > 0: that many readers; -1: one writer
  std::uint64_t version = 0;  // counts released write borrows
  std::weak_ptr<RenderTrigger> trigger;
  std::thread::id owner = std::this_thread::get_id();  // the UI thread

  void check_thread() const {
    if (std::this_thread::get_id() != owner) {
      signal_abort("Signal used off the thread that created it (send through a Channel)");
    }
  }
};

}  // namespace detail

template <class T>
class Signal;

// A read borrow. Keep it short-lived: never hold it across a handler or a task turn.
template <class T>
class Ref {
 public:
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { --state_->borrows; }
  const T& get() const { return state_->value; }
  const T& operator*() const { return state_->value; }
  const T* operator->() const { return &state_->value; }

 private:
  friend class Signal<T>;
  explicit Ref(std::shared_ptr<detail::SignalState<T>> s) : state_(std::move(s)) {
    state_->check_thread();
    if (state_->borrows < 0) {
      detail::signal_abort("Signal read while it is borrowed for writing");
    }
    ++state_->borrows;
  }
  std::shared_ptr<detail::SignalState<T>> state_;
};

// The write borrow. Releasing it schedules a re-render.
template <class T>
class RefMut {
 public:
  RefMut(const RefMut&) = delete;
  RefMut& operator=(const RefMut&) = delete;
  ~RefMut() {
    state_->borrows = 0;
    ++state_->version;
    if (auto t = state_->trigger.lock(); t && t->request) {
      t->request();
    }
  }
  T& get() const { return state_->value; }
  T& operator*() const { return state_->value; }
  T* operator->() const { return &state_->value; }

 private:
  friend class Signal<T>;
  explicit RefMut(std::shared_ptr<detail::SignalState<T>> s) : state_(std::move(s)) {
    state_->check_thread();
    if (state_->borrows != 0) {
      detail::signal_abort("Signal written while it is borrowed");
    }
    state_->borrows = -1;
  }
  std::shared_ptr<detail::SignalState<T>> state_;
};

template <class T>
class Signal {
 public:
  // A signal tied to no runtime (writes schedule nothing); use_signal() ties it to one.
  explicit Signal(T initial = T{}, std::weak_ptr<detail::RenderTrigger> trigger = {})
      : state_(std::make_shared<detail::SignalState<T>>(std::move(initial))) {
    state_->trigger = std::move(trigger);
  }

  [[nodiscard]] Ref<T> read() const { return Ref<T>(state_); }
  [[nodiscard]] RefMut<T> write() const { return RefMut<T>(state_); }

  T get() const { return *read(); }
  void set(T value) const { *write() = std::move(value); }
  // Runs f on the value under one write borrow.
  template <class F>
  void update(F&& f) const {
    auto w = write();
    std::forward<F>(f)(*w);
  }

  // Changes with every write; a cheap input for use_memo.
  std::uint64_t version() const { return state_->version; }

  bool operator==(const Signal& o) const { return state_ == o.state_; }

 private:
  std::shared_ptr<detail::SignalState<T>> state_;
};

}  // namespace webui
