// The application state: everything the window shows, as plain values. Touched only on the
// UI thread (through the state signal's single-writer borrow); copies travel elsewhere.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/naming/convention.hpp"
#include "core/store/memory.hpp"
#include "core/plan/collect.hpp"
#include "core/run/execute.hpp"
#include "ui/plan.hpp"

namespace ui {

// The project key of the default project.
inline constexpr std::string_view kDefaultProject = "_default";

// "Default" for no name or "_default"; any other name unchanged.
std::string project_label(const std::optional<std::string>& name);

// Every remembered field of `stored`; `destination` keeps its value.
void apply_memory(Settings& settings, const Settings& stored);

// The status chip of a job: CSS class and text.
struct Chip {
  std::string_view css_class;
  std::string text;

  bool operator==(const Chip&) const = default;
};

class JobState {
 public:
  // DoneWithErrors and RolledBackWithErrors: a run or a rollback in which some items failed
  // and others did not (when every item failed, the job is Failed).
  enum class Kind {
    Analyzing,
    Ready,
    Processing,
    Done,
    RolledBack,
    RollbackFound,
    Failed,
    DoneWithErrors,
    RolledBackWithErrors
  };

  static JobState analyzing(std::uint64_t done, std::uint64_t total) {
    return JobState(Kind::Analyzing, done, total, {});
  }
  static JobState ready() { return JobState(Kind::Ready, 0, 0, {}); }
  // `stage`: the phase of item `done` of a copy run ("copying", "verifying"), or empty.
  static JobState processing(std::uint64_t done, std::uint64_t total, std::string stage = {}) {
    return JobState(Kind::Processing, done, total, std::move(stage));
  }
  static JobState done_state() { return JobState(Kind::Done, 0, 0, {}); }
  static JobState rolled_back() { return JobState(Kind::RolledBack, 0, 0, {}); }
  static JobState done_with_errors() { return JobState(Kind::DoneWithErrors, 0, 0, {}); }
  static JobState rolled_back_with_errors() {
    return JobState(Kind::RolledBackWithErrors, 0, 0, {});
  }
  static JobState rollback_found() { return JobState(Kind::RollbackFound, 0, 0, {}); }
  static JobState failed(std::string message) {
    return JobState(Kind::Failed, 0, 0, std::move(message));
  }

  Kind kind() const noexcept { return kind_; }
  // Counts of Analyzing and Processing; zero otherwise.
  std::uint64_t done() const noexcept { return done_; }
  std::uint64_t total() const noexcept { return total_; }
  // The text of Failed, the phase of Processing; empty otherwise.
  const std::string& message() const noexcept { return message_; }

  Chip chip() const;

  bool operator==(const JobState&) const = default;

 private:
  JobState(Kind kind, std::uint64_t done, std::uint64_t total, std::string message)
      : kind_(kind), done_(done), total_(total), message_(std::move(message)) {}

  Kind kind_;
  std::uint64_t done_;
  std::uint64_t total_;
  std::string message_;
};

struct EssenceGapView {
  std::string package;
  std::string resolution;
  std::uint64_t missing = 0;
  std::uint64_t expected = 0;
  // The missing tracks the material package names: "V01", "A02".
  std::vector<std::string> tracks = {};

  // "1 of 3 essences missing: A02"; without the list when no track is named.
  std::string text() const;

  bool operator==(const EssenceGapView&) const = default;
};

// What the job's last run or rollback did. It stays on the job, on its card and in the
// analysis column, until the user starts the next action on the job.
struct JobOutcome {
  // The chip class of the result: "done", "partial" or "failed".
  std::string level;
  std::string summary;
  // One "<path>: <error>" line per item that failed.
  std::vector<std::string> failures;

  bool operator==(const JobOutcome&) const = default;
};

struct PlanResult;

// A job's plan and view worked out off the window's thread, with what they hold for: by its
// analysis thread as it became Ready, or by a look at the disk the analysis column asked for.
// The column takes them instead of working them out on its thread.
struct ReadyPlan {
  std::uint64_t revision = 0;
  std::uint64_t disk_check = 0;
  Settings settings;
  std::shared_ptr<const PlanResult> result;
};

struct Job {
  std::uint64_t id = 0;
  std::vector<std::filesystem::path> paths;
  JobState state = JobState::analyzing(0, 0);
  // Shared, never changed once set: a disk check on another thread reads it while the
  // window goes on.
  std::shared_ptr<const core::Analysis> analysis;
  // The analysis's files grouped by package and resolution, set with it; null when it was
  // set without them (then they are worked out where needed).
  std::shared_ptr<const std::vector<core::FileGroup>> groups;
  std::vector<EssenceGapView> essence_gaps;
  std::optional<core::ExecutionReport> report;
  // The last rollback result text.
  std::optional<std::string> message;
  SlashOverrides slash_overrides;
  std::optional<JobOutcome> outcome;
  // Bumped whenever the analysis, the overrides, the report or the message change, so that
  // views can tell cheaply whether what they computed from the job is still current.
  std::uint64_t revision = 0;
  // Bumped when what is on disk may have changed (the job's view shown again, a folder
  // changed, Process refused): the plan view looks for conflicts again.
  std::uint64_t disk_check = 0;
  // Null when the analysis thread knew no settings, or once replaced by a newer analysis.
  std::optional<ReadyPlan> ready_plan;
  // The analysis was made again after the job's last run or rollback: what is left can be
  // processed while the job still shows that outcome.
  bool analysed_after_run = false;
  // "Retry failed" was pressed: the packages of the last run's failed files are selected.
  bool retrying = false;

  // Ready, or left with something to do by its last run or rollback and analysed again
  // since: Process may start.
  bool can_process() const;

  // The last component of the first path; "Job" when there is none.
  std::string title() const;
};

struct PlanItemView {
  std::string track;
  std::string current_name;
  std::string new_name;
  // The target is planned twice or already exists as another file.
  bool conflict = false;

  bool operator==(const PlanItemView&) const = default;
};

struct GroupView {
  std::string name;
  std::string resolution;
  std::vector<PlanItemView> items;
  std::optional<std::string> codec;
  // "2 of 5 essences missing: V01, A02"
  std::optional<std::string> missing;
  // "OP1a: one file holds 1 picture and 2 sound tracks"
  std::optional<std::string> note;
  // "hires", "lores" or "unknown".
  std::string_view res_class;
  // The folders the package's files are in, each once, in file order.
  std::vector<std::filesystem::path> folders;
  // Where the card's poster comes from: the package's first picture file, or, for a package
  // of sound alone, its sound files, whose channels the card counts.
  std::vector<std::filesystem::path> poster_files;
  bool sound_only = false;

  bool operator==(const GroupView&) const = default;
};

struct PlanView {
  std::vector<GroupView> groups;
  // When no plan can be built: exactly one entry, the error text.
  std::vector<std::string> conflicts;
  std::vector<std::string> errors;
  // What the user should know about the folders before Process (an Avid media folder, an
  // ASC MHL history the renames will not match).
  std::vector<std::string> notices;
  // What the walk of the dropped paths left out, one line per kind ("1 folder could not be
  // read: sub (Permission denied)").
  std::vector<std::string> skipped = {};

  bool operator==(const PlanView&) const = default;
};

// Tells one opened dialog from the next of its kind. A dialog built afresh gets a new one;
// a dialog changed in place keeps its own. Answers carry the instance they were drawn for,
// so a click meant for a dialog that has since closed or been replaced reaches nothing.
using DialogInstance = std::uint64_t;
DialogInstance new_dialog_instance();

struct SlashDialog {
  std::uint64_t job_id = 0;
  std::string name;
  std::vector<std::string> remaining;
  SlashChoice choice;
  std::string left_preview;
  std::string right_preview;
  std::string combine_preview;
  // Opened by an analysis: the automatic wizard check waits for its last answer, so that the
  // wizard reads the names as the job's '/' choices make them.
  bool wizard_follows = false;
  DialogInstance instance = new_dialog_instance();

  bool operator==(const SlashDialog&) const = default;
};

struct WizardSegment {
  std::string text;
  core::SegmentRole role = core::SegmentRole::Ignore;

  bool operator==(const WizardSegment&) const = default;
};

struct WizardDialog {
  std::uint64_t job_id = 0;
  std::string sample;
  std::vector<std::string> remaining;
  std::vector<WizardSegment> segments;
  std::string preview;
  bool remember = true;
  DialogInstance instance = new_dialog_instance();

  bool operator==(const WizardDialog&) const = default;
};

struct EssenceDialog {
  std::uint64_t job_id = 0;
  std::vector<std::uint64_t> queued_jobs;
  DialogInstance instance = new_dialog_instance();

  bool operator==(const EssenceDialog&) const = default;
};

struct ProjectDialog {
  std::vector<std::string> projects;
  std::string new_name;
  std::string rename_value;
  std::optional<std::string> renaming;
  std::optional<std::string> confirm_delete;
  DialogInstance instance = new_dialog_instance();

  bool operator==(const ProjectDialog&) const = default;
};

struct RenamePointView {
  std::string created_utc;
  // As the history recorded it; core::recorded_operation tells what it did.
  std::string operation;
  std::string first_original_name;
  std::string first_new_name;
  // The folder the first entry's original name lives in (where a copy's original stays).
  std::string original_folder;
  std::uint64_t entries = 0;
  std::uint64_t done = 0;

  bool operator==(const RenamePointView&) const = default;
};

struct RollbackFolderView {
  std::filesystem::path folder;
  std::vector<RenamePointView> points;
  std::optional<std::size_t> selected;
  // The root of the ASC MHL history the folder lies in, when it has one ("Verify media").
  std::optional<std::filesystem::path> mhl_root = std::nullopt;
  // What "Verify media" found so far; empty before it was pressed.
  std::string verify_text = {};
  bool verifying = false;

  bool operator==(const RollbackFolderView&) const = default;
};

struct RollbackDialog {
  std::uint64_t job_id = 0;
  std::vector<RollbackFolderView> folders;
  std::vector<std::uint64_t> pending_jobs;
  // Roll Back was pressed and the choice deletes copies: the dialog asks once more.
  bool confirming = false;
  DialogInstance instance = new_dialog_instance();

  bool operator==(const RollbackDialog&) const = default;
};

struct ProcessedHistoryEntry {
  std::string folder;
  std::string created_utc;
  std::string operation;
  // "RolledBack", "Failed" or "Done".
  std::string status;
  std::uint64_t entries = 0;
  std::uint64_t done = 0;
  std::uint64_t failed = 0;

  bool operator==(const ProcessedHistoryEntry&) const = default;
};

struct ProjectHistory {
  // The project key the list was loaded for.
  std::string project;
  // Newest first.
  std::vector<ProcessedHistoryEntry> entries;

  bool operator==(const ProjectHistory&) const = default;
};

struct AppState {
  std::optional<std::uint64_t> selected_job;
  std::vector<Job> jobs;
  std::uint64_t next_job_id = 0;
  Settings settings;
  std::optional<std::string> current_project;
  std::optional<SlashDialog> slash_dialog;
  std::optional<WizardDialog> wizard_dialog;
  std::optional<EssenceDialog> essence_dialog;
  std::optional<ProjectDialog> project_dialog;
  std::optional<RollbackDialog> rollback_dialog;
  // New jobs whose rename histories are still being loaded, and the histories found for
  // jobs after one of those: each waits its turn, so the dialogs come in the order of the
  // jobs.
  std::vector<std::uint64_t> history_checks;
  std::vector<std::pair<std::uint64_t, std::vector<RollbackFolderView>>> found_histories;
  std::optional<ProjectHistory> project_history;
  bool history_loading = false;
  // Why the last change could not be written to the memory store; cleared once a later
  // write lands.
  std::optional<std::string> store_error;
  // The settings shown at start-up while the stored ones could not be read yet (another
  // program held the database): until they arrive, a save keeps the stored value of every
  // field that still shows what these show.
  std::optional<Settings> settings_pending;
  // Process was pressed for this job: it starts once the job's plan has been looked at on
  // disk again, unless the job, its plan or the settings changed in between.
  struct ProcessIntent {
    std::uint64_t job_id = 0;
    std::uint64_t revision = 0;
    std::uint64_t disk_check = 0;
    Settings settings;

    bool operator==(const ProcessIntent&) const = default;
  };
  std::optional<ProcessIntent> process_intent;

  // The current project's name, or "_default".
  std::string project_key() const;
  Job* find_job(std::uint64_t id);
  const Job* find_job(std::uint64_t id) const;
};

}  // namespace ui
