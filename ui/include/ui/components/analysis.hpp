// The analysis column: the settings bar, the selected job's package groups with their
// proposed names, the conflict and read-error banners, and the Process action. Views run on
// the UI thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ui/plan_view.hpp"
#include "ui/state.hpp"
#include "ui/worker.hpp"
#include "webui/node.hpp"

namespace ui {

// Why "Process" is disabled for the selected job and its plan view (nullptr: none), or
// nothing when it may run. `checking`: the view's targets have not been looked at on disk
// yet, or Process was pressed and waits for that look.
std::optional<std::string> process_disabled_reason(const AppState& state, const PlanView* plan,
                                                   bool checking = false);

// The Process button: asks for a look at the selected job's targets on disk and records that
// Process was pressed (AppState::process_intent). Nothing when the job is not Ready or was
// pressed already. Returns whether it was recorded.
bool request_processing(AppState& state);

// Carries out a recorded press once its look at the disk is back: takes the selected job's
// plan from `plans` (the plan its view shows) and, when it has items and no conflicts, sets
// the job Processing 0/0 and starts processing. When the plan is refused (a target appeared
// since the view was drawn), the view shows the conflicts that were found. The press is
// dropped when the job, its plan or the settings changed since. Starts the look at the disk
// `plans` asks for, if any. Returns whether processing started.
bool process_selected_job(AppState& state, const EventSender& sender, PlanViewMemo& plans);

// After "Retry failed" (Job::retrying): per group of the view, whether it holds a file the
// job's last run failed on (by name); all false otherwise.
std::vector<bool> retry_selection(const Job& job, const PlanView& view);
// The items of `plan` (the job's) in the packages "Retry failed" selected, the whole plan
// when it was not pressed or none of those files is in the plan any more.
core::Plan retry_plan(const Job& job, const core::Plan& plan);

// True when a move from the job's folders to `destination` would cross file systems, where
// a file cannot be renamed into place.
bool move_crosses_file_systems(const Job& job, const std::filesystem::path& destination);

// "Rename 12 files in place", "Copy 20 files to /media/dest": what Process will do.
std::string process_summary(const Settings& settings, std::size_t files);

// The modification times of the folders the job's plan reads and writes (its files' folders
// and the destination): when they change, the view looks for conflicts again.
std::vector<std::int64_t> folder_stamps(const Job& job, const Settings& settings);

// Reads the state signal and the event sender from App's context.
webui::Node AnalysisColumn();

}  // namespace ui
