#include "run/run_extras.hpp"

#include <map>
#include <optional>
#include <string>
#include <system_error>

#include "core/history/ascmhl.hpp"
#include "core/history/avid_media.hpp"
#include "core/disk/fs_ops.hpp"
#include "core/history/run_report.hpp"
#include "core/disk/xxh64.hpp"

namespace core::run_extras {

namespace {

namespace fs = std::filesystem;

bool under(const fs::path& file, const fs::path& root) {
  fs::path rel = fs::absolute(file).lexically_normal().lexically_relative(
      fs::absolute(root).lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

void set_aside_databases(const RollbackRecord& done, const fs::path& history_folder,
                         RollbackRecord& run, ExecutionReport& report) {
  if (!report.failed.empty() || report.succeeded.empty()) {
    return;
  }
  std::vector<fs::path> folders;
  for (const RollbackEntry& e : done.entries) {
    if (e.status == EntryStatus::Done && under(e.new_path, history_folder)) {
      folders.push_back(e.new_path.parent_path());
    }
  }
  for (const fs::path& folder : avid_database_folders(folders)) {
    SetAside aside = set_aside_avid_databases(folder, run.created_utc);
    run.set_aside.insert(run.set_aside.end(), aside.moved.begin(), aside.moved.end());
    for (std::string& error : aside.errors) {
      report.notes.push_back("Avid media database not set aside: " + error);
    }
  }
}

void write_mhl_generations(const RollbackRecord& run, const fs::path& history_folder,
                           ExecutionReport& report) {
  std::map<fs::path, std::vector<ascmhl::HashedFile>> by_root;
  ascmhl::Process process = ascmhl::Process::InPlace;
  if (run.done_as() == Operation::Copy) {
    process = ascmhl::Process::Transfer;
    fs::path root = ascmhl::history_root_for(history_folder).value_or(history_folder);
    for (const RollbackEntry& e : run.entries) {
      if (e.status == EntryStatus::Done && e.xxh64 && under(e.new_path, root)) {
        by_root[root].push_back({e.new_path, *e.xxh64, std::nullopt});
      }
    }
  } else {
    for (const RollbackEntry& e : run.entries) {
      if (e.status != EntryStatus::Done || same_path(e.original_path, e.new_path)) {
        continue;
      }
      auto root = ascmhl::history_root_for(e.original_path.parent_path());
      if (!root || !under(e.new_path, *root)) {
        continue;
      }
      auto hash = xxh64_of_file(e.new_path);
      if (!hash) {
        report.notes.push_back("ASC MHL: " + hash.error().display());
        continue;
      }
      by_root[*root].push_back({e.new_path, xxh64_hex(*hash), e.original_path});
    }
  }
  for (const auto& [root, files] : by_root) {
    if (auto written = ascmhl::write_generation(root, files, process); written) {
      report.mhl_generations.push_back(*written);
    } else {
      report.notes.push_back("No ASC MHL generation in " + root.string() + ": " +
                             written.error().display());
    }
  }
}

void write_report(const Plan& plan, std::span<const MxfFile> files, const RollbackRecord& run,
                  const fs::path& history_folder, ExecutionReport& report) {
  if (auto csv = write_run_report(history_folder, plan, files, run); csv) {
    report.report_file = *csv;
  } else {
    report.notes.push_back("No rename report: " + csv.error().display());
  }
}

}  // namespace core::run_extras
