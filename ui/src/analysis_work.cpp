#include "ui/analysis_work.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/naming/grouping.hpp"
#include "core/fields/resolution.hpp"
#include "ui/dialogs.hpp"
#include "ui/workers.hpp"

namespace ui {
namespace {

// Forwards at most one count a frame, and always the last: the window draws no more often,
// so a count per file would only keep its thread busy.
class CountThrottle {
 public:
  explicit CountThrottle(core::CountCallback forward) : forward_(std::move(forward)) {}
  void operator()(std::size_t done, std::size_t total) {
    const auto now = std::chrono::steady_clock::now();
    if (done == total || now - last_ >= kInterval) {
      last_ = now;
      forward_(done, total);
    }
  }

 private:
  static constexpr std::chrono::milliseconds kInterval{30};
  core::CountCallback forward_;
  std::chrono::steady_clock::time_point last_{};
};

core::CountCallback analysis_progress(const EventSender& sender, std::uint64_t job_id) {
  const Workers* workers = &sender.workers();
  auto forward = CountThrottle([sender, job_id](std::size_t done, std::size_t total) {
    sender(AnalysisProgress{job_id, done, total});
  });
  return [workers, forward](std::size_t done, std::size_t total) mutable {
    // The window is closing: nobody waits for the rest of the files.
    if (workers->closing()) {
      throw WorkStopped{};
    }
    forward(done, total);
  };
}

// The plan view comes along, made with the settings the window shows now.
// Should that fail, the window's thread works it out under its own guard.
void send_finished(const EventSender& sender, std::uint64_t job_id, core::Analysis analysis,
                   bool after_run) {
  std::optional<PreparedAnalysis> prepared;
  try {
    prepared = prepare_analysis(analysis, published_view_settings());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillo: preparing the analysis failed: %s\n", e.what());
  }
  sender(AnalysisFinished{job_id, std::move(analysis), std::move(prepared), after_run});
}

}  // namespace

std::vector<std::string> slash_names(const core::Analysis& analysis) {
  std::vector<std::string> names;
  // A set beside the list: a job of thousands of such packages must not compare each name
  // with every one before it.
  std::unordered_set<std::string_view> seen;
  for (const auto& file : analysis.files) {
    const std::string& name = file.metadata.package_name;
    if (name.find('/') != std::string::npos && seen.insert(name).second) {
      names.push_back(name);
    }
  }
  return names;
}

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
  prepared.settings = settings;
  prepared.plan = std::make_shared<const PlanResult>(compute_plan_result(
      analysis, *settings, {}, true, groups.get(), &prepared.essence_gaps));
  return prepared;
}

void analyse(const EventSender& sender, std::uint64_t job_id,
             const std::vector<std::filesystem::path>& paths) {
  core::Analysis analysis = core::run_analysis(paths, analysis_progress(sender, job_id));
  send_finished(sender, job_id, std::move(analysis), false);
}

void analyse_after_run(const EventSender& sender, std::uint64_t job_id,
                       const std::vector<std::filesystem::path>& paths) {
  const Workers* workers = &sender.workers();
  core::Analysis analysis = core::run_analysis(paths, [workers](std::size_t, std::size_t) {
    if (workers->closing()) {
      throw WorkStopped{};
    }
  });
  send_finished(sender, job_id, std::move(analysis), true);
}

void start_analysis_after_run(const EventSender& sender, std::uint64_t job_id,
                              std::vector<std::filesystem::path> paths) {
  sender.workers().start(WorkKind::Reading, [sender, job_id, paths = std::move(paths)] {
    analyse_after_run(sender, job_id, paths);
  });
}

void start_analysis(const EventSender& sender, std::uint64_t job_id,
                    std::vector<std::filesystem::path> paths) {
  sender.workers().start(WorkKind::Reading, [sender, job_id, paths = std::move(paths)] {
    analyse(sender, job_id, paths);
  });
}

PlanChecked run_plan_check(const PlanCheckRequest& request) {
  PlanChecked checked{request.job_id, nullptr, request.revision, request.disk_check,
                      request.settings};
  try {
    checked.result = std::make_shared<const PlanResult>(
        check_plan_result(*request.analysis, request.settings, *request.earlier));
  } catch (const std::exception& e) {
    PlanResult failed{tl::unexpected(UiError::unexpected(e.what())), request.earlier->view, true};
    checked.result = std::make_shared<const PlanResult>(std::move(failed));
  }
  return checked;
}

void start_plan_check(const EventSender& sender, PlanCheckRequest request) {
  sender.workers().start(WorkKind::PlanCheck, [sender, request = std::move(request)] {
    sender(run_plan_check(request));
  });
}

void start_history_checks(const EventSender& sender, std::vector<HistoryCheck> checks) {
  sender.workers().start(WorkKind::Reading, [sender, checks = std::move(checks)] {
    // A large history takes a while to read: the window goes on meanwhile.
    for (const HistoryCheck& check : checks) {
      auto folders = rollback_folder_views(check.paths);
      const bool none = folders.empty();
      sender(HistoryFound{check.job_id, std::move(folders)});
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

}  // namespace ui
