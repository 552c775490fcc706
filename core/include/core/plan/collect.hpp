// From dropped paths to analysed files: the MXF files of a folder, and the analysis of a job
// (every collected file's metadata, or why it could not be read). Safe to call from several
// threads; they share nothing but the files on disk.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/fields/mxf_file.hpp"

namespace core {

// Something the walk of a given path left out, and why.
struct WalkSkip {
  enum class Kind {
    Missing,          // the given path does not exist (or is a link that leads nowhere)
    UnreadableFolder, // a folder that could not be opened or listed to its end
    Link,             // a symbolic link to a folder, or one named like media: not followed
    LoneCompanion,    // a macOS companion ("._NAME.mxf") without its media in the walk
  };
  Kind kind = Kind::Missing;
  std::filesystem::path path;
  // The path as given, that the walk started from.
  std::filesystem::path root;
  // The system's reason for Missing and UnreadableFolder (its text: "Permission denied").
  std::error_code error = {};

  bool operator==(const WalkSkip&) const = default;
};

// "unreadable_folder", "link", "missing" or "lone_companion": the documents' texts.
std::string_view walk_skip_kind_text(WalkSkip::Kind kind) noexcept;

// Why one skip was made, for a list: "Permission denied", "symbolic link, not followed",
// "does not exist (No such file or directory)", "macOS companion file, not media".
std::string walk_skip_reason(const WalkSkip& skip);

// One line per kind of skip, naming each path relative to the path given:
// "1 folder could not be read: sub (Permission denied)",
// "2 symbolic links were not followed: a.mxf, clips", "1 path given does not exist: /x/y",
// "1 macOS companion file without its media was left alone: ._A.mxf". Empty without skips.
std::vector<std::string> walk_skip_summary(const std::vector<WalkSkip>& skipped);

// What the walk of one given path found.
struct Walk {
  // The media files, sorted component by component.
  std::vector<std::filesystem::path> files;
  // The macOS companions of found files, in the files' order.
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> companions;
  // What was left out, in walk order.
  std::vector<WalkSkip> skipped;
};

// The result of analysing one job.
struct Analysis {
  // Every file whose metadata was read, in scan order.
  std::vector<MxfFile> files;
  // Every file whose metadata could not be read, with the display text of its error.
  std::vector<std::pair<std::filesystem::path, std::string>> errors;
  // (media file, its macOS companion) for the files found with one, in scan order.
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> companions = {};
  // What the walks of the given paths left out.
  std::vector<WalkSkip> skipped = {};

  bool operator==(const Analysis&) const = default;
};

// True when the extension of `path`, as text with invalid UTF-8 replaced, is ".mxf" in any
// letter case.
bool has_mxf_extension(const std::filesystem::path& path);

// Told of each folder the walk could not open or list to its end, with the system's reason.
using UnreadableCallback =
    std::function<void(const std::filesystem::path& folder, const std::error_code& reason)>;

// Every regular file under `root` whose extension is "mxf" in any letter case, sorted
// component by component, with what it left out. The walk has no depth limit. A root that is
// a symbolic link to a folder is followed (the folder the user gave); inside the walk no
// link is entered or kept. A root that is a regular file is the only entry; a root that is a
// link to a file is not kept. The folders macOS keeps for itself are not walked, and a
// macOS companion ("._NAME.mxf") is no media: beside its NAME.mxf it is that file's
// companion, alone it is skipped when it holds AppleDouble data (a file that merely has such
// a name and holds anything else is read as media). Vanished entries are skipped silently,
// unreadable folders after what they gave so far. The paths found start with `root`.
Walk walk_media(const std::filesystem::path& root);

// walk_media's files; each unreadable folder is also told to `on_unreadable` (may be empty).
std::vector<std::filesystem::path> collect_mxf_files(const std::filesystem::path& root,
                                                     const UnreadableCallback& on_unreadable = {});

// Called after each file with its 1-based position and the number of files.
using CountCallback = std::function<void(std::size_t done, std::size_t total)>;

// Walks every path in order (walk_media) into one list and reads each file's metadata; the
// walks' companions and skips go into the analysis; `on_progress` (may be empty) after
// every file, read or not. Never throws.
Analysis run_analysis(const std::vector<std::filesystem::path>& paths,
                      const CountCallback& on_progress);

}  // namespace core
