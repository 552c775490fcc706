// The bridge between the window and the core: the job events background threads send, how
// each one changes the state, the start operations that launch the threads, and the
// project operations that tie the settings to the memory store. Everything here runs on
// the UI thread except the thread bodies, which see only copies.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "core/history/mhl_verify.hpp"
#include "core/plan/collect.hpp"
#include "core/run/execute.hpp"
#include "core/fields/mxf_file.hpp"
#include "core/plan/plan.hpp"
#include "ui/plan_view.hpp"
#include "ui/state.hpp"
#include "ui/ui_error.hpp"

namespace ui {

struct AnalysisProgress {
  std::uint64_t job_id = 0;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
// What applying a finished analysis needs, worked out on the analysis thread so that the
// window's thread only swaps values in.
struct PreparedAnalysis {
  std::vector<std::string> slash_names;
  // The files grouped by package and resolution, for the job to keep (Job::groups).
  std::shared_ptr<const std::vector<core::FileGroup>> groups;
  std::vector<EssenceGapView> essence_gaps;
  // The Ready job's plan and view for these settings and no per-package '/' choices; none
  // when no settings were known.
  std::optional<Settings> settings;
  std::shared_ptr<const PlanResult> plan;
};

// `settings`: the view settings to have the plan ready for; without them only the names and
// gaps, which the window needs whatever it shows.
PreparedAnalysis prepare_analysis(const core::Analysis& analysis,
                                  const std::optional<Settings>& settings);

struct AnalysisFinished {
  std::uint64_t job_id = 0;
  UiResult<core::Analysis> result;
  // Worked out on the window's thread when absent.
  std::optional<PreparedAnalysis> prepared = std::nullopt;
};
struct ProcessingProgress {
  std::uint64_t job_id = 0;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  // "copying" or "verifying" while item `done` of a copy run is at that phase; empty once
  // item `done` is finished.
  std::string stage = {};
};
struct ProcessingFinished {
  std::uint64_t job_id = 0;
  UiResult<core::ExecutionReport> result;
};
// What a rollback did: the message the window shows, the counts it gives, and one
// "<path>: <error>" line per entry that could not be undone.
struct RollbackOutcome {
  std::string message;
  std::size_t restored = 0;
  std::size_t failed = 0;
  std::vector<std::string> failures;
  // The files are back; what kept an ASC MHL history from saying so.
  std::vector<std::string> notes = {};

  bool operator==(const RollbackOutcome&) const = default;
};

struct RollbackFinished {
  std::uint64_t job_id = 0;
  UiResult<RollbackOutcome> result;
};
struct HistoryLoaded {
  std::string project;
  std::vector<ProcessedHistoryEntry> entries;
};
// The rename histories a new job's paths hold; empty when there are none, and the job then
// goes on to its analysis.
struct HistoryFound {
  std::uint64_t job_id = 0;
  std::vector<RollbackFolderView> folders;
};

// What a memory-store operation that finished after the interface thread stopped waiting
// for it changes in the state.
struct StoreUpdate {
  std::function<void(AppState&)> apply;
};

// A job's plan looked at on disk (see PlanViewMemo): the job's ready plan from now on, unless
// the job, its plan or the settings changed while the disk was asked.
struct PlanChecked {
  std::uint64_t job_id = 0;
  std::shared_ptr<const PlanResult> result = nullptr;
  std::uint64_t revision = 0;
  std::uint64_t disk_check = 0;
  Settings settings = {};
};

// How far "Verify media" got for folder `folder` of the rollback dialog `instance`.
struct MediaVerified {
  std::uint64_t job_id = 0;
  std::string text;
  DialogInstance instance = 0;
  std::size_t folder = 0;
  bool finished = false;
};

using JobEvent = std::variant<AnalysisProgress, AnalysisFinished, ProcessingProgress,
                              ProcessingFinished, RollbackFinished, HistoryLoaded, HistoryFound,
                              StoreUpdate, PlanChecked, MediaVerified>;

// A clone of the job-event sender; callable from any thread. A send after the receiver is
// gone is dropped.
using EventSender = std::function<void(JobEvent)>;

// Applies one event; the caller holds the state's write borrow.
void apply_event(AppState& state, JobEvent event);
// apply_event for the event task: an exception while applying is logged, and the job the
// event names is left in a state the user can act on (never Analyzing or Processing).
void apply_event_guarded(AppState& state, JobEvent event);
// What apply_event_guarded does after an exception `what` while applying `event`.
void recover_from_event_failure(AppState& state, const JobEvent& event, std::string_view what);

// The distinct package names of the analysis holding '/', in file order.
std::vector<std::string> slash_names(const core::Analysis& analysis);

// The outcome of a finished run as the job keeps it (see JobOutcome).
JobOutcome run_outcome(const Job& job, const core::ExecutionReport& report);

// The user starts a new action on the job: the last outcome is no longer news.
void clear_outcome(Job& job);

// Defaults, then the remembered "_default" settings and the last project when it still
// exists. Never fails: store errors fall back silently.
AppState initial_state();

// Each starts one detached thread and returns at once; the state is not touched.
void start_analysis(const EventSender& sender, std::uint64_t job_id,
                    std::vector<std::filesystem::path> paths);
// Looks at the request's plan on disk on another thread; its answer comes as PlanChecked.
void start_plan_check(const EventSender& sender, PlanCheckRequest request);
// Looks at the disk started and not yet answered; safe from any thread.
std::size_t plan_checks_running();
// Loads the rename histories of a new job's paths: HistoryFound when there are any, else
// the analysis as start_analysis runs it.
void start_history_check(const EventSender& sender, std::uint64_t job_id,
                         std::vector<std::filesystem::path> paths);
struct HistoryCheck {
  std::uint64_t job_id = 0;
  std::vector<std::filesystem::path> paths;
};
// start_history_check for each job in turn, on one thread, so their HistoryFound events come
// in this order.
void start_history_checks(const EventSender& sender, std::vector<HistoryCheck> checks);
// `files` is the list the plan's positions are into (the job's analysed files).
void start_processing(const EventSender& sender, std::uint64_t job_id, core::Plan plan,
                      std::vector<core::MxfFile> files, core::Operation operation,
                      std::filesystem::path history_folder, bool set_aside = false,
                      core::HashFormat mhl_hash = core::HashFormat::Xxh64);
void start_rollback(const EventSender& sender, std::uint64_t job_id,
                    std::filesystem::path history_file);
// Checks the folder's media against its ASC MHL history on a thread of its own (recording
// the check as a generation), telling MediaVerified as it reads and when it is done.
void start_media_verify(const EventSender& sender, std::uint64_t job_id, DialogInstance instance,
                        std::size_t folder, std::filesystem::path root);
// The line "Verify media" ends with.
std::string media_verify_text(const core::Result<core::ascmhl::FolderCheck>& check);
void load_project_history(const EventSender& sender, std::string project);
// The rename-history dialog's rollback: each folder back to its selected point, then a fresh
// analysis of the job's paths.
void start_dialog_rollback(const EventSender& sender, std::uint64_t job_id,
                           std::vector<RollbackFolderView> folders,
                           std::vector<std::filesystem::path> paths);

// Threads that change files (processing, rollbacks) still running; safe from any thread.
std::size_t file_work_running();
// Asks running processing threads to end after their current file, saving the history.
void stop_file_work();
// Allows new processing runs again (tests).
void allow_file_work();
// The question the window asks before it closes while file work runs, if any.
std::optional<std::string> close_question();

// --- Bodies of the background threads -----------------------------------------------------
// Each runs to its end on the calling thread; the start operations above turn the callbacks
// and the result into events. None of them throws.

// check_plan_result for the request. An exception becomes a plan that could not be made,
// with the Unexpected error as its text, so the job is never left waiting.
PlanChecked run_plan_check(const PlanCheckRequest& request);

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
UiResult<RollbackOutcome> run_rollback_outcome(
    const std::filesystem::path& history_file);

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

// The rollback-dialog thread: rollback_choices_outcome, `on_rolled_back` with it, then
// run_analysis of `paths`, whose result is returned.
core::Analysis run_rollback_dialog(const std::vector<RollbackChoice>& choices,
                                   const std::vector<std::filesystem::path>& paths,
                                   const std::function<void(RollbackOutcome)>& on_rolled_back,
                                   const core::CountCallback& on_progress);

// Starts `body` on a detached thread; stops the program with "failed to spawn thread" when
// the system refuses one.
void spawn_detached(std::function<void()> body);

// The processed-column entries of these folders' histories, newest first.
std::vector<ProcessedHistoryEntry> build_history_entries(
    const std::vector<std::filesystem::path>& folders);

// The memory-store operations below queue their writes on the store thread and return at
// once (see store_queue.hpp); their reads wait for it only briefly.
void persist_settings(const AppState& state);
void persist_settings_as(const AppState& state, const std::string& project);
// Remembers `folder` as one of the project's processed folders.
void record_project_folder(const std::string& project, const std::filesystem::path& folder);
void set_current_project(AppState& state, const std::optional<std::string>& project);
void apply_project_memory(AppState& state, const std::string& project);
void refresh_project_list(AppState& state);
void switch_project(AppState& state, const std::optional<std::string>& project);
void create_project(AppState& state);

}  // namespace ui
