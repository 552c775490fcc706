// A value computed once per cell by the first caller; callers that arrive during the
// computation wait; the outcome (success or failure alike) is kept and never recomputed.
// Safe to use from any number of threads.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

namespace dictionary {

template <typename T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  template <typename Build>
  const T& get(Build&& build) {
    std::call_once(once_, [&] { value_.emplace(std::forward<Build>(build)()); });
    return *value_;
  }

 private:
  std::once_flag once_;
  std::optional<T> value_;  // written once inside call_once, read-only after
};

}  // namespace dictionary
