/*
 * Plans where each grouped file will go and then looks for clashes among those targets. Building
 * the plan computes paths from the naming engine without looking at the disk for existing targets;
 * the conflict check does that afterwards and also counts items that share a target. Both steps
 * must get the same `files`, because plan items refer to them by index.
 */
#include "core/plan.hpp"

#include "utf8_check.hpp"

#include <string_view>
#include <system_error>
#include <unordered_map>

#include "core/path_key.hpp"

namespace core {
namespace {

namespace fs = std::filesystem;

// Used for messages only; paths are compared through path_key.
std::string text_of(const fs::path& p) {
  return utf8_check::lossy(p.native());
}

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
  // In-place wins even when a destination is given. A bare "a.mxf" has no parent path and is
  // refused.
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
  for (const FileGroup& group : groups) {
    // Group entries are indices into `files` and must be in range. The first name or folder that
    // fails discards the whole plan.
    for (std::size_t source : group.files) {
      auto target = target_of(files[source], group.resolution, engine, destination, in_place);
      if (!target) {
        return fail(target.error());
      }
      plan.items.push_back({source, std::move(*target)});
    }
  }
  return plan;
}

PlanCheck check_conflicts(const Plan& plan, std::span<const MxfFile> files) {
  const std::vector<PlanItem>& items = plan.items;
  PlanCheck check;
  check.occupied.resize(items.size());
  check.target_uses.resize(items.size());
  std::vector<std::string> keys;
  keys.reserve(items.size());
  std::unordered_map<std::string, std::size_t> uses;
  uses.reserve(items.size());
  const std::string cwd = working_folder();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const fs::path& target = items[i].target;
    keys.push_back(path_key(target, cwd));
    // A file that keeps its own path finds itself at the target, which is no conflict, hence the
    // comparison with the source's key.
    check.occupied[i] =
        something_at(target) && keys[i] != path_key(files[items[i].source].path, cwd);
    if (check.occupied[i]) {
      check.conflicts.push_back("target exists: " + text_of(target));
    }
    // The first item on a target gets no message: three items on one target give two.
    if (++uses[keys[i]] > 1) {
      check.conflicts.push_back("duplicate target: " + text_of(target));
    }
  }
  // Needs its own pass, as counts are final only after the loop above: targets A, B, A give 2, 1,
  // 2.
  for (std::size_t i = 0; i < items.size(); ++i) {
    check.target_uses[i] = uses[keys[i]];
  }
  return check;
}

}  // namespace core
