#include "ui/run_work.hpp"

#include <exception>
#include <string_view>
#include <utility>

#include "core/history/rollback.hpp"
#include "ui/analysis_work.hpp"
#include "ui/dialogs.hpp"
#include "ui/text.hpp"
#include "ui/workers.hpp"

namespace ui {
namespace {

// What a rollback adds to its counts when its own record could not be written.
std::string unsaved_text(const std::optional<core::Error>& save_error) {
  return save_error ? "; the rename history was not saved: " + save_error->display() : "";
}

std::string count_text(std::size_t restored, std::size_t failed) {
  return "Rollback complete: " + std::to_string(restored) + " restored, " + std::to_string(failed) +
         " failed";
}

// Counts the results into `outcome` and lists the entries that could not be undone.
void add_results(RollbackOutcome& outcome, const std::vector<core::UndoResult>& results) {
  for (const core::UndoResult& r : results) {
    if (r.succeeded()) {
      ++outcome.restored;
    } else {
      ++outcome.failed;
      outcome.failures.push_back(path_text(r.entry.new_path) + ": " + *r.error);
    }
  }
}

// The analysis after a run changes no file: it is reading work of its own, and the window
// closing skips it.
void analyse_again(const EventSender& sender, std::uint64_t job_id,
                   std::vector<std::filesystem::path> paths) {
  if (!paths.empty() && !sender.workers().closing()) {
    start_analysis_after_run(sender, job_id, std::move(paths));
  }
}

}  // namespace

void start_processing(const EventSender& sender, std::uint64_t job_id, core::Plan plan,
                      std::vector<core::MxfFile> files, core::Operation operation,
                      std::filesystem::path history_folder, bool set_aside,
                      std::vector<std::filesystem::path> job_paths) {
  start_processing(sender, job_id, std::move(plan),
                   std::make_shared<const std::vector<core::MxfFile>>(std::move(files)), operation,
                   std::move(history_folder), set_aside, std::move(job_paths));
}

void start_processing(const EventSender& sender, std::uint64_t job_id, core::Plan plan,
                      std::shared_ptr<const std::vector<core::MxfFile>> files,
                      core::Operation operation, std::filesystem::path history_folder,
                      bool set_aside, std::vector<std::filesystem::path> job_paths) {
  const std::atomic<bool>* stop = &sender.workers().file_work_stop();
  sender.workers().start(WorkKind::FileWork, [sender, job_id, plan = std::move(plan),
                                              files = std::move(files), operation,
                                              history_folder = std::move(history_folder),
                                              stop, set_aside,
                                              job_paths = std::move(job_paths)]() mutable {
    auto result = run_processing(
        plan, *files, operation, history_folder,
        [&](std::size_t done, std::size_t total) {
          sender(ProcessingProgress{job_id, done, total, {}});
        },
        stop,
        core::RunOptions{[&](std::size_t index, std::size_t total, std::string_view stage) {
                           sender(ProcessingProgress{job_id, index, total, std::string(stage)});
                         },
                         set_aside});
    // A run that did every file leaves nothing to process.
    const bool left = !result || !result->failed.empty();
    sender(ProcessingFinished{job_id, std::move(result)});
    if (left) {
      analyse_again(sender, job_id, std::move(job_paths));
    }
  });
}

void start_rollback(const EventSender& sender, std::uint64_t job_id,
                    std::filesystem::path history_file,
                    std::vector<std::filesystem::path> job_paths) {
  sender.workers().start(WorkKind::FileWork, [sender, job_id,
                                              history_file = std::move(history_file),
                                              job_paths = std::move(job_paths)]() mutable {
    sender(RollbackFinished{job_id, run_rollback_outcome(history_file)});
    analyse_again(sender, job_id, std::move(job_paths));
  });
}

void start_dialog_rollback(const EventSender& sender, std::uint64_t job_id,
                           std::vector<RollbackFolderView> folders,
                           std::vector<std::filesystem::path> paths) {
  std::vector<RollbackChoice> choices;
  for (auto& folder : folders) {
    choices.push_back({std::move(folder.folder), folder.selected});
  }
  sender.workers().start(WorkKind::FileWork, [sender, job_id, choices = std::move(choices),
                                              paths = std::move(paths)]() mutable {
    sender(RollbackFinished{job_id, rollback_choices_outcome(choices)});
    // The analysis that follows changes no file: it is reading work of its own.
    start_analysis(sender, job_id, std::move(paths));
  });
}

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
    return tl::unexpected(UiError::unexpected(e.what()));
  }
}

UiResult<RollbackOutcome> run_rollback_outcome(
    const std::filesystem::path& history_file) {
  try {
    auto report = core::rollback::roll_back_file(history_file);
    if (!report) {
      return tl::unexpected(UiError::core(std::move(report.error())));
    }
    RollbackOutcome outcome;
    add_results(outcome, report->results);
    outcome.message =
        count_text(outcome.restored, outcome.failed) + unsaved_text(report->save_error);
    return outcome;
  } catch (const std::exception& e) {
    return tl::unexpected(UiError::unexpected(e.what()));
  }
}

UiResult<std::string> run_rollback(const std::filesystem::path& history_file) {
  return run_rollback_outcome(history_file).map(
      [](RollbackOutcome outcome) { return std::move(outcome.message); });
}

std::string rollback_choices(const std::vector<RollbackChoice>& choices) {
  return rollback_choices_outcome(choices).message;
}

RollbackOutcome rollback_choices_outcome(const std::vector<RollbackChoice>& choices) {
  RollbackOutcome outcome;
  std::optional<std::string> first_failure;
  std::optional<core::Error> unsaved;
  for (const RollbackChoice& choice : choices) {
    if (!choice.first_run) {
      continue;
    }
    core::Result<core::RollbackReport> report = core::fail(core::Error::io("not rolled back"));
    try {
      report = core::rollback::roll_back_folder(choice.folder, *choice.first_run);
    } catch (const std::exception& e) {
      report = core::fail(core::Error::io(UiError::unexpected(e.what()).text()));
    }
    if (!report) {
      ++outcome.failed;
      std::string failure = path_text(choice.folder) + ": " + report.error().display();
      outcome.failures.push_back(failure);
      if (!first_failure) {
        first_failure = std::move(failure);
      }
      continue;
    }
    add_results(outcome, report->results);
    if (!unsaved && report->save_error) {
      unsaved = report->save_error;
    }
  }
  if (first_failure) {
    outcome.message = "Rollback failed: " + *first_failure;
  } else if (outcome.restored == 0 && outcome.failed == 0 && !unsaved) {
    outcome.message = "No rollback — keeping current names";
  } else {
    outcome.message = count_text(outcome.restored, outcome.failed) + unsaved_text(unsaved);
  }
  return outcome;
}

core::Analysis run_rollback_dialog(const std::vector<RollbackChoice>& choices,
                                   const std::vector<std::filesystem::path>& paths,
                                   const std::function<void(RollbackOutcome)>& on_rolled_back,
                                   const core::CountCallback& on_progress) {
  RollbackOutcome outcome = rollback_choices_outcome(choices);
  if (on_rolled_back) {
    on_rolled_back(std::move(outcome));
  }
  return core::run_analysis(paths, on_progress);
}

}  // namespace ui
