// From dropped paths to analysed files: the MXF files of a folder, and the analysis of a job
// (every collected file's metadata, or why it could not be read). Safe to call from several
// threads; they share nothing but the files on disk.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/fields/mxf_file.hpp"

namespace core {

// The result of analysing one job.
struct Analysis {
  // Every file whose metadata was read, in scan order.
  std::vector<MxfFile> files;
  // Every file whose metadata could not be read, with the display text of its error.
  std::vector<std::pair<std::filesystem::path, std::string>> errors;

  bool operator==(const Analysis&) const = default;
};

// True when the extension of `path`, as text with invalid UTF-8 replaced, is ".mxf" in any
// letter case.
bool has_mxf_extension(const std::filesystem::path& path);

// Told of each folder the walk could not open or list to its end, with the system's reason.
using UnreadableCallback =
    std::function<void(const std::filesystem::path& folder, const std::error_code& reason)>;

// Every regular file under `root` whose extension is "mxf" in any letter case, sorted
// component by component. The walk has no depth limit. A root that is a symbolic link to a
// folder is followed (the folder the user gave); inside the walk no link is entered or kept.
// A root that is a regular file is the only entry; a root that is a link to a file is not
// kept. Vanished entries are skipped, and so are unreadable folders after what they gave so
// far, each told to `on_unreadable` (may be empty). The paths found start with `root`.
std::vector<std::filesystem::path> collect_mxf_files(const std::filesystem::path& root,
                                                     const UnreadableCallback& on_unreadable = {});

// Called after each file with its 1-based position and the number of files.
using CountCallback = std::function<void(std::size_t done, std::size_t total)>;

// Collects the MXF files of every path in order into one list and reads each file's
// metadata; `on_progress` (may be empty) after every file, read or not. Never throws.
Analysis run_analysis(const std::vector<std::filesystem::path>& paths,
                      const CountCallback& on_progress);

}  // namespace core
