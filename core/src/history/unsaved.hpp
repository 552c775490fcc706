// Two records of one run meeting (the run in memory and the run on disk), and the outcomes
// a save could not write, kept in memory per folder until a save of that folder succeeds.
// Unsaved is safe to use from several threads.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "core/history/rollback.hpp"

namespace core::rollback {

// Whether `a` and `b` record one run: the same run id, or for older runs without one the same
// time, operation and entry paths.
bool same_run(const RollbackRecord& a, const RollbackRecord& b);

// Puts `run` into `history` over its earlier record, entry by entry where `run` is not
// behind; appends it when the history no longer holds it.
void merge_run(RollbackHistory& history, const RollbackRecord& run);

// Runs whose outcomes could not be written (a full card), per folder, until a save of that
// folder succeeds. Guarded by its mutex; the folder locks order the writers.
class Unsaved {
 public:
  // Never destroyed: a worker thread may still save a history while the process exits.
  static Unsaved& instance();

  void keep(const std::filesystem::path& folder, const RollbackRecord& run);
  // Merges what waits for `folder` into `history`.
  void merge_into(const std::filesystem::path& folder, RollbackHistory& history);
  bool holds(const std::filesystem::path& folder);
  void forget(const std::filesystem::path& folder);

 private:
  std::mutex mutex_;
  std::map<std::string, RollbackHistory> runs_;
};

}  // namespace core::rollback
