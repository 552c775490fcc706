// A run checked against the disk.
#include "core/history/rollback.hpp"

#include <string>
#include <vector>

#include "core/disk/fs_ops.hpp"
#include "history/identity.hpp"

namespace core::rollback {

std::vector<std::string> verify(const RollbackRecord& run) {
  std::vector<std::string> messages;
  for (const auto& entry : run.entries) {
    const std::string original = entry.original_path.string();
    const std::string renamed = entry.new_path.string();
    if (entry.status == EntryStatus::Planned) {
      messages.push_back(original + " was never processed (still Planned)");
    } else if (entry.status == EntryStatus::Done) {
      if (!exists_at(entry.new_path)) {
        messages.push_back(original + " marked Done but " + renamed + " does not exist");
      }
      // A file renamed onto its own name is still at its original path, as it should be.
      if (run.done_as() == Operation::Move && !same_path(entry.original_path, entry.new_path) &&
          exists_at(entry.original_path)) {
        messages.push_back(renamed + " marked Done but original " + original + " still exists");
      }
    }
  }
  return messages;
}

}  // namespace core::rollback
