// The per-folder rename history ("rollback.quillo"): recording processing runs, checking
// them against the disk and rolling them back. Histories are plain values; the functions
// that read or write a folder's history hold an advisory lock on that folder for the whole
// read-change-write, so two jobs writing one folder do not lose each other's runs.
// Safe to call from several threads on different or the same folders.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace core {

enum class EntryStatus { Planned, Done, Failed, RolledBack };

// "Planned", "Done", "Failed" or "RolledBack": the texts the history file stores.
std::string_view entry_status_text(EntryStatus status) noexcept;

struct RollbackEntry {
  std::filesystem::path original_path;
  std::filesystem::path new_path;
  EntryStatus status = EntryStatus::Planned;
  // Why the operation or its rollback failed.
  std::optional<std::string> error;
  // XXH64 of the file's contents (16 hex digits) as a verified copy read and wrote them.
  std::optional<std::string> xxh64;

  bool operator==(const RollbackEntry&) const = default;
};

// One processing run.
struct RollbackRecord {
  // UTC, "%Y-%m-%dT%H:%M:%SZ".
  std::string created_utc;
  // "copy" or "move"; anything but "copy" is undone as a move.
  std::string operation;
  std::vector<RollbackEntry> entries;
  // Files the run moved out of the way after its entries (an editing system's media
  // database, so that it is rebuilt); undone before the entries. Never media.
  std::vector<RollbackEntry> set_aside;

  std::size_t count_status(EntryStatus status) const;

  bool operator==(const RollbackRecord&) const = default;
};

struct RollbackHistory {
  // Oldest first.
  std::vector<RollbackRecord> runs;

  bool operator==(const RollbackHistory&) const = default;
};

// One entry touched by a rollback: the entry as it is afterwards and the outcome.
struct UndoResult {
  RollbackEntry entry;
  // Absent on success.
  std::optional<std::string> error;

  bool succeeded() const { return !error.has_value(); }
};

inline constexpr std::string_view kHistoryFileName = "rollback.quillo";

namespace rollback {

using PathPairs = std::vector<std::pair<std::filesystem::path, std::filesystem::path>>;

// "rollback.quillo" and the older "rollback-*.quillo" files directly in `folder`, sorted
// (so the older per-run files come first). Io error when the folder cannot be listed.
[[nodiscard]] Result<std::vector<std::filesystem::path>> find_in_folder(
    const std::filesystem::path& folder);

// Every run of the folder's history files in find_in_folder order; empty without files.
// The first unreadable (Io) or unparsable (Json) file fails the whole load.
[[nodiscard]] Result<RollbackHistory> load_history(const std::filesystem::path& folder);

// Replaces the folder's "rollback.quillo" with `history` (atomically, synced), then deletes
// the folder's other history files. Returns the written path.
[[nodiscard]] Result<std::filesystem::path> save_history(const std::filesystem::path& folder,
                                                         const RollbackHistory& history);

// Loads the folder's history, lets `change` edit it and saves it, all under the folder's
// lock. Use this rather than load_history + save_history when other jobs may write the
// same folder in between. `change` must not call the history functions of this folder
// (the lock is not re-entrant). Returns the written path.
[[nodiscard]] Result<std::filesystem::path> update_history(
    const std::filesystem::path& folder, const std::function<void(RollbackHistory&)>& change);

// Appends a run stamped now with one Planned entry per (original, new) pair. Fails before
// writing anything when a path is not valid UTF-8. Returns the written path.
[[nodiscard]] Result<std::filesystem::path> append_run(const std::filesystem::path& folder,
                                                       const PathPairs& items,
                                                       std::string_view operation);

// Marks the first entry with these paths Done (no error) or Failed (with the error).
// Does nothing when the run has no such entry.
void record_result(RollbackRecord& run, const std::filesystem::path& original_path,
                   const std::filesystem::path& new_path, std::optional<std::string> error);

// The run checked against the disk, one text per discrepancy, in entry order.
std::vector<std::string> verify(const RollbackRecord& run);

// Undoes runs[first..] newest first, each run's set-aside files and then its entries last
// first, in place. A set-aside file goes back only to a free name inside the history folder. Acts only on
// entries whose new path lies inside `history_folder` (the folder holding the history) and
// whose two paths end in ".mxf" (and hold no NUL); others fail with a text and nothing is
// touched. A copy is deleted only while its original still holds the same bytes. Besides
// Done entries, a Planned entry of a move run whose file sits at its new path while the
// original path is free (an interrupted run) is moved back too.
std::vector<UndoResult> undo_runs(std::vector<RollbackRecord>& runs, std::size_t first,
                                  const std::filesystem::path& history_folder);

// Rolls back every run of one history file (the single file or an older per-run file) and
// writes the changed entries back to it.
[[nodiscard]] Result<std::vector<UndoResult>> execute(const std::filesystem::path& history_file);

// Rolls back the folder's runs from index `first` on and saves the merged history.
[[nodiscard]] Result<std::vector<UndoResult>> execute_from(const std::filesystem::path& folder,
                                                           std::size_t first);

// Writes one run in the older per-run form to `file` (atomically).
[[nodiscard]] Result<void> save(const std::filesystem::path& file, const RollbackRecord& run);

// The file texts: two-space pretty JSON. Json error "path contains invalid UTF-8
// characters" for a path that cannot be written as text.
[[nodiscard]] Result<std::string> history_to_text(const RollbackHistory& history);
[[nodiscard]] Result<std::string> run_to_text(const RollbackRecord& run);
[[nodiscard]] Result<RollbackHistory> history_from_text(std::string_view text);
[[nodiscard]] Result<RollbackRecord> run_from_text(std::string_view text);

}  // namespace rollback
}  // namespace core
