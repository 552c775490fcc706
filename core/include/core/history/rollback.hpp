// The per-folder rename history ("rollback.quillo"): recording processing runs, checking
// them against the disk and rolling them back. Histories are plain values; the functions
// that read or write a folder's history hold an advisory lock on that folder for the whole
// read-change-write, so two jobs writing one folder do not lose each other's runs.
// Safe to call from several threads on different or the same folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/naming/settings.hpp"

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
  // What identifies the file the run acted on: its size in bytes and the file package UMID
  // it carries. Absent in histories written before they were recorded (and the UMID for a
  // file whose metadata did not give one); a rollback checks what is recorded.
  std::optional<std::uint64_t> size = std::nullopt;
  std::optional<std::string> file_package_umid = std::nullopt;
  // XXH64 of the file's contents (16 hex digits) as a verified copy read and wrote them.
  std::optional<std::string> xxh64 = std::nullopt;
  // The macOS companion ("._NAME") of another entry's file, carried along with it; undone
  // like any entry. The file's own entries come first in a run, companions after them.
  bool companion = false;

  bool operator==(const RollbackEntry&) const = default;
};

// What a run recorded as `text` did: Copy for "copy", Move for any other text (undone as a
// move).
Operation recorded_operation(std::string_view text) noexcept;

// One processing run.
struct RollbackRecord {
  // UTC, "%Y-%m-%dT%H:%M:%SZ".
  std::string created_utc;
  // "copy" or "move" as written; kept as read, so that an edited history still loads.
  std::string operation;
  std::vector<RollbackEntry> entries;
  // Unique to this run. Empty in older histories, whose runs are told apart by time,
  // operation and paths.
  std::string run_id = {};
  // The folder (absolute) the history was written for. When the history is found in
  // another folder (the card mounted elsewhere), entries under this folder are rebased onto
  // it. Absent in older histories.
  std::optional<std::filesystem::path> history_folder = std::nullopt;
  // The deepest folder (absolute) holding every original of the run, to which a rollback
  // confines original paths. Absent in older histories, where it is worked out from the
  // entries.
  std::optional<std::filesystem::path> source_folder = std::nullopt;
  // Files the run moved out of the way after its entries (an editing system's media
  // database, so that it is rebuilt); undone before the entries. Never media.
  std::vector<RollbackEntry> set_aside = {};

  std::size_t count_status(EntryStatus status) const;
  // recorded_operation(operation).
  Operation done_as() const noexcept;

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

// What a rollback did, and whether its own record could be written.
struct RollbackReport {
  std::vector<UndoResult> results;
  // The failure to save the changed history; absent when it was saved. The outcomes are
  // then kept in memory and written with the folder's next save.
  std::optional<Error> save_error;
  // What kept the ASC MHL histories of the folders touched from following the rollback.
  std::vector<std::string> notes = {};
};

inline constexpr std::string_view kHistoryFileName = "rollback.quillo";

// The largest history file that is read (64 MiB, some 250,000 entries: far beyond what the
// runs of a card write). A bigger one is refused with an Io error before it is read, so that
// a damaged or tampered file cannot make a load or a rollback run for minutes on gigabytes.
inline constexpr std::uint64_t kMaxHistoryBytes = std::uint64_t{64} << 20;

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
                                                       const PathPairs& items, Operation operation);

// A run stamped now with a fresh run id, one Planned entry per (original, new) pair (paths
// made absolute), `folder` as its history folder and the deepest folder of its originals.
RollbackRecord new_run(const std::filesystem::path& folder, const PathPairs& items,
                       Operation operation);

// Appends `run` to the folder's history. Fails before writing anything when a path is not
// valid UTF-8. Returns the written path.
[[nodiscard]] Result<std::filesystem::path> append_record(const std::filesystem::path& folder,
                                                          const RollbackRecord& run);

// Writes the outcomes of `run` into the folder's history, leaving the other runs as they are
// on disk: matched by run id (older runs by time, operation and paths); an entry another job
// rolled back meanwhile keeps that newer state; a run no longer there is appended again.
// When the save fails, the run is kept in memory: load_history shows it and the folder's
// next save writes it. While the history file is as this process last wrote it, only this
// run's text is rewritten and the other runs' bytes are written through (as append_record).
// `run` is updated with what the history holds for it afterwards.
[[nodiscard]] Result<std::filesystem::path> record_run(const std::filesystem::path& folder,
                                                       RollbackRecord& run);

// The folder's last run with this id, as load_history would show it; none when the history
// holds no such run. Reads only that run when the file is as this process last wrote it.
[[nodiscard]] Result<std::optional<RollbackRecord>> load_run(const std::filesystem::path& folder,
                                                             const std::string& run_id);

// Marks the first entry with these paths Done (no error) or Failed (with the error).
// Does nothing when the run has no such entry.
void record_result(RollbackRecord& run, const std::filesystem::path& original_path,
                   const std::filesystem::path& new_path, std::optional<std::string> error);

// The run checked against the disk, one text per discrepancy, in entry order.
std::vector<std::string> verify(const RollbackRecord& run);

// Undoes runs[first..] newest first, each run's set-aside files (put back only to a free
// name inside the history folder) and then its entries last first, in place. Entries under
// a run's recorded history folder are first rebased onto `history_folder` (the folder
// holding the history). Acts only on entries with two absolute paths ending in ".mxf" (and
// holding no NUL), the new path inside `history_folder` and the original inside the run's
// source folder, and only on regular files whose recorded identity (size, file package UMID)
// matches; others fail with a text and nothing is touched. A copy is deleted only while its
// original still holds the same bytes. A new path that is gone while the original is back
// with the recorded identity counts as rolled back (a rollback killed before its save).
// Besides Done entries, an interrupted run's Planned entries are finished: a moved file is
// moved back, a complete copy is deleted, and what a killed process left (the temporary of a
// copy, an empty placeholder, a file parked by a case-only rename) is cleared away.
// `checkpoint` (may be empty) is called at least once a second while entries are undone,
// with the index of the run being undone (runs above it are finished).
std::vector<UndoResult> undo_runs(std::vector<RollbackRecord>& runs, std::size_t first,
                                  const std::filesystem::path& history_folder,
                                  const std::function<void(std::size_t run)>& checkpoint = {});

// Rolls back every run of one history file (the single file or an older per-run file),
// saving the changed entries back to it at least once a second and at the end. A save
// writes anew only the runs undone since the last one; the other runs' bytes are written
// through as read.
[[nodiscard]] Result<RollbackReport> roll_back_file(const std::filesystem::path& history_file);

// Rolls back the folder's runs from index `first` on, saving as roll_back_file does (the
// merged history).
[[nodiscard]] Result<RollbackReport> roll_back_folder(const std::filesystem::path& folder,
                                                      std::size_t first);

// roll_back_file and roll_back_folder, with a failure to save the record as the error.
[[nodiscard]] Result<std::vector<UndoResult>> execute(const std::filesystem::path& history_file);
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
