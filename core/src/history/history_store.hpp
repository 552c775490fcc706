// The store's steps under a folder's lock, for the rollback that holds the lock over its
// whole run: the lock, loading, and writing a history text. Callers hold the lock; the
// steps are then safe from several threads.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/history/rollback.hpp"
#include "disk/fd.hpp"
#include "history/history_text.hpp"

namespace core::rollback {

// Holds an advisory lock on a folder for one read-change-write of its history. Best effort:
// a folder that cannot be opened or locked is used unlocked (its listing reports the error).
class FolderLock {
 public:
  // `operation`: LOCK_SH or LOCK_EX.
  FolderLock(const std::filesystem::path& folder, int operation);

 private:
  Fd fd_;  // closing it releases the lock
};

// The folder's history (and the outcomes waiting in memory for it). `as_read`, when given,
// receives the file's bytes if the history is exactly their parse (the folder holds only
// "rollback.quillo" and no outcome waits in memory).
[[nodiscard]] Result<RollbackHistory> load_unlocked(const std::filesystem::path& folder,
                                                    std::optional<std::string>* as_read = nullptr);

// Writes `text` as the folder's "rollback.quillo" and remembers it as what this process
// last wrote there. Returns the written path.
[[nodiscard]] Result<std::filesystem::path> write_history_text(const std::filesystem::path& folder,
                                                               HistoryText text);

// write_history_text, then forgets the outcomes waiting in memory and deletes the folder's
// other history files.
[[nodiscard]] Result<std::filesystem::path> save_text_unlocked(const std::filesystem::path& folder,
                                                               HistoryText text);

}  // namespace core::rollback
