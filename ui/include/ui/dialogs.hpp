// Controllers of the five modal dialogs: the '/' name dialog, the naming-convention
// wizard, the project dialog, the rename-history dialog and the incomplete-packages dialog.
// Each operation runs on the UI thread with the state's write borrow held by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/plan/collect.hpp"
#include "core/history/rollback.hpp"
#include "ui/state.hpp"
#include "ui/worker.hpp"

namespace ui {

// Runs `answer(state)` only while `slot` holds the very dialog instance the answer was drawn
// for; true when it ran. A double click, or a click the page sent before it showed the next
// dialog, names an instance that is gone and changes nothing.
template <class Dialog, class Answer>
bool answer_dialog(AppState& state, std::optional<Dialog> AppState::*slot,
                   DialogInstance instance, Answer&& answer) {
  const std::optional<Dialog>& open = state.*slot;
  if (!open || open->instance != instance) {
    return false;
  }
  answer(state);
  return true;
}

// The '/' dialog for the first of `names` (at least one); `previous` pre-selects a choice.
// `groups`, when given, are the analysis's files grouped (as Job::groups), so the previews
// need no grouping of their own; the same for the wizard below.
SlashDialog make_slash_dialog(std::uint64_t job_id, const core::Analysis& analysis,
                              const Settings& settings, std::vector<std::string> names,
                              std::optional<SlashChoice> previous,
                              const std::vector<core::FileGroup>* groups = nullptr);
void slash_dialog_ok(AppState& state);
// The '/' choice that names of `job` are made with: the settings' unless the job's own
// choices override them; `mixed` when its '/' names do not all use the same one.
SlashChoice slash_choice_in_force(const Job& job, const Settings& settings, bool& mixed);
// Asks again about every '/' name of the selected job (nothing when it has none).
void open_slash_dialog(AppState& state);
// A '/' setting changed in the settings bar: the selected job's own choices give way to it.
void slash_setting_changed(AppState& state);
void slash_dialog_apply_all(AppState& state);
void slash_dialog_remember(AppState& state);

// The wizard for the first of `names` (at least one): package names as the job's plan uses
// them, '/' resolved by the job's `overrides` (when given) or else the settings. Its parts
// are cut at the delimiter without the spaces of a joiner such as " - ".
WizardDialog make_wizard_dialog(std::uint64_t job_id, const core::Analysis& analysis,
                                const Settings& settings, std::vector<std::string> names,
                                const std::vector<core::FileGroup>* groups = nullptr,
                                const SlashOverrides* overrides = nullptr);
// After an analysis in variables mode: a wizard for the names no convention reads yet.
std::optional<WizardDialog> automatic_wizard_check(std::uint64_t job_id,
                                                   const core::Analysis& analysis,
                                                   const Settings& settings,
                                                   const std::vector<core::FileGroup>* groups =
                                                       nullptr,
                                                   const SlashOverrides* overrides = nullptr);
// The automatic wizard check for a job whose analysis finished, unless a wizard is open or
// the job's '/' dialog still waits for answers (its last answer runs the check).
void offer_automatic_wizard(AppState& state, std::uint64_t job_id);
void open_wizard(AppState& state);
void wizard_cycle_role(AppState& state, std::size_t index);
void wizard_set_remember(AppState& state, bool value);
void wizard_dialog_ok(AppState& state);
void wizard_dialog_skip(AppState& state);
// Closes the wizard with the names still waiting; the settings stay as they are.
void wizard_dialog_cancel(AppState& state);
void advance_wizard(AppState& state, const WizardDialog& finished);

void open_project_dialog(AppState& state);
void close_project_dialog(AppState& state);
void project_dialog_new_name(AppState& state, std::string text);
void project_dialog_rename_value(AppState& state, std::string text);
void project_dialog_start_rename(AppState& state, const std::string& project);
void project_dialog_cancel_rename(AppState& state);
void project_dialog_confirm_rename(AppState& state);
void project_dialog_start_delete(AppState& state, const std::string& project);
void project_dialog_cancel_delete(AppState& state);
void project_dialog_confirm_delete(AppState& state, const std::string& project);

// The folder views of the paths that hold at least one recorded run.
std::vector<RollbackFolderView> rollback_folder_views(
    const std::vector<std::filesystem::path>& paths);
RenamePointView rename_point_view(const core::RollbackRecord& run);
// Closes the rename-history dialog and returns it; the jobs queued behind it have their
// histories loaded again on a worker, and the first with any gets the dialog next.
std::optional<RollbackDialog> take_rollback_dialog(AppState& state, const EventSender& sender);
// Entries rolling `folder` back to its selected point would undo, and how many of them are
// copies it would delete.
std::uint64_t rollback_undoes(const RollbackFolderView& folder);
std::uint64_t rollback_deletes(const RollbackFolderView& folder);
std::uint64_t rollback_deletes(const RollbackDialog& dialog);
void rollback_dialog_continue(AppState& state, const EventSender& sender);
// Rolls back to the chosen points. When that deletes copies, the first call only turns the
// dialog into a confirmation (a new instance, so a double click cannot confirm it) and the
// call from the confirmation rolls back.
void rollback_dialog_rollback(AppState& state, const EventSender& sender);
// From the confirmation back to the choice of points.
void rollback_dialog_back(AppState& state);

void essence_dialog_ok(AppState& state);

// A new job for dropped or picked folders, Analyzing 0/0 while their rename histories are
// loaded off this thread; then show_found_history, or the analysis when there are none.
void add_job(AppState& state, const EventSender& sender, std::vector<std::filesystem::path> paths);
// The job found rename history: RollbackFound, with the rename-history dialog now or after
// the dialogs before it.
void show_found_history(AppState& state, std::uint64_t job_id,
                        std::vector<RollbackFolderView> folders);

}  // namespace ui
