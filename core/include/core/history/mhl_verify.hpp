// Checking a folder later against its ASC MHL history: every file the history holds for the
// folder read and compared with its newest record, files gone and files new named, and the
// check recorded as an "in-place" generation (as the field's tools do on a folder that has a
// history).
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/disk/content_hash.hpp"
#include "core/error.hpp"

namespace core::ascmhl {

struct ChangedFile {
  std::string path;  // relative to the root, '/' separated
  HashFormat format = HashFormat::Xxh64;
  std::string recorded;
  std::string read;
};

struct FolderCheck {
  std::filesystem::path root;
  std::size_t matched = 0;
  std::vector<std::string> missing;
  std::vector<ChangedFile> changed;
  // On disk, recorded nowhere in the history (hashed in `new_format` for the generation).
  std::vector<std::string> added;
  // The generation recording the check; nothing when it could not be written (`note` says
  // why) or the check was stopped.
  std::optional<std::filesystem::path> generation;
  std::optional<std::string> note;

  bool all_match() const { return missing.empty() && changed.empty() && added.empty(); }
};

// (files read so far, files to read, the file being read).
using VerifyProgress =
    std::function<void(std::size_t done, std::size_t total, const std::filesystem::path& file)>;

// Checks the history whose root is `folder` or the nearest folder above it. Io or Json
// errors for a folder without a readable history; a file that cannot be read counts as
// changed (its `read` says why). Stopped (`stop` set) before the end, nothing is written.
[[nodiscard]] Result<FolderCheck> verify_folder(const std::filesystem::path& folder,
                                                HashFormat new_format = HashFormat::Xxh64,
                                                const VerifyProgress& progress = {},
                                                const std::atomic<bool>* stop = nullptr);

}  // namespace core::ascmhl
