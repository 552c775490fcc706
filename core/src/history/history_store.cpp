// The folder's history on disk: its lock, loading, saving, appending a run and writing a
// run's outcomes, rewriting only that run's text while the file is as this process last
// wrote it.
#include "core/history/rollback.hpp"

#include <sys/file.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/disk/fs_ops.hpp"
#include "history/history_files.hpp"
#include "history/history_store.hpp"
#include "history/unsaved.hpp"

namespace core::rollback {

namespace fs = std::filesystem;

FolderLock::FolderLock(const fs::path& folder, int operation)
    : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (fd_.valid()) {
    while (::flock(fd_.get(), operation) != 0 && errno == EINTR) {
    }
  }
}

namespace {

// What this process last wrote as each folder's history, for a few folders. Trusted only
// while the file still holds exactly these bytes; then one run can be read or rewritten
// without parsing or serialising the others.
class Written {
 public:
  // Never destroyed: a worker thread may still save a history while the process exits.
  static Written& instance() {
    static Written* written = new Written;
    return *written;
  }

  std::shared_ptr<const HistoryText> get(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    auto it = texts_.find(absolute_normal(folder).native());
    return it == texts_.end() ? nullptr : it->second.text;
  }

  void put(const fs::path& folder, HistoryText text) {
    std::lock_guard lock(mutex_);
    auto& slot = texts_[absolute_normal(folder).native()];
    slot = {std::make_shared<const HistoryText>(std::move(text)), ++clock_};
    if (texts_.size() > kFolders) {
      auto oldest = std::min_element(texts_.begin(), texts_.end(), [](const auto& a, const auto& b) {
        return a.second.stamp < b.second.stamp;
      });
      texts_.erase(oldest);
    }
  }

  void drop(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    texts_.erase(absolute_normal(folder).native());
  }

 private:
  static constexpr std::size_t kFolders = 4;
  struct Slot {
    std::shared_ptr<const HistoryText> text;
    std::uint64_t stamp = 0;
  };
  std::mutex mutex_;
  std::map<std::string, Slot> texts_;
  std::uint64_t clock_ = 0;
};

// The folder's history text as this process last wrote it, when the folder holds no other

// history file, no outcome waits in memory and the file on disk is unchanged since.
std::shared_ptr<const HistoryText> unchanged_text(const fs::path& folder) {
  auto cached = Written::instance().get(folder);
  if (!cached || Unsaved::instance().holds(folder)) {
    return nullptr;
  }
  auto files = find_in_folder(folder);
  if (!files || files->size() != 1 || files->front().filename() != kHistoryFileName) {
    return nullptr;
  }
  auto text = read_text(files->front());
  if (!text || *text != cached->bytes()) {
    return nullptr;
  }
  return cached;
}

}  // namespace

Result<fs::path> write_history_text(const fs::path& folder, HistoryText text) {
  fs::path target = folder / kHistoryFileName;
  if (auto written = write_file_atomic(target, text.bytes()); !written) {
    Written::instance().drop(folder);
    return fail(written.error());
  }
  Written::instance().put(folder, std::move(text));
  return target;
}

Result<RollbackHistory> load_unlocked(const fs::path& folder,
                                      std::optional<std::string>* as_read) {
  remove_stale_temporaries(folder);
  auto files = find_in_folder(folder);
  if (!files) {
    return fail(files.error());
  }
  const bool only_file = files->size() == 1 && files->front().filename() == kHistoryFileName &&
                         !Unsaved::instance().holds(folder);
  RollbackHistory history;
  for (const auto& file : *files) {
    auto text = read_text(file);
    if (!text) {
      return fail(text.error());
    }
    if (file.filename() == kHistoryFileName) {
      auto h = history_from_text(*text);
      if (!h) {
        return fail(in_file(file, h.error()));
      }
      std::move(h->runs.begin(), h->runs.end(), std::back_inserter(history.runs));
      if (as_read && only_file) {
        *as_read = std::move(*text);
      }
    } else {
      auto run = run_from_text(*text);
      if (!run) {
        return fail(in_file(file, run.error()));
      }
      history.runs.push_back(std::move(*run));
    }
  }
  Unsaved::instance().merge_into(folder, history);
  return history;
}

Result<fs::path> save_text_unlocked(const fs::path& folder, HistoryText text) {
  auto target = write_history_text(folder, std::move(text));
  if (!target) {
    return fail(target.error());
  }
  Unsaved::instance().forget(folder);
  auto files = find_in_folder(folder);
  if (!files) {
    return fail(files.error());
  }
  for (const auto& file : *files) {
    if (file.filename() != kHistoryFileName) {
      std::error_code ignored;
      fs::remove(file, ignored);
    }
  }
  return *target;
}

namespace {

// Puts `run` into the folder's history (held under its lock) as merge_run does, or only adds
// it with `add_only`, rewriting only its own text. nullopt when the history is not as this
// process last wrote it, or the change is more than one run's: the caller then loads and
// saves the whole history.
std::optional<Result<fs::path>> store_run_quickly(const fs::path& folder, RollbackRecord& run,
                                                  bool add_only) {
  if (run.run_id.empty()) {
    return std::nullopt;
  }
  auto cached = unchanged_text(folder);
  if (!cached) {
    return std::nullopt;
  }
  const auto at = cached->find(run.run_id);
  // Only a run the history does not hold yet is copied; a held one is read back and merged.
  RollbackRecord stored;
  if (!at) {
    stored = run;
  } else {
    if (add_only) {
      return std::nullopt;
    }
    auto held = run_from_text(cached->run_text(*at));
    if (!held || !same_run(*held, run) || held->entries.size() != run.entries.size()) {
      return std::nullopt;
    }
    RollbackHistory one;
    one.runs.push_back(std::move(*held));
    merge_run(one, run);
    stored = std::move(one.runs.front());
  }
  auto dumped = run_to_text(stored);
  if (!dumped) {
    return Result<fs::path>(fail(dumped.error()));
  }
  auto saved =
      write_history_text(folder, cached->with(at.value_or(cached->size()), *dumped, stored.run_id));
  if (saved) {
    run.entries = std::move(stored.entries);
  }
  return saved;
}

Result<fs::path> save_unlocked(const fs::path& folder, const RollbackHistory& given) {
  // Outcomes an earlier save could not write go with this one.
  std::optional<RollbackHistory> merged;
  if (Unsaved::instance().holds(folder)) {
    merged = given;
    Unsaved::instance().merge_into(folder, *merged);
  }
  const RollbackHistory& history = merged ? *merged : given;
  auto text = HistoryText::of(history);
  if (!text) {
    return fail(text.error());
  }
  return save_text_unlocked(folder, std::move(*text));
}

}  // namespace

Result<RollbackHistory> load_history(const fs::path& folder) {
  FolderLock lock(folder, LOCK_SH);
  return load_unlocked(folder);
}

Result<fs::path> save_history(const fs::path& folder, const RollbackHistory& history) {
  FolderLock lock(folder, LOCK_EX);
  return save_unlocked(folder, history);
}

Result<fs::path> update_history(const fs::path& folder,
                                const std::function<void(RollbackHistory&)>& change) {
  FolderLock lock(folder, LOCK_EX);
  auto history = load_unlocked(folder);
  if (!history) {
    return fail(history.error());
  }
  change(*history);
  return save_unlocked(folder, *history);
}

Result<fs::path> append_record(const fs::path& folder, const RollbackRecord& run) {
  // Refuse unwritable paths before anything on disk changes.
  if (auto text = run_to_text(run); !text) {
    return fail(text.error());
  }
  FolderLock lock(folder, LOCK_EX);
  remove_stale_temporaries(folder);
  RollbackRecord added = run;
  if (auto quick = store_run_quickly(folder, added, true)) {
    return std::move(*quick);
  }
  auto history = load_unlocked(folder);
  if (!history) {
    return fail(history.error());
  }
  history->runs.push_back(run);
  return save_unlocked(folder, *history);
}

Result<fs::path> append_run(const fs::path& folder, const PathPairs& items, Operation operation) {
  return append_record(folder, new_run(folder, items, operation));
}

Result<fs::path> record_run(const fs::path& folder, RollbackRecord& run) {
  auto saved = [&]() -> Result<fs::path> {
    FolderLock lock(folder, LOCK_EX);
    if (auto quick = store_run_quickly(folder, run, false)) {
      return std::move(*quick);
    }
    auto history = load_unlocked(folder);
    if (!history) {
      return fail(history.error());
    }
    merge_run(*history, run);
    // What another job did meanwhile (a rollback) is part of this run's truth from now on.
    for (const auto& held : history->runs) {
      if (same_run(held, run)) {
        run.entries = held.entries;
      }
    }
    return save_unlocked(folder, *history);
  }();
  if (!saved) {
    Unsaved::instance().keep(folder, run);
  }
  return saved;
}

Result<std::optional<RollbackRecord>> load_run(const fs::path& folder,
                                               const std::string& run_id) {
  FolderLock lock(folder, LOCK_SH);
  if (auto cached = run_id.empty() ? nullptr : unchanged_text(folder)) {
    if (auto at = cached->find(run_id)) {
      auto run = run_from_text(cached->run_text(*at));
      if (!run) {
        return fail(in_file(folder / kHistoryFileName, run.error()));
      }
      return std::optional<RollbackRecord>(std::move(*run));
    }
    return std::optional<RollbackRecord>();
  }
  auto history = load_unlocked(folder);
  if (!history) {
    return fail(history.error());
  }
  for (auto r = history->runs.rbegin(); r != history->runs.rend(); ++r) {
    if (r->run_id == run_id) {
      return std::optional<RollbackRecord>(std::move(*r));
    }
  }
  return std::optional<RollbackRecord>();
}

Result<void> save(const fs::path& file, const RollbackRecord& run) {
  auto text = run_to_text(run);
  if (!text) {
    return fail(text.error());
  }
  return write_file_atomic(file, *text);
}

}  // namespace core::rollback
