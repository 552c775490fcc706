#include "core/run/execute.hpp"

#include "run/execute_seam.hpp"
#include "utf8_check.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <system_error>

#include "core/disk/fs_ops.hpp"
#include "core/history/rollback.hpp"
#include "core/disk/xxh64.hpp"
#include "core/plan/companions.hpp"
#include "run/run_extras.hpp"
#include "run/whole_packages.hpp"

namespace core {

namespace execute_seam {

std::function<void(const std::filesystem::path&)>& after_append() {
  static std::function<void(const std::filesystem::path&)> hook;
  return hook;
}

}  // namespace execute_seam

namespace {

namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;

// Outcomes reach the history at least this often while a run goes on.
constexpr auto kSaveInterval = std::chrono::seconds(1);

std::string text_of(const fs::path& p) {
  return utf8_check::lossy(p.native());
}

// --- The run's record in the history ------------------------------------------------------

// Writes the outcomes gathered so far into the folder's history, leaving the runs of other
// jobs as they are on disk.
class RunRecorder {
 public:
  RunRecorder(fs::path folder, RollbackRecord run)
      : folder_(std::move(folder)), run_(std::move(run)) {}

  RollbackRecord& run() { return run_; }

  Result<fs::path> save() {
    auto saved = rollback::record_run(folder_, run_);
    // Stamped after the save, so that a slow save never makes every item save again.
    last_save_ = Clock::now();
    if (saved) {
      saved_done_ = run_.count_status(EntryStatus::Done);
      saved_failed_ = run_.count_status(EntryStatus::Failed);
    }
    return saved;
  }

  // What the history file holds of this run after its last successful save (the appended
  // run, every item Planned, before the first).
  std::string on_disk() const {
    const std::size_t total = run_.entries.size();
    return (folder_ / kHistoryFileName).string() + " holds this run as last saved: " +
           std::to_string(saved_done_) + " of " + std::to_string(total) + " item(s) done, " +
           std::to_string(saved_failed_) + " failed, " +
           std::to_string(total - saved_done_ - saved_failed_) +
           " still planned; a rollback of it also undoes the planned items that were carried out";
  }

  // A save when the last one is a second old; its failure waits for the next or final one.
  void save_if_due() {
    if (Clock::now() - last_save_ >= kSaveInterval) {
      (void)save();
    }
  }

 private:
  fs::path folder_;
  RollbackRecord run_;
  Clock::time_point last_save_ = Clock::now();
  std::size_t saved_done_ = 0;
  std::size_t saved_failed_ = 0;
};

// The run as it goes into the history: every item Planned, with what identifies its file.
RollbackRecord planned_run(const Plan& plan, std::span<const MxfFile> files, Operation operation,
                           const fs::path& folder) {
  rollback::PathPairs pairs;
  pairs.reserve(plan.items.size());
  for (const PlanItem& item : plan.items) {
    pairs.emplace_back(files[item.source].path, item.target);
  }
  for (const PlanItem& item : plan.items) {
    if (item.companion) {
      pairs.emplace_back(*item.companion, companion_target(item.target));
    }
  }
  RollbackRecord run = rollback::new_run(folder, pairs, operation);
  for (std::size_t i = 0; i < run.entries.size(); ++i) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(run.entries[i].original_path, ec);
    if (!ec) {
      run.entries[i].size = static_cast<std::uint64_t>(size);
    }
    if (i < plan.items.size()) {
      run.entries[i].file_package_umid = files[plan.items[i].source].metadata.file_package_id;
    } else {
      run.entries[i].companion = true;
    }
  }
  return run;
}

// The macOS companions of a run's files: each follows its file once that is done, into
// the entry planned for it after the items'.
class CompanionCarrier {
 public:
  CompanionCarrier(const Plan& plan, Operation operation) : operation_(operation) {
    std::size_t next = plan.items.size();
    entry_of_.reserve(plan.items.size());
    for (const PlanItem& item : plan.items) {
      entry_of_.push_back(item.companion ? next++ : kNone);
    }
  }

  // After item `i` settled: its companion follows it, or is marked as left behind.
  void follow(std::size_t i, bool item_done, RollbackRecord& run,
              ExecutionReport& report) {
    if (entry_of_[i] == kNone) {
      return;
    }
    RollbackEntry& entry = run.entries[entry_of_[i]];
    if (!item_done) {
      entry.status = EntryStatus::Failed;
      entry.error = "not carried: its media file failed";
      return;
    }
    if (same_path(entry.original_path, entry.new_path)) {
      // Its file kept its name: so does the companion, and nothing was carried.
      entry.status = EntryStatus::Done;
      entry.error.reset();
      return;
    }
    auto carried = carry(entry);
    if (carried) {
      entry.status = EntryStatus::Done;
      entry.error.reset();
      ++report.companions_carried;
      in_place_ = in_place_ && entry.new_path.parent_path() == entry.original_path.parent_path();
    } else {
      entry.status = EntryStatus::Failed;
      entry.error = carried.error().display();
      report.notes.push_back("macOS companion " + text_of(entry.original_path) +
                             " did not follow its media: " + carried.error().display());
    }
  }

  // "12 macOS companion files renamed with their media"; empty when none went.
  std::string text(std::size_t carried) const {
    if (carried == 0) {
      return {};
    }
    const char* how = operation_ == Operation::Copy ? "copied" : in_place_ ? "renamed" : "moved";
    return std::to_string(carried) + " macOS companion " + (carried == 1 ? "file " : "files ") +
           how + " with " + (carried == 1 ? "its" : "their") + " media";
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  Result<void> carry(RollbackEntry& entry) const {
    if (operation_ != Operation::Copy) {
      return move_no_replace(entry.original_path, entry.new_path);
    }
    auto hash = copy_verified(entry.original_path, entry.new_path);
    if (!hash) {
      return fail(hash.error());
    }
    entry.xxh64 = xxh64_hex(*hash);
    return {};
  }

  Operation operation_;
  std::vector<std::size_t> entry_of_;  // item -> its companion's entry, or kNone
  bool in_place_ = true;
};

// What an earlier copy into these folders, killed or closed, left half written.
void clear_abandoned_copies(const Plan& plan) {
  std::set<fs::path> folders;
  for (const PlanItem& item : plan.items) {
    folders.insert(item.target.parent_path());
  }
  for (const fs::path& folder : folders) {
    (void)remove_abandoned_copies(folder);
  }
}

std::string counts_text(const ExecutionReport& report) {
  return std::to_string(report.succeeded.size()) + " done, " + std::to_string(report.failed.size()) +
         " failed";
}

}  // namespace

Result<void> execute_file_operation(const fs::path& source, const fs::path& target,
                                    Operation operation) {
  switch (operation) {
    case Operation::Copy:
      return copy_exclusive(source, target);
    case Operation::Move:
      return move_no_replace(source, target);
  }
  return move_no_replace(source, target);
}

fs::path history_folder_for(const fs::path& path) {
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st) || fs::is_directory(st)) {
    return path;
  }
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

Result<ExecutionReport> execute_plan(const Plan& plan, std::span<const MxfFile> files,
                                     Operation operation, const fs::path& history_folder,
                                     const ProgressCallback& on_progress,
                                     const std::atomic<bool>* stop,
                                     const RunOptions& options) {
  const fs::path folder = history_folder_for(history_folder);
  const RollbackRecord run = planned_run(plan, files, operation, folder);
  auto written = rollback::append_record(folder, run);
  if (!written) {
    return fail(written.error());
  }
  if (execute_seam::after_append()) {
    execute_seam::after_append()(folder);
  }
  auto held = rollback::load_run(folder, run.run_id);
  if (!held) {
    return fail(held.error());
  }
  const std::size_t total = plan.items.size();
  if (!*held || (*held)->entries.size() != run.entries.size() ||
      (*held)->count_status(EntryStatus::Planned) != run.entries.size()) {
    return fail(Error::io("the rename history in " + text_of(folder) +
                          " no longer holds this run (was it removed or changed by another "
                          "program?); no file was touched"));
  }
  if (operation == Operation::Copy) {
    clear_abandoned_copies(plan);
  }

  ExecutionReport report;
  report.history_file = *written;
  report.operation = operation;
  RunRecorder recorder(folder, std::move(**held));
  CompanionCarrier companions(plan, operation);
  // Looked at just before the run: a package whose files changed since the analysis is held
  // back whole.
  whole_packages::Guard packages(plan, files, operation);
  // Records item i's outcome and tells the caller; called in plan order.
  auto settle = [&](std::size_t i, Result<void> done) {
    done = packages.settle(i, std::move(done), recorder.run(), folder, report);
    FileProgress progress{files[plan.items[i].source].path, plan.items[i].target, std::nullopt,
                          i + 1, total};
    RollbackEntry& entry = recorder.run().entries[i];
    if (done) {
      report.succeeded.emplace_back(progress.source, progress.target);
      entry.status = EntryStatus::Done;
      entry.error.reset();
    } else {
      progress.error = done.error().display();
      report.failed.emplace_back(progress.source, *progress.error);
      // By position: a plan that lists one file twice must not mark the first entry failed.
      entry.status = EntryStatus::Failed;
      entry.error = progress.error;
    }
    companions.follow(i, done.has_value(), recorder.run(), report);
    recorder.save_if_due();
    if (on_progress) {
      on_progress(progress);
    }
  };
  auto tell_stage = [&](std::size_t i, std::string_view stage) {
    if (options.on_stage) {
      options.on_stage(i + 1, total, stage);
    }
  };
  // Copies overlap: while one copy is synced and read back on a thread of its own, the
  // storage is already writing the next. Each is put in place by its own verification and
  // settled, in plan order, once that is over.
  std::future<Result<std::uint64_t>> verifying;
  std::size_t verifying_index = 0;
  auto settle_verified = [&] {
    if (!verifying.valid()) {
      return;
    }
    auto hash = verifying.get();
    if (hash) {
      recorder.run().entries[verifying_index].xxh64 = xxh64_hex(*hash);
    }
    settle(verifying_index, hash ? Result<void>() : fail(hash.error()));
  };
  std::size_t next = 0;
  for (; next < total; ++next) {
    const std::size_t i = next;
    if (stop && stop->load()) {
      break;  // the rest stays Planned
    }
    if (auto why = packages.held_back(i)) {
      settle_verified();
      settle(i, fail(Error::file_operation(std::move(*why))));
      continue;
    }
    const fs::path& source = files[plan.items[i].source].path;
    const fs::path& target = plan.items[i].target;
    if (operation != Operation::Copy) {
      settle(i, execute_file_operation(source, target, operation));
      continue;
    }
    tell_stage(i, "copying");
    auto copy = PendingCopy::start(source, target);
    settle_verified();
    if (!copy) {
      settle(i, fail(copy.error()));
      continue;
    }
    tell_stage(i, "verifying");
    verifying = std::async(std::launch::async,
                           [copy = std::move(*copy)]() mutable { return copy.finish(); });
    verifying_index = i;
  }
  settle_verified();
  packages.stop_before(next, recorder.run(), folder, report);
  if (options.set_aside_avid_databases) {
    run_extras::set_aside_databases(recorder.run(), folder, recorder.run(), report);
  }
  auto saved = recorder.save();
  if (!saved) {
    // The outcomes also wait in this process's memory for the folder's next save, but a
    // tool that exits now cannot promise that: say what the disk holds, and leave the report
    // of where each file went when there is room for it.
    run_extras::write_report(plan, files, recorder.run(), folder, report);
    const std::string report_text =
        report.report_file ? "the report of this run is " + report.report_file->string()
                           : "the report of this run could not be written either" +
                                 (report.notes.empty() ? std::string()
                                                       : " (" + report.notes.back() + ")");
    return fail(Error(saved.error().kind(),
                      counts_text(report) + ", but the rename history was not saved: " +
                          saved.error().cause() + ". " + recorder.on_disk() + "; " +
                          report_text));
  }
  report.history_file = *saved;
  report.companions_text = companions.text(report.companions_carried);
  report.discrepancies = rollback::verify(recorder.run());
  run_extras::write_report(plan, files, recorder.run(), folder, report);
  run_extras::write_mhl_generations(recorder.run(), folder, report);
  return report;
}

}  // namespace core
