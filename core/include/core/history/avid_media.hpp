// Avid MediaFiles folders ("…/Avid MediaFiles/MXF/<n>/"): the editing system keeps an index of
// the media of each such folder in two database files beside the media. After files there
// are renamed or added the index is stale until the editing system rebuilds it, which it
// does on its next start when the files are gone. We find such folders and, when asked, move
// the two files aside (never delete them). Stateless; safe from several threads.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/history/rollback.hpp"

namespace core {

inline constexpr std::array<std::string_view, 2> kAvidDatabaseNames = {"msmMMOB.mdb",
                                                                       "msmFMID.pmr"};

inline constexpr std::string_view kAvidFolderNotice =
    "This is an Avid media folder: close the editing system first; its media database will be "
    "rebuilt";

// The folders of `folders` (in their order, each once) that hold either database file.
std::vector<std::filesystem::path> avid_database_folders(
    const std::vector<std::filesystem::path>& folders);

// The dated subfolder the databases of `folder` are moved into: "Quillo set aside <stamp>",
// the stamp made from `created_utc` as 2025-01-15_102030Z.
std::filesystem::path set_aside_folder(const std::filesystem::path& folder,
                                       std::string_view created_utc);

struct SetAside {
  // One Done entry per file moved (original path, path in the dated subfolder).
  std::vector<RollbackEntry> moved;
  // Display texts of what could not be moved; those files stay where they were.
  std::vector<std::string> errors;
};

// Moves the database files of `folder` into its set_aside_folder, never replacing anything.
SetAside set_aside_avid_databases(const std::filesystem::path& folder,
                                  std::string_view created_utc);

}  // namespace core
