// The reading work of a job: its analysis (and the history check before it), the plan
// looked at on disk, and what the analysis thread prepares for the window. The start
// operations run on the UI thread and return at once; the bodies run on a thread of the
// sender's Workers and see only copies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/plan/collect.hpp"
#include "ui/job_events.hpp"
#include "ui/plan_view.hpp"
#include "ui/state.hpp"

namespace ui {

// The distinct package names of the analysis holding '/', in file order.
std::vector<std::string> slash_names(const core::Analysis& analysis);

// `settings`: the view settings to have the plan ready for; without them only the names and
// gaps, which the window needs whatever it shows.
PreparedAnalysis prepare_analysis(const core::Analysis& analysis,
                                  const std::optional<Settings>& settings);

// Each starts one thread of the sender's Workers and returns at once; the state is not
// touched.
void start_analysis(const EventSender& sender, std::uint64_t job_id,
                    std::vector<std::filesystem::path> paths);
// The analysis made again after a run or a rollback, so that what is left can be processed
// at once: no progress events, and an AnalysisFinished marked after_run, which keeps the
// job's outcome and state.
void start_analysis_after_run(const EventSender& sender, std::uint64_t job_id,
                              std::vector<std::filesystem::path> paths);
// Looks at the request's plan on disk on another thread; its answer comes as PlanChecked.
void start_plan_check(const EventSender& sender, PlanCheckRequest request);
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

// The analysis thread's body: run_analysis of `paths` with its progress as events (at most
// one a frame, and always the last), then AnalysisFinished with the plan view made for the
// settings the window shows. Throws WorkStopped between files once the Workers close.
void analyse(const EventSender& sender, std::uint64_t job_id,
             const std::vector<std::filesystem::path>& paths);

// analyse without progress events, its AnalysisFinished marked after_run.
void analyse_after_run(const EventSender& sender, std::uint64_t job_id,
                       const std::vector<std::filesystem::path>& paths);

// check_plan_result for the request. An exception becomes a plan that could not be made,
// with the Unexpected error as its text, so the job is never left waiting.
PlanChecked run_plan_check(const PlanCheckRequest& request);

}  // namespace ui
