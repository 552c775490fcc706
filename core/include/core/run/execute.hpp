// Carrying out a plan: one file operation at a time, while the folder's rename history
// records every step, and the report of the run. Safe to call from several threads; they
// share nothing but the files on disk.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/disk/content_hash.hpp"
#include "core/error.hpp"
#include "core/fields/mxf_file.hpp"
#include "core/plan/plan.hpp"
#include "core/naming/settings.hpp"

namespace core {

// Handed to the progress callback after each item of a run.
struct FileProgress {
  std::filesystem::path source;
  std::filesystem::path target;
  // Display text of the failure; absent on success.
  std::optional<std::string> error;
  // 1-based position in the plan.
  std::size_t index = 0;
  std::size_t total = 0;

  bool operator==(const FileProgress&) const = default;
};

// The result of one processing run.
struct ExecutionReport {
  // The rename-history file that records the run.
  std::filesystem::path history_file;
  Operation operation = Operation::Copy;
  // (source, target) of the items carried out, in plan order.
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> succeeded;
  // (source, display text of the error) of the items that failed, in plan order.
  std::vector<std::pair<std::filesystem::path, std::string>> failed;
  // The verification messages of the run.
  std::vector<std::string> discrepancies;
  // The CSV report written beside the history; absent when it could not be written.
  std::optional<std::filesystem::path> report_file;
  // The ASC MHL generations the run wrote.
  std::vector<std::filesystem::path> mhl_generations;
  // What went wrong after the files were done (report, MHL, media database, a macOS
  // companion that did not follow its file), for the user.
  std::vector<std::string> notes;
  // How many macOS companions went with their files, and the sentence that says so ("12
  // macOS companion files renamed with their media"; empty when none went).
  std::size_t companions_carried = 0;
  std::string companions_text = {};

  bool operator==(const ExecutionReport&) const = default;
};

// Copy makes a new file at `target` that never holds a partial copy (see copy_exclusive);
// Move renames within the file system (no copy-and-delete across file systems).
// Neither ever replaces an existing target: that fails the item and leaves both files as
// they were. An operation onto the source's own path succeeds and changes nothing.
[[nodiscard]] Result<void> execute_file_operation(const std::filesystem::path& source,
                                                  const std::filesystem::path& target,
                                                  Operation operation);

// The folder whose history records a run that was given `path` as its history folder: the
// path itself, or its parent when it is an existing file other than a folder (a dropped
// file rather than a dropped folder).
std::filesystem::path history_folder_for(const std::filesystem::path& path);

using ProgressCallback = std::function<void(const FileProgress&)>;
// Called as each phase of an item begins: its 1-based position, the plan's size, and
// "copying" or "verifying" (copy runs only; a move has no phases worth telling).
using StageCallback =
    std::function<void(std::size_t index, std::size_t total, std::string_view stage)>;

struct RunOptions {
  StageCallback on_stage;
  // After a run in which no item failed, move the Avid media databases of the folders it
  // wrote into aside (recorded in the run, undone by its rollback).
  bool set_aside_avid_databases = false;
  // The format of the hashes the run's ASC MHL generations record.
  HashFormat mhl_hash = HashFormat::Xxh64;
  // Called once the run is in the history and before the history is read back to check it,
  // with the folder that records it: where a test changes the disk under a run. Empty in
  // the program.
  std::function<void(const std::filesystem::path& history_folder)> after_history_append;
};

// One destination of a copy to several: the plan (the same items as the others', in the same
// order, with targets here) and the folder that records the run.
struct CopyDestination {
  Plan plan;
  std::filesystem::path history_folder;
};

// (destination index, an item done or failed there).
using DestinationProgress = std::function<void(std::size_t destination, const FileProgress&)>;

// A copy to several destinations, as execute_plan copies to one, but each source read once:
// written to every destination while read, each copy verified by reading it back and
// recorded in its destination's history, report and ASC MHL generation. A failure at one
// destination (a full disk) fails that copy only. One result per destination, in order;
// `options.on_stage` hears each item's "copying" once and the first destination's
// "verifying".
[[nodiscard]] std::vector<Result<ExecutionReport>> execute_copies(
    std::span<const CopyDestination> destinations, std::span<const MxfFile> files,
    const DestinationProgress& on_progress = {}, const std::atomic<bool>* stop = nullptr,
    const RunOptions& options = {});

// Carries out the plan item by item, each item's source being files[item.source], and
// records it in the rename history of `history_folder` (see history_folder_for). The run is
// appended (all entries Planned) before any file is touched; outcomes are written to the
// history at least once a second while the run goes on and at its end, so an interrupted
// process leaves Done on what was done. A failing item is recorded and the run goes on.
// Fails as a whole, touching no file, when the run cannot be appended or the history
// reloaded, or when the reloaded history no longer holds the run; fails after the items
// when the final save fails, with the counts of done and failed items before the history's
// error (the outcomes are then kept in memory and written with the folder's next save or
// rollback). Each entry records the size and file package UMID of its file, which a
// rollback checks. A copy run first clears what killed copies into its folders left.
// `on_progress` (may be empty) is called after each item. When `stop` is set, the run ends
// before its next item and saves its history, leaving the rest Planned. A copy is verified
// (copy_verified) and its hash recorded in its history entry; a copy that does not read back
// as its source fails its item. Copies overlap: one is synced and read back on a thread of
// its own while the next is copied, yet each is put in place by its own verification and
// recorded and reported in plan order once that is over. A source under a folder with an
// ASC MHL history (a card's) is also hashed in the format that history recorded it in, during
// the same read, and fails its item (the copy removed) when it differs from that record;
// files the history does not list are copied and counted in a note. An item's macOS
// companion (PlanItem::companion) follows its file once the file is done, recorded in an
// entry of its own after the items' entries; a companion that cannot follow is a note, never
// a failed item. After the items: the Avid databases set aside when asked,
// the history saved and verified, the CSV report and the ASC MHL generations written (their
// trouble goes to `notes`).
[[nodiscard]] Result<ExecutionReport> execute_plan(const Plan& plan,
                                                   std::span<const MxfFile> files,
                                                   Operation operation,
                                                   const std::filesystem::path& history_folder,
                                                   const ProgressCallback& on_progress,
                                                   const std::atomic<bool>* stop = nullptr,
                                                   const RunOptions& options = {});

}  // namespace core
