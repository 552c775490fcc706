// From dropped paths to analysed files: the MXF files of a folder, and the analysis of a job
// (every collected file's metadata, or why it could not be read). Safe to call from several
// threads; they share nothing but the files on disk.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/mxf/mxf_file.hpp"

namespace core {

// The result of analysing one job.
struct Analysis {
  // Every file whose metadata was read, in scan order.
  std::vector<MxfFile> files;
  // Every file whose metadata could not be read, with the display text of its error.
  std::vector<std::pair<std::filesystem::path, std::string>> errors;

  bool operator==(const Analysis&) const = default;
};

// Every regular file under `root` whose extension is "mxf" in any letter case, sorted
// component by component. The walk has no depth limit and never follows a symbolic link
// (a link is neither entered nor kept, the root included); a root that is a regular file is
// the only entry. Unreadable folders and vanished entries are skipped.
std::vector<std::filesystem::path> collect_mxf_files(const std::filesystem::path& root);

// Called after each file with its 1-based position and the number of files.
using CountCallback = std::function<void(std::size_t done, std::size_t total)>;

// Collects the MXF files of every path in order into one list and reads each file's
// metadata; `on_progress` (may be empty) after every file, read or not. Never throws.
Analysis run_analysis(const std::vector<std::filesystem::path>& paths,
                      const CountCallback& on_progress);

}  // namespace core
