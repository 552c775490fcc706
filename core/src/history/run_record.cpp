// A run's record: the texts of entry states, counting them, what an operation text means,
// and marking the entry of one plan item with its outcome.
#include <algorithm>
#include <string>
#include <string_view>

#include "core/disk/fs_ops.hpp"
#include "core/history/rollback.hpp"

namespace core {

std::string_view entry_status_text(EntryStatus status) noexcept {
  switch (status) {
    case EntryStatus::Planned:
      return "Planned";
    case EntryStatus::Done:
      return "Done";
    case EntryStatus::Failed:
      return "Failed";
    case EntryStatus::RolledBack:
      return "RolledBack";
  }
  return "";
}

std::size_t RollbackRecord::count_status(EntryStatus status) const {
  return static_cast<std::size_t>(std::count_if(
      entries.begin(), entries.end(), [&](const RollbackEntry& e) { return e.status == status; }));
}

Operation recorded_operation(std::string_view text) noexcept {
  return text == text_of(Operation::Copy) ? Operation::Copy : Operation::Move;
}

Operation RollbackRecord::done_as() const noexcept {
  return recorded_operation(operation);
}

namespace rollback {
namespace {

namespace fs = std::filesystem;

// The last component when it is a plain name, which normalising never changes.
std::string_view plain_last_name(const std::string& p) {
  std::size_t slash = p.rfind('/');
  std::string_view name = std::string_view(p).substr(slash == std::string::npos ? 0 : slash + 1);
  return name == "." || name == ".." ? std::string_view() : name;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A cheap first test for same_path against a path whose plain last name is `name`: a path
// whose own last name is plain and different never matches. Constant time for a mismatch.
bool may_match(const std::string& p, std::string_view name) {
  if (name.empty()) {
    return true;
  }
  if (ends_with(p, name)) {
    return p.size() == name.size() || p[p.size() - name.size() - 1] == '/';
  }
  // Only a last component of "", "." or ".." can normalise to another name.
  std::string_view sp = p;
  return sp.empty() || sp.back() == '/' || sp == "." || sp == ".." || ends_with(sp, "/.") ||
         ends_with(sp, "/..");
}

}  // namespace

void record_result(RollbackRecord& run, const fs::path& original_path, const fs::path& new_path,
                   std::optional<std::string> error) {
  const std::string_view new_name = plain_last_name(new_path.native());
  const std::string_view original_name = plain_last_name(original_path.native());
  for (auto& entry : run.entries) {
    if (may_match(entry.new_path.native(), new_name) &&
        may_match(entry.original_path.native(), original_name) &&
        same_path(entry.new_path, new_path) && same_path(entry.original_path, original_path)) {
      entry.status = error ? EntryStatus::Failed : EntryStatus::Done;
      entry.error = std::move(error);
      return;
    }
  }
}

}  // namespace rollback
}  // namespace core
