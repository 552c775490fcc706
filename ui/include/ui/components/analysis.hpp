// The analysis column: the settings bar, the selected job's package groups with their
// proposed names, the conflict and read-error banners, and the Process action. Views run on
// the UI thread only.
#pragma once

#include <optional>
#include <string>

#include "ui/plan_view.hpp"
#include "ui/state.hpp"
#include "ui/worker.hpp"
#include "webui/node.hpp"

namespace ui {

// Why "Process" is disabled for the selected job and its plan view (nullptr: none), or
// nothing when it may run.
std::optional<std::string> process_disabled_reason(const AppState& state, const PlanView* plan);

// The Process action: takes the selected job's plan from `plans` (the plan its view shows,
// built anew only when the job or the settings changed since) and, when it has items and no
// conflicts, sets the job Processing 0/0 and starts processing. Does nothing otherwise.
void process_selected_job(AppState& state, const EventSender& sender, PlanViewMemo& plans);

// Reads the state signal and the event sender from App's context.
webui::Node AnalysisColumn();

}  // namespace ui
