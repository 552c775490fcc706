// Copies every regular file of SRC into DEST as a processing run copies them (each hashed
// while read, synced, read back from the storage and compared; one file read back while the
// next is copied; history, report and ASC MHL written) and prints the seconds it took. With
// --each, one copy_verified after the other instead, without the rest of the run. With
// --also DEST2, a run to both destinations from one read of each file. Driven by
// bench/verified_copy.sh (which times `cp` + `xxhsum` on the same files) and
// bench/two_destinations.sh.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/run/execute.hpp"
#include "core/disk/fs_ops.hpp"

namespace {

namespace fs = std::filesystem;

bool copy_run(const std::vector<fs::path>& sources, const fs::path& dest) {
  std::vector<core::MxfFile> files;
  core::Plan plan;
  for (const fs::path& f : sources) {
    plan.items.push_back({files.size(), dest / f.filename()});
    core::MxfFile file;
    file.path = f;
    file.file_name = f.filename().string();
    files.push_back(std::move(file));
  }
  auto report = core::execute_plan(plan, files, core::Operation::Copy, dest, {});
  if (!report) {
    std::fprintf(stderr, "%s\n", report.error().display().c_str());
    return false;
  }
  for (const auto& [source, why] : report->failed) {
    std::fprintf(stderr, "%s: %s\n", source.c_str(), why.c_str());
  }
  return report->failed.empty();
}

bool copy_to_both(const std::vector<fs::path>& sources, const fs::path& a, const fs::path& b) {
  std::vector<core::MxfFile> files;
  std::vector<core::CopyDestination> destinations{{{}, a}, {{}, b}};
  for (const fs::path& f : sources) {
    for (auto& d : destinations) {
      d.plan.items.push_back({files.size(), d.history_folder / f.filename()});
    }
    core::MxfFile file;
    file.path = f;
    file.file_name = f.filename().string();
    files.push_back(std::move(file));
  }
  bool ok = true;
  for (const auto& report : core::execute_copies(destinations, files)) {
    if (!report) {
      std::fprintf(stderr, "%s\n", report.error().display().c_str());
      ok = false;
      continue;
    }
    for (const auto& [source, why] : report->failed) {
      std::fprintf(stderr, "%s: %s\n", source.c_str(), why.c_str());
    }
    ok = ok && report->failed.empty();
  }
  return ok;
}

bool each(const std::vector<fs::path>& sources, const fs::path& dest) {
  for (const fs::path& f : sources) {
    auto hash = core::copy_verified(f, dest / f.filename());
    if (!hash) {
      std::fprintf(stderr, "%s\n", hash.error().display().c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool one_by_one = argc == 4 && std::strcmp(argv[3], "--each") == 0;
  const bool both = argc == 5 && std::strcmp(argv[3], "--also") == 0;
  if (argc != 3 && !one_by_one && !both) {
    std::fprintf(stderr, "usage: bench_verified_copy_pair SRC DEST [--each | --also DEST2]\n");
    return 2;
  }
  std::vector<fs::path> sources;
  for (const auto& e : fs::directory_iterator(argv[1])) {
    if (e.is_regular_file()) {
      sources.push_back(e.path());
    }
  }
  std::sort(sources.begin(), sources.end());
  const auto start = std::chrono::steady_clock::now();
  const bool ok = both         ? copy_to_both(sources, argv[2], argv[4])
                  : one_by_one ? each(sources, argv[2])
                               : copy_run(sources, argv[2]);
  if (!ok) {
    return 1;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%.3f\n", took.count());
  return 0;
}
