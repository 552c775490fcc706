/*
 * Runs processing, copies, media checks and rollbacks as file work on the workers and reports to
 * the window through events. Each start function moves its arguments into a task, which outlives
 * the call, and the task sends a finishing event before any follow-up analysis of the job's paths
 * begins. The functions that do the processing and rollbacks work on the calling thread and turn
 * core errors and std::exception into values, so a task still has an outcome to send. Processing,
 * copying and verifying watch one stop flag that belongs to the workers; the rollbacks are given
 * none.
 */
#include "ui/run_work.hpp"

#include <chrono>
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
  // The leading "; " lets the text be appended straight to a count message; without an error it
  // adds nothing.
  return save_error ? "; the rename history was not saved: " + save_error->display() : "";
}

std::string count_text(std::size_t restored, std::size_t failed) {
  return "Rollback complete: " + std::to_string(restored) + " restored, " + std::to_string(failed) +
         " failed";
}

// Counts the results into `outcome` and lists the entries that could not be undone.
void add_results(RollbackOutcome& outcome, const std::vector<core::UndoResult>& results) {
  // The counts are added to, not reset, so one outcome can gather the results of several folders
  // in turn.
  for (const core::UndoResult& r : results) {
    if (r.succeeded()) {
      ++outcome.restored;
    } else {
      ++outcome.failed;
      // The error is read without a check, so this relies on an entry that did not succeed
      // carrying one. The file is named by its new path, the name the run gave it.
      outcome.failures.push_back(path_text(r.entry.new_path) + ": " + *r.error);
    }
  }
}

// The analysis after a run changes no file: it is reading work of its own, and the window
// closing skips it.
// The ASC MHL troubles after a rollback's message.
std::string notes_text(const std::vector<std::string>& notes) {
  // Each note brings its own separator in front, so two notes "a" and "b" give "; a; b" and an
  // empty list gives an empty string.
  std::string text;
  for (const std::string& note : notes) {
    text += "; " + note;
  }
  return text;
}

void analyse_again(const EventSender& sender, std::uint64_t job_id,
                   std::vector<std::filesystem::path> paths) {
  // A job without paths has nothing to read. The closing check is made here, after the file work,
  // because the window may have begun to close while that work ran.
  if (!paths.empty() && !sender.workers().closing()) {
    start_analysis_after_run(sender, job_id, std::move(paths));
  }
}

}  // namespace

void start_processing(const EventSender& sender, std::uint64_t job_id, core::Plan plan,
                      std::vector<core::MxfFile> files, core::Operation operation,
                      std::filesystem::path history_folder, bool set_aside,
                      std::vector<std::filesystem::path> job_paths, core::HashFormat mhl_hash) {
  // Wraps the files in a shared pointer and hands over to the overload below, so both forms run
  // the same task.
  start_processing(sender, job_id, std::move(plan),
                   std::make_shared<const std::vector<core::MxfFile>>(std::move(files)), operation,
                   std::move(history_folder), set_aside, std::move(job_paths), mhl_hash);
}

void start_processing(const EventSender& sender, std::uint64_t job_id, core::Plan plan,
                      std::shared_ptr<const std::vector<core::MxfFile>> files,
                      core::Operation operation, std::filesystem::path history_folder,
                      bool set_aside, std::vector<std::filesystem::path> job_paths,
                      core::HashFormat mhl_hash) {
  // Only the address of the flag goes into the task, so the task sees a stop requested after it
  // was queued. The workers must outlive the task for the pointer to stay valid.
  const std::atomic<bool>* stop = &sender.workers().file_work_stop();
  // The lambda is mutable because the result and the job paths are moved out of it; captured
  // values would otherwise be const and the moves would turn into copies.
  sender.workers().start(WorkKind::FileWork, [sender, job_id, plan = std::move(plan),
                                              files = std::move(files), operation,
                                              history_folder = std::move(history_folder),
                                              stop, set_aside, mhl_hash,
                                              job_paths = std::move(job_paths)]() mutable {
    auto result = run_processing(
        plan, *files, operation, history_folder,
        [&](std::size_t done, std::size_t total) {
          // Plain file counts travel with an empty stage; the second callback below sends the same
          // event with the stage filled in.
          sender(ProcessingProgress{job_id, done, total, {}});
        },
        stop,
        core::RunOptions{[&](std::size_t index, std::size_t total, std::string_view stage) {
                           // The stage is only a view, so it is copied into a string that the
                           // event can keep.
                           sender(ProcessingProgress{job_id, index, total, std::string(stage)});
                         },
                         set_aside, mhl_hash});
    // A run that did every file leaves nothing to process.
    const bool left = !result || !result->failed.empty();
    sender(ProcessingFinished{job_id, std::move(result)});
    if (left) {
      analyse_again(sender, job_id, std::move(job_paths));
    }
  });
}

// Merges the reports of one copy run into a single report. The first report is the base and later
// ones are added to it, with their failures and notes prefixed by the history folder they belong
// to. The two vectors are matched by index, so there must be a destination for each report.
UiResult<core::ExecutionReport> joined_reports(
    const std::vector<core::CopyDestination>& destinations,
    std::vector<core::Result<core::ExecutionReport>> reports) {
  std::optional<core::ExecutionReport> joined;
  for (std::size_t k = 0; k < reports.size(); ++k) {
    const std::string at = path_text(destinations[k].history_folder);
    if (!reports[k]) {
      if (!joined) {
        return tl::unexpected(UiError::core(std::move(reports[k].error())));
      }
      // Once there is a joined report, a destination that failed as a whole becomes a note, and
      // what was gathered before it is kept.
      joined->notes.push_back(at + ": " + reports[k].error().display());
      continue;
    }
    core::ExecutionReport& r = *reports[k];
    if (!joined) {
      // The base report is taken over whole, so its own failures and notes carry no folder prefix.
      joined = std::move(r);
      continue;
    }
    // Entries are appended without merging duplicates: a file that succeeded at two destinations
    // is listed twice, so the size of this list counts copies, not files.
    joined->succeeded.insert(joined->succeeded.end(), r.succeeded.begin(), r.succeeded.end());
    for (auto& [source, why] : r.failed) {
      // The same source can fail at several destinations, so the reason says which one, as in
      // "<folder>: <why>".
      joined->failed.emplace_back(source, at + ": " + why);
    }
    for (const std::string& note : r.notes) {
      joined->notes.push_back(at + ": " + note);
    }
    joined->discrepancies.insert(joined->discrepancies.end(), r.discrepancies.begin(),
                                 r.discrepancies.end());
    joined->mhl_generations.insert(joined->mhl_generations.end(), r.mhl_generations.begin(),
                                   r.mhl_generations.end());
    if (r.report_file) {
      // The joined report has room for one report file and keeps the one from the base; the paths
      // of the others are passed on as notes.
      joined->notes.push_back("report: " + path_text(*r.report_file));
    }
  }
  // Reached only when there were no reports, since the first report either becomes the base or
  // ends the function with its error.
  if (!joined) {
    return tl::unexpected(UiError::core(core::Error::io("no destination")));
  }
  return std::move(*joined);
}

// Copies the files to the destinations in one task and finishes with one event for the whole job.
// It sends the same progress and finishing events as processing does, so the receiver needs no
// separate case for copies.
void start_copies(const EventSender& sender, std::uint64_t job_id,
                  std::vector<core::CopyDestination> destinations,
                  std::vector<core::MxfFile> files, bool set_aside,
                  std::vector<std::filesystem::path> job_paths, core::HashFormat mhl_hash) {
  const std::atomic<bool>* stop = &sender.workers().file_work_stop();
  sender.workers().start(WorkKind::FileWork, [sender, job_id,
                                              destinations = std::move(destinations),
                                              files = std::move(files), set_aside, mhl_hash, stop,
                                              job_paths = std::move(job_paths)]() mutable {
    // The result needs a value before the try block; this one is replaced either by the joined
    // reports or by the exception caught below.
    UiResult<core::ExecutionReport> result =
        tl::unexpected(UiError::unexpected("the copy did not run"));
    try {
      core::RunOptions options{
          [&](std::size_t index, std::size_t total, std::string_view stage) {
            // The destination count is put into the stage text, so with three destinations a stage
            // "copying" reads "copying to 3 destinations".
            sender(ProcessingProgress{job_id, index, total,
                                      std::string(stage) + " to " +
                                          std::to_string(destinations.size()) + " destinations"});
          },
          set_aside, mhl_hash};
      auto reports = core::execute_copies(
          destinations, files,
          [&](std::size_t k, const core::FileProgress& p) {
            // This callback reports per destination, and k picks the one the text names. Only the
            // last component of its history folder is shown, which keeps the text short.
            sender(ProcessingProgress{
                job_id, p.index, p.total,
                "done at " + path_text(destinations[k].history_folder.filename())});
          },
          stop, options);
      result = joined_reports(destinations, std::move(reports));
    } catch (const std::exception& e) {
      result = tl::unexpected(UiError::unexpected(e.what()));
    }
    const bool left = !result || !result->failed.empty();
    sender(ProcessingFinished{job_id, std::move(result)});
    if (left) {
      analyse_again(sender, job_id, std::move(job_paths));
    }
  });
}

// Turns a folder check into one line for the dialog. With 8 files matching, one changed and one
// missing it starts "8 match, 1 missing, 1 changed, 0 new", then names the changed file with both
// hashes, then the missing one. New files are only counted, not named.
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
      text += " · " + c.path + " differs (recorded " +
              std::string(core::hash_format_name(c.format)) + " " + c.recorded + ", read " +
              c.read + ")";
    }
    for (const auto& m : check->missing) {
      text += " · " + m + " is missing";
    }
  }
  // A note takes the place of the generation name, so the two are not shown together.
  if (check->note) {
    text += "; " + *check->note;
  } else if (check->generation) {
    text += "; recorded as " + path_text(check->generation->filename());
  }
  return text;
}

// Checks the folder against its ASC MHL as file work. The instance and folder index go back with
// each event, so the receiver can tell which dialog and which row the text is for.
void start_media_verify(const EventSender& sender, std::uint64_t job_id, DialogInstance instance,
                        std::size_t folder, std::filesystem::path root) {
  const std::atomic<bool>* stop = &sender.workers().file_work_stop();
  sender.workers().start(WorkKind::FileWork, [sender, job_id, instance, folder,
                                              root = std::move(root), stop] {
    auto last = std::chrono::steady_clock::now();
    auto check = core::ascmhl::verify_folder(
        root, core::HashFormat::Xxh64,
        [&](std::size_t done, std::size_t total, const std::filesystem::path&) {
          const auto now = std::chrono::steady_clock::now();
          // Limits the events to about five a second, because small files could finish far faster
          // than the window needs to redraw. The count at 0 always goes out: with updates at 0, 50
          // and 210 ms, the first and third are sent.
          if (done == 0 || now - last >= std::chrono::milliseconds(200)) {
            last = now;
            sender(MediaVerified{job_id,
                                 "Verifying " + std::to_string(done) + "/" +
                                     std::to_string(total) + "…",
                                 instance, folder, false});
          }
        },
        stop);
    // The final event is sent outside the throttle, so the outcome arrives even if the last count
    // was held back. Its last field is true here and false for progress.
    sender(MediaVerified{job_id, media_verify_text(check), instance, folder, true});
  });
}

void start_rollback(const EventSender& sender, std::uint64_t job_id,
                    std::filesystem::path history_file,
                    std::vector<std::filesystem::path> job_paths) {
  sender.workers().start(WorkKind::FileWork, [sender, job_id,
                                              history_file = std::move(history_file),
                                              job_paths = std::move(job_paths)]() mutable {
    // The outcome goes out whether or not the rollback worked, and the analysis follows in both
    // cases, since even a failed rollback may have renamed some files.
    sender(RollbackFinished{job_id, run_rollback_outcome(history_file)});
    analyse_again(sender, job_id, std::move(job_paths));
  });
}

// Rolls back the folders chosen in the dialog, then analyses the paths again. The folder views are
// reduced to plain choices before the task starts, so the task holds only what the rollback reads.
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
          // The callback may be empty, and calling an empty std::function throws
          // std::bad_function_call, which would end the run as an error.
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

// Undoes the runs recorded in one history file. An error is returned only when the file as a whole
// could not be rolled back; entries that failed one by one are counted in the outcome, which is
// still a success value.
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
    // The parts are joined in a fixed order, for example "Rollback complete: 3 restored, 1 failed;
    // the rename history was not saved: <error>; <note>".
    outcome.message = count_text(outcome.restored, outcome.failed) +
                      unsaved_text(report->save_error) + notes_text(outcome.notes);
    return outcome;
  } catch (const std::exception& e) {
    return tl::unexpected(UiError::unexpected(e.what()));
  }
}

UiResult<std::string> run_rollback(const std::filesystem::path& history_file) {
  // map touches only the success value, so an error from the rollback passes through unchanged.
  return run_rollback_outcome(history_file).map(
      [](RollbackOutcome outcome) { return std::move(outcome.message); });
}

std::string rollback_choices(const std::vector<RollbackChoice>& choices) {
  return rollback_choices_outcome(choices).message;
}

// Rolls back several folders and gathers them into one outcome. A folder that fails does not stop
// the ones after it, so there is no error return: failures show up in the counts, the list and the
// message.
RollbackOutcome rollback_choices_outcome(const std::vector<RollbackChoice>& choices) {
  RollbackOutcome outcome;
  std::optional<std::string> first_failure;
  std::optional<core::Error> unsaved;
  for (const RollbackChoice& choice : choices) {
    // Without a first run to go back to, the folder keeps its names and is not counted.
    if (!choice.first_run) {
      continue;
    }
    core::Result<core::RollbackReport> report = core::fail(core::Error::io("not rolled back"));
    try {
      report = core::rollback::roll_back_folder(choice.folder, *choice.first_run);
    } catch (const std::exception& e) {
      // An exception is turned into an ordinary error, so it takes the same path as a failed
      // report and the loop goes on with the next folder.
      report = core::fail(core::Error::io(UiError::unexpected(e.what()).text()));
    }
    if (!report) {
      // A folder that could not be rolled back at all counts as one failure, however many files it
      // holds.
      ++outcome.failed;
      std::string failure = path_text(choice.folder) + ": " + report.error().display();
      // Copied into the list first, because the string may be moved away just below.
      outcome.failures.push_back(failure);
      if (!first_failure) {
        first_failure = std::move(failure);
      }
      continue;
    }
    add_results(outcome, report->results);
    outcome.notes.insert(outcome.notes.end(), report->notes.begin(), report->notes.end());
    // Only the first save error is kept, as the message has room for one.
    if (!unsaved && report->save_error) {
      unsaved = report->save_error;
    }
  }
  if (first_failure) {
    // A failed folder takes over the message, which names only the first one; the counts and the
    // other failures are still in the outcome for the caller.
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
  // The rollback has to finish before the analysis, which would otherwise read names that are
  // about to change. The callback gets the outcome in between, so it can be shown without waiting
  // for the analysis.
  RollbackOutcome outcome = rollback_choices_outcome(choices);
  if (on_rolled_back) {
    on_rolled_back(std::move(outcome));
  }
  return core::run_analysis(paths, on_progress);
}

}  // namespace ui
