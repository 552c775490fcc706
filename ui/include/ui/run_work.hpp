// The work that changes files: processing runs and rollbacks. The start operations run on
// the UI thread and return at once; the bodies run on a FileWork thread of the sender's
// Workers and see only copies. None of the bodies throws.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/history/mhl_verify.hpp"
#include "core/plan/collect.hpp"
#include "core/run/execute.hpp"
#include "core/fields/mxf_file.hpp"
#include "core/plan/plan.hpp"
#include "ui/job_events.hpp"
#include "ui/state.hpp"

namespace ui {

// `files` is the list the plan's positions are into (the job's analysed files). The run
// stops at its next safe point when the sender's Workers are asked to stop file work.
// When it leaves files undone, `job_paths` are analysed again (start_analysis_after_run), so
// that they can be processed at once; none: no analysis.
void start_processing(const EventSender& sender, std::uint64_t job_id, core::Plan plan,
                      std::vector<core::MxfFile> files, core::Operation operation,
                      std::filesystem::path history_folder, bool set_aside = false,
                      std::vector<std::filesystem::path> job_paths = {},
                      core::HashFormat mhl_hash = core::HashFormat::Xxh64);
// The same with the files shared rather than copied: at 100,000 files a copy costs a few
// hundred megabytes.
void start_processing(const EventSender& sender, std::uint64_t job_id, core::Plan plan,
                      std::shared_ptr<const std::vector<core::MxfFile>> files,
                      core::Operation operation, std::filesystem::path history_folder,
                      bool set_aside = false, std::vector<std::filesystem::path> job_paths = {},
                      core::HashFormat mhl_hash = core::HashFormat::Xxh64);
// A copy to several destinations (execute_copies) as start_processing runs one: progress
// says which destination each finished item is at, and the outcome is one report: the first
// destination's, with every other destination's copies, failures, notes and ASC MHL
// generations added.
void start_copies(const EventSender& sender, std::uint64_t job_id,
                  std::vector<core::CopyDestination> destinations,
                  std::vector<core::MxfFile> files, bool set_aside,
                  std::vector<std::filesystem::path> job_paths, core::HashFormat mhl_hash);
// The reports of a copy to several destinations as one.
UiResult<core::ExecutionReport> joined_reports(
    const std::vector<core::CopyDestination>& destinations,
    std::vector<core::Result<core::ExecutionReport>> reports);
// Checks the folder's media against its ASC MHL history as file work (recording the check
// as a generation), telling MediaVerified as it reads and when it is done.
void start_media_verify(const EventSender& sender, std::uint64_t job_id, DialogInstance instance,
                        std::size_t folder, std::filesystem::path root);
// The line "Verify media" ends with.
std::string media_verify_text(const core::Result<core::ascmhl::FolderCheck>& check);
// The same analysis follows a rollback of the job's paths.
void start_rollback(const EventSender& sender, std::uint64_t job_id,
                    std::filesystem::path history_file,
                    std::vector<std::filesystem::path> job_paths = {});
// The rename-history dialog's rollback: each folder back to its selected point, then a fresh
// analysis of the job's paths (reading work of its own).
void start_dialog_rollback(const EventSender& sender, std::uint64_t job_id,
                           std::vector<RollbackFolderView> folders,
                           std::vector<std::filesystem::path> paths);

// execute_plan with its progress as counts; an exception becomes an Unexpected error.
UiResult<core::ExecutionReport> run_processing(
    const core::Plan& plan, std::span<const core::MxfFile> files, core::Operation operation,
    const std::filesystem::path& history_folder, const core::CountCallback& on_progress,
    const std::atomic<bool>* stop = nullptr, const core::RunOptions& options = {});

// Rolls back every run of one history file: "Rollback complete: N restored, M failed", or
// the error when the file cannot be rolled back at all. When the files
// were rolled back but the history could not record it, the counts are followed by "; the
// rename history was not saved: " and the error.
UiResult<std::string> run_rollback(const std::filesystem::path& history_file);
// The same, with the counts and the failed entries.
UiResult<RollbackOutcome> run_rollback_outcome(const std::filesystem::path& history_file);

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
// The same, with the counts and the failed entries (a folder that could not be rolled back
// at all counts as one failure).
RollbackOutcome rollback_choices_outcome(const std::vector<RollbackChoice>& choices);

// The rollback dialog's work on one thread: rollback_choices_outcome, `on_rolled_back` with
// it, then run_analysis of `paths`, whose result is returned.
core::Analysis run_rollback_dialog(const std::vector<RollbackChoice>& choices,
                                   const std::vector<std::filesystem::path>& paths,
                                   const std::function<void(RollbackOutcome)>& on_rolled_back,
                                   const core::CountCallback& on_progress);

}  // namespace ui
