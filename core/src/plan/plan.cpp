#include "core/plan/plan.hpp"

#include "utf8_check.hpp"

#include <cctype>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "core/disk/fs_ops.hpp"
#include "core/disk/path_key.hpp"
#include "core/plan/companions.hpp"

namespace core {
namespace {

namespace fs = std::filesystem;

using utf8_check::text_of;

// Whether anything, a dangling symbolic link included, is at `p`; a failing query says no.
bool something_at(const fs::path& p) {
  std::error_code ec;
  fs::file_status st = fs::symlink_status(p, ec);
  return !ec && fs::exists(st);
}

// The target of one file: the folder the plan puts it in joined with its new name.
Result<fs::path> target_of(const MxfFile& file, Resolution resolution, const NamingEngine& engine,
                           const std::optional<fs::path>& destination, bool in_place) {
  auto name = engine.generate_filename(file, resolution);
  if (!name) {
    return fail(name.error());
  }
  if (in_place) {
    if (!file.path.has_parent_path()) {
      return fail(Error::invalid_pattern("No parent folder for " + text_of(file.path)));
    }
    return file.path.parent_path() / *name;
  }
  if (!destination) {
    return fail(Error::invalid_pattern("Destination required unless in-place"));
  }
  return *destination / *name;
}

}  // namespace

Result<Plan> build_plan(std::span<const MxfFile> files, std::span<const FileGroup> groups,
                        const NamingEngine& engine, const std::optional<fs::path>& destination,
                        bool in_place) {
  Plan plan;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const FileGroup& group = groups[g];
    for (std::size_t source : group.files) {
      auto target = target_of(files[source], group.resolution, engine, destination, in_place);
      if (!target) {
        return fail(target.error());
      }
      plan.items.push_back({source, std::move(*target), std::nullopt, g});
    }
  }
  return plan;
}

namespace {

// Whether each target folder folds case, asked once per folder of one check.
class CaseFolding {
 public:
  bool of(const std::string& folder_key) {
    auto [it, fresh] = folds_.try_emplace(folder_key, false);
    if (fresh) {
      it->second = folds_case(folder_key);
    }
    return it->second;
  }

 private:
  std::unordered_map<std::string, bool> folds_;
};

std::string_view folder_part(const std::string& key) {
  const std::size_t slash = key.rfind('/');
  return std::string_view(key).substr(0, slash == 0 ? 1 : slash);
}

// The key two targets share when a case-folding file system would give them one name.
std::string folded_key(const std::string& key) {
  std::string folded = key;
  for (std::size_t i = key.rfind('/') + 1; i < folded.size(); ++i) {
    folded[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(folded[i])));
  }
  return folded;
}

// A change of case alone of the source's own name, where the folder folds case: the target
// "exists" only as the source itself.
bool case_only_rename(const std::string& target_key, const std::string& source_key,
                      CaseFolding& folding) {
  return folder_part(target_key) == folder_part(source_key) &&
         equal_ignoring_case(target_key, source_key) &&
         folding.of(std::string(folder_part(target_key)));
}

// An item's macOS companion goes to "._" + its new name: something else there stops the
// run as a taken target does, or the companion would be left behind its file.
bool companion_target_taken(const PlanItem& item, std::vector<std::string>& conflicts) {
  if (!item.companion) {
    return false;
  }
  const fs::path target = companion_target(item.target);
  if (same_path(target, *item.companion) || !something_at(target)) {
    return false;
  }
  conflicts.push_back("target exists: " + text_of(target));
  return true;
}

// Why `target`'s file system cannot hold it, added to `out`: a name or a path longer than
// it allows, with the length and the limit.
void check_length(const fs::path& target, const NameLimits& limits,
                  std::vector<std::string>& out) {
  const std::string name = target.filename().native();
  const std::size_t length = limits.counts_utf16 ? utf16_length(name) : name.size();
  if (length > limits.name_max) {
    out.push_back("name too long: " + text_of(target) + " (" + std::to_string(length) +
                  (limits.counts_utf16 ? " UTF-16 units; " + limits.file_system + " allows "
                                       : " bytes; the file system allows ") +
                  std::to_string(limits.name_max) + ")");
  }
  const std::size_t path =
      (target.is_absolute() ? target : fs::absolute(target)).native().size();
  if (path >= limits.path_max) {
    out.push_back("path too long: " + text_of(target) + " (" + std::to_string(path) +
                  " bytes; the system allows " + std::to_string(limits.path_max - 1) + ")");
  }
}

// Each item's `unfit` texts, the limits asked once per target folder.
void check_lengths(const Plan& plan, PlanCheck& check) {
  std::unordered_map<std::string, NameLimits> limits;
  check.unfit.assign(plan.items.size(), {});
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    const PlanItem& item = plan.items[i];
    const fs::path folder = item.target.parent_path();
    auto [it, fresh] = limits.try_emplace(folder.native());
    if (fresh) {
      it->second = name_limits(folder.empty() ? fs::path(".") : folder);
    }
    check_length(item.target, it->second, check.unfit[i]);
    if (item.companion && check.unfit[i].empty()) {
      check_length(companion_target(item.target), it->second, check.unfit[i]);
    }
  }
}

// The conflict texts and occupied flags of `check` from its per-item comparisons, one
// existence query per target that is not its own source.
void look_at_targets(const Plan& plan, PlanCheck& check) {
  const std::vector<PlanItem>& items = plan.items;
  check.conflicts.clear();
  check.occupied.assign(items.size(), false);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const fs::path& target = items[i].target;
    check.occupied[i] = !check.own_source[i] && something_at(target);
    if (check.occupied[i]) {
      check.conflicts.push_back("target exists: " + text_of(target));
    }
    if (check.repeat[i]) {
      check.conflicts.push_back("duplicate target: " + text_of(target));
    }
    if (companion_target_taken(items[i], check.conflicts)) {
      check.occupied[i] = true;
    }
    if (i < check.unfit.size()) {
      check.conflicts.insert(check.conflicts.end(), check.unfit[i].begin(), check.unfit[i].end());
    }
  }
}

// A picture file named as sound, or the reverse: the name's track token and the header's
// track are of different kinds. Only the kind is compared: writers number their header
// tracks in ways of their own, while a kind never changes.
void find_track_disagreements(const Plan& plan, std::span<const MxfFile> files,
                              PlanCheck& check) {
  check.track_disagreement.assign(plan.items.size(), std::string());
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    const MxfFile& file = files[plan.items[i].source];
    const auto& header = file.metadata.header_track;
    if (header && header->kind != file.track.kind) {
      check.track_disagreement[i] = text_of(file.path) + ": the file name says " +
                                    file.track.track_identifier() + ", its header " +
                                    header->identifier();
    }
  }
}

void list_track_disagreements(PlanCheck& check) {
  for (const std::string& text : check.track_disagreement) {
    if (!text.empty()) {
      check.conflicts.push_back(text);
    }
  }
}

}  // namespace

PlanCheck check_conflicts(const Plan& plan, std::span<const MxfFile> files) {
  const std::vector<PlanItem>& items = plan.items;
  PlanCheck check;
  check.target_uses.resize(items.size());
  check.own_source.resize(items.size());
  check.repeat.resize(items.size());
  std::vector<std::string> keys;
  keys.reserve(items.size());
  std::unordered_map<std::string, std::size_t> uses;
  uses.reserve(items.size());
  const std::string cwd = working_folder();
  CaseFolding folding;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string key = path_key(items[i].target, cwd);
    const std::string source_key = path_key(files[items[i].source].path, cwd);
    // Targets that differ only in case are one name where the folder folds case.
    std::string folded = folded_key(key);
    const bool fold = folded != key && folding.of(std::string(folder_part(key)));
    keys.push_back(fold ? std::move(folded) : key);
    check.own_source[i] = key == source_key || case_only_rename(key, source_key, folding);
    check.repeat[i] = ++uses[keys[i]] > 1;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    check.target_uses[i] = uses[keys[i]];
  }
  check_lengths(plan, check);
  look_at_targets(plan, check);
  find_track_disagreements(plan, files, check);
  list_track_disagreements(check);
  return check;
}

PlanCheck recheck_conflicts(const Plan& plan, const PlanCheck& earlier) {
  PlanCheck check = earlier;
  look_at_targets(plan, check);
  list_track_disagreements(check);
  return check;
}

}  // namespace core
