// A heap buffer that starts on a page boundary. The kernel copies file data to and from
// such a buffer far faster than to one a few bytes off a boundary, which is where a large
// std::vector's data lands (a second more per GiB read and written on the build machine).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

namespace core {

class PageBuffer {
 public:
  static constexpr std::size_t kAlignment = 4096;

  // `size` is rounded up to whole pages.
  explicit PageBuffer(std::size_t size)
      : size_((size + kAlignment - 1) / kAlignment * kAlignment),
        data_(static_cast<char*>(std::aligned_alloc(kAlignment, size_))) {
    if (data_ == nullptr) {
      throw std::bad_alloc();
    }
  }

  char* data() { return data_.get(); }
  std::size_t size() const { return size_; }

 private:
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  std::size_t size_;
  std::unique_ptr<char, Free> data_;
};

}  // namespace core
