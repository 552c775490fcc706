// Plans made in a test: analysed-file values for given paths, a plan of (source, target)
// pairs with the file list it is carried out against, copies of the fixture folders and
// what their media files hold.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/fields/mxf_file.hpp"
#include "core/plan/plan.hpp"
#include "scratch_folder.hpp"

namespace core::testing {

inline const std::filesystem::path kFixtures = std::filesystem::path(QUILLO_FIXTURES_DIR) / "mxf";

// A copy of one fixture folder inside `into`.
inline std::filesystem::path copy_fixture(const std::string& name,
                                          const std::filesystem::path& into) {
  std::filesystem::path target = into / name;
  std::filesystem::copy(kFixtures / name, target, std::filesystem::copy_options::recursive);
  return target;
}

// Every .mxf file directly in `folder`, by name, with its contents.
inline std::map<std::string, std::string> mxf_contents(const std::filesystem::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    if (e.path().extension() == ".mxf") {
      out[e.path().filename().string()] = read_file(e.path());
    }
  }
  return out;
}

// An analysed file as the analysis would give it; only the path matters to processing.
inline MxfFile file_at(const std::filesystem::path& p, const std::string& package = "PKG") {
  MxfFile f;
  f.path = p;
  f.file_name = p.filename().string();
  f.metadata.package_name = package;
  auto track = parse_track_from_filename(f.file_name);
  if (track) {
    f.track = *track;
  }
  return f;
}

// A plan of (source, target) pairs made in the test, with the file list it is carried out
// against.
struct PathPlan {
  std::vector<MxfFile> files;
  Plan plan;

  PathPlan() = default;
  PathPlan(std::initializer_list<std::pair<std::filesystem::path, std::filesystem::path>> items) {
    for (const auto& [source, target] : items) {
      add(source, target);
    }
  }
  void add(const std::filesystem::path& source, std::filesystem::path target) {
    plan.items.push_back({files.size(), std::move(target)});
    files.push_back(file_at(source));
  }
  std::size_t size() const { return plan.items.size(); }
  const std::filesystem::path& source(std::size_t i) const {
    return files[plan.items[i].source].path;
  }
  const std::filesystem::path& target(std::size_t i) const { return plan.items[i].target; }
};

}  // namespace core::testing
