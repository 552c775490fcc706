// The job events: the messages background threads send to the window, and how each one
// changes the state. The sender is callable from any thread; everything else here runs on
// the UI thread under the state's write borrow.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "core/plan/collect.hpp"
#include "core/run/execute.hpp"
#include "core/plan/plan.hpp"
#include "ui/plan_view.hpp"
#include "ui/state.hpp"
#include "ui/ui_error.hpp"

namespace ui {

class Workers;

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

struct AnalysisFinished {
  std::uint64_t job_id = 0;
  UiResult<core::Analysis> result;
  // Worked out on the window's thread when absent.
  std::optional<PreparedAnalysis> prepared = std::nullopt;
  // Made again after a run or a rollback: the job keeps showing that outcome.
  bool after_run = false;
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

// A clone of the job-event sender, and the threads its start operations run on (see
// workers.hpp). Callable from any thread; a send after the receiver is gone is dropped.
// It does not own the Workers: they outlive every thread they run, and every sender a
// start operation hands to one.
class EventSender {
 public:
  EventSender() = default;
  EventSender(Workers& workers, std::function<void(JobEvent)> send)
      : workers_(&workers), send_(std::move(send)) {}
  // A sender that only sends, with no Workers to start work on (starting some through it
  // stops the program).
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, EventSender> &&
                                              std::is_invocable_v<F&, JobEvent>>>
  EventSender(F send) : send_(std::move(send)) {}  // NOLINT: converts like std::function

  void operator()(JobEvent event) const {
    if (send_) {
      send_(std::move(event));
    }
  }
  explicit operator bool() const { return static_cast<bool>(send_); }
  // Aborts on a sender made without them: starting work needs an owner.
  Workers& workers() const;

 private:
  Workers* workers_ = nullptr;
  std::function<void(JobEvent)> send_;
};

// Applies one event; the caller holds the state's write borrow.
void apply_event(AppState& state, JobEvent event);
// apply_event for the event task: an exception while applying is logged, and the job the
// event names is left in a state the user can act on (never Analyzing or Processing).
void apply_event_guarded(AppState& state, JobEvent event);
// What apply_event_guarded does after an exception `what` while applying `event`.
void recover_from_event_failure(AppState& state, const JobEvent& event, std::string_view what);

// The outcome of a finished run as the job keeps it (see JobOutcome).
JobOutcome run_outcome(const Job& job, const core::ExecutionReport& report);

// The user starts a new action on the job: the last outcome is no longer news.
void clear_outcome(Job& job);

}  // namespace ui
