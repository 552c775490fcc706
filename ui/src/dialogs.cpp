#include "ui/dialogs.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "core/naming/convention.hpp"
#include "core/naming/grouping.hpp"
#include "core/store/memory.hpp"
#include "core/fields/package_components.hpp"
#include "core/fields/resolution.hpp"
#include "core/history/ascmhl.hpp"
#include "core/history/rollback.hpp"
#include "core/utf8_check.hpp"
#include "ui/plan.hpp"
#include "ui/plan_view.hpp"
#include "ui/store_queue.hpp"
#include "ui/text.hpp"

namespace ui {
namespace {

// Replaces any earlier choice for the name. The revision rises even when the stored value is the
// same.
void record_choice(Job& job, const std::string& name, const SlashChoice& choice) {
  job.slash_overrides[name] = choice;
  ++job.revision;
}

// Resolved package names with a delimiter, in file order, each once; `standard_filter`
// also drops names that the standard layout or the convention already reads.
std::vector<std::string> wizard_candidates(const core::Analysis& analysis, const Settings& settings,
                                           const SlashOverrides& overrides, bool standard_filter) {
  std::vector<std::string> names;
  std::set<std::string> taken;
  std::map<std::string, std::string, std::less<>> resolved;
  for (const auto& file : analysis.files) {
    const std::string& package = file.metadata.package_name;
    auto known = resolved.find(package);
    if (known == resolved.end()) {
      Settings own = settings;
      own.slash = slash_choice_for(settings, overrides, package);
      known = resolved.emplace(package, resolved_name(own, package)).first;
    }
    std::string name = known->second;
    if (!taken.insert(name).second) {
      continue;
    }
    if (!core::detect_delimiter(name)) {
      continue;
    }
    if (standard_filter) {
      if (core::parse_package_components_from(name)) {
        continue;
      }
      if (settings.convention) {
        auto parsed = core::parse_with_convention(name, *settings.convention);
        if (parsed && *parsed != core::ConventionComponents{}) {
          continue;
        }
      }
    }
    names.push_back(std::move(name));
  }
  return names;
}

std::vector<core::SegmentRole> roles_of(const std::vector<WizardSegment>& segments) {
  std::vector<core::SegmentRole> roles;
  for (const auto& s : segments) {
    roles.push_back(s.role);
  }
  return roles;
}

// The wizard's preview, from the files' groups when they are at hand.
std::string wizard_preview_of(const std::vector<core::MxfFile>& files,
                              const std::vector<core::FileGroup>* groups,
                              const Settings& settings, const SlashOverrides& overrides,
                              const WizardDialog& dialog) {
  std::vector<core::FileGroup> own;
  if (groups == nullptr) {
    own = core::group_files(files, core::kResolutionThresholdMbps);
    groups = &own;
  }
  return wizard_preview(files, *groups, settings, overrides, dialog.sample, dialog.segments);
}

// The basename as display text; empty when there is none.
std::string last_name(const std::filesystem::path& p) {
  return p.has_filename() ? path_text(p.filename()) : "";
}

}  // namespace

// `names` must not be empty: the first becomes the name to ask about and the rest wait in
// `remaining`. With "A/B", "C/D" and "E/F" the dialog asks about "A/B" and two names follow.
// `groups` may be null.
SlashDialog make_slash_dialog(std::uint64_t job_id, const core::Analysis& analysis,
                              const Settings& settings, std::vector<std::string> names,
                              std::optional<SlashChoice> previous,
                              const std::vector<core::FileGroup>* groups) {
  SlashDialog dialog;
  dialog.job_id = job_id;
  dialog.name = names.front();
  dialog.remaining.assign(names.begin() + 1, names.end());
  // A choice carried over from the previous name wins over the setting.
  dialog.choice = previous ? *previous : settings.slash;
  // Grouped once for the three previews when the job's groups are not at hand.
  std::vector<core::FileGroup> own;
  if (groups == nullptr) {
    own = core::group_files(analysis.files, core::kResolutionThresholdMbps);
    // `own` is declared outside the block so that this pointer stays valid for all three previews.
    groups = &own;
  }
  dialog.left_preview =
      slash_preview(analysis.files, *groups, settings, dialog.name, core::SlashMode::Left);
  dialog.right_preview =
      slash_preview(analysis.files, *groups, settings, dialog.name, core::SlashMode::Right);
  dialog.combine_preview =
      slash_preview(analysis.files, *groups, settings, dialog.name, core::SlashMode::Combine);
  return dialog;
}

void slash_dialog_ok(AppState& state) {
  if (!state.slash_dialog) {
    return;
  }
  SlashDialog dialog = std::move(*state.slash_dialog);
  state.slash_dialog.reset();
  Job* job = state.find_job(dialog.job_id);
  if (job == nullptr) {
    return;
  }
  record_choice(*job, dialog.name, dialog.choice);
  if (!dialog.remaining.empty() && job->analysis) {
    state.slash_dialog = make_slash_dialog(dialog.job_id, *job->analysis, state.settings,
                                           std::move(dialog.remaining), dialog.choice,
                                           job->groups.get());
    state.slash_dialog->wizard_follows = dialog.wizard_follows;
  } else if (dialog.wizard_follows) {
    offer_automatic_wizard(state, dialog.job_id);
  }
}

// Finds the one choice that applies to all of the job's slash names. If they disagree, it returns
// the setting and sets `mixed`. For example, with two names and an override on only one of them
// that differs from the setting, the result is mixed; with the same override on both, that
// override is returned.
SlashChoice slash_choice_in_force(const Job& job, const Settings& settings, bool& mixed) {
  const SlashChoice& base = settings.slash;
  mixed = false;
  if (!job.analysis || job.slash_overrides.empty()) {
    return base;
  }
  std::optional<SlashChoice> seen;
  for (const std::string& name : slash_names(*job.analysis)) {
    auto it = job.slash_overrides.find(name);
    // A name without an override follows the setting, so it takes part in the comparison too.
    SlashChoice choice = it == job.slash_overrides.end() ? base : it->second;
    if (seen && *seen != choice) {
      mixed = true;
      return base;
    }
    seen = std::move(choice);
  }
  // Falls back to the setting when the analysis has no slash names although overrides are stored.
  return seen.value_or(base);
}

void open_slash_dialog(AppState& state) {
  Job* job = state.selected_job ? state.find_job(*state.selected_job) : nullptr;
  if (job == nullptr || !job->analysis) {
    return;
  }
  // Takes every slash name of the job, including those already answered, so reopening the dialog
  // lets earlier choices be changed.
  std::vector<std::string> names = slash_names(*job->analysis);
  if (names.empty()) {
    return;
  }
  bool mixed = false;
  SlashChoice current = slash_choice_in_force(*job, state.settings, mixed);
  state.slash_dialog =
      make_slash_dialog(job->id, *job->analysis, state.settings, std::move(names), current,
                        job->groups.get());
}

void slash_setting_changed(AppState& state) {
  state.settings.slash_remembered = false;
  if (Job* job = state.selected_job ? state.find_job(*state.selected_job) : nullptr) {
    // Overrides take precedence over the setting, so they are dropped from the selected job to let
    // the new setting show. Other jobs keep theirs, and the revision moves only if something was
    // removed.
    if (!job->slash_overrides.empty()) {
      job->slash_overrides.clear();
      ++job->revision;
    }
  }
  persist_settings(state);
}

void slash_dialog_apply_all(AppState& state) {
  if (!state.slash_dialog) {
    return;
  }
  SlashDialog dialog = std::move(*state.slash_dialog);
  state.slash_dialog.reset();
  if (Job* job = state.find_job(dialog.job_id)) {
    record_choice(*job, dialog.name, dialog.choice);
    for (const auto& name : dialog.remaining) {
      record_choice(*job, name, dialog.choice);
    }
    if (dialog.wizard_follows) {
      offer_automatic_wizard(state, dialog.job_id);
    }
  }
}

void slash_dialog_remember(AppState& state) {
  if (!state.slash_dialog) {
    return;
  }
  // Copied first because slash_dialog_apply_all empties the slot.
  SlashChoice choice = state.slash_dialog->choice;
  slash_dialog_apply_all(state);
  state.settings.slash = choice;
  state.settings.slash_remembered = true;
  // Comes after both settings are assigned, so that what is saved contains the new choice.
  persist_settings_as(state, state.project_key());
}

WizardDialog make_wizard_dialog(std::uint64_t job_id, const core::Analysis& analysis,
                                const Settings& settings, std::vector<std::string> names,
                                const std::vector<core::FileGroup>* groups,
                                const SlashOverrides* overrides) {
  static const SlashOverrides kNone;
  WizardDialog dialog;
  dialog.job_id = job_id;
  dialog.sample = names.front();
  dialog.remaining.assign(names.begin() + 1, names.end());
  if (auto delimiter = core::detect_delimiter(dialog.sample)) {
    std::string delim(1, *delimiter);
    auto pieces = core::split_keeping_empty(dialog.sample, delim);
    const auto& convention = settings.convention;
    bool fits = convention && convention->delimiter == static_cast<char32_t>(*delimiter) &&
                convention->segments.size() == pieces.size();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      // A part is read as the convention reads it: without the spaces around it.
      const std::string_view part = core::utf8_check::trim_white_space(pieces[i]);
      core::SegmentRole role = fits ? convention->segments[i] : core::guess_role(part, i);
      dialog.segments.push_back({std::string(part), role});
    }
  }
  dialog.preview = wizard_preview_of(analysis.files, groups, settings,
                                     overrides ? *overrides : kNone, dialog);
  dialog.remember = true;
  return dialog;
}

std::optional<WizardDialog> automatic_wizard_check(std::uint64_t job_id,
                                                   const core::Analysis& analysis,
                                                   const Settings& settings,
                                                   const std::vector<core::FileGroup>* groups,
                                                   const SlashOverrides* overrides) {
  if (settings.mode != core::NamingMode::Variables) {
    return std::nullopt;
  }
  std::vector<std::string> names =
      wizard_candidates(analysis, settings, overrides ? *overrides : SlashOverrides{}, true);
  if (names.empty()) {
    return std::nullopt;
  }
  return make_wizard_dialog(job_id, analysis, settings, std::move(names), groups, overrides);
}

void offer_automatic_wizard(AppState& state, std::uint64_t job_id) {
  if (state.wizard_dialog || (state.slash_dialog && state.slash_dialog->job_id == job_id)) {
    return;
  }
  if (const Job* job = state.find_job(job_id); job && job->analysis) {
    state.wizard_dialog = automatic_wizard_check(job_id, *job->analysis, state.settings,
                                                 job->groups.get(), &job->slash_overrides);
  }
}

void open_wizard(AppState& state) {
  const Job* job = nullptr;
  if (state.selected_job) {
    job = state.find_job(*state.selected_job);
  }
  if (job == nullptr || !job->analysis) {
    job = nullptr;
    for (const auto& j : state.jobs) {
      if (j.analysis) {
        job = &j;
        break;
      }
    }
  }
  if (job == nullptr) {
    return;
  }
  std::vector<std::string> names =
      wizard_candidates(*job->analysis, state.settings, job->slash_overrides, false);
  if (names.empty()) {
    state.wizard_dialog.reset();
    return;
  }
  state.wizard_dialog = make_wizard_dialog(job->id, *job->analysis, state.settings, names,
                                           job->groups.get(), &job->slash_overrides);
}

void wizard_cycle_role(AppState& state, std::size_t index) {
  if (!state.wizard_dialog || index >= state.wizard_dialog->segments.size()) {
    return;
  }
  WizardDialog& dialog = *state.wizard_dialog;
  dialog.segments[index].role = core::next_role(dialog.segments[index].role);
  if (const Job* job = state.find_job(dialog.job_id); job && job->analysis) {
    dialog.preview = wizard_preview_of(job->analysis->files, job->groups.get(), state.settings,
                                       job->slash_overrides, dialog);
  }
}

void wizard_set_remember(AppState& state, bool value) {
  if (state.wizard_dialog) {
    state.wizard_dialog->remember = value;
  }
}

void wizard_dialog_ok(AppState& state) {
  if (!state.wizard_dialog) {
    return;
  }
  WizardDialog dialog = std::move(*state.wizard_dialog);
  state.wizard_dialog.reset();
  auto convention = core::NameConvention::from_sample(dialog.sample, roles_of(dialog.segments));
  if (!convention) {
    return;
  }
  // Set before advancing, so that the next dialog can take its roles from this convention when its
  // sample fits.
  state.settings.convention = std::move(*convention);
  advance_wizard(state, dialog);
  // Without the tick, the convention is still used in the current settings but is not saved by
  // this call.
  if (dialog.remember) {
    persist_settings_as(state, state.project_key());
  }
}

void wizard_dialog_skip(AppState& state) {
  if (!state.wizard_dialog) {
    return;
  }
  WizardDialog dialog = std::move(*state.wizard_dialog);
  state.wizard_dialog.reset();
  // The settings are left alone, so the next name is judged by the convention that was in force
  // before.
  advance_wizard(state, dialog);
}

void wizard_dialog_cancel(AppState& state) {
  state.wizard_dialog.reset();
}

void advance_wizard(AppState& state, const WizardDialog& finished) {
  if (finished.remaining.empty()) {
    return;
  }
  if (const Job* job = state.find_job(finished.job_id); job && job->analysis) {
    state.wizard_dialog =
        make_wizard_dialog(job->id, *job->analysis, state.settings, finished.remaining,
                           job->groups.get(), &job->slash_overrides);
  }
}

void open_project_dialog(AppState& state) {
  // A fresh value discards any text or pending confirmation left from an earlier opening.
  state.project_dialog = ProjectDialog{};
  refresh_project_list(state);
}

void close_project_dialog(AppState& state) {
  state.project_dialog.reset();
}

void project_dialog_new_name(AppState& state, std::string text) {
  if (state.project_dialog) {
    state.project_dialog->new_name = std::move(text);
  }
}

void project_dialog_rename_value(AppState& state, std::string text) {
  if (state.project_dialog) {
    state.project_dialog->rename_value = std::move(text);
  }
}

void project_dialog_start_rename(AppState& state, const std::string& project) {
  if (state.project_dialog) {
    state.project_dialog->renaming = project;
    state.project_dialog->rename_value = project;
    // Renaming and confirming a deletion exclude each other; project_dialog_start_delete clears
    // the rename in the same way.
    state.project_dialog->confirm_delete.reset();
  }
}

void project_dialog_cancel_rename(AppState& state) {
  if (state.project_dialog) {
    state.project_dialog->renaming.reset();
    state.project_dialog->rename_value.clear();
  }
}

void project_dialog_confirm_rename(AppState& state) {
  if (!state.project_dialog || !state.project_dialog->renaming) {
    return;
  }
  std::string old_name = *state.project_dialog->renaming;
  std::string new_name = trim_white_space(state.project_dialog->rename_value);
  // An empty or unchanged name leaves the rename field open so the user can go on typing.
  if (new_name.empty() || new_name == old_name) {
    return;
  }
  // Works in two steps: the outer function uses the store, and the update it returns applies the
  // outcome to the state. Both names are copied into the closures because the dialog's own fields
  // are cleared below.
  store_read(state, [old_name, new_name](core::Result<core::MemoryStore>& store) -> StateUpdate {
    // A store that could not be opened is turned into the same result type, so the update reports
    // both kinds of failure in one place.
    auto renamed = store ? store->rename(old_name, new_name) : core::Result<bool>(core::fail(store.error()));
    return [old_name, new_name, renamed](AppState& s) {
      if (!renamed) {
        s.store_error = "Project not renamed: " + renamed.error().display();
        return;
      }
      if (*renamed) {
        // Compared when the result is applied, so a switch to another project in the meantime is
        // respected.
        if (s.current_project == old_name) {
          set_current_project(s, new_name);
        }
        refresh_project_list(s);
      }
    };
  });
  // The field closes without looking at the outcome; a failure is shown through store_error
  // instead.
  if (state.project_dialog) {
    state.project_dialog->renaming.reset();
    state.project_dialog->rename_value.clear();
  }
}

void project_dialog_start_delete(AppState& state, const std::string& project) {
  if (state.project_dialog) {
    state.project_dialog->confirm_delete = project;
    state.project_dialog->renaming.reset();
  }
}

void project_dialog_cancel_delete(AppState& state) {
  if (state.project_dialog) {
    state.project_dialog->confirm_delete.reset();
  }
}

void project_dialog_confirm_delete(AppState& state, const std::string& project) {
  store_read(state, [project](core::Result<core::MemoryStore>& store) -> StateUpdate {
    // Three outcomes are possible, as with a rename: an error is reported, false changes nothing,
    // and true refreshes the list.
    auto deleted = store ? store->remove(project) : core::Result<bool>(core::fail(store.error()));
    return [project, deleted](AppState& s) {
      if (!deleted) {
        s.store_error = "Project not deleted: " + deleted.error().display();
        return;
      }
      if (*deleted) {
        if (s.current_project == project) {
          // The deleted project can no longer be current, so none is selected.
          set_current_project(s, std::nullopt);
        }
        refresh_project_list(s);
      }
    };
  });
  if (state.project_dialog) {
    state.project_dialog->confirm_delete.reset();
  }
}

RenamePointView rename_point_view(const core::RollbackRecord& run) {
  RenamePointView view;
  view.created_utc = run.created_utc;
  view.operation = run.operation;
  // A run without entries keeps its name and folder fields empty. Otherwise the first entry stands
  // for the whole run.
  if (!run.entries.empty()) {
    view.first_original_name = last_name(run.entries.front().original_path);
    view.first_new_name = last_name(run.entries.front().new_path);
    view.original_folder = path_text(run.entries.front().original_path.parent_path());
  }
  view.entries = run.entries.size();
  // Can be lower than the number of entries: a run of ten with seven marked Done gives 7, and the
  // rollback counts build on that figure.
  view.done = run.count_status(core::EntryStatus::Done);
  return view;
}

std::vector<RollbackFolderView> rollback_folder_views(
    const std::vector<std::filesystem::path>& paths) {
  std::vector<RollbackFolderView> views;
  for (const auto& path : paths) {
    // A dropped file keeps its history in the folder that holds it, where processing put it.
    const std::filesystem::path folder = core::history_folder_for(path);
    auto history = core::rollback::load_history(folder);
    if (!history || history->runs.empty()) {
      continue;
    }
    RollbackFolderView view;
    view.folder = folder;
    view.mhl_root = core::ascmhl::history_root_for(folder);
    for (const auto& run : history->runs) {
      view.points.push_back(rename_point_view(run));
    }
    // A folder with nothing left to undo is not offered a rollback by default.
    view.selected = 0;
    if (rollback_undoes(view) == 0) {
      view.selected.reset();
    }
    views.push_back(std::move(view));
  }
  return views;
}

// Every answer that ends the rollback dialog goes through here, so the jobs queued behind it are
// not lost. Returns nothing if no dialog was open.
std::optional<RollbackDialog> take_rollback_dialog(AppState& state, const EventSender& sender) {
  if (!state.rollback_dialog) {
    return std::nullopt;
  }
  RollbackDialog taken = std::move(*state.rollback_dialog);
  state.rollback_dialog.reset();
  // The queued jobs' histories are read again, off this thread, as the answer just given may
  // have changed them; they are history checks again until then, so that no later job's
  // dialog goes first.
  std::vector<HistoryCheck> reloads;
  for (std::uint64_t id : taken.pending_jobs) {
    const Job* job = state.find_job(id);
    if (job == nullptr) {
      continue;
    }
    auto& checks = state.history_checks;
    // The binary search needs the ids in ascending order, and inserting at its result keeps them
    // so: 5 goes between 3 and 7. An id already present is not added twice.
    const auto at = std::lower_bound(checks.begin(), checks.end(), id);
    if (at == checks.end() || *at != id) {
      checks.insert(at, id);
    }
    reloads.push_back({id, job->paths});
  }
  if (!reloads.empty()) {
    start_history_checks(sender, std::move(reloads));
  }
  return taken;
}

namespace {

// Sums `count(point)` over the points a rollback of `folder` undoes: the selected one and
// every later one.
template <class Count>
std::uint64_t sum_from_selected(const RollbackFolderView& folder, Count count) {
  std::uint64_t sum = 0;
  // Without a selected point the sum is zero. With done counts 4, 3 and 2 and index 1 selected,
  // the result is 5.
  if (folder.selected) {
    for (std::size_t i = *folder.selected; i < folder.points.size(); ++i) {
      sum += count(folder.points[i]);
    }
  }
  return sum;
}

}  // namespace

std::uint64_t rollback_undoes(const RollbackFolderView& folder) {
  return sum_from_selected(folder, [](const RenamePointView& p) { return p.done; });
}

std::uint64_t rollback_deletes(const RollbackFolderView& folder) {
  return sum_from_selected(folder, [](const RenamePointView& p) {
    // Undoing a copy removes the copied files, so only copy runs count. A copy with 4 done and
    // another operation with 3 done give 4 deletions, while rollback_undoes gives 7.
    return core::recorded_operation(p.operation) == core::Operation::Copy ? p.done : 0;
  });
}

std::uint64_t rollback_deletes(const RollbackDialog& dialog) {
  std::uint64_t sum = 0;
  for (const auto& folder : dialog.folders) {
    sum += rollback_deletes(folder);
  }
  return sum;
}

void rollback_dialog_back(AppState& state) {
  if (state.rollback_dialog && state.rollback_dialog->confirming) {
    state.rollback_dialog->confirming = false;
    // A new instance means handlers drawn for the confirmation step no longer match, and the page
    // gets new nodes for the step before it.
    state.rollback_dialog->instance = new_dialog_instance();
  }
}

void rollback_dialog_continue(AppState& state, const EventSender& sender) {
  auto dialog = take_rollback_dialog(state, sender);
  if (!dialog) {
    return;
  }
  std::vector<std::filesystem::path> paths;
  if (Job* job = state.find_job(dialog->job_id)) {
    // Job state and outcome are reset before the analysis starts, so the old result does not stay
    // visible while it runs.
    job->state = JobState::analyzing(0, 0);
    clear_outcome(*job);
    paths = job->paths;
  }
  start_analysis(sender, dialog->job_id, std::move(paths));
}

void rollback_dialog_rollback(AppState& state, const EventSender& sender) {
  // If files would be deleted, the first press only switches to the confirming step; the second
  // finds `confirming` set and goes on. A rollback that deletes nothing starts at the first press.
  if (state.rollback_dialog && !state.rollback_dialog->confirming &&
      rollback_deletes(*state.rollback_dialog) != 0) {
    state.rollback_dialog->confirming = true;
    // Changing the instance also keeps a second click on the old button from counting as the
    // confirmation.
    state.rollback_dialog->instance = new_dialog_instance();
    return;
  }
  auto dialog = take_rollback_dialog(state, sender);
  if (!dialog) {
    return;
  }
  std::vector<std::filesystem::path> paths;
  if (Job* job = state.find_job(dialog->job_id)) {
    clear_outcome(*job);
    paths = job->paths;
  }
  start_dialog_rollback(sender, dialog->job_id, dialog->folders, std::move(paths));
}

void essence_dialog_ok(AppState& state) {
  if (!state.essence_dialog) {
    return;
  }
  // The queue is taken out first because the reset destroys the dialog that owns it.
  std::vector<std::uint64_t> queue = std::move(state.essence_dialog->queued_jobs);
  state.essence_dialog.reset();
  for (std::uint64_t id : queue) {
    const Job* job = state.find_job(id);
    // Jobs that were removed or have no gaps are passed over until one needs the dialog.
    if (job == nullptr || job->essence_gaps.empty()) {
      continue;
    }
    std::vector<std::uint64_t> rest;
    // The rest keeps every other id, including those just passed over. With queue 4, 5, 6 and job
    // 4 gone, the dialog shows 5 and queues 4 and 6; job 4 is tested again at the next OK.
    std::copy_if(queue.begin(), queue.end(), std::back_inserter(rest),
                 [id](std::uint64_t q) { return q != id; });
    state.essence_dialog = EssenceDialog{id, std::move(rest)};
    return;
  }
}

void add_job(AppState& state, const EventSender& sender, std::vector<std::filesystem::path> paths) {
  if (paths.empty()) {
    return;
  }
  // Ids rise with each job, so appending them to history_checks below keeps that list sorted, as
  // the front and binary search lookups require.
  std::uint64_t id = state.next_job_id++;
  Job job;
  job.id = id;
  job.paths = paths;
  job.state = JobState::analyzing(0, 0);
  state.jobs.push_back(std::move(job));
  state.selected_job = id;
  // Registered before the check starts, so later jobs wait for this one's result.
  // show_found_history takes the id out again.
  state.history_checks.push_back(id);
  start_history_check(sender, id, std::move(paths));
}

void show_found_history(AppState& state, std::uint64_t job_id,
                        std::vector<RollbackFolderView> folders) {
  auto& checks = state.history_checks;
  // Removed first; otherwise the job's own entry would hold back its dialog in the loop below.
  checks.erase(std::remove(checks.begin(), checks.end(), job_id), checks.end());
  Job* job = state.find_job(job_id);
  if (job != nullptr && folders.empty()) {
    // Nothing (left) to roll back: the job goes on to its analysis.
    job->state = JobState::analyzing(0, 0);
  }
  if (job != nullptr && !folders.empty()) {
    job->state = JobState::rollback_found();
    for (const auto& path : job->paths) {
      record_project_folder(state.project_key(), path);
    }
    state.found_histories.emplace_back(job_id, std::move(folders));
    // Checks may finish in any order, so the results are sorted by job id before they are handed
    // out.
    std::sort(state.found_histories.begin(), state.found_histories.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  // Each in turn once no earlier job is still loading its histories.
  auto& found = state.found_histories;
  // A result waits while a job with a lower id is still being checked. With checks pending for 3
  // and results for 2 and 5, job 2 goes ahead and 5 stays until 3 has reported.
  while (!found.empty() && (checks.empty() || found.front().first < checks.front())) {
    // Moved into locals before the erase, which would destroy the element.
    auto [id, views] = std::move(found.front());
    found.erase(found.begin());
    // A job removed during its check has its result dropped here.
    if (state.find_job(id) == nullptr) {
      continue;
    }
    if (!state.rollback_dialog) {
      state.rollback_dialog = RollbackDialog{id, std::move(views), {}};
    } else {
      // Only the id is queued and the loaded views are discarded; take_rollback_dialog has them
      // read again once the open dialog is answered.
      state.rollback_dialog->pending_jobs.push_back(id);
    }
  }
}

}  // namespace ui
