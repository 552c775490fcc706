// What the Process and Retry failed buttons do: the checks before a run, the plan of a retry,
// and handing the job to the run's worker.
#include "ui/components/analysis.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <utility>
#include <vector>

#include "core/plan/collect.hpp"
#include "core/naming/settings.hpp"
#include "ui/dialogs.hpp"
#include "ui/plan.hpp"
#include "ui/plan_view.hpp"
#include "ui/text.hpp"

namespace ui {

namespace {

// The file names "Retry failed" looks for: those the job's last run failed on.
std::set<std::string> failed_names(const Job& job) {
  std::set<std::string> names;
  if (job.retrying && job.report) {
    for (const auto& [source, error] : job.report->failed) {
      names.insert(path_text(source.filename()));
    }
  }
  return names;
}

// Whether the packages "Retry failed" selected are all free of conflicts (the others, done
// by the last run, may well be: a copy's targets are there now). False when none is selected.
bool retry_clear_of_conflicts(const Job& job, const PlanView& plan) {
  const std::vector<bool> selected = retry_selection(job, plan);
  bool any = false;
  for (std::size_t g = 0; g < plan.groups.size(); ++g) {
    if (!selected[g]) {
      continue;
    }
    any = true;
    for (const PlanItemView& row : plan.groups[g].items) {
      if (row.conflict) {
        return false;
      }
    }
  }
  return any;
}

// Whether no item of `chosen` (the whole plan, or the packages "Retry failed" selected from
// it) is in conflict.
bool clear_of_conflicts(const core::Plan& plan, const core::PlanCheck& check,
                        const core::Plan& chosen) {
  if (chosen.items.size() == plan.items.size() || check.target_uses.size() != plan.items.size()) {
    return check.conflicts.empty();
  }
  std::set<std::size_t> packages;
  for (const core::PlanItem& item : chosen.items) {
    packages.insert(item.package.value_or(~std::size_t{0}));
  }
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    if (packages.count(plan.items[i].package.value_or(~std::size_t{1})) != 0 &&
        check.in_conflict(i)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<bool> retry_selection(const Job& job, const PlanView& view) {
  const std::set<std::string> failed = failed_names(job);
  std::vector<bool> selected(view.groups.size(), false);
  for (std::size_t g = 0; g < view.groups.size(); ++g) {
    for (const PlanItemView& row : view.groups[g].items) {
      selected[g] = selected[g] || failed.count(row.current_name) != 0;
    }
  }
  return selected;
}

core::Plan retry_plan(const Job& job, const core::Plan& plan) {
  const std::set<std::string> failed = failed_names(job);
  if (failed.empty() || !job.analysis) {
    return plan;
  }
  std::set<std::size_t> packages;
  for (const core::PlanItem& item : plan.items) {
    if (item.package &&
        failed.count(path_text(job.analysis->files[item.source].path.filename())) != 0) {
      packages.insert(*item.package);
    }
  }
  if (packages.empty()) {
    return plan;
  }
  core::Plan chosen;
  for (const core::PlanItem& item : plan.items) {
    if (item.package && packages.count(*item.package) != 0) {
      chosen.items.push_back(item);
    }
  }
  return chosen;
}

std::optional<std::string> process_disabled_reason(const AppState& state, const PlanView* plan,
                                                   bool checking) {
  const Job* job = state.selected_job ? state.find_job(*state.selected_job) : nullptr;
  if (plan == nullptr || job == nullptr) {
    return "no job selected";
  }
  if (!job->can_process() || !job->analysis) {
    return "job is not ready";
  }
  if (plan->groups.empty()) {
    return "no usable MXF files";
  }
  if (!plan->conflicts.empty() && !retry_clear_of_conflicts(*job, *plan)) {
    return "naming conflicts must be resolved";
  }
  if (!state.settings.in_place && !state.settings.destination) {
    return "choose a destination folder";
  }
  if (!state.settings.in_place && state.settings.operation == core::Operation::Move &&
      move_crosses_file_systems(*job, *state.settings.destination)) {
    return "the destination is on another file system: a move cannot rename files there — "
           "choose Copy";
  }
  if (checking) {
    return "checking the targets on disk";
  }
  return std::nullopt;
}

namespace {

// The device of the folder a path lives in (the path itself when it is a folder).
std::optional<dev_t> device_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) {
    return std::nullopt;
  }
  return st.st_dev;
}

std::int64_t mtime_of(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    return -1;
  }
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

bool move_crosses_file_systems(const Job& job, const std::filesystem::path& destination) {
  const std::optional<dev_t> target = device_of(destination);
  if (!target) {
    return false;  // nothing to compare with: the run reports what it finds
  }
  return std::any_of(job.paths.begin(), job.paths.end(), [&](const auto& p) {
    const std::optional<dev_t> source = device_of(p);
    return source && *source != *target;
  });
}

std::string process_summary(const Settings& settings, std::size_t files) {
  const std::string count = count_of(files, "file", "files");
  if (settings.in_place) {
    return "Rename " + count + " in place";
  }
  const std::string place = settings.destination ? *settings.destination : std::string("…");
  return (settings.operation == core::Operation::Copy ? "Copy " : "Move ") + count + " to " + place;
}

std::vector<std::int64_t> folder_stamps(const Job& job, const Settings& settings) {
  std::vector<std::filesystem::path> folders;
  if (job.analysis) {
    folders = file_folders(job.analysis->files);
  }
  if (!settings.in_place && settings.destination) {
    folders.emplace_back(*settings.destination);
  }
  std::vector<std::int64_t> stamps;
  for (const auto& folder : folders) {
    stamps.push_back(mtime_of(folder));
  }
  return stamps;
}

bool request_processing(AppState& state) {
  Job* job = state.selected_job ? state.find_job(*state.selected_job) : nullptr;
  // Only a Ready job may start, and once: a second click while the first waits for its look
  // at the disk, or a job already processed, must not run the same plan again.
  if (job == nullptr || !job->analysis || !job->can_process() ||
      (state.process_intent && state.process_intent->job_id == job->id)) {
    return false;
  }
  // Whatever happens next, the disk is looked at again: a refusal lists what it found.
  ++job->disk_check;
  state.process_intent =
      AppState::ProcessIntent{job->id, job->revision, job->disk_check, state.settings};
  return true;
}

// The plan at the first destination and the same items at each other one: each target at
// the same place under its destination.
std::vector<core::CopyDestination> more_destinations(const core::Plan& plan,
                                                     const std::filesystem::path& first,
                                                     const Settings& settings) {
  std::vector<core::CopyDestination> out{{plan, first}};
  for (const std::string& d : settings.more_destinations) {
    core::CopyDestination dest{plan, d};
    for (core::PlanItem& item : dest.plan.items) {
      // A companion's place follows its file's target.
      item.target = std::filesystem::path(d) / item.target.lexically_relative(first);
    }
    out.push_back(std::move(dest));
  }
  return out;
}

bool process_selected_job(AppState& state, const EventSender& sender, PlanViewMemo& plans) {
  if (!state.process_intent) {
    return false;
  }
  const AppState::ProcessIntent intent = *state.process_intent;
  Job* job = state.selected_job ? state.find_job(*state.selected_job) : nullptr;
  const Settings& settings = state.settings;
  // What was pressed for is gone: another job, a new analysis, other names or settings.
  if (job == nullptr || job->id != intent.job_id || !job->analysis ||
      !job->can_process() || job->revision != intent.revision ||
      settings != intent.settings) {
    state.process_intent.reset();
    return false;
  }
  auto request = processing_request(settings, job->paths);
  if (!request || (!settings.in_place && request->operation == core::Operation::Move &&
                   move_crosses_file_systems(*job, *settings.destination))) {
    state.process_intent.reset();
    return false;
  }
  const bool waiting = plans.checking(*job, settings);
  if (auto check = plans.take_check_request()) {
    start_plan_check(sender, std::move(*check));
  }
  if (waiting) {
    return false;
  }
  state.process_intent.reset();
  // The plan this view shows, looked at on disk after the click.
  const auto& plan = plans.plan(*job, settings);
  if (!plan) {
    return false;
  }
  // After "Retry failed", only the packages it selected.
  core::Plan chosen = retry_plan(*job, plan->plan);
  if (chosen.items.empty() || !clear_of_conflicts(plan->plan, plan->check, chosen)) {
    return false;
  }
  clear_outcome(*job);
  job->state = JobState::processing(0, 0);
  if (request->operation == core::Operation::Copy && !settings.more_destinations.empty()) {
    start_copies(sender, job->id, more_destinations(chosen, request->history_folder, settings),
                 job->analysis->files, settings.set_aside_avid_databases, job->paths,
                 core::hash_format_from_name(settings.mhl_hash).value_or(core::HashFormat::Xxh64));
    return true;
  }
  // The files stay the analysis's own, held as long as the run needs them.
  std::shared_ptr<const std::vector<core::MxfFile>> files(job->analysis, &job->analysis->files);
  start_processing(sender, job->id, std::move(chosen), std::move(files), request->operation,
                   std::move(request->history_folder), settings.set_aside_avid_databases,
                   job->paths,
                   core::hash_format_from_name(settings.mhl_hash).value_or(core::HashFormat::Xxh64));
  return true;
}

}  // namespace ui
