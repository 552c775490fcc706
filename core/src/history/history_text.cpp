/*
 * Builds and edits a history's text by byte offsets, so that changing one run needs no new dump of
 * the others. `of` starts from the empty form and adds run after run through `with`, while
 * `as_read` scans bytes that came from a file and notes where each run lies. Either way the result
 * is the bytes plus parallel lists of begins, ends and ids, which later `with` calls use to splice
 * in a run. `with` leaves its source as it is and returns a new text.
 */
#include "history/history_text.hpp"

#include <utility>

namespace core::rollback {
namespace {

// Where the JSON object (or array) opening at `at` ends; none when it does not.
std::optional<std::size_t> end_of_object(std::string_view bytes, std::size_t at) {
  std::size_t depth = 0;
  bool in_string = false;
  for (; at < bytes.size(); ++at) {
    const char c = bytes[at];
    if (in_string) {
      // The character after a backslash is skipped too, so the quote in `\"` does not end the
      // string and braces inside strings are not counted.
      if (c == '\\') {
        ++at;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      // Checked before the decrement, which would wrap the unsigned depth round.
      if (depth == 0) {
        return std::nullopt;
      }
      if (--depth == 0) {
        return at + 1;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

Result<HistoryText> HistoryText::of(const RollbackHistory& history) {
  HistoryText text;
  text.bytes_ = kEmpty;
  for (const auto& run : history.runs) {
    auto dumped = run_to_text(run);
    if (!dumped) {
      return fail(dumped.error());
    }
    text = text.with(text.size(), *dumped, run.run_id);
  }
  return text;
}

std::optional<HistoryText> HistoryText::as_read(std::string bytes, const RollbackHistory& history) {
  HistoryText text;
  std::size_t at = 0;
  auto skip_space = [&] {
    while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\n' || bytes[at] == '\r' ||
                                 bytes[at] == '\t')) {
      ++at;
    }
  };
  auto expect = [&](std::string_view token) {
    skip_space();
    // `at` never passes bytes.size(), so compare cannot throw; at the very end it compares an
    // empty rest and simply fails.
    if (bytes.compare(at, token.size(), token) != 0) {
      return false;
    }
    at += token.size();
    return true;
  };
  if (!expect("{") || !expect("\"runs\"") || !expect(":") || !expect("[")) {
    return std::nullopt;
  }
  for (;;) {
    skip_space();
    if (at < bytes.size() && bytes[at] == ']') {
      ++at;
      break;
    }
    if (!text.begins_.empty() && !expect(",")) {
      return std::nullopt;
    }
    skip_space();
    if (at >= bytes.size() || bytes[at] != '{') {
      return std::nullopt;
    }
    // A run's indentation belongs to it, as in the text `with` writes.
    std::size_t begin = at;
    while (begin > 0 && bytes[begin - 1] == ' ') {
      --begin;
    }
    if (begin > 0 && bytes[begin - 1] != '\n') {
      begin = at;
    }
    const auto end = end_of_object(bytes, at);
    if (!end) {
      return std::nullopt;
    }
    text.begins_.push_back(begin);
    text.ends_.push_back(*end);
    at = *end;
  }
  if (!expect("}")) {
    return std::nullopt;
  }
  skip_space();
  // An empty list is refused because `with` adds a first run at the fixed offsets of kEmpty, which
  // a file's own spacing need not match. Equal counts let ids and places be paired by index.
  if (at != bytes.size() || text.begins_.empty() || text.begins_.size() != history.runs.size()) {
    return std::nullopt;
  }
  for (const auto& run : history.runs) {
    text.ids_.push_back(run.run_id);
  }
  text.bytes_ = std::move(bytes);
  return text;
}

HistoryText HistoryText::with(std::size_t i, std::string_view dumped,
                              const std::string& run_id) const {
  // The dump starts at column 0 but a run sits four spaces deep, so a key dumped at two spaces
  // lands at six.
  std::string run = "    ";
  run.reserve(dumped.size() + dumped.size() / 8);
  for (char c : dumped) {
    run += c;
    if (c == '\n') {
      run += "    ";  // JSON strings hold no raw newline, so this only indents
    }
  }
  HistoryText next;
  std::size_t keep_from;  // where the unchanged tail starts in bytes_
  std::size_t put_at;     // where the run goes in bytes_
  std::string_view lead;  // what goes before the run
  if (i < size()) {
    put_at = begins_[i];
    keep_from = ends_[i];
  } else if (ids_.empty()) {
    // 16 - 3 = 13, just after the `[`. The old `]` goes, and kTail puts the new one on its own
    // line.
    put_at = kEmpty.size() - kEmptyTail.size();
    keep_from = kEmpty.size();
    lead = "\n";
  } else {
    put_at = ends_.back();
    keep_from = ends_.back();
    lead = ",\n";
  }
  std::string_view tail = ids_.empty() ? kTail : std::string_view(bytes_).substr(keep_from);
  next.bytes_.reserve(put_at + lead.size() + run.size() + tail.size());
  next.bytes_.append(bytes_, 0, put_at).append(lead);
  const std::size_t begin = next.bytes_.size();
  next.bytes_.append(run);
  const std::size_t end = next.bytes_.size();
  next.bytes_.append(tail);
  // Signed, since a replacement may be shorter: a run that ended at 300 and now ends at 260 gives
  // -40, and the next run moves from 302 to 262.
  const auto shift = static_cast<std::ptrdiff_t>(end) - static_cast<std::ptrdiff_t>(keep_from);
  next.begins_ = begins_;
  next.ends_ = ends_;
  next.ids_ = ids_;
  if (i >= size()) {
    next.begins_.push_back(begin);
    next.ends_.push_back(end);
    next.ids_.push_back(run_id);
  } else {
    next.ends_[i] = end;
    next.ids_[i] = run_id;
    for (std::size_t k = i + 1; k < next.ids_.size(); ++k) {
      next.begins_[k] = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(begins_[k]) + shift);
      next.ends_[k] = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(ends_[k]) + shift);
    }
  }
  return next;
}

}  // namespace core::rollback
