/*
 * Moves slow work off the window's thread and folds its results back into AppState. The start
 * functions move their inputs into a detached thread, which reports through the sender as JobEvent
 * values; apply_event_guarded then applies one event at a time to the state and turns an exception
 * into a failed outcome. A job's revision number ties later answers to the state they were made
 * for, so a late plan check can be recognised and dropped. Threads that touch media or undo
 * renames hold a FileWorkScope, which close_question reads before the window closes. Settings,
 * projects and folders go through the store queue, whose reads come back as functions to run on
 * the state.
 */
#include "ui/worker.hpp"

#include "store.hpp"
#include "ui/store_queue.hpp"
#include "core/history/mhl_verify.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string_view>
#include <system_error>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "core/disk/fs_ops.hpp"
#include "core/naming/grouping.hpp"
#include "core/store/memory.hpp"
#include "core/fields/resolution.hpp"
#include "core/history/rollback.hpp"
#include "ui/dialogs.hpp"
#include "ui/plan_view.hpp"
#include "ui/text.hpp"

namespace ui {
namespace {

// What a rollback adds to its counts when its own record could not be written.
std::string unsaved_text(const std::optional<core::Error>& save_error) {
  // Begins with its own separator so that it can follow count_text directly, and is empty when the
  // record was saved.
  return save_error ? "; the rename history was not saved: " + save_error->display() : "";
}

// For 3 and 1 this gives "Rollback complete: 3 restored, 1 failed"; unsaved_text and notes_text
// are appended to it.
std::string count_text(std::size_t restored, std::size_t failed) {
  return "Rollback complete: " + std::to_string(restored) + " restored, " + std::to_string(failed) +
         " failed";
}

UiError unexpected_error(const std::exception& e) {
  return UiError::unexpected(e.what());
}



// Stores a new analysis in its job and opens the dialogs it calls for. `prepared` normally comes
// from the worker thread and is empty when preparing it failed there.
void on_analysis_finished(AppState& state, std::uint64_t job_id, core::Analysis analysis,
                          std::optional<PreparedAnalysis> prepared) {
  // The job may have been removed while its thread ran; its result is then dropped.
  Job* job = state.find_job(job_id);
  if (job == nullptr) {
    return;
  }
  // Without settings no plan is made here, so ready_plan stays empty and just the names, groups
  // and gaps are worked out.
  if (!prepared) {
    prepared = prepare_analysis(analysis, std::nullopt);
  }
  // A reference into `prepared`, which must stay alive and keep its slash_names until the dialog
  // below is made.
  const std::vector<std::string>& names = prepared->slash_names;
  // Raised before ReadyPlan takes the number below. Plan checks still running for the previous
  // analysis carry the old revision and are refused by on_plan_checked.
  ++job->revision;
  job->essence_gaps = std::move(prepared->essence_gaps);
  // `analysis` is moved from here on; the dialogs below read *job->analysis instead.
  job->analysis = std::make_shared<const core::Analysis>(std::move(analysis));
  job->groups = prepared->groups;
  job->state = JobState::ready();
  // The old plan belongs to the old analysis, so it goes even when no new one can take its place.
  job->ready_plan.reset();
  // A re-analysed job keeps its '/' choices; the plan was made without them.
  if (prepared->plan && prepared->settings && job->slash_overrides.empty()) {
    // The settings the plan was made with are stored beside it, since the window may show others
    // by now.
    job->ready_plan =
        ReadyPlan{job->revision, job->disk_check, *prepared->settings, prepared->plan};
  }

  // Asks about '/' in package names just when there is such a name and no remembered answer.
  if (!names.empty() && !state.settings.slash_remembered) {
    state.slash_dialog =
        make_slash_dialog(job_id, *job->analysis, state.settings, names, std::nullopt,
                          job->groups.get());
  }
  // One essence dialog is open at a time and further jobs wait in its queue. With the dialog open
  // for job 1, job 2 finishing twice is queued once, and job 1 finishing again adds nothing.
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
  // A wizard dialog that is already open is left alone, so this job's check is not made then.
  if (!state.wizard_dialog) {
    state.wizard_dialog =
        automatic_wizard_check(job_id, *job->analysis, state.settings, job->groups.get());
  }
}

// Takes a plan check's answer if the job still exists, is Ready, and has the revision and settings
// the check was made for. Any mismatch drops the answer without a message.
void on_plan_checked(AppState& state, PlanChecked checked) {
  Job* job = state.find_job(checked.job_id);
  // An answer for settings the window no longer shows would displace the plan for those it
  // does.
  if (job == nullptr || job->revision != checked.revision ||
      job->state.kind() != JobState::Kind::Ready || !checked.result ||
      checked.settings != view_settings(state.settings)) {
    return;
  }
  // Answers may cross: a later look at the same plan stands.
  const std::optional<ReadyPlan>& ready = job->ready_plan;
  // The disk_check number orders looks at the same plan. If look 5 is stored and look 4 arrives
  // late, 4 is dropped; an equal or higher number replaces it. A stored plan that was not yet
  // checked gives way whatever its number.
  if (ready && ready->revision == checked.revision && ready->settings == checked.settings &&
      ready->result && ready->result->checked && ready->disk_check > checked.disk_check) {
    return;
  }
  job->ready_plan = ReadyPlan{checked.revision, checked.disk_check, std::move(checked.settings),
                              std::move(checked.result)};
}

// Turns a run's report into the job's state and outcome. The report is moved into the job last,
// because the steps before read its paths and counts.
void on_processing_finished(AppState& state, std::uint64_t job_id, core::ExecutionReport report) {
  Job* job = state.find_job(job_id);
  if (job == nullptr) {
    return;
  }
  // The run wrote a history in this folder, so the project remembers it and the cached history
  // list is dropped to be loaded again.
  if (!job->paths.empty() && report.history_file.has_parent_path()) {
    record_project_folder(state.project_key(), report.history_file.parent_path());
    state.project_history.reset();
  }
  ++job->revision;
  // Reads both the job's paths and the report, so it has to come before the report is moved.
  job->outcome = run_outcome(*job, report);
  // No failures means done, even if nothing was processed. With 3 failed and 0 succeeded the state
  // reads "All 3 files failed"; with 3 failed and 1 succeeded it is done with errors.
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

// Handles a run that ended without a report. The state keeps the bare text, while the outcome says
// that it was the processing that failed.
void on_processing_failed(AppState& state, std::uint64_t job_id, const std::string& text) {
  if (Job* job = state.find_job(job_id)) {
    ++job->revision;
    job->state = JobState::failed(text);
    job->outcome = JobOutcome{"failed", "Processing failed: " + text, {}};
  }
}

// Records how a rollback ended. A result with failed entries is still a result; the error side is
// for a rollback that gave no counts at all.
void on_rollback_finished(AppState& state, std::uint64_t job_id,
                          const UiResult<RollbackOutcome>& result) {
  if (Job* job = state.find_job(job_id)) {
    ++job->revision;
    if (result) {
      const RollbackOutcome& r = *result;
      job->message = r.message;
      // Judged by the counts: 5 restored and 0 failed is rolled back, 0 and 2 is failed, 5 and 2
      // is partial. A rollback that restored nothing and failed nothing also counts as rolled
      // back.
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
      // The job's state stays as it was, since no counts say what changed; the message and outcome
      // carry the error.
      job->message = "Rollback failed: " + result.error().text();
      job->outcome = JobOutcome{"failed", *job->message, {}};
    }
  }
  // Done even when the job is gone, because the cached list may show statuses from before the
  // rollback. A list cached for another project is kept.
  if (state.project_history && state.project_history->project == state.project_key()) {
    state.project_history.reset();
  }
}

// Sums up a run's entries in one word, with rollback taking precedence over failure. Of 4 entries,
// 1 RolledBack and 3 Done give "RolledBackWithErrors", while 1 Failed and 3 Done give
// "DoneWithErrors". A run without entries matches the first test, 0 of 0.
std::string status_of(const core::RollbackRecord& run) {
  const std::size_t rolled_back = run.count_status(core::EntryStatus::RolledBack);
  const std::size_t failed = run.count_status(core::EntryStatus::Failed);
  if (rolled_back == run.entries.size()) {
    return "RolledBack";
  }
  if (rolled_back != 0) {
    return "RolledBackWithErrors";
  }
  if (failed == run.entries.size()) {
    return "Failed";
  }
  return failed != 0 ? "DoneWithErrors" : "Done";
}

// The job an event belongs to, or nothing for the two kinds that carry no job_id. A new event type
// without that member does not compile here until it is added to the test.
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

// Applies one event by its type. Each branch looks the job up again and skips one that is gone. An
// event type without a branch here still compiles and does nothing, so a new type needs its own
// branch.
void apply_event(AppState& state, JobEvent event) {
  std::visit(
      [&state](auto&& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, AnalysisProgress>) {
          // Progress changes the state alone and leaves the revision as it is.
          if (Job* job = state.find_job(e.job_id)) {
            job->state = JobState::analyzing(e.done, e.total);
          }
        } else if constexpr (std::is_same_v<E, ProcessingProgress>) {
          if (Job* job = state.find_job(e.job_id)) {
            job->state = JobState::processing(e.done, e.total, e.stage);
          }
        } else if constexpr (std::is_same_v<E, AnalysisFinished>) {
          // Moving out of `e` is allowed because the visitor receives the event as an rvalue; the
          // caller must not read the payload afterwards.
          if (e.result) {
            on_analysis_finished(state, e.job_id, std::move(*e.result), std::move(e.prepared));
          } else if (Job* job = state.find_job(e.job_id)) {
            // Only the state tells of the failure; an earlier analysis and its groups stay in the
            // job.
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
          // The user may have changed project while the list was read, and a list for another
          // project is thrown away.
          if (e.project == state.project_key()) {
            state.project_history = ProjectHistory{e.project, std::move(e.entries)};
          }
          // Cleared for a discarded list too, otherwise the window would go on showing a load that
          // has ended.
          state.history_loading = false;
        } else if constexpr (std::is_same_v<E, HistoryFound>) {
          show_found_history(state, e.job_id, std::move(e.folders));
        } else if constexpr (std::is_same_v<E, StoreUpdate>) {
          // An update may hold no function when there is nothing to change, and calling an empty
          // std::function would throw.
          if (e.apply) {
            e.apply(state);
          }
        } else if constexpr (std::is_same_v<E, PlanChecked>) {
          on_plan_checked(state, std::move(e));
        } else if constexpr (std::is_same_v<E, MediaVerified>) {
          // The instance tells this dialog from one opened later, and the bound check keeps a
          // stale index from reading past its folders.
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

// Brings the state back to something the window can show after apply_event threw. The event may
// have been applied in part, so this sets what a user would otherwise wait on.
void recover_from_event_failure(AppState& state, const JobEvent& event, std::string_view what) {
  // A string_view need not end in a null byte, so its length is passed along with the pointer.
  std::fprintf(stderr, "quillo: applying a job event failed: %.*s\n",
               static_cast<int>(what.size()), what.data());
  // This event has no job; the flag is the one thing that would stay stuck, since the throw may
  // have come before apply_event cleared it.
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
  // A job shown as running would never leave that state, as its event is used up. Other states
  // stay, and the outcome below carries the error.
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

// Applies an event so that no exception from apply_event reaches the caller.
void apply_event_guarded(AppState& state, JobEvent event) {
  // The copy is what the recovery reads, since applying may have moved parts of the event.
  const JobEvent kept = std::visit(
      [](const auto& e) -> JobEvent {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, HistoryLoaded>) {
          return HistoryLoaded{e.project, {}};
        } else if constexpr (std::is_same_v<E, StoreUpdate>) {
          return StoreUpdate{};
        } else {
          // Needs job_id to be the first member of these event types and an empty second one to be
          // valid. The payload is left out, as recovery reads just the type and the job.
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

// Lists the distinct package names containing '/', in order of first appearance: "A/B", "C", "A/B"
// gives just "A/B".
std::vector<std::string> slash_names(const core::Analysis& analysis) {
  std::vector<std::string> names;
  // A set beside the list: a job of thousands of such packages must not compare each name
  // with every one before it.
  std::unordered_set<std::string_view> seen;
  for (const auto& file : analysis.files) {
    const std::string& name = file.metadata.package_name;
    // The set's views point into analysis.files, which does not change during the loop. Views of
    // the strings in `names` would dangle once that vector grows and moves them.
    if (name.find('/') != std::string::npos && seen.insert(name).second) {
      names.push_back(name);
    }
  }
  return names;
}

// Works out what the window needs from an analysis, away from its thread when send_finished calls
// it. Without settings the plan and the settings stay empty, which on_analysis_finished tests for.
PreparedAnalysis prepare_analysis(const core::Analysis& analysis,
                                  const std::optional<Settings>& settings) {
  PreparedAnalysis prepared;
  prepared.slash_names = slash_names(analysis);
  // Grouped once here: the plan, the gaps, the previews and later plans of the job use them.
  auto groups = std::make_shared<const std::vector<core::FileGroup>>(
      core::group_files(analysis.files, core::kResolutionThresholdMbps));
  prepared.essence_gaps = essence_gap_views(*groups, analysis.files);
  prepared.groups = groups;
  if (!settings) {
    return prepared;
  }
  // Kept with the plan so that the receiver knows which settings it answers.
  prepared.settings = settings;
  // The groups and gaps made above are lent to the plan by pointer, which spares grouping the
  // files a second time.
  prepared.plan = std::make_shared<const PlanResult>(compute_plan_result(
      analysis, *settings, {}, true, groups.get(), &prepared.essence_gaps));
  return prepared;
}

// Builds the text and level shown after a run. With 3 files copied to /out and 1 failed, the
// summary is "Copied 3 files to /out · 1 failed", the level "partial" and the failures hold one
// line.
JobOutcome run_outcome(const Job& job, const core::ExecutionReport& report) {
  const std::filesystem::path folder = report.history_file.parent_path();
  // In place means that the history landed in the history folder of one of the job's own paths. A
  // copy is excluded first, so it always names its destination.
  const bool in_place =
      report.operation != core::Operation::Copy && std::any_of(job.paths.begin(), job.paths.end(), [&](auto& p) {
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
  // Tested in this order, so a run with no failures is "done" even when it processed nothing.
  outcome.level = report.failed.empty() ? "done" : report.succeeded.empty() ? "failed" : "partial";
  for (const auto& [source, error] : report.failed) {
    outcome.failures.push_back(path_text(source) + ": " + error);
  }
  return outcome;
}

// The revision rises only if there was an outcome to remove, so calling this again does not turn
// away a plan check still under way.
void clear_outcome(Job& job) {
  if (job.outcome) {
    job.outcome.reset();
    ++job.revision;
  }
}

namespace {

// How long start-up waits for another program's lock on the memory store before it opens
// with the defaults and reads the store later.
constexpr std::chrono::milliseconds kStartupBusyWait{200};

// What the memory store says the window opens with: the last project, when it still exists,
// and the settings to show (its own, else the default project's).
struct StartupMemory {
  // Set only when the last project is still listed or has folders recorded.
  std::optional<std::string> project;
  // Starts as a copy of the defaults and is replaced when the project has settings of its own.
  std::optional<Settings> settings;
  // The default project's.
  std::optional<Settings> defaults;
};

// Fails only when the database is locked; other failures read as nothing stored.
core::Result<StartupMemory> read_startup(const core::MemoryStore& store) {
  StartupMemory memory;
  auto stored = store.get(std::string(kDefaultProject));
  if (!stored && core::is_busy(stored.error())) {
    return core::fail(stored.error());
  }
  if (stored && *stored) {
    // Copied before the next line moves the value away; both members need it.
    memory.defaults = **stored;
    memory.settings = std::move(**stored);
  }
  auto last = store.last_project();
  if (!last && core::is_busy(last.error())) {
    return core::fail(last.error());
  }
  if (!last || !*last) {
    return memory;
  }
  auto projects = store.list_projects();
  auto folders = store.list_folders(**last);
  // Checks the errors of both calls before either result is used, with a null pointer standing for
  // a call that worked. A lock in either one means the whole read is tried again.
  for (const core::Error* error : {projects ? nullptr : &projects.error(),
                                   folders ? nullptr : &folders.error()}) {
    if (error && core::is_busy(*error)) {
      return core::fail(*error);
    }
  }
  // A list that failed for a reason other than a lock counts as not containing the project.
  const bool listed =
      projects && std::find(projects->begin(), projects->end(), **last) != projects->end();
  // A project that is not listed still counts as existing if folders were recorded for it.
  if (!listed && !(folders && !folders->empty())) {
    return memory;
  }
  auto own = store.get(**last);
  if (!own && core::is_busy(own.error())) {
    return core::fail(own.error());
  }
  // Reached after the last lock check. A project without settings of its own keeps the defaults
  // set above.
  memory.project = **last;
  if (own && *own) {
    memory.settings = std::move(**own);
  }
  return memory;
}

// The project is taken over even when empty; without stored settings the window keeps the ones it
// has.
void apply_startup(AppState& state, const StartupMemory& memory) {
  state.current_project = memory.project;
  if (memory.settings) {
    apply_memory(state.settings, *memory.settings);
  }
}

// `current` where it differs from `shown`, else `stored`: the user's changes on top of the
// stored settings.
Settings merge_changes(const Settings& shown, const Settings& current, const Settings& stored) {
  // With shown "A", current "B" and stored "C" the result is "B"; with current still "A" it is
  // "C". A value changed and then set back to the shown one counts as unchanged. Starting from
  // `current` means that a field missing from the list below overwrites the stored one, so a new
  // Settings field must be added there.
  Settings merged = current;
  // Takes a pointer to member, so that one body serves fields of different types.
  auto keep_stored = [&](auto field) {
    if (current.*field == shown.*field) {
      merged.*field = stored.*field;
    }
  };
  keep_stored(&Settings::mode);
  keep_stored(&Settings::pattern);
  keep_stored(&Settings::prefix);
  keep_stored(&Settings::res_marker);
  keep_stored(&Settings::in_place);
  keep_stored(&Settings::operation);
  keep_stored(&Settings::slash);
  keep_stored(&Settings::convention);
  keep_stored(&Settings::slash_remembered);
  keep_stored(&Settings::set_aside_avid_databases);
  keep_stored(&Settings::mhl_hash);
  return merged;
}

// The start-up read on the store thread, tried again while the lock is held.
StateUpdate late_startup_read(core::Result<core::MemoryStore>& first) {
  // A fixed deadline for the whole loop, not a limit per try.
  const auto give_up = std::chrono::steady_clock::now() + kStoreRetryFor;
  // The first try uses the store handed in; each later one opens it again after a pause.
  core::Result<core::MemoryStore> store = std::move(first);
  for (;;) {
    core::Result<StartupMemory> memory =
        store ? read_startup(*store) : core::Result<StartupMemory>(core::fail(store.error()));
    // Errors other than a lock end the loop too, with nothing remembered, so that the update still
    // clears settings_pending.
    if (memory || !core::is_busy(memory.error())) {
      return [memory = memory ? std::move(*memory) : StartupMemory{}](AppState& s) {
        // Nothing pending means the start-up settings are already settled, and this answer must
        // not overwrite them.
        if (!s.settings_pending) {
          return;
        }
        // A moved-from optional still holds a value, so it has to be reset as well before any of
        // the returns below.
        const Settings shown = std::move(*s.settings_pending);
        s.settings_pending.reset();
        if (s.current_project) {
          // The user chose a project meanwhile; its own settings are on their way.
          return;
        }
        // If only the prefix was changed since start-up, the changed prefix stays and the other
        // fields take the default project's stored values. With no defaults stored, the shown
        // values stand in for them.
        if (s.settings != shown) {
          // Changed meanwhile, and saved to the default project on top of what it stores:
          // stay there and show what it now stores.
          s.settings = merge_changes(shown, s.settings, memory.defaults.value_or(shown));
          return;
        }
        apply_startup(s, memory);
      };
    }
    if (std::chrono::steady_clock::now() >= give_up) {
      // settings_pending is left set, so later saves still merge with what the store holds instead
      // of replacing it.
      return [text = "Remembered settings not read: " + memory.error().display()](AppState& s) {
        s.store_error = text;
      };
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    store = core::MemoryStore::open();
  }
}

}  // namespace

// Builds the state the window opens with. Only a lock leads to a later read; after any other
// failure the window opens with the built-in settings and nothing pending.
AppState initial_state() {
  AppState state;
  // After any write still queued; a lock another program holds is waited for only briefly.
  flush_store();
  auto store = core::MemoryStore::open(kStartupBusyWait);
  core::Result<StartupMemory> memory =
      store ? read_startup(*store) : core::Result<StartupMemory>(core::fail(store.error()));
  if (memory) {
    apply_startup(state, *memory);
  } else if (core::is_busy(memory.error())) {
    // The snapshot of what is shown serves as the base for later merges. It must be set, because
    // late_startup_read's answer does nothing without it.
    state.settings_pending = state.settings;
    store_read_later(late_startup_read);
  }
  return state;
}

namespace {

// Threads that change files, counted from before they start to after their last event.
std::atomic<std::size_t> g_file_work{0};
// Handed by pointer to processing and media verification. Rollbacks are counted in g_file_work but
// are not given this flag.
std::atomic<bool> g_stop_file_work{false};

// Held by a file-changing thread's body for as long as it lives.
class FileWorkScope {
 public:
  FileWorkScope() { ++g_file_work; }
  ~FileWorkScope() { --g_file_work; }
  // A copy would lower the count once more than it was raised. The threads share one scope through
  // a shared_ptr, which also keeps their closures copyable, as std::function requires.
  FileWorkScope(const FileWorkScope&) = delete;
  FileWorkScope& operator=(const FileWorkScope&) = delete;
};

}  // namespace

// Zero means that no scope is alive; a caller may poll this after stop_file_work.
std::size_t file_work_running() {
  return g_file_work.load();
}

// Only raises the flag and returns at once, without waiting for the threads.
void stop_file_work() {
  g_stop_file_work = true;
}

// The flag stays raised until this is called, and work started before then would be handed a stop
// already set.
void allow_file_work() {
  g_stop_file_work = false;
}

// Returns nothing when the window can close without asking.
std::optional<std::string> close_question() {
  if (file_work_running() == 0) {
    return std::nullopt;
  }
  return "Files are still being processed. Quillo will finish the current file, save the "
         "rename history and then close.";
}

namespace {

// Forwards at most one count a frame, and always the last: the window draws no more often,
// so a count per file would only keep its thread busy.
class CountThrottle {
 public:
  explicit CountThrottle(core::CountCallback forward) : forward_(std::move(forward)) {}
  void operator()(std::size_t done, std::size_t total) {
    const auto now = std::chrono::steady_clock::now();
    // With counts arriving at 0, 10 and 35 ms after a first forwarded one at 0, those at 0 and 35
    // pass and the one at 10 is dropped. The final count passes whatever the time, so the display
    // ends on the full total.
    if (done == total || now - last_ >= kInterval) {
      last_ = now;
      forward_(done, total);
    }
  }

 private:
  static constexpr std::chrono::milliseconds kInterval{30};
  core::CountCallback forward_;
  // Starts at the clock's epoch, so the first count normally passes without a wait.
  std::chrono::steady_clock::time_point last_{};
};

// The sender is captured by copy, because the callback runs on a thread that outlives the caller's
// reference.
core::CountCallback analysis_progress(const EventSender& sender, std::uint64_t job_id) {
  return CountThrottle([sender, job_id](std::size_t done, std::size_t total) {
    sender(AnalysisProgress{job_id, done, total});
  });
}

// The plan view comes along, made with the settings the window shows now.
// Should that fail, the window's thread works it out under its own guard.
void send_finished(const EventSender& sender, std::uint64_t job_id, core::Analysis analysis) {
  std::optional<PreparedAnalysis> prepared;
  try {
    // Preparing comes before the send, which moves the analysis away.
    prepared = prepare_analysis(analysis, published_view_settings());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillo: preparing the analysis failed: %s\n", e.what());
  }
  sender(AnalysisFinished{job_id, std::move(analysis), std::move(prepared)});
}

// Blocks until the analysis is done, so it has to run on a worker thread.
void analyse(const EventSender& sender, std::uint64_t job_id,
             const std::vector<std::filesystem::path>& paths) {
  core::Analysis analysis = core::run_analysis(paths, analysis_progress(sender, job_id));
  send_finished(sender, job_id, std::move(analysis));
}

}  // namespace

void start_analysis(const EventSender& sender, std::uint64_t job_id,
                    std::vector<std::filesystem::path> paths) {
  spawn_detached([sender, job_id, paths = std::move(paths)] { analyse(sender, job_id, paths); });
}

// Checks a plan on the calling thread. The job, revision, disk_check and settings are copied from
// the request, and on_plan_checked compares them to judge whether the answer still fits. The
// request's `analysis` and `earlier` must not be null.
PlanChecked run_plan_check(const PlanCheckRequest& request) {
  PlanChecked checked{request.job_id, nullptr, request.revision, request.disk_check,
                      request.settings};
  try {
    checked.result = std::make_shared<const PlanResult>(
        check_plan_result(*request.analysis, request.settings, *request.earlier));
  } catch (const std::exception& e) {
    // The error takes the place of the plan while the earlier view stays beside it, so the window
    // still has rows to show.
    PlanResult failed{tl::unexpected(unexpected_error(e)), request.earlier->view, true};
    checked.result = std::make_shared<const PlanResult>(std::move(failed));
  }
  return checked;
}

namespace {
// Checks that were started and whose answer has not yet been handed to the sender.
std::atomic<std::size_t> plan_checks{0};
}  // namespace

void start_plan_check(const EventSender& sender, PlanCheckRequest request) {
  // Counted before the thread exists, so plan_checks_running cannot read zero while a check is
  // about to start.
  plan_checks.fetch_add(1);
  spawn_detached([sender, request = std::move(request)] {
    sender(run_plan_check(request));
    // Lowered after the send, so zero means that the answers have been handed over.
    plan_checks.fetch_sub(1);
  });
}

std::size_t plan_checks_running() { return plan_checks.load(); }

// Runs the checks one after another on a single thread and reports each job as soon as its own
// folders are read.
void start_history_checks(const EventSender& sender, std::vector<HistoryCheck> checks) {
  spawn_detached([sender, checks = std::move(checks)] {
    // A large history takes a while to read: the window goes on meanwhile.
    for (const HistoryCheck& check : checks) {
      auto folders = rollback_folder_views(check.paths);
      // Read before the next line moves the folders away.
      const bool none = folders.empty();
      sender(HistoryFound{check.job_id, std::move(folders)});
      // Without history there is nothing to ask, so the analysis starts right away, on a thread of
      // its own while this loop goes on. The event is sent first in either case.
      if (none) {
        start_analysis(sender, check.job_id, check.paths);
      }
    }
  });
}

void start_history_check(const EventSender& sender, std::uint64_t job_id,
                         std::vector<std::filesystem::path> paths) {
  start_history_checks(sender, {HistoryCheck{job_id, std::move(paths)}});
}

void start_processing(const EventSender& sender, std::uint64_t job_id, core::Plan plan,
                      std::vector<core::MxfFile> files, core::Operation operation,
                      std::filesystem::path history_folder, bool set_aside,
                      core::HashFormat mhl_hash) {
  // Made on the calling thread, so the work is counted before this function returns. The closure
  // keeps it until after ProcessingFinished is sent.
  auto scope = std::make_shared<FileWorkScope>();
  spawn_detached([sender, job_id, plan = std::move(plan), files = std::move(files), operation,
                  history_folder = std::move(history_folder), scope, set_aside, mhl_hash] {
    // The callbacks borrow the closure's members by reference, which holds because run_processing
    // returns only when the run is over.
    auto result = run_processing(
        plan, files, operation, history_folder,
        [&](std::size_t done, std::size_t total) {
          sender(ProcessingProgress{job_id, done, total, {}});
        },
        &g_stop_file_work,
        core::RunOptions{[&](std::size_t index, std::size_t total, std::string_view stage) {
                           // The stage is copied into a string, as the event can outlive the view.
                           sender(ProcessingProgress{job_id, index, total, std::string(stage)});
                         },
                         set_aside, mhl_hash});
    sender(ProcessingFinished{job_id, std::move(result)});
  });
}

// One line for a folder check. With 8 matched, 1 missing, 1 changed and 0 added it starts "8
// match, 1 missing, 1 changed, 0 new", followed by a part for each changed and missing file. Added
// files are counted but not named.
std::string media_verify_text(const core::Result<core::ascmhl::FolderCheck>& check) {
  if (!check) {
    return "Not verified: " + check.error().display();
  }
  std::string text;
  if (check->all_match()) {
    text = "All " + count_of(check->matched, "file", "files") + " match the ASC MHL";
  } else {
    text = std::to_string(check->matched) + " match, " + std::to_string(check->missing.size()) +
           " missing, " + std::to_string(check->changed.size()) + " changed, " +
           std::to_string(check->added.size()) + " new";
    for (const auto& c : check->changed) {
      text += " · " + c.path + " differs (recorded " + std::string(core::hash_format_name(c.format)) +
              " " + c.recorded + ", read " + c.read + ")";
    }
    for (const auto& m : check->missing) {
      text += " · " + m + " is missing";
    }
  }
  // A note takes precedence, so the generation's file name is given only without one.
  if (check->note) {
    text += "; " + *check->note;
  } else if (check->generation) {
    text += "; recorded as " + path_text(check->generation->filename());
  }
  return text;
}

void start_media_verify(const EventSender& sender, std::uint64_t job_id, DialogInstance instance,
                        std::size_t folder, std::filesystem::path root) {
  // Counted as file work, so closing the window during a verification asks first.
  auto scope = std::make_shared<FileWorkScope>();
  spawn_detached([sender, job_id, instance, folder, root = std::move(root), scope] {
    auto last = std::chrono::steady_clock::now();
    auto check = core::ascmhl::verify_folder(
        root, core::HashFormat::Xxh64,
        [&](std::size_t done, std::size_t total, const std::filesystem::path&) {
          const auto now = std::chrono::steady_clock::now();
          // The count at zero passes at once and later ones at most every 200 ms. The last count
          // needs no exception here, since the finished text follows it.
          if (done == 0 || now - last >= std::chrono::milliseconds(200)) {
            last = now;
            sender(MediaVerified{job_id,
                                 "Verifying " + std::to_string(done) + "/" +
                                     std::to_string(total) + "…",
                                 instance, folder, false});
          }
        },
        &g_stop_file_work);
    // The true marks the end, which clears the folder's `verifying` mark in apply_event, also when
    // the check failed.
    sender(MediaVerified{job_id, media_verify_text(check), instance, folder, true});
  });
}

// Undoes one history file on its own thread; no new analysis follows, unlike
// start_dialog_rollback.
void start_rollback(const EventSender& sender, std::uint64_t job_id,
                    std::filesystem::path history_file) {
  auto scope = std::make_shared<FileWorkScope>();
  spawn_detached([sender, job_id, history_file = std::move(history_file), scope] {
    sender(RollbackFinished{job_id, run_rollback_outcome(history_file)});
  });
}

// Undoes the chosen runs and then analyses the paths again, so a job gets RollbackFinished first
// and AnalysisFinished after it.
void start_dialog_rollback(const EventSender& sender, std::uint64_t job_id,
                           std::vector<RollbackFolderView> folders,
                           std::vector<std::filesystem::path> paths) {
  std::vector<RollbackChoice> choices;
  for (auto& folder : folders) {
    // A folder without a selected run is passed on too; rollback_choices_outcome skips it.
    choices.push_back({std::move(folder.folder), folder.selected});
  }
  auto scope = std::make_shared<FileWorkScope>();
  // The lambda is mutable because it releases its own `scope` before it ends.
  spawn_detached([sender, job_id, choices = std::move(choices), paths = std::move(paths),
                  scope]() mutable {
    core::Analysis analysis = run_rollback_dialog(
        choices, paths,
        [&](RollbackOutcome outcome) {
          // Sent before the scope is released, so the file work still counts as running until the
          // rollback is reported.
          sender(RollbackFinished{job_id, std::move(outcome)});
          scope.reset();  // the analysis that follows changes no file
        },
        analysis_progress(sender, job_id));
    send_finished(sender, job_id, std::move(analysis));
  });
}

void load_project_history(const EventSender& sender, std::string project) {
  spawn_detached([sender, project = std::move(project)] {
    // Filled by reference from inside store_call, which therefore has to finish before the folders
    // are read below.
    std::vector<std::filesystem::path> folders;
    // Through the store thread, so that the folder a run just recorded is listed.
    store_call([&](core::Result<core::MemoryStore>& store) {
      if (store) {
        if (auto listed = store->list_folders(project)) {
          folders = std::move(*listed);
        }
      }
    });
    // Sent with an empty list as well when the store cannot be read, because apply_event needs the
    // event to clear history_loading.
    sender(HistoryLoaded{project, build_history_entries(folders)});
  });
}

// Runs a plan on the calling thread and brings both a returned error and a standard exception into
// one UiError. `on_progress` may be empty.
UiResult<core::ExecutionReport> run_processing(
    const core::Plan& plan, std::span<const core::MxfFile> files, core::Operation operation,
    const std::filesystem::path& history_folder, const core::CountCallback& on_progress,
    const std::atomic<bool>* stop, const core::RunOptions& options) {
  try {
    auto report = core::execute_plan(
        plan, files, operation, history_folder,
        [&](const core::FileProgress& p) {
          if (on_progress) {
            on_progress(p.index, p.total);
          }
        },
        stop, options);
    if (!report) {
      return tl::unexpected(UiError::core(std::move(report.error())));
    }
    return std::move(*report);
  } catch (const std::exception& e) {
    return tl::unexpected(unexpected_error(e));
  }
}

namespace {

// Counts the results into `outcome` and lists the entries that could not be undone.
void add_results(RollbackOutcome& outcome, const std::vector<core::UndoResult>& results) {
  // Adds to the counts already there, so several folders can be gathered into one outcome.
  for (const core::UndoResult& r : results) {
    if (r.succeeded()) {
      ++outcome.restored;
    } else {
      ++outcome.failed;
      // Relies on an entry that did not succeed carrying an error.
      outcome.failures.push_back(path_text(r.entry.new_path) + ": " + *r.error);
    }
  }
}

// The ASC MHL troubles after a rollback's message.
std::string notes_text(const std::vector<std::string>& notes) {
  // Each note brings its own separator, so the text can be appended to any message and is empty
  // without notes.
  std::string text;
  for (const std::string& note : notes) {
    text += "; " + note;
  }
  return text;
}

}  // namespace

// Undoes one history file. Entries that could not be undone are counted in the outcome, while the
// error side is for a rollback that could not be carried out as a whole.
UiResult<RollbackOutcome> run_rollback_outcome(
    const std::filesystem::path& history_file) {
  try {
    auto report = core::rollback::roll_back_file(history_file);
    if (!report) {
      return tl::unexpected(UiError::core(std::move(report.error())));
    }
    RollbackOutcome outcome;
    add_results(outcome, report->results);
    outcome.notes = report->notes;
    // A record that was not saved does not make this an error: the files were handled, so the text
    // follows the counts, then the notes.
    outcome.message = count_text(outcome.restored, outcome.failed) +
                      unsaved_text(report->save_error) + notes_text(outcome.notes);
    return outcome;
  } catch (const std::exception& e) {
    return tl::unexpected(unexpected_error(e));
  }
}

// Keeps the message alone; an error passes through map unchanged.
UiResult<std::string> run_rollback(const std::filesystem::path& history_file) {
  return run_rollback_outcome(history_file).map(
      [](RollbackOutcome outcome) { return std::move(outcome.message); });
}

std::string rollback_choices(const std::vector<RollbackChoice>& choices) {
  return rollback_choices_outcome(choices).message;
}

// Undoes the chosen run of each folder and gathers the results. A folder that fails does not stop
// the ones after it.
RollbackOutcome rollback_choices_outcome(const std::vector<RollbackChoice>& choices) {
  RollbackOutcome outcome;
  std::optional<std::string> first_failure;
  std::optional<core::Error> unsaved;
  for (const RollbackChoice& choice : choices) {
    // No chosen run means that the folder keeps its current names.
    if (!choice.first_run) {
      continue;
    }
    // A placeholder, since the result must exist before the try; either the call or the catch
    // replaces it.
    core::Result<core::RollbackReport> report = core::fail(core::Error::io("not rolled back"));
    try {
      report = core::rollback::roll_back_folder(choice.folder, *choice.first_run);
    } catch (const std::exception& e) {
      report = core::fail(core::Error::io(unexpected_error(e).text()));
    }
    if (!report) {
      // The folder as a whole counts as one failure, as there are no entry results to count.
      ++outcome.failed;
      std::string failure = path_text(choice.folder) + ": " + report.error().display();
      outcome.failures.push_back(failure);
      // The message has room for one failure; `failures` lists them all.
      if (!first_failure) {
        first_failure = std::move(failure);
      }
      continue;
    }
    add_results(outcome, report->results);
    outcome.notes.insert(outcome.notes.end(), report->notes.begin(), report->notes.end());
    // Keeps the first save error, and later ones are not reported.
    if (!unsaved && report->save_error) {
      unsaved = report->save_error;
    }
  }
  // A failed folder decides the message even when others worked. If one folder restores 5 files
  // and another fails, the text names the failed folder, while the counts of 5 and 1 make
  // on_rollback_finished show a partial result.
  if (first_failure) {
    outcome.message = "Rollback failed: " + *first_failure;
  } else if (outcome.restored == 0 && outcome.failed == 0 && !unsaved) {
    outcome.message = "No rollback — keeping current names";
  } else {
    outcome.message = count_text(outcome.restored, outcome.failed) + unsaved_text(unsaved);
  }
  outcome.message += notes_text(outcome.notes);
  return outcome;
}

core::Analysis run_rollback_dialog(const std::vector<RollbackChoice>& choices,
                                   const std::vector<std::filesystem::path>& paths,
                                   const std::function<void(RollbackOutcome)>& on_rolled_back,
                                   const core::CountCallback& on_progress) {
  // The rollback must end before the analysis starts, so that the analysis reads the restored
  // names. The outcome is reported in between, which lets the window show it while the analysis
  // runs.
  RollbackOutcome outcome = rollback_choices_outcome(choices);
  if (on_rolled_back) {
    on_rolled_back(std::move(outcome));
  }
  return core::run_analysis(paths, on_progress);
}

// Nothing joins the thread, so `body` must own what it uses. An exception that escapes it ends the
// program, as with any std::thread.
void spawn_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    // Callers have already counted the work and the window expects its event, which would not come
    // without a thread; the program stops here instead.
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

// Gathers the runs of the given folders into one list, newest first.
std::vector<ProcessedHistoryEntry> build_history_entries(
    const std::vector<std::filesystem::path>& folders) {
  std::vector<ProcessedHistoryEntry> entries;
  for (const auto& folder : folders) {
    auto history = core::rollback::load_history(folder);
    // A folder whose history cannot be loaded is left out and the others are still shown.
    if (!history) {
      continue;
    }
    for (const auto& run : history->runs) {
      ProcessedHistoryEntry entry;
      entry.folder = folder.string();
      entry.created_utc = run.created_utc;
      entry.operation = run.operation;
      entry.entries = run.entries.size();
      entry.done = run.count_status(core::EntryStatus::Done);
      entry.failed = run.count_status(core::EntryStatus::Failed);
      entry.status = status_of(run);
      entries.push_back(std::move(entry));
    }
  }
  // Stable, so runs with the same creation time keep the order of their folders and of the runs
  // within them.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.created_utc > b.created_utc; });
  return entries;
}

void persist_settings(const AppState& state) {
  persist_settings_as(state, state.project_key());
}

void persist_settings_as(const AppState& state, const std::string& project) {
  if (state.settings_pending) {
    // The stored settings are not known yet: only what the user changed is saved over them.
    store_write("settings\n" + project, "Settings not saved",
                [project, shown = *state.settings_pending,
                 settings = state.settings](core::MemoryStore& store) -> core::Result<void> {
                  // Read inside the queued write, so the merge uses what is stored when the write
                  // runs, not when it was requested.
                  auto stored = store.get(project);
                  // Failing here keeps stored values from being overwritten unseen.
                  if (!stored) {
                    return core::fail(stored.error());
                  }
                  // With nothing stored for the project there is nothing to merge, and the
                  // settings are saved whole.
                  return store.save(project, *stored ? merge_changes(shown, settings, **stored)
                                                     : settings);
                });
    return;
  }
  // The settings are captured by copy, because the write may run after the state has changed
  // again.
  store_write("settings\n" + project, "Settings not saved",
              [project, settings = state.settings](core::MemoryStore& store) {
                return store.save(project, settings);
              });
}

void record_project_folder(const std::string& project, const std::filesystem::path& folder) {
  store_write({}, "Folder not remembered for the project", [project, folder](core::MemoryStore& store) {
    return store.record_folder(project, folder);
  });
}

// Makes `project` current and remembers it for the next start. Choosing the project that is
// already current does nothing, so its settings are not read again.
void set_current_project(AppState& state, const std::optional<std::string>& project) {
  if (project == state.current_project) {
    return;
  }
  // Set before the settings are requested, because the answer in apply_project_memory is dropped
  // unless the project is current.
  state.current_project = project;
  state.project_history.reset();
  // With no project chosen the window keeps the settings it shows.
  if (project) {
    apply_project_memory(state, *project);
  }
  store_write("last project", "Current project not remembered",
              [project](core::MemoryStore& store) { return store.set_last_project(project); });
}

// Loads a project's settings. The first function reads the store and the one it returns changes
// the state, so the state is not touched while reading.
void apply_project_memory(AppState& state, const std::string& project) {
  store_read(state, [project](core::Result<core::MemoryStore>& store) -> StateUpdate {
    if (!store) {
      return {};
    }
    auto own = store->get(project);
    std::optional<Settings> fallback;
    // The default project is read only when this one has nothing of its own; a failed read counts
    // as having nothing.
    if (!(own && *own)) {
      if (auto stored = store->get(std::string(kDefaultProject)); stored && *stored) {
        fallback = std::move(**stored);
      }
    }
    return [project, own = own ? std::move(*own) : std::nullopt,
            fallback = std::move(fallback)](AppState& s) {
      // A late answer for a project the user already left changes nothing.
      if (s.project_key() != project) {
        return;
      }
      if (own) {
        apply_memory(s.settings, *own);
        return;
      }
      // Built-in values overlaid with the default project's. Only the four fields below are taken
      // from them, so the others, such as the operation, stay as the window shows them.
      Settings defaults;
      if (fallback) {
        apply_memory(defaults, *fallback);
      }
      s.settings.mode = defaults.mode;
      s.settings.pattern = defaults.pattern;
      s.settings.prefix = defaults.prefix;
      s.settings.convention = defaults.convention;
    };
  });
}

// Refills the open project dialog. If the store cannot be read, the list becomes empty.
void refresh_project_list(AppState& state) {
  store_read(state, [](core::Result<core::MemoryStore>& store) -> StateUpdate {
    std::vector<std::string> projects;
    if (store) {
      if (auto listed = store->list_projects()) {
        projects = std::move(*listed);
      }
    }
    return [projects = std::move(projects)](AppState& s) {
      // The dialog may have been closed before the answer came.
      if (s.project_dialog) {
        s.project_dialog->projects = projects;
      }
    };
  });
}

// Closes the dialog even when the chosen project is the current one and nothing else changes.
void switch_project(AppState& state, const std::optional<std::string>& project) {
  state.project_dialog.reset();
  set_current_project(state, project);
}

void create_project(AppState& state) {
  if (!state.project_dialog) {
    return;
  }
  // An own copy of the trimmed name, which outlives the dialog reset below.
  std::string name = trim_white_space(state.project_dialog->new_name);
  // A name of nothing but white space leaves the dialog open for another try.
  if (name.empty()) {
    return;
  }
  state.project_dialog.reset();
  set_current_project(state, name);
  // Saves the settings under the new name, so the project has a stored entry.
  persist_settings_as(state, name);
}

}  // namespace ui
