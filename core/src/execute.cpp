#include "core/execute.hpp"

#include "execute_seam.hpp"
#include "utf8_check.hpp"

#include <chrono>
#include <system_error>

#include "core/fs_ops.hpp"
#include "core/rollback.hpp"
#include "core/xxh64.hpp"
#include "run_extras.hpp"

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

bool same_entries(const RollbackRecord& a, const RollbackRecord& b) {
  if (a.entries.size() != b.entries.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    if (a.entries[i].original_path != b.entries[i].original_path ||
        a.entries[i].new_path != b.entries[i].new_path) {
      return false;
    }
  }
  return true;
}

// The freshly appended run: the newest run with our operation and paths, all still Planned.
// Other jobs may have appended runs after it, so the search goes back from the end.
std::optional<std::size_t> find_appended(const RollbackHistory& history,
                                         const RollbackRecord& planned) {
  for (std::size_t i = history.runs.size(); i > 0; --i) {
    const RollbackRecord& run = history.runs[i - 1];
    if (run.operation == planned.operation && same_entries(run, planned) &&
        run.count_status(EntryStatus::Planned) == run.entries.size()) {
      return i - 1;
    }
  }
  return std::nullopt;
}

// Writes the outcomes gathered so far into the folder's history, leaving the runs of other
// jobs as they are on disk.
class RunRecorder {
 public:
  RunRecorder(fs::path folder, RollbackRecord run) : folder_(std::move(folder)), run_(run) {}

  RollbackRecord& run() { return run_; }

  Result<fs::path> save() {
    last_save_ = Clock::now();
    return rollback::update_history(folder_, [this](RollbackHistory& h) { merge_into(h); });
  }

  // A save when the last one is a second old; its failure waits for the next or final one.
  void save_if_due() {
    if (Clock::now() - last_save_ >= kSaveInterval) {
      (void)save();
    }
  }

 private:
  void merge_into(RollbackHistory& history) {
    for (std::size_t i = history.runs.size(); i > 0; --i) {
      RollbackRecord& candidate = history.runs[i - 1];
      if (candidate.created_utc == run_.created_utc && candidate.operation == run_.operation &&
          same_entries(candidate, run_)) {
        // A rollback by another job meanwhile moved the file back after we moved it; its
        // record is the newer truth and must not be overwritten with our Done.
        for (std::size_t e = 0; e < run_.entries.size(); ++e) {
          if (candidate.entries[e].status == EntryStatus::RolledBack) {
            run_.entries[e] = candidate.entries[e];
          }
        }
        candidate.entries = run_.entries;
        candidate.set_aside = run_.set_aside;
        return;
      }
    }
    // Someone removed the record while files were changing: put it back, so that what was
    // done can still be rolled back.
    history.runs.push_back(run_);
  }

  fs::path folder_;
  RollbackRecord run_;
  Clock::time_point last_save_ = Clock::now();
};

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
                                     const RunOptions& options) {
  const fs::path folder = history_folder_for(history_folder);
  rollback::PathPairs pairs;
  pairs.reserve(plan.items.size());
  for (const PlanItem& item : plan.items) {
    pairs.emplace_back(files[item.source].path, item.target);
  }
  auto written = rollback::append_run(folder, pairs, text_of(operation));
  if (!written) {
    return fail(written.error());
  }
  if (execute_seam::after_append()) {
    execute_seam::after_append()(folder);
  }
  auto history = rollback::load_history(folder);
  if (!history) {
    return fail(history.error());
  }
  RollbackRecord planned;
  planned.operation = std::string(text_of(operation));
  for (const auto& [original, renamed] : pairs) {
    planned.entries.push_back({original, renamed, EntryStatus::Planned, std::nullopt});
  }
  std::optional<std::size_t> index = find_appended(*history, planned);
  if (!index) {
    return fail(Error::io("the rename history in " + text_of(folder) +
                          " no longer holds this run (was it removed or changed by another "
                          "program?); no file was touched"));
  }

  ExecutionReport report;
  report.history_file = *written;
  report.operation = operation;
  RunRecorder recorder(folder, history->runs[*index]);
  const std::size_t total = plan.items.size();
  for (std::size_t i = 0; i < total; ++i) {
    const fs::path& source = pairs[i].first;
    const fs::path& target = pairs[i].second;
    FileProgress progress{source, target, std::nullopt, i + 1, total};
    RollbackEntry& entry = recorder.run().entries[i];
    Result<void> done;
    if (operation == Operation::Copy) {
      auto hash = copy_verified(source, target, [&](CopyStage stage) {
        if (options.on_stage) {
          options.on_stage(i + 1, total, stage == CopyStage::Copying ? "copying" : "verifying");
        }
      });
      if (hash) {
        entry.xxh64 = xxh64_hex(*hash);
      } else {
        done = fail(hash.error());
      }
    } else {
      done = execute_file_operation(source, target, operation);
    }
    if (done) {
      report.succeeded.emplace_back(source, target);
      entry.status = EntryStatus::Done;
      entry.error.reset();
    } else {
      progress.error = done.error().display();
      report.failed.emplace_back(source, *progress.error);
      // By position: a plan that lists one file twice must not mark the first entry failed.
      entry.status = EntryStatus::Failed;
      entry.error = progress.error;
    }
    recorder.save_if_due();
    if (on_progress) {
      on_progress(progress);
    }
  }
  if (options.set_aside_avid_databases) {
    run_extras::set_aside_databases(recorder.run(), folder, recorder.run(), report);
  }
  auto saved = recorder.save();
  if (!saved) {
    return fail(saved.error());
  }
  report.history_file = *saved;
  report.discrepancies = rollback::verify(recorder.run());
  run_extras::write_report(plan, files, recorder.run(), folder, report);
  run_extras::write_mhl_generations(recorder.run(), folder, report);
  return report;
}

}  // namespace core
