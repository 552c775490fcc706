/*
 * Finds the folders that hold Avid database files and moves those files into a subfolder stamped
 * with the run's time. Each move comes back as a finished rollback entry, from the old path to the
 * new, while failures are gathered as text beside them.
 */
#include "core/history/avid_media.hpp"

#include <algorithm>
#include <system_error>

#include "core/disk/fs_ops.hpp"
#include "core/history/run_report.hpp"

namespace core {

namespace {

namespace fs = std::filesystem;

// Asks about the name itself without following a symbolic link, so a link to a database does not
// count; a missing file or an error gives false.
bool regular_file_at(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

}  // namespace

std::vector<fs::path> avid_database_folders(const std::vector<fs::path>& folders) {
  std::vector<fs::path> found;
  for (const fs::path& folder : folders) {
    if (std::any_of(found.begin(), found.end(),
                    [&](const fs::path& f) { return same_path(f, folder); })) {
      continue;
    }
    for (std::string_view name : kAvidDatabaseNames) {
      if (regular_file_at(folder / name)) {
        found.push_back(folder);
        break;
      }
    }
  }
  return found;
}

fs::path set_aside_folder(const fs::path& folder, std::string_view created_utc) {
  return folder / ("Quillo set aside " + run_stamp(created_utc));
}

SetAside set_aside_avid_databases(const fs::path& folder, std::string_view created_utc) {
  SetAside result;
  const fs::path aside = set_aside_folder(folder, created_utc);
  for (std::string_view name : kAvidDatabaseNames) {
    const fs::path from = folder / name;
    if (!regular_file_at(from)) {
      continue;
    }
    std::error_code ec;
    // Made only once there is a file to move. For the next name the folder already exists, which
    // sets no error.
    fs::create_directory(aside, ec);
    if (ec) {
      result.errors.push_back("cannot create " + aside.string() + ": " + ec.message());
      // Without the folder no further move can work, but the result still carries the moves
      // already made.
      return result;
    }
    const fs::path to = aside / name;
    if (auto moved = move_no_replace(from, to); moved) {
      RollbackEntry entry;
      entry.original_path = from;
      entry.new_path = to;
      entry.status = EntryStatus::Done;
      result.moved.push_back(std::move(entry));
    } else {
      // One failed move does not stop the others.
      result.errors.push_back(moved.error().display());
    }
  }
  return result;
}

}  // namespace core
