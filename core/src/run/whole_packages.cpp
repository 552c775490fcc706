/*
 * Keeps a copy or rename run from leaving a media package half done. The Guard's constructor
 * groups the plan's items by package and checks sources and targets on disk, so it must run before
 * the first file is touched. During the run, held_back gives the reason an item must not start,
 * settle takes the result of each item, and stop_before handles a run cut short. When one item
 * fails, the items of its package already done are undone through rollback, and the shared run
 * record and report are rewritten to match.
 */
#include "run/whole_packages.hpp"

#include "utf8_check.hpp"

#include <algorithm>
#include <map>
#include <system_error>
#include <utility>

#include "core/disk/fs_ops.hpp"
#include "core/disk/path_key.hpp"
#include "core/fields/parser.hpp"
#include "core/plan/analysis_pool.hpp"

namespace core::whole_packages {
namespace {

namespace fs = std::filesystem;

using utf8_check::text_of;

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) {
    out += (out.empty() ? "" : "; ") + t;
  }
  return out;
}

// Any count but 1 takes the plural, zero included: for a copy, 1 gives "its 1 copy" and 3 gives
// "its 3 copies".
std::string files_text(std::size_t n, Operation operation) {
  const bool copy = operation == Operation::Copy;
  if (n == 1) {
    return copy ? "its 1 copy" : "its 1 renamed file";
  }
  return "its " + std::to_string(n) + (copy ? " copies" : " renamed files");
}

}  // namespace

// The status is that of the path itself and links are not followed, so a symbolic link now
// standing where the file was counts as no longer a regular file. A status that cannot be read
// counts as gone.
std::optional<std::string> presence_problem(const MxfFile& analysed) {
  const std::string path = text_of(analysed.path);
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(analysed.path, ec);
  if (ec || !fs::exists(st)) {
    return path + " is gone since the analysis";
  }
  if (!fs::is_regular_file(st)) {
    return path + " is no longer a regular file";
  }
  return std::nullopt;
}

// Presence is tested first because reading the header needs a file there. A file analysed without
// a file package id has nothing to compare, so being present is enough for it.
std::optional<std::string> source_problem(const MxfFile& analysed) {
  if (auto gone = presence_problem(analysed)) {
    return gone;
  }
  if (!analysed.metadata.file_package_id) {
    return std::nullopt;
  }
  return identity_problem(analysed, extract_metadata_native(analysed.path));
}

// Takes the header already read again, so that source_problem can read one file by itself while
// the Guard reads many on several threads. A header that now has no id differs from an analysed
// one that had, and is shown as "none".
std::optional<std::string> identity_problem(const MxfFile& analysed, const Result<MxfFile>& now) {
  const std::string path = text_of(analysed.path);
  if (!now) {
    return path + " can no longer be read as the analysed file: " + now.error().display();
  }
  if (now->metadata.file_package_id != analysed.metadata.file_package_id) {
    return path + " is no longer the file that was analysed (it carries file package " +
           now->metadata.file_package_id.value_or("none") + ")";
  }
  return std::nullopt;
}

// Returns nothing when the target name is free or is the source under another spelling. The status
// does not follow links, so even a dangling link at the target counts as taken.
std::optional<std::string> target_problem(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(target, ec);
  if (ec || !fs::exists(st)) {
    return std::nullopt;
  }
  // The source itself: its own name, or a change of case where the folder folds case (some
  // card file systems give one file other inode numbers by name, so names are compared).
  if (same_path(source, target) || (fs::equivalent(source, target, ec) && !ec)) {
    return std::nullopt;
  }
  // All three must hold. Renaming A.mxf to a.mxf passes where the folder folds case; where it does
  // not, an existing a.mxf is another file and blocks the item.
  if (source.parent_path() == target.parent_path() &&
      equal_ignoring_case(source.filename().native(), target.filename().native()) &&
      folds_case(target.parent_path())) {
    return std::nullopt;
  }
  return text_of(target) + ": File exists";
}

Guard::Guard(const Plan& plan, std::span<const MxfFile> files, Operation operation)
    : plan_(plan),
      files_(files),
      operation_(operation),
      package_of_(plan.items.size()),
      companion_of_(plan.items.size()) {
  // Companions have their entries in the run record after those of all plan items, in item order.
  // With 3 items of which the first and third have a companion, these are entries 3 and 4. The
  // record passed to put_back must keep this layout.
  std::size_t companion = plan.items.size();
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    if (plan.items[i].companion) {
      companion_of_[i] = companion++;
    }
  }
  // An item without a package key gets a package of its own, so later code needs no special case.
  // Keys 7, none, 7 give package_of_ 0, 1, 0.
  std::map<std::size_t, std::size_t> by_key;
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    const auto& key = plan.items[i].package;
    std::size_t index = packages_.size();
    if (key) {
      auto [it, fresh] = by_key.try_emplace(*key, index);
      index = it->second;
      if (fresh) {
        packages_.emplace_back();
      }
    } else {
      packages_.emplace_back();
    }
    packages_[index].items.push_back(i);
    package_of_[i] = index;
  }
  // Per item, what is wrong with it; the headers of the files that are there are read again
  // on the analysis's threads, as the analysis read them.
  std::vector<std::optional<std::string>> problems_of(plan.items.size());
  // Only items that passed the disk checks and have an id are read again. reread_item maps a
  // position in this shorter list back to its plan item.
  std::vector<fs::path> reread;
  std::vector<std::size_t> reread_item;
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    const MxfFile& file = files_[plan.items[i].source];
    if (auto gone = presence_problem(file)) {
      problems_of[i] = std::move(gone);
    } else if (auto taken = target_problem(file.path, plan.items[i].target)) {
      problems_of[i] = std::move(taken);
    } else if (file.metadata.file_package_id) {
      reread.push_back(file.path);
      reread_item.push_back(i);
    }
  }
  read_in_order(reread, analysis_worker_count(), extract_metadata_native,
                [&](std::size_t k, Result<MxfFile> now) {
                  const std::size_t i = reread_item[k];
                  problems_of[i] = identity_problem(files_[plan.items[i].source], now);
                });
  // One problem stops the whole package before any of its files is touched, and the reason lists
  // the problems of all its items.
  for (Package& package : packages_) {
    std::vector<std::string> problems;
    for (std::size_t i : package.items) {
      if (problems_of[i]) {
        problems.push_back(std::move(*problems_of[i]));
      }
    }
    if (!problems.empty()) {
      package.stopped = "package left as it is: " + joined(problems);
      // An item of no package says it on its own line.
      if (plan.items[package.items.front()].package) {
        package.held_note = name_of(package) + " left as it is: " + joined(problems);
      }
    }
  }
}

// Filled from the start for a package that failed the checks, and later once an item fails or the
// run stops, so it must be asked again before each item.
std::optional<std::string> Guard::held_back(std::size_t i) const {
  return packages_[package_of_[i]].stopped;
}

std::string Guard::name_of(const Package& package) const {
  const std::string& name = files_[plan_.items[package.items.front()].source].metadata.package_name;
  return "Package " + (name.empty() ? std::string("(no name)") : name);
}

// Returns one slot per item, in the order given: empty when it was put back, else why not. The
// entries in run must already hold the paths; the caller updates the status of the items, while
// companions are updated here.
std::vector<std::optional<std::string>> Guard::put_back(const std::vector<std::size_t>& items,
                                                        RollbackRecord& run,
                                                        const fs::path& history_folder,
                                                        ExecutionReport& report) {
  // Undoes one entry through a throwaway record, so that nothing else of the run is touched. The
  // entry is marked Done there because the real one may not be yet.
  auto undo = [&](const RollbackEntry& entry) -> std::optional<std::string> {
    RollbackRecord one = run;
    one.set_aside.clear();
    one.entries = {entry};
    one.entries.front().status = EntryStatus::Done;
    std::vector<RollbackRecord> runs{std::move(one)};
    auto results = rollback::undo_runs(runs, 0, history_folder);
    if (results.empty()) {
      return "nothing to put back";
    }
    return results.front().error;
  };
  std::vector<std::optional<std::string>> left(items.size());
  // Last first, as a rollback goes, so that no file waits on a name another still holds.
  for (std::size_t k = items.size(); k > 0; --k) {
    const std::size_t i = items[k - 1];
    // A companion that followed its file goes back first, as it came after it.
    if (companion_of_[i] && run.entries[*companion_of_[i]].status == EntryStatus::Done) {
      RollbackEntry& companion = run.entries[*companion_of_[i]];
      if (auto stuck = undo(companion)) {
        // If the companion is stuck, its media file is left in place too, so the two stay
        // together.
        left[k - 1] = text_of(companion.new_path) + ": " + *stuck;
        continue;
      }
      companion.status = EntryStatus::Failed;
      companion.error = "put back with its media file";
      if (report.companions_carried > 0) {
        --report.companions_carried;
      }
    }
    left[k - 1] = undo(run.entries[i]);
  }
  return left;
}

// The package must already be stopped: its text is read even when a failure is set.
std::string Guard::undone_text(const Package& package) const {
  return (operation_ == Operation::Copy ? "copy removed: " : "put back to its old name: ") +
         package.failure.value_or(*package.stopped);
}

// The caller must record the result returned here, as a success can come back as a failure. With
// items 0, 1 and 2 in a package, 0 succeeds and is remembered; 1 fails, which stops the package
// and undoes 0; if 2 was already being copied, its success is undone on arrival.
Result<void> Guard::settle(std::size_t i, Result<void> done, RollbackRecord& run,
                           const fs::path& history_folder, ExecutionReport& report) {
  Package& package = packages_[package_of_[i]];
  const fs::path& source = files_[plan_.items[i].source].path;
  if (package.stopped) {
    if (package.held_note) {
      report.notes.push_back(std::move(*package.held_note));
      package.held_note.reset();
    }
    if (!done) {
      return done;
    }
    // Carried out while its package failed (a copy already under way): undone at once.
    auto left = put_back({i}, run, history_folder, report);
    // The file is still at its new place, so the success stands and only a note tells of it.
    if (left.front()) {
      report.notes.push_back(name_of(package) + ": " + text_of(source) +
                             " could not be put back: " + *left.front());
      return done;
    }
    return fail(Error::file_operation(undone_text(package)));
  }
  if (done) {
    package.done.push_back(i);
    return done;
  }
  const bool copy = operation_ == Operation::Copy;
  package.failure = text_of(source) + " of its package failed (" + done.error().display() + ")";
  package.stopped = std::string(copy ? "not copied: " : "not renamed: ") + *package.failure;
  // With a single item there is nothing to undo, and its own error says enough.
  if (package.items.size() == 1) {
    return done;
  }
  std::string note = name_of(package) + ": " + text_of(source) + " could not be " +
                     (copy ? "copied" : "renamed");
  if (package.done.empty()) {
    report.notes.push_back(note + "; the package was left as it is");
    return done;
  }
  undo_done(package, std::move(note), run, history_folder, report);
  return done;
}

// Moves each item put back from succeeded to failed in the report and marks its entry Failed.
// Items that are stuck stay recorded as done, since their files are still at the new path. The
// list of done items is emptied at the end, so they are not undone twice.
void Guard::undo_done(Package& package, std::string note, RollbackRecord& run,
                      const fs::path& history_folder, ExecutionReport& report) {
  const bool copy = operation_ == Operation::Copy;
  auto left = put_back(package.done, run, history_folder, report);
  std::vector<std::string> stuck;
  std::size_t returned = 0;
  for (std::size_t k = 0; k < package.done.size(); ++k) {
    const std::size_t j = package.done[k];
    RollbackEntry& entry = run.entries[j];
    if (left[k]) {
      stuck.push_back(text_of(entry.new_path) + ": " + *left[k]);
      continue;
    }
    ++returned;
    const fs::path& from = files_[plan_.items[j].source].path;
    auto it = std::find(report.succeeded.begin(), report.succeeded.end(),
                        std::make_pair(from, plan_.items[j].target));
    if (it != report.succeeded.end()) {
      report.succeeded.erase(it);
    }
    const std::string why = undone_text(package);
    report.failed.emplace_back(from, why);
    entry.status = EntryStatus::Failed;
    entry.error = why;
  }
  note += "; " + files_text(returned, operation_) +
          (copy ? (returned == 1 ? " was removed" : " were removed")
                : (returned == 1 ? " was put back" : " were put back"));
  if (!stuck.empty()) {
    note += "; could not put back " + joined(stuck);
  }
  report.notes.push_back(std::move(note));
  package.done.clear();
}

// Item i is the first one not carried out, so its package cannot be whole, and whatever it has
// done is undone. An index past the last item means the run got through the plan, and nothing
// happens.
void Guard::stop_before(std::size_t i, RollbackRecord& run, const fs::path& history_folder,
                        ExecutionReport& report) {
  if (i >= package_of_.size()) {
    return;
  }
  Package& package = packages_[package_of_[i]];
  if (package.stopped || package.done.empty()) {
    return;
  }
  package.failure = "the run was stopped before its package was whole";
  package.stopped = package.failure;
  undo_done(package, name_of(package) + ": the run was stopped in the middle of it", run,
            history_folder, report);
}

}  // namespace core::whole_packages
