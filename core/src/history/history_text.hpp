// A history file's text (the two-space pretty form of {"runs": [...]}) with where each run's
// text lies in it, so that one run can be replaced or added while the bytes of the others are
// written through as they are. A plain value; not for several threads at once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/history/rollback.hpp"

namespace core::rollback {

class HistoryText {
 public:
  static Result<HistoryText> of(const RollbackHistory& history);

  // The text as read from a file holding `history` (its parse), with each run's place found
  // in it, so that the runs this process does not change keep their bytes. None when the
  // text is not one object holding just "runs" or its runs do not match the parse.
  static std::optional<HistoryText> as_read(std::string bytes, const RollbackHistory& history);

  const std::string& bytes() const { return bytes_; }
  std::size_t size() const { return ids_.size(); }
  std::string_view run_text(std::size_t i) const {
    return std::string_view(bytes_).substr(begins_[i], ends_[i] - begins_[i]);
  }

  // The last run with this id.
  std::optional<std::size_t> find(const std::string& run_id) const {
    for (std::size_t i = ids_.size(); i > 0; --i) {
      if (ids_[i - 1] == run_id) {
        return i - 1;
      }
    }
    return std::nullopt;
  }

  // This text with run `i` replaced by `dumped` (a run's two-space dump), or with it added
  // when `i` is size().
  HistoryText with(std::size_t i, std::string_view dumped, const std::string& run_id) const;

 private:
  static constexpr std::string_view kEmpty = "{\n  \"runs\": []\n}";
  static constexpr std::string_view kEmptyTail = "]\n}";
  static constexpr std::string_view kTail = "\n  ]\n}";

  std::string bytes_;
  std::vector<std::size_t> begins_;
  std::vector<std::size_t> ends_;
  std::vector<std::string> ids_;
};

}  // namespace core::rollback
