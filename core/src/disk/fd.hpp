// An owned file descriptor, closed when its owner goes out of scope.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace core {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Fd(std::move(other)).swap(*this);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports the error a deferred write may surface there (0 when none).
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  void swap(Fd& other) noexcept { std::swap(fd_, other.fd_); }

  int fd_;
};

}  // namespace core
