// Posters kept on disk, one small file per file identity (device, inode, size and
// modification time), so that a file seen again costs a read of a few kilobytes instead of
// a decode; a file changed in any of these gets a poster of its own. Entries are written
// atomically (temporary file, synced, renamed into place), so threads and processes may share
// a folder: the last writer of an identity wins, with the same bytes. Safe from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

#include "poster/poster.hpp"

namespace poster {

// $XDG_CACHE_HOME/Quillo/posters, or ~/.cache/Quillo/posters when it is unset or not an
// absolute path; nothing when neither that nor HOME gives an absolute folder.
std::optional<std::filesystem::path> default_cache_folder();

class PosterCache {
 public:
  using Maker = std::function<std::optional<Poster>(const std::filesystem::path&, std::stop_token)>;

  // `folder` is made when the first entry is stored. `make` makes a poster on a miss.
  explicit PosterCache(std::filesystem::path folder, Maker make = make_poster);

  struct Found {
    Poster poster;
    bool from_cache = false;
  };
  // The poster of `path`: from the folder when an entry for the file's identity is there and
  // whole, else made and stored. A file that cannot be looked at (gone, unreadable) gives
  // Undecodable, not stored. Nothing when `stop` was requested. A failure to store only
  // costs the next call a decode.
  [[nodiscard]] std::optional<Found> get(const std::filesystem::path& path,
                                         std::stop_token stop = {}) const;

  const std::filesystem::path& folder() const noexcept { return folder_; }

 private:
  std::filesystem::path folder_;
  Maker make_;
};

}  // namespace poster
