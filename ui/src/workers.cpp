#include "ui/workers.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <system_error>
#include <utility>

#include "ui/job_events.hpp"

namespace ui {
namespace {

std::size_t slot(WorkKind kind) {
  return static_cast<std::size_t>(kind);
}

// Thread bodies turn their failures into events; what still escapes is a fault of ours and
// must not end the program with the window's other work.
void run_guarded(const std::function<void()>& body) {
  try {
    body();
  } catch (const WorkStopped&) {
    // Closing: the work ends here and reports nothing.
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillo: background work failed: %s\n", e.what());
  } catch (...) {
    std::fputs("quillo: background work failed\n", stderr);
  }
}

}  // namespace

Workers& EventSender::workers() const {
  if (workers_ == nullptr) {
    std::fputs("quillo: work started through an event sender without workers\n", stderr);
    std::abort();
  }
  return *workers_;
}

Workers::~Workers() {
  close();
}

bool Workers::start(WorkKind kind, std::function<void()> body) {
  std::lock_guard lock(mutex_);
  if (closing_.load()) {
    return false;
  }
  join_ended();
  threads_.emplace_back();
  const auto it = std::prev(threads_.end());
  ++running_[slot(kind)];
  try {
    it->thread = std::thread([this, it, kind, body = std::move(body)]() mutable {
      run_guarded(body);
      // What the body holds (senders, plans) goes before the thread counts as ended.
      body = nullptr;
      std::lock_guard ended(mutex_);
      it->ended = true;
      --running_[slot(kind)];
      changed_.notify_all();
    });
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
  return true;
}

void Workers::join_ended() {
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->ended) {
      it->thread.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t Workers::running(WorkKind kind) const {
  std::lock_guard lock(mutex_);
  return running_[slot(kind)];
}

void Workers::stop_file_work() {
  stop_files_ = true;
}

void Workers::allow_file_work() {
  stop_files_ = false;
}

std::optional<std::string> Workers::close_question() const {
  if (running(WorkKind::FileWork) == 0) {
    return std::nullopt;
  }
  return "Files are still being processed. Quillo will finish the current file, save the "
         "rename history and then close.";
}

void Workers::close() {
  closing_ = true;
  stop_files_ = true;
  for (;;) {
    std::list<Thread> taken;
    {
      std::lock_guard lock(mutex_);
      // The nodes move whole: each thread still finds its own entry to mark it ended.
      taken.splice(taken.end(), threads_);
    }
    if (taken.empty()) {
      return;
    }
    for (Thread& t : taken) {
      t.thread.join();
    }
  }
}

void Workers::wait_idle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] {
    for (std::size_t n : running_) {
      if (n != 0) {
        return false;
      }
    }
    return true;
  });
  join_ended();
}

}  // namespace ui
