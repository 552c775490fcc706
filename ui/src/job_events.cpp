/*
 * Applies the results of background work to the window's AppState. An event enters through
 * apply_event_guarded, which keeps a reduced copy and passes the event to apply_event, where a
 * std::visit picks the branch for its type. Jobs are looked up by id, so a result whose job is no
 * longer found changes no job. The revision counter on a job ties the pieces together: results
 * that replace its analysis or outcome raise it, and a plan answer is accepted only if it carries
 * the current value. If applying throws, the reduced copy tells the recovery which job to mark as
 * failed.
 */
#include "ui/job_events.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/disk/path_key.hpp"
#include "ui/analysis_work.hpp"
#include "ui/dialogs.hpp"
#include "ui/projects.hpp"
#include "ui/store_queue.hpp"
#include "ui/text.hpp"

namespace ui {
namespace {

// Installs a new analysis on the job and, unless it follows a run, makes the job ready and opens
// the dialogs it needs. With after_run set, only the data behind the view changes: state, outcome
// and dialogs stay as they are.
void on_analysis_finished(AppState& state, std::uint64_t job_id, core::Analysis analysis,
                          std::optional<PreparedAnalysis> prepared, bool after_run) {
  Job* job = state.find_job(job_id);
  if (job == nullptr) {
    return;
  }
  // A run or rollback started meanwhile makes this look at the disk stale.
  if (after_run && job->state.kind() == JobState::Kind::Processing) {
    return;
  }
  if (!prepared) {
    // The work may arrive without its prepared part. It is then built here, before analysis is
    // moved into the job below.
    prepared = prepare_analysis(analysis, std::nullopt);
  }
  // A reference into prepared, which is a by-value parameter and so outlives the use of names
  // further down. slash_names itself must not be moved out before then.
  const std::vector<std::string>& names = prepared->slash_names;
  // Raised before any ReadyPlan is built below, because the plan is stamped with job->revision. A
  // plan check still under way for the old revision will then be refused by on_plan_checked.
  ++job->revision;
  job->essence_gaps = std::move(prepared->essence_gaps);
  job->analysis = std::make_shared<const core::Analysis>(std::move(analysis));
  job->groups = prepared->groups;
  // The old plan belongs to the analysis just replaced, so it goes even when no new one can take
  // its place.
  job->ready_plan.reset();
  if (after_run) {
    // The job keeps the outcome it shows; its '/' choices and dialogs were answered before.
    job->analysed_after_run = true;
    if (prepared->plan && prepared->settings && job->slash_overrides.empty()) {
      job->ready_plan =
          ReadyPlan{job->revision, job->disk_check, *prepared->settings, prepared->plan};
    }
    return;
  }
  job->state = JobState::ready();
  job->analysed_after_run = false;
  // A re-analysed job keeps its '/' choices; the plan was made without them.
  if (prepared->plan && prepared->settings && job->slash_overrides.empty()) {
    job->ready_plan =
        ReadyPlan{job->revision, job->disk_check, *prepared->settings, prepared->plan};
  }

  if (!names.empty() && !state.settings.slash_remembered) {
    state.slash_dialog =
        make_slash_dialog(job_id, *job->analysis, state.settings, names, std::nullopt,
                          job->groups.get());
    state.slash_dialog->wizard_follows = true;
  }
  // One essence dialog serves several jobs in turn. With it open for job 4, a finished job 7 is
  // queued once, however often it is analysed again; if the dialog already belongs to this job, it
  // is left alone.
  if (!job->essence_gaps.empty()) {
    if (!state.essence_dialog) {
      state.essence_dialog = EssenceDialog{job_id, {}};
    } else if (state.essence_dialog->job_id != job_id) {
      auto& queue = state.essence_dialog->queued_jobs;
      if (std::find(queue.begin(), queue.end(), job_id) == queue.end()) {
        queue.push_back(job_id);
      }
    }
  }
  offer_automatic_wizard(state, job_id);
}

// Stores a checked plan only if the job, its revision and the settings on view still match those
// the check was made for. Otherwise the answer is dropped and the present plan stays.
void on_plan_checked(AppState& state, PlanChecked checked) {
  Job* job = state.find_job(checked.job_id);
  // An answer for settings the window no longer shows would displace the plan for those it
  // does.
  if (job == nullptr || job->revision != checked.revision ||
      !job->can_process() || !checked.result ||
      checked.settings != view_settings(state.settings)) {
    return;
  }
  // Answers may cross: a later look at the same plan stands.
  const std::optional<ReadyPlan>& ready = job->ready_plan;
  // Only a plan that already holds a checked result can win over the answer. For the same revision
  // and settings, a stored disk_check of 5 rejects an answer with 4, while an answer with 5 or 6
  // replaces it.
  if (ready && ready->revision == checked.revision && ready->settings == checked.settings &&
      ready->result && ready->result->checked && ready->disk_check > checked.disk_check) {
    return;
  }
  job->ready_plan = ReadyPlan{checked.revision, checked.disk_check, std::move(checked.settings),
                              std::move(checked.result)};
}

void on_processing_finished(AppState& state, std::uint64_t job_id, core::ExecutionReport report) {
  Job* job = state.find_job(job_id);
  if (job == nullptr) {
    return;
  }
  if (!job->paths.empty() && report.history_file.has_parent_path()) {
    record_project_folder(state.project_key(), report.history_file.parent_path());
    // The loaded history predates this run, so it is dropped rather than shown without it.
    state.project_history.reset();
  }
  ++job->revision;
  job->analysed_after_run = false;
  job->retrying = false;
  // Must come before the report is moved into the job at the end, since the summary and the state
  // below are both read from it.
  job->outcome = run_outcome(*job, report);
  // An empty failed list counts as done even if nothing succeeded either, so the "All ... failed"
  // text needs at least one failure.
  if (report.failed.empty()) {
    job->state = JobState::done_state();
  } else if (report.succeeded.empty()) {
    job->state = JobState::failed("All " + count_of(report.failed.size(), "file", "files") +
                                  " failed");
  } else {
    job->state = JobState::done_with_errors();
  }
  job->report = std::move(report);
}

void on_processing_failed(AppState& state, std::uint64_t job_id, const std::string& text) {
  if (Job* job = state.find_job(job_id)) {
    ++job->revision;
    job->analysed_after_run = false;
    job->retrying = false;
    job->state = JobState::failed(text);
    job->outcome = JobOutcome{"failed", "Processing failed: " + text, {}};
  }
}

// Sorts the result by counts: no failures is a full rollback, failures with nothing restored is a
// failed job, and a mix is partial. An error result sets message and outcome but not job->state.
void on_rollback_finished(AppState& state, std::uint64_t job_id,
                          const UiResult<RollbackOutcome>& result) {
  if (Job* job = state.find_job(job_id)) {
    ++job->revision;
    job->analysed_after_run = false;
    job->retrying = false;
    if (result) {
      const RollbackOutcome& r = *result;
      job->message = r.message;
      if (r.failed == 0) {
        job->state = JobState::rolled_back();
        job->outcome = JobOutcome{"done", r.message, {}};
      } else if (r.restored == 0) {
        job->state = JobState::failed(r.message);
        job->outcome = JobOutcome{"failed", r.message, r.failures};
      } else {
        job->state = JobState::rolled_back_with_errors();
        job->outcome = JobOutcome{"partial", r.message, r.failures};
      }
    } else {
      job->message = "Rollback failed: " + result.error().text();
      job->outcome = JobOutcome{"failed", *job->message, {}};
    }
  }
  // Runs even when the job is no longer found, because the project's history can be out of date
  // regardless.
  if (state.project_history && state.project_history->project == state.project_key()) {
    state.project_history.reset();
  }
}

// Gives the job an event belongs to, or nullopt for the two types that concern no single job. A
// new event type without a job_id member will not compile until it is added to the exception here.
std::optional<std::uint64_t> job_of(const JobEvent& event) {
  return std::visit(
      [](const auto& e) -> std::optional<std::uint64_t> {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, HistoryLoaded> || std::is_same_v<E, StoreUpdate>) {
          return std::nullopt;
        } else {
          return e.job_id;
        }
      },
      event);
}


}  // namespace

void apply_event(AppState& state, JobEvent event) {
  std::visit(
      [&state](auto&& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, AnalysisProgress>) {
          if (Job* job = state.find_job(e.job_id)) {
            job->state = JobState::analyzing(e.done, e.total);
          }
        } else if constexpr (std::is_same_v<E, ProcessingProgress>) {
          if (Job* job = state.find_job(e.job_id)) {
            job->state = JobState::processing(e.done, e.total, e.stage);
          }
        } else if constexpr (std::is_same_v<E, AnalysisFinished>) {
          if (e.result) {
            on_analysis_finished(state, e.job_id, std::move(*e.result), std::move(e.prepared),
                                 e.after_run);
          } else if (Job* job = state.find_job(e.job_id); job && !e.after_run) {
            job->state = JobState::failed(e.result.error().text());
          }
        } else if constexpr (std::is_same_v<E, ProcessingFinished>) {
          if (e.result) {
            on_processing_finished(state, e.job_id, std::move(*e.result));
          } else {
            on_processing_failed(state, e.job_id, e.result.error().text());
          }
        } else if constexpr (std::is_same_v<E, RollbackFinished>) {
          on_rollback_finished(state, e.job_id, e.result);
        } else if constexpr (std::is_same_v<E, HistoryLoaded>) {
          if (e.project == state.project_key()) {
            state.project_history = ProjectHistory{e.project, std::move(e.entries)};
          }
          // Cleared even when the entries are for another project and were discarded; otherwise
          // the loading flag would stay set.
          state.history_loading = false;
        } else if constexpr (std::is_same_v<E, HistoryFound>) {
          show_found_history(state, e.job_id, std::move(e.folders));
        } else if constexpr (std::is_same_v<E, StoreUpdate>) {
          if (e.apply) {
            e.apply(state);
          }
        } else if constexpr (std::is_same_v<E, PlanChecked>) {
          on_plan_checked(state, std::move(e));
        } else if constexpr (std::is_same_v<E, MediaVerified>) {
          // The dialog may have been closed or reopened while the check ran. The instance number
          // must match and the folder index must be in range before the row is touched.
          if (state.rollback_dialog && state.rollback_dialog->instance == e.instance &&
              e.folder < state.rollback_dialog->folders.size()) {
            RollbackFolderView& view = state.rollback_dialog->folders[e.folder];
            view.verify_text = std::move(e.text);
            view.verifying = !e.finished;
          }
        }
      },
      std::move(event));
}

// Leaves the state usable after a handler threw part way. A history event only needs its loading
// flag cleared; for a job event the job gets a failed outcome.
void recover_from_event_failure(AppState& state, const JobEvent& event, std::string_view what) {
  // A string_view need not end in a null character, so its length is passed as the precision.
  std::fprintf(stderr, "quillo: applying a job event failed: %.*s\n",
               static_cast<int>(what.size()), what.data());
  if (std::holds_alternative<HistoryLoaded>(event)) {
    state.history_loading = false;
    return;
  }
  const std::optional<std::uint64_t> job_id = job_of(event);
  Job* job = job_id ? state.find_job(*job_id) : nullptr;
  if (job == nullptr) {
    return;
  }
  ++job->revision;
  const std::string text = "Internal error: " + std::string(what);
  // Only a job still shown as busy is moved to failed, as no further event may come to end it.
  // Other states stay, and the error appears through the outcome alone.
  switch (job->state.kind()) {
    case JobState::Kind::Analyzing:
    case JobState::Kind::Processing:
      job->state = JobState::failed(text);
      break;
    default:
      break;
  }
  job->outcome = JobOutcome{"failed", text, {}};
}

void apply_event_guarded(AppState& state, JobEvent event) {
  // The copy is what the recovery reads, since applying may have moved parts of the event.
  const JobEvent kept = std::visit(
      [](const auto& e) -> JobEvent {
        using E = std::decay_t<decltype(e)>;
        // Only the project or the job id is kept, which is all the recovery needs, and it spares
        // copying large results.
        if constexpr (std::is_same_v<E, HistoryLoaded>) {
          return HistoryLoaded{e.project, {}};
        } else if constexpr (std::is_same_v<E, StoreUpdate>) {
          return StoreUpdate{};
        } else {
          return E{e.job_id, {}};
        }
      },
      event);
  try {
    apply_event(state, std::move(event));
  } catch (const std::exception& e) {
    recover_from_event_failure(state, kept, e.what());
  } catch (...) {
    recover_from_event_failure(state, kept, "unknown exception");
  }
}

// Builds the summary line, level and failure list from the report. A move with 5 files done and 1
// failed reads "Moved 5 files to", the folder, then "· 1 failed", with level "partial".
JobOutcome run_outcome(const Job& job, const core::ExecutionReport& report) {
  const std::filesystem::path folder = report.history_file.parent_path();
  const bool in_place =
      report.operation != core::Operation::Copy && std::any_of(job.paths.begin(), job.paths.end(), [&](auto& p) {
        // One job path whose history folder equals the report's is enough to call the run in
        // place. Copies are excluded beforehand, so they always read "Copied".
        return core::same_path(core::history_folder_for(p), folder);
      });
  const std::string files = count_of(report.succeeded.size(), "file", "files");
  JobOutcome outcome;
  if (in_place) {
    outcome.summary = "Renamed " + files + " in place";
  } else {
    outcome.summary = (report.operation == core::Operation::Copy ? "Copied " : "Moved ") + files +
                      " to " +
                      path_text(folder);
  }
  if (!report.failed.empty()) {
    outcome.summary += " · " + std::to_string(report.failed.size()) + " failed";
  }
  if (!report.companions_text.empty()) {
    outcome.summary += " · " + report.companions_text;
  }
  outcome.level = report.failed.empty() ? "done" : report.succeeded.empty() ? "failed" : "partial";
  for (const auto& [source, error] : report.failed) {
    outcome.failures.push_back(path_text(source) + ": " + error);
  }
  return outcome;
}

// Raises the revision only if there was an outcome to remove, so a call with nothing to clear does
// not invalidate a plan or a check under way.
void clear_outcome(Job& job) {
  if (job.outcome) {
    job.outcome.reset();
    ++job.revision;
  }
}

}  // namespace ui
