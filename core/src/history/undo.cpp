// Undoing runs: each operation kind taken back (a move moved back, a copy deleted while its
// original holds the same bytes, a set-aside file put back), and what an interrupted run or
// rollback left finished.
#include "core/history/rollback.hpp"

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/disk/fs_ops.hpp"
#include "history/confinement.hpp"
#include "history/identity.hpp"

namespace core::rollback {
namespace {

namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;

// Rollback progress reaches the history at least this often.
constexpr auto kSaveInterval = std::chrono::seconds(1);

// A file that a case-only rename parked between its two renames and a killed process left.
std::optional<fs::path> parked_file(const Located& at) {
  for (const fs::path& p : {case_temporary_for(at.renamed), case_temporary_for(at.original)}) {
    if (kind_at(p) == Kind::Regular) {
      return p;
    }
  }
  return std::nullopt;
}

std::optional<std::string> move_back(const RollbackEntry& entry, const fs::path& from,
                                     const fs::path& to) {
  if (auto mismatch = identity_mismatch(entry, from)) {
    return mismatch;
  }
  if (auto moved = move_no_replace(from, to); !moved) {
    return moved.error().cause();
  }
  return std::nullopt;
}

std::optional<std::string> undo_copy(const Located& at) {
  std::string why;
  Kind original = kind_at(at.original, &why);
  if (original == Kind::Unknown) {
    return why;
  }
  // The copy may be the only one left; never delete it then.
  if (original == Kind::Absent) {
    return "original " + at.original.string() + " does not exist, refusing to delete " +
           at.renamed.string();
  }
  switch (compare_files(at.original, at.renamed)) {
    case Likeness::SameFile:
      return at.renamed.string() + " is the original file itself, refusing to delete it";
    case Likeness::Different:
      // Something else now has the original's name (a card formatted and shot again).
      return "original " + at.original.string() + " differs from " + at.renamed.string() +
             ", refusing to delete it";
    case Likeness::SameContents:
      break;
  }
  std::error_code ec;
  fs::remove(at.renamed, ec);
  if (ec) {
    return "cannot remove " + at.renamed.string() + ": " + ec.message();
  }
  return std::nullopt;
}

std::optional<std::string> undo_move(const RollbackEntry& entry, const Located& at) {
  std::string why;
  Kind original = kind_at(at.original, &why);
  if (original == Kind::Unknown) {
    return why;
  }
  // On a file system that folds case the original name may name the moved file itself.
  if (original != Kind::Absent && !same_file(at.original, at.renamed)) {
    return "original " + at.original.string() + " already exists, refusing to overwrite";
  }
  return move_back(entry, at.renamed, at.original);
}

// The new path is gone: the entry may have been rolled back by a rollback killed before it
// saved, or a case-only rename may have been cut in two.
std::optional<std::string> undo_missing(const RollbackEntry& entry, const Located& at,
                                        const RunContext& run) {
  const std::string missing = at.renamed.string() + " does not exist";
  if (!run.copy_run && kind_at(at.original) == Kind::Absent) {
    auto parked = parked_file(at);
    return parked ? move_back(entry, *parked, at.original) : missing;
  }
  if ((entry.size || entry.file_package_umid) && kind_at(at.original) == Kind::Regular &&
      !identity_mismatch(entry, at.original)) {
    return std::nullopt;
  }
  return missing;
}

std::optional<std::string> undo_done(const RollbackEntry& entry, const Located& at,
                                     const RunContext& run) {
  if (auto refused = refusal(at, run)) {
    return refused;
  }
  std::string why;
  switch (kind_at(at.renamed, &why)) {
    case Kind::Unknown:
      return why;
    case Kind::Absent:
      return undo_missing(entry, at, run);
    case Kind::Other:
      return at.renamed.string() + " is not a regular file, refusing to touch it";
    case Kind::Regular:
      break;
  }
  if (same_path(at.original, at.renamed)) {
    return std::nullopt;  // the run left this file where it was
  }
  return run.copy_run ? undo_copy(at) : undo_move(entry, at);
}

// One entry of an interrupted run that the history still calls Planned.
struct Attempt {
  bool acted = false;
  std::optional<std::string> error;
};

Attempt undo_planned(const RollbackEntry& entry, const Located& at, const RunContext& run) {
  if (refusal(at, run) || same_path(at.original, at.renamed)) {
    return {};
  }
  const Kind renamed = kind_at(at.renamed);
  const Kind original = kind_at(at.original);
  // A move or copy killed between reserving the name and renaming onto it.
  if (renamed == Kind::Regular && original == Kind::Regular &&
      !same_file(at.original, at.renamed) && remove_abandoned_placeholder(at.renamed)) {
    return {};
  }
  if (run.copy_run) {
    if (renamed == Kind::Regular && compare_files(at.original, at.renamed) == Likeness::SameContents) {
      return {true, undo_copy(at)};
    }
    return {};
  }
  if (renamed == Kind::Regular && original == Kind::Absent) {
    return {true, move_back(entry, at.renamed, at.original)};
  }
  if (renamed == Kind::Absent && original == Kind::Absent) {
    auto parked = parked_file(at);
    return parked ? Attempt{true, move_back(entry, *parked, at.original)} : Attempt{};
  }
  // A case-only rename that went through before the history heard of it.
  if (renamed == Kind::Regular && same_file(at.original, at.renamed) &&
      listed_name(at.renamed) == at.renamed.filename().string()) {
    return {true, undo_move(entry, at)};
  }
  return {};
}

// Moves a set-aside file back to its name, never over a file that took that name meanwhile
// (an editing system that rebuilt its database): then the set-aside file stays and says so.
std::optional<std::string> put_back(const RollbackEntry& entry, const fs::path& folder) {
  if (!lies_inside(entry.original_path, folder) || !lies_inside(entry.new_path, folder)) {
    return entry.new_path.string() + " lies outside the history folder " + folder.string() +
           ", refusing to move it";
  }
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(entry.new_path, ec))) {
    return entry.new_path.string() + " does not exist";
  }
  if (fs::exists(fs::symlink_status(entry.original_path, ec))) {
    return "original " + entry.original_path.string() + " already exists, refusing to overwrite; " +
           entry.new_path.string() + " is kept";
  }
  if (auto moved = move_no_replace(entry.new_path, entry.original_path); !moved) {
    return moved.error().cause();
  }
  // The dated folder the file was put in goes once it is empty.
  fs::remove(entry.new_path.parent_path(), ec);
  return std::nullopt;
}

}  // namespace

std::vector<UndoResult> undo_runs(std::vector<RollbackRecord>& runs, std::size_t first,
                                  const fs::path& history_folder,
                                  const std::function<void(std::size_t run)>& checkpoint) {
  std::vector<UndoResult> results;
  // At most one result per entry not yet settled: reserved, so that a large history is not
  // held twice while the list grows.
  std::size_t open_entries = 0;
  for (std::size_t r = first; r < runs.size(); ++r) {
    for (const auto* list : {&runs[r].entries, &runs[r].set_aside}) {
      for (const auto& e : *list) {
        open_entries += e.status == EntryStatus::Done || e.status == EntryStatus::Planned;
      }
    }
  }
  results.reserve(open_entries);
  auto last_save = Clock::now();
  for (std::size_t r = runs.size(); r > first; --r) {
    RollbackRecord& run = runs[r - 1];
    const Rebase rebase(run, history_folder);
    const RunContext context = context_of(run, rebase, history_folder);
    std::set<fs::path> copy_folders;
    for (auto e = run.set_aside.rbegin(); e != run.set_aside.rend(); ++e) {
      if (e->status != EntryStatus::Done) {
        continue;
      }
      RollbackEntry located = *e;
      located.original_path = rebase(e->original_path);
      located.new_path = rebase(e->new_path);
      std::optional<std::string> error = put_back(located, history_folder);
      if (!error) {
        e->status = EntryStatus::RolledBack;
      }
      e->error = error;
      results.push_back({*e, std::move(error)});
    }
    for (auto e = run.entries.rbegin(); e != run.entries.rend(); ++e) {
      if (e->status == EntryStatus::Failed || e->status == EntryStatus::RolledBack) {
        continue;
      }
      const Located at{rebase(e->original_path), rebase(e->new_path)};
      std::optional<std::string> error;
      if (e->status == EntryStatus::Done) {
        error = undo_done(*e, at, context);
      } else {
        if (context.copy_run && !refusal(at, context)) {
          copy_folders.insert(at.renamed.parent_path());
        }
        Attempt attempt = undo_planned(*e, at, context);
        if (!attempt.acted) {
          continue;
        }
        error = std::move(attempt.error);
      }
      if (!error) {
        e->status = EntryStatus::RolledBack;
      }
      e->error = error;
      results.push_back({*e, std::move(error)});
      if (checkpoint && Clock::now() - last_save >= kSaveInterval) {
        checkpoint(r - 1);
        last_save = Clock::now();
      }
    }
    // The copy a killed run was writing when it died.
    for (const fs::path& folder : copy_folders) {
      (void)remove_abandoned_copies(folder);
    }
  }
  return results;
}

}  // namespace core::rollback
