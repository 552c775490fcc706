#include "core/plan.hpp"

#include "utf8_check.hpp"

#include <string_view>
#include <system_error>
#include <unordered_map>

namespace core {
namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& p) {
  return utf8_check::lossy(p.native());
}

// The working folder as text; relative paths are keys relative to it.
std::string working_folder() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? std::string() : cwd.native();
}

// The comparison key of a path: absolute (against `cwd`), "." and empty components dropped,
// ".." taking back the component before it, no trailing separator. Works on the text so that
// plans of thousands of files stay cheap to check.
std::string path_key(const fs::path& p, const std::string& cwd) {
  const std::string& raw = p.native();
  std::string joined;
  if (raw.empty() || raw.front() != '/') {
    joined.reserve(cwd.size() + 1 + raw.size());
    joined.append(cwd).push_back('/');
  }
  joined.append(raw);
  std::string key;
  key.reserve(joined.size());
  std::size_t i = 0;
  while (i < joined.size()) {
    std::size_t end = joined.find('/', i);
    if (end == std::string::npos) {
      end = joined.size();
    }
    std::string_view part(joined.data() + i, end - i);
    if (part == "..") {
      std::size_t cut = key.rfind('/');
      key.resize(cut == std::string::npos ? 0 : cut);
    } else if (!part.empty() && part != ".") {
      key.push_back('/');
      key.append(part);
    }
    i = end + 1;
  }
  return key.empty() ? std::string("/") : key;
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
    check.occupied[i] =
        something_at(target) && keys[i] != path_key(files[items[i].source].path, cwd);
    if (check.occupied[i]) {
      check.conflicts.push_back("target exists: " + text_of(target));
    }
    if (++uses[keys[i]] > 1) {
      check.conflicts.push_back("duplicate target: " + text_of(target));
    }
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    check.target_uses[i] = uses[keys[i]];
  }
  return check;
}

}  // namespace core
