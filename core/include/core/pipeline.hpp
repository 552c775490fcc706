// The path from dropped folders to renamed files: collecting the MXF files of a folder,
// reading their metadata, planning one file operation per file, checking the plan, carrying
// it out while the folder's rename history records every step, and the bodies of the
// background threads that run this work (plain functions reporting through callbacks, so the
// caller decides how to deliver them). Records are plain values. Every function is safe to
// call from several threads; they share nothing but the files on disk.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "core/error.hpp"
#include "core/grouping.hpp"
#include "core/mxf/mxf_file.hpp"
#include "core/naming.hpp"

namespace core {

// The result of analysing one job.
struct Analysis {
  // Every file whose metadata was read, in scan order.
  std::vector<MxfFile> files;
  // Every file whose metadata could not be read, with the display text of its error.
  std::vector<std::pair<std::filesystem::path, std::string>> errors;

  bool operator==(const Analysis&) const = default;
};

// One planned operation: the source file (its `path`) and where it goes.
struct PlanItem {
  MxfFile file;
  std::filesystem::path target;

  bool operator==(const PlanItem&) const = default;
};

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
  // "copy" or "move".
  std::string operation;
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
  // What went wrong after the files were done (report, MHL, media database), for the user.
  std::vector<std::string> notes;

  bool operator==(const ExecutionReport&) const = default;
};

// Every regular file under `root` whose extension is "mxf" in any letter case, sorted
// component by component. The walk has no depth limit and never follows a symbolic link
// (a link is neither entered nor kept, the root included); a root that is a regular file is
// the only entry. Unreadable folders and vanished entries are skipped.
std::vector<std::filesystem::path> collect_mxf_files(const std::filesystem::path& root);

// One item per file, groups in order and files in group order. The target folder is the
// source's own folder with `in_place`, the destination otherwise. Fails on the first name
// the engine cannot make, and with kind InvalidPattern "No parent folder for <path>" or
// "Destination required unless in-place".
[[nodiscard]] Result<std::vector<PlanItem>> build_plan(
    std::span<const FileGroup> groups, const NamingEngine& engine,
    const std::optional<std::filesystem::path>& destination, bool in_place);
// The targets build_plan would give, in the same order, without copying the files.
[[nodiscard]] Result<std::vector<std::filesystem::path>> plan_targets(
    std::span<const FileGroup> groups, const NamingEngine& engine,
    const std::optional<std::filesystem::path>& destination, bool in_place);

// The same for one group whose files stay in the caller's list.
[[nodiscard]] Result<std::vector<std::filesystem::path>> plan_targets(
    const FileGroupRef& group, const NamingEngine& engine,
    const std::optional<std::filesystem::path>& destination, bool in_place);

[[nodiscard]] inline Result<std::vector<PlanItem>> build_plan(
    const std::vector<FileGroup>& groups, const NamingEngine& engine,
    const std::optional<std::filesystem::path>& destination, bool in_place) {
  return build_plan(std::span<const FileGroup>(groups), engine, destination, in_place);
}

// "target exists: <target>" for a target taken by something other than the source itself,
// "duplicate target: <target>" for every repeat of a target; in plan order (one item can
// give both). Asks the file system whether each target exists.
std::vector<std::string> check_conflicts(const std::vector<PlanItem>& plan);

// The conflict texts together with what they say per item, from one existence query per
// target, for views that mark conflicting rows.
struct PlanCheck {
  std::vector<std::string> conflicts;
  // The item's target is taken by something other than its source.
  std::vector<bool> occupied;
  // How many items of the plan have the item's target (1 when it is unique).
  std::vector<std::size_t> target_uses;
};
PlanCheck check_plan(const std::vector<PlanItem>& plan);
// The same for targets and their sources given apart (sources[i] is the source of
// targets[i]; the pointers must stay valid during the call).
PlanCheck check_targets(const std::vector<std::filesystem::path>& targets,
                        const std::vector<const std::filesystem::path*>& sources);

// "copy" makes a new file at `target` (created exclusively; a partly written copy is
// removed); "move" renames within the file system (no copy-and-delete across file systems).
// Neither ever replaces an existing target: that fails the item and leaves both files as
// they were. An operation onto the source's own path succeeds and changes nothing. Any
// other operation fails with kind FileOperation "Invalid operation: <operation>".
[[nodiscard]] Result<void> execute_file_operation(const std::filesystem::path& source,
                                                  const std::filesystem::path& target,
                                                  std::string_view operation);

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
};

// Carries out the plan item by item and records it in the rename history of
// `history_folder` (see history_folder_for). The run is appended (all entries Planned) before
// any file is touched; outcomes are written to the history at least once a second while
// the run goes on and at its end, so an interrupted process leaves Done on what was done.
// A failing item is recorded and the run goes on. Fails as a whole, touching no file, on an
// operation other than "copy" or "move" (kind InvalidPattern "Invalid operation: <op>
// (expected copy or move)"), when the run cannot be appended or the history reloaded, or
// when the reloaded history no longer holds the run; fails after the items when the final
// save fails. `on_progress` (may be empty) is called after each item. A copy is verified
// (copy_verified) and its hash recorded in its history entry; a copy that does not read back
// as its source fails its item. After the items: the Avid databases set aside when asked,
// the history saved and verified, the CSV report and the ASC MHL generations written
// (their trouble goes to `notes`).
[[nodiscard]] Result<ExecutionReport> execute_plan(const std::vector<PlanItem>& plan,
                                                   std::string_view operation,
                                                   const std::filesystem::path& history_folder,
                                                   const ProgressCallback& on_progress,
                                                   const RunOptions& options = {});

// --- Bodies of the background threads -----------------------------------------------------
// Each runs to its end on the calling thread; the caller turns the callbacks and the result
// into its events. None of them throws.

// Called after each file with its 1-based position and the number of files.
using CountCallback = std::function<void(std::size_t done, std::size_t total)>;

// Collects the MXF files of every path in order into one list and reads each file's
// metadata; `on_progress` after every file, read or not.
Analysis run_analysis(const std::vector<std::filesystem::path>& paths,
                      const CountCallback& on_progress);

// execute_plan with its progress as counts; the error becomes its display text.
tl::expected<ExecutionReport, std::string> run_processing(
    const std::vector<PlanItem>& plan, std::string_view operation,
    const std::filesystem::path& history_folder, const CountCallback& on_progress,
    const RunOptions& options = {});

// Rolls back every run of one history file: "Rollback complete: N restored, M failed", or
// the display text of the error when the file cannot be rolled back at all.
tl::expected<std::string, std::string> run_rollback(const std::filesystem::path& history_file);

// One folder of the rename-history dialog and the run chosen as its rollback point (the
// index of the oldest run to undo); no point: the folder is left alone.
struct RollbackChoice {
  std::filesystem::path folder;
  std::optional<std::size_t> first_run;
};

// Rolls each folder with a chosen point back to it. The message is "Rollback failed: <folder>:
// <error>" for the first folder that could not be rolled back at all, else "No rollback —
// keeping current names" when nothing was restored or failed, else the "Rollback complete"
// text. Always a message, never an error.
std::string rollback_choices(const std::vector<RollbackChoice>& choices);

// The rollback-dialog thread: rollback_choices, `on_rolled_back` with its message, then
// run_analysis of `paths`, whose result is returned.
Analysis run_rollback_dialog(const std::vector<RollbackChoice>& choices,
                             const std::vector<std::filesystem::path>& paths,
                             const std::function<void(std::string)>& on_rolled_back,
                             const CountCallback& on_progress);

}  // namespace core
