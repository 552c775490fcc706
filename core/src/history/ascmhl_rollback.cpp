#include "core/history/ascmhl_rollback.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "core/history/ascmhl.hpp"
#include "core/history/ascmhl_card.hpp"
#include "utf8_check.hpp"
#include "history/history_files.hpp"

namespace core::ascmhl {

namespace {

namespace fs = std::filesystem;

using rollback::absolute_normal;

std::optional<std::string> relative_under(const fs::path& p, const fs::path& root) {
  fs::path rel = absolute_normal(p).lexically_relative(absolute_normal(root));
  if (rel.empty() || *rel.begin() == "..") {
    return std::nullopt;
  }
  return utf8_check::lossy(rel.generic_string());
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Paths of a run recorded for another folder, as they lie under the folder holding its
// history now (the card mounted elsewhere).
class Rebase {
 public:
  Rebase(const RollbackRecord& run, const fs::path& folder) {
    if (run.history_folder && run.history_folder->is_absolute()) {
      from_ = absolute_normal(*run.history_folder);
      to_ = absolute_normal(folder);
    }
  }
  fs::path operator()(const fs::path& p) const {
    fs::path n = absolute_normal(p);
    if (from_.empty() || from_ == to_) {
      return n;
    }
    auto rel = relative_under(n, from_);
    return rel ? to_ / *rel : n;
  }

 private:
  fs::path from_;
  fs::path to_;
};

// What one history root sees of the rollback.
struct RootChange {
  // Original path -> the newest name the rollback took from it (both relative).
  std::map<std::string, std::string> put_back;
  // Paths the rollback emptied.
  std::set<std::string> removed;
  // Of those, the copies removed.
  std::set<std::string> copies_removed;
};

// history_root_for of each folder asked once: a rollback of many files in one folder would
// otherwise look for `ascmhl/` in every folder above it again for every file.
class RootFinder {
 public:
  const std::optional<fs::path>& operator()(const fs::path& folder) {
    auto [it, added] = found_.try_emplace(folder.native());
    if (added) {
      it->second = history_root_for(folder);
    }
    return it->second;
  }

 private:
  std::map<std::string, std::optional<fs::path>> found_;
};

void note_entry(const RollbackRecord& run, const fs::path& original, const fs::path& renamed,
                std::map<fs::path, RootChange>& roots, RootFinder& root_for) {
  if (!root_for(renamed.parent_path()) && !root_for(original.parent_path())) {
    return;  // no ASC MHL history above either name
  }
  if (present(renamed)) {
    return;  // nothing left its place
  }
  if (run.done_as() == Operation::Copy) {
    if (const auto& root = root_for(renamed.parent_path())) {
      if (auto rel = relative_under(renamed, *root)) {
        roots[*root].removed.insert(*rel);
        roots[*root].copies_removed.insert(*rel);
      }
    }
    return;
  }
  const std::optional<fs::path> root = root_for(original.parent_path());
  auto rel_new = root ? relative_under(renamed, *root) : std::nullopt;
  if (!rel_new) {
    // Moved out of its card's history and back: a history at the place it left may list it,
    // and the card's lists it again (it ignored the file while it was away).
    if (const auto& other = root_for(renamed.parent_path())) {
      if (auto rel = relative_under(renamed, *other)) {
        roots[*other].removed.insert(*rel);
      }
    }
    if (root && present(original)) {
      const std::string rel_old = *relative_under(original, *root);
      roots[*root].put_back[rel_old] = rel_old;
    }
    return;
  }
  RootChange& change = roots[*root];
  change.removed.insert(*rel_new);
  if (!present(original)) {
    return;
  }
  const std::string rel_old = *relative_under(original, *root);
  // Runs are undone newest first: a name a newer run gave is what this one's name became.
  std::string newest = *rel_new;
  if (auto later = change.put_back.find(*rel_new); later != change.put_back.end()) {
    newest = later->second;
    change.put_back.erase(later);
  }
  change.put_back[rel_old] = newest;
}

// How many of the newest generations list nothing but copies the rollback removed: ours,
// and before them the generations of a card that came with those copies (another tool's,
// naming nothing that lies in the folder).
std::size_t generations_to_drop(const fs::path& root, const std::vector<Generation>& generations,
                                const std::set<std::string>& copies_removed) {
  auto only_removed = [&](const Generation& g) {
    return std::all_of(g.paths.begin(), g.paths.end(),
                       [&](const std::string& p) { return copies_removed.count(p) != 0; });
  };
  std::size_t drop = 0;
  while (drop < generations.size()) {
    const Generation& g = generations[generations.size() - 1 - drop];
    if (!g.ours() || g.process != "transfer" || g.paths.empty() || !only_removed(g)) {
      break;
    }
    ++drop;
  }
  auto carried = [&](const Generation& g) {
    return only_removed(g) ||
           (!g.ours() && std::none_of(g.paths.begin(), g.paths.end(), [&](const std::string& p) {
             return present(root / p);
           }));
  };
  if (drop > 0 && std::all_of(generations.begin(),
                              generations.end() - static_cast<std::ptrdiff_t>(drop), carried)) {
    return generations.size();
  }
  return drop;
}

std::optional<std::string> follow_root(const fs::path& root, const RootChange& change) {
  auto trouble = [&](const Error& e) {
    return "the ASC MHL history in " + utf8_check::lossy(root.native()) +
           " does not follow the rollback: " + e.display();
  };
  if (!change.copies_removed.empty()) {
    auto generations = read_generations(root);
    if (!generations) {
      return trouble(generations.error());
    }
    if (std::size_t drop = generations_to_drop(root, *generations, change.copies_removed); drop > 0) {
      if (auto dropped = drop_last_generations(root, drop); !dropped) {
        return trouble(dropped.error());
      }
      if (drop == generations->size()) {
        return std::nullopt;
      }
    }
  }
  auto recorded = recorded_files(root);
  if (!recorded) {
    return trouble(recorded.error());
  }
  std::vector<HashedFile> files;
  for (const auto& [original, newest] : change.put_back) {
    if (recorded->count(newest) == 0) {
      continue;  // the history never saw the new name
    }
    // Recorded as the name it has again, not as a rename: checkers follow a previous path
    // one step only, and would take the name put back for new and the one left for missing.
    auto known = recorded->find(original);
    if (known == recorded->end()) {
      known = recorded->find(newest);
    }
    const HashFormat format =
        check_hash(known->second).value_or(std::pair{HashFormat::Xxh64, std::string()}).first;
    auto hex = hash_of_file(root / original, format);
    if (!hex) {
      return trouble(hex.error());
    }
    files.push_back({root / original, {{format, *hex}}});
  }
  std::vector<std::string> ignore;
  for (const std::string& rel : change.removed) {
    if (recorded->count(rel) != 0) {
      ignore.push_back(ignore_pattern_for(rel));
    }
  }
  if (files.empty() && ignore.empty()) {
    return std::nullopt;
  }
  if (auto written = write_generation(root, files, Process::InPlace, ignore); !written) {
    return trouble(written.error());
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> follow_rollback(std::span<const RollbackRecord> before,
                                         std::span<const RollbackRecord> after,
                                         const fs::path& history_folder) {
  std::map<fs::path, RootChange> roots;
  RootFinder root_for;
  for (std::size_t r = std::min(before.size(), after.size()); r > 0; --r) {
    const RollbackRecord& was = before[r - 1];
    const RollbackRecord& now = after[r - 1];
    const Rebase rebase(now, history_folder);
    const std::size_t n = std::min(was.entries.size(), now.entries.size());
    for (std::size_t i = n; i > 0; --i) {
      if (was.entries[i - 1].status != EntryStatus::RolledBack &&
          now.entries[i - 1].status == EntryStatus::RolledBack) {
        note_entry(now, rebase(now.entries[i - 1].original_path),
                   rebase(now.entries[i - 1].new_path), roots, root_for);
      }
    }
  }
  std::vector<std::string> notes;
  for (const auto& [root, change] : roots) {
    if (auto note = follow_root(root, change)) {
      notes.push_back(*note);
    }
  }
  return notes;
}

}  // namespace core::ascmhl
