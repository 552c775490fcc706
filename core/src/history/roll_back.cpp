// Rolling back a history file or a folder from a point, under the folder's lock, saving the
// outcomes as they come: only the runs undone since the last save are written anew.
#include "core/history/rollback.hpp"
#include "core/history/ascmhl_rollback.hpp"

#include <sys/file.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/disk/fs_ops.hpp"
#include "history/history_files.hpp"
#include "history/history_store.hpp"
#include "history/history_text.hpp"
#include "history/unsaved.hpp"

namespace core::rollback {
namespace {

namespace fs = std::filesystem;

// The text a rollback saves: the runs whose outcomes changed since its last save are
// written anew, the others' bytes go through as read, so that a save costs what the runs
// being rolled back hold rather than the whole history.
class RollbackText {
 public:
  // `as_read`: the history file's bytes, when `history` (before any undo) is exactly their
  // parse. Only runs from `first` on may change.
  RollbackText(const RollbackHistory& history, std::size_t first,
               std::optional<std::string> as_read)
      : history_(history), first_(first), as_read_(std::move(as_read)) {
    for (std::size_t i = first; i < history.runs.size(); ++i) {
      written_.push_back(outcomes_of(history.runs[i]));
    }
  }

  // The text with every run from `run` on whose outcomes changed written anew.
  Result<const HistoryText*> at(std::size_t run) {
    if (!text_ && as_read_) {
      text_ = HistoryText::as_read(std::move(*as_read_), history_);
      as_read_.reset();
    }
    if (!text_) {
      auto whole = HistoryText::of(history_);
      if (!whole) {
        return fail(whole.error());
      }
      text_ = std::move(*whole);
      for (std::size_t i = first_; i < history_.runs.size(); ++i) {
        written_[i - first_] = outcomes_of(history_.runs[i]);
      }
      return &*text_;
    }
    for (std::size_t i = std::max(run, first_); i < history_.runs.size(); ++i) {
      auto now = outcomes_of(history_.runs[i]);
      if (now == written_[i - first_]) {
        continue;
      }
      auto dumped = run_to_text(history_.runs[i]);
      if (!dumped) {
        return fail(dumped.error());
      }
      text_ = text_->with(i, *dumped, history_.runs[i].run_id);
      written_[i - first_] = std::move(now);
    }
    return &*text_;
  }

 private:
  // What undoing changes in a run: each entry's and set-aside file's status and error.
  using Outcomes = std::vector<std::pair<EntryStatus, std::optional<std::string>>>;
  static Outcomes outcomes_of(const RollbackRecord& run) {
    Outcomes outcomes;
    outcomes.reserve(run.entries.size() + run.set_aside.size());
    for (const auto* list : {&run.entries, &run.set_aside}) {
      for (const auto& e : *list) {
        outcomes.emplace_back(e.status, e.error);
      }
    }
    return outcomes;
  }

  const RollbackHistory& history_;
  std::size_t first_;
  std::optional<std::string> as_read_;
  std::optional<HistoryText> text_;
  // The outcomes of runs[first_..] as the text holds them.
  std::vector<Outcomes> written_;
};

}  // namespace

Result<RollbackReport> roll_back_file(const fs::path& history_file) {
  const fs::path folder = folder_of(history_file);
  FolderLock lock(folder, LOCK_EX);
  remove_stale_temporaries(folder);
  auto text = read_text(history_file);
  if (!text) {
    return fail(text.error());
  }
  RollbackReport report;
  if (auto history = history_from_text(*text)) {
    // Only the folder's own file gathers the outcomes that could not be written.
    const bool single = history_file.filename() == kHistoryFileName;
    const bool merged = single && Unsaved::instance().holds(folder);
    if (merged) {
      Unsaved::instance().merge_into(folder, *history);
    }
    RollbackText progress(*history, 0, merged ? std::nullopt : std::optional(std::move(*text)));
    auto write = [&](std::size_t run) -> Result<void> {
      auto out = progress.at(run);
      if (!out) {
        return fail(out.error());
      }
      if (!single) {
        return write_file_atomic(history_file, (*out)->bytes());
      }
      if (auto written = write_history_text(folder, **out); !written) {
        return fail(written.error());
      }
      Unsaved::instance().forget(folder);
      return {};
    };
    const std::vector<RollbackRecord> before = history->runs;
    report.results = undo_runs(history->runs, 0, folder, [&](std::size_t run) { (void)write(run); });
    report.notes = ascmhl::follow_rollback(before, history->runs, folder);
    if (auto written = write(0); !written) {
      report.save_error = written.error();
      for (const auto& run : history->runs) {
        if (single) {
          Unsaved::instance().keep(folder, run);
        }
      }
    }
    return report;
  }
  auto run = run_from_text(*text);
  if (!run) {
    return fail(in_file(history_file, run.error()));
  }
  std::vector<RollbackRecord> runs{std::move(*run)};
  const std::vector<RollbackRecord> before = runs;
  report.results =
      undo_runs(runs, 0, folder, [&](std::size_t) { (void)save(history_file, runs.front()); });
  report.notes = ascmhl::follow_rollback(before, runs, folder);
  if (auto written = save(history_file, runs.front()); !written) {
    report.save_error = written.error();
  }
  return report;
}

Result<RollbackReport> roll_back_folder(const fs::path& folder, std::size_t first) {
  FolderLock lock(folder, LOCK_EX);
  std::optional<std::string> as_read;
  auto history = load_unlocked(folder, &as_read);
  if (!history) {
    return fail(history.error());
  }
  RollbackText progress(*history, first, std::move(as_read));
  // Once a save has gone through, the folder holds no other history file (the lock keeps
  // others from adding one), so later saves need not list a folder of thousands of files.
  bool others_removed = false;
  auto save = [&](std::size_t run) -> Result<fs::path> {
    auto out = progress.at(run);
    if (!out) {
      return fail(out.error());
    }
    if (!others_removed) {
      auto saved = save_text_unlocked(folder, **out);
      others_removed = saved.has_value();
      return saved;
    }
    auto written = write_history_text(folder, **out);
    if (written) {
      Unsaved::instance().forget(folder);
    }
    return written;
  };
  RollbackReport report;
  const std::vector<RollbackRecord> before(
      history->runs.begin() + static_cast<std::ptrdiff_t>(std::min(first, history->runs.size())),
      history->runs.end());
  report.results = undo_runs(history->runs, first, folder, [&](std::size_t run) { (void)save(run); });
  report.notes = ascmhl::follow_rollback(
      before, std::span(history->runs).subspan(std::min(first, history->runs.size())), folder);
  if (auto saved = save(first); !saved) {
    report.save_error = saved.error();
    for (const auto& run : history->runs) {
      Unsaved::instance().keep(folder, run);
    }
  }
  return report;
}

namespace {

Result<std::vector<UndoResult>> results_if_saved(Result<RollbackReport> report) {
  if (!report) {
    return fail(report.error());
  }
  if (report->save_error) {
    return fail(*report->save_error);
  }
  return std::move(report->results);
}

}  // namespace

Result<std::vector<UndoResult>> execute(const fs::path& history_file) {
  return results_if_saved(roll_back_file(history_file));
}

Result<std::vector<UndoResult>> execute_from(const fs::path& folder, std::size_t first) {
  return results_if_saved(roll_back_folder(folder, first));
}

}  // namespace core::rollback
