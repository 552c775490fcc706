/*
 * Folds a newer record of a run into an earlier one, and holds per folder the runs that wait for a
 * save. keep() merges a run into the folder's waiting history and merge_into() merges that history
 * into the caller's; both go through merge_run, so keeping one run again updates its record
 * instead of adding another. Every lookup uses absolute_normal of the folder as its key and is
 * made under the mutex.
 */
#include "history/unsaved.hpp"

#include "history/history_files.hpp"

namespace core::rollback {
namespace {

namespace fs = std::filesystem;

bool same_entry_paths(const RollbackRecord& a, const RollbackRecord& b) {
  if (a.entries.size() != b.entries.size()) {
    return false;
  }
  // Order counts: the same paths listed in another order make a different run.
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    if (a.entries[i].original_path != b.entries[i].original_path ||
        a.entries[i].new_path != b.entries[i].new_path) {
      return false;
    }
  }
  return true;
}

// How far an entry has come: it never goes back, so of two records of one entry the further
// one is the newer truth.
int progress_of(EntryStatus status) {
  switch (status) {
    case EntryStatus::Planned:
      return 0;
    case EntryStatus::Done:
    case EntryStatus::Failed:
      return 1;
    case EntryStatus::RolledBack:
      return 2;
  }
  return 0;
}

}  // namespace

bool same_run(const RollbackRecord& a, const RollbackRecord& b) {
  // When just one record has an id the two differ; the fallback below needs both ids empty.
  if (!a.run_id.empty() || !b.run_id.empty()) {
    return a.run_id == b.run_id;
  }
  return a.created_utc == b.created_utc && a.operation == b.operation && same_entry_paths(a, b);
}

void merge_run(RollbackHistory& history, const RollbackRecord& run) {
  // Searched from the newest run back. Entries are paired by index, so a matching run with another
  // number of entries is passed over.
  for (std::size_t i = history.runs.size(); i > 0; --i) {
    RollbackRecord& held = history.runs[i - 1];
    if (!same_run(held, run) || held.entries.size() != run.entries.size()) {
      continue;
    }
    for (std::size_t e = 0; e < run.entries.size(); ++e) {
      // On a tie the incoming entry wins, which brings in its newer error text; a held RolledBack
      // (2) is not overwritten by a Done (1).
      if (progress_of(run.entries[e].status) >= progress_of(held.entries[e].status)) {
        held.entries[e] = run.entries[e];
      }
    }
    // The set-aside files are recorded once, after the entries; a rollback may have moved
    // them back since.
    if (held.set_aside.size() != run.set_aside.size()) {
      // Lists of unequal length cannot be paired by index, so the incoming one is taken only when
      // nothing is held.
      if (held.set_aside.empty()) {
        held.set_aside = run.set_aside;
      }
    } else {
      for (std::size_t e = 0; e < run.set_aside.size(); ++e) {
        if (progress_of(run.set_aside[e].status) >= progress_of(held.set_aside[e].status)) {
          held.set_aside[e] = run.set_aside[e];
        }
      }
    }
    return;
  }
  history.runs.push_back(run);
}

Unsaved& Unsaved::instance() {
  static Unsaved* unsaved = new Unsaved;
  return *unsaved;
}

void Unsaved::keep(const fs::path& folder, const RollbackRecord& run) {
  std::lock_guard lock(mutex_);
  RollbackHistory& held = runs_[absolute_normal(folder).native()];
  merge_run(held, run);
}

void Unsaved::merge_into(const fs::path& folder, RollbackHistory& history) {
  std::lock_guard lock(mutex_);
  if (runs_.empty()) {
    return;
  }
  if (auto it = runs_.find(absolute_normal(folder).native()); it != runs_.end()) {
    // The waiting runs stay in the map after merging; forget() drops them.
    for (const auto& run : it->second.runs) {
      merge_run(history, run);
    }
  }
}

bool Unsaved::holds(const fs::path& folder) {
  std::lock_guard lock(mutex_);
  return !runs_.empty() && runs_.count(absolute_normal(folder).native()) > 0;
}

void Unsaved::forget(const fs::path& folder) {
  std::lock_guard lock(mutex_);
  if (!runs_.empty()) {
    runs_.erase(absolute_normal(folder).native());
  }
}

}  // namespace core::rollback
