/*
 * Sorts media files into groups that share a package name and a resolution, and reports which
 * referenced essences no file supplies. Grouping takes two passes: a resolution is first detected
 * from a file's folder, codec and bitrate, then files left unknown take one from a known video of
 * the same package. The settled resolutions stay aligned by index with the file list until the
 * files are moved into their groups. The gap check runs on finished groups but looks for essences
 * in the whole file list it is given.
 */
#include "core/grouping.hpp"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace core {
namespace {

namespace fs = std::filesystem;

// A folder spelled so that equal folders give equal text: separators collapsed, inner "."
// components and a trailing separator dropped. A leading "." is kept, as it makes the path
// relative. Scans the text instead of iterating the path, which allocates per component.
std::string folder_key(const fs::path& folder) {
  // For example "./a//b/." becomes "./a/b", and "/./a" becomes "/a", since the root slash already
  // fills the key. The work is purely textual: ".." is kept, and "a" and "./a" stay different.
  const std::string_view text = folder.native();
  std::string key;
  key.reserve(text.size());
  if (!text.empty() && text.front() == '/') {
    key += '/';
  }
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    const std::string_view part = text.substr(start, end - start);
    const bool first = key.empty();
    if (!part.empty() && (part != "." || first)) {
      if (!first && key.back() != '/') {
        key += '/';
      }
      key += part;
    }
    start = end + 1;
  }
  return key;
}

// The folder that contains `path`; "." for a bare file name.
fs::path containing_folder(const fs::path& path) {
  fs::path folder = path.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

Resolution detect_in(const MxfFile& file, const fs::path& folder, std::uint64_t threshold_mbps) {
  std::optional<std::string_view> codec;
  if (file.metadata.codec) {
    codec = *file.metadata.codec;
  }
  return detect_resolution(folder, codec, file.metadata.bitrate, threshold_mbps);
}

// A video whose own detection succeeded. The folder is text from folder_key, so compare it with
// keys, not with raw paths.
struct KnownVideo {
  std::string folder;
  Resolution resolution;
};

using VideoTable = std::unordered_map<std::string, std::vector<KnownVideo>>;

// The resolution an unknown file inherits: the first known video in its own folder, else the
// first known video of its package; unknown when the package has none.
Resolution inherited(const VideoTable& table, const std::string& package,
                     const std::string& folder) {
  const auto found = table.find(package);
  if (found == table.end()) {
    return Resolution::UnknownRes;
  }
  const std::vector<KnownVideo>& videos = found->second;
  for (const KnownVideo& video : videos) {
    if (video.folder == folder) {
      return video.resolution;
    }
  }
  // resolve_all creates a table entry together with its first video, so the list has a front.
  // Input order decides which video that is.
  return videos.front().resolution;
}

// Two passes, because an unknown file may stand in the list before the video it inherits from.
// Inherited values do not enter the table, so they are never passed on. The result has one entry
// per file at the same index, which group_files relies on.
std::vector<Resolution> resolve_all(const std::vector<MxfFile>& files,
                                    std::uint64_t threshold_mbps) {
  std::vector<Resolution> resolutions;
  std::vector<std::string> folders;
  resolutions.reserve(files.size());
  folders.reserve(files.size());
  VideoTable table;
  for (const MxfFile& file : files) {
    const fs::path folder = containing_folder(file.path);
    const Resolution r = detect_in(file, folder, threshold_mbps);
    resolutions.push_back(r);
    folders.push_back(folder_key(folder));
    if (file.track.kind == TrackKind::Video && r != Resolution::UnknownRes) {
      table[file.metadata.package_name].push_back({folders.back(), r});
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (resolutions[i] == Resolution::UnknownRes) {
      resolutions[i] = inherited(table, files[i].metadata.package_name, folders[i]);
    }
  }
  return resolutions;
}

// The standard library has no hash for a pair. The map still compares both parts, so colliding
// hashes cost time but do not merge groups.
struct GroupKeyHash {
  std::size_t operator()(const std::pair<std::string, Resolution>& key) const noexcept {
    return std::hash<std::string>()(key.first) * 31 + static_cast<std::size_t>(key.second);
  }
};

}  // namespace

// Null when the group has no video. The pointer leads into the group's own vector, so changing or
// destroying that vector can leave it dangling.
const MxfFile* FileGroup::video_file() const {
  for (const MxfFile& file : files) {
    if (file.track.kind == TrackKind::Video) {
      return &file;
    }
  }
  return nullptr;
}

// Judges the file alone, without inheritance, so it can return unknown where group_files takes a
// resolution from another video.
Resolution file_resolution(const MxfFile& file, std::uint64_t threshold_mbps) {
  return detect_in(file, containing_folder(file.path), threshold_mbps);
}

std::vector<FileGroup> group_files(std::vector<MxfFile> files, std::uint64_t threshold_mbps) {
  const std::vector<Resolution> resolutions = resolve_all(files, threshold_mbps);
  std::vector<FileGroup> groups;
  std::unordered_map<std::pair<std::string, Resolution>, std::size_t, GroupKeyHash> index;
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto key = std::make_pair(files[i].metadata.package_name, resolutions[i]);
    // groups.size() is the position a new group is about to take, so it is stored before the push.
    // For a key already present the old position stays.
    const auto [at, inserted] = index.try_emplace(std::move(key), groups.size());
    if (inserted) {
      groups.push_back({files[i].metadata.package_name, resolutions[i], {}});
    }
    // The move comes last, as the package name is still read above. The stored positions hold
    // until the sort, and index is not used after it.
    groups[at->second].files.push_back(std::move(files[i]));
  }
  // Keys are unique, so the order is total.
  std::sort(groups.begin(), groups.end(), [](const FileGroup& a, const FileGroup& b) {
    if (a.name != b.name) {
      return a.name < b.name;
    }
    return resolution_text(a.resolution) < resolution_text(b.resolution);
  });
  return groups;
}

std::vector<EssenceGap> missing_essences(const std::vector<FileGroup>& groups,
                                         const std::vector<MxfFile>& all_files) {
  std::unordered_set<std::string> present;
  // Collected from the whole list, so an essence that sits in another group does not count as
  // missing.
  for (const MxfFile& file : all_files) {
    if (file.metadata.file_package_id) {
      present.insert(*file.metadata.file_package_id);
    }
  }
  std::vector<EssenceGap> gaps;
  for (const FileGroup& group : groups) {
    const bool references = std::any_of(group.files.begin(), group.files.end(), [](const auto& f) {
      return !f.metadata.referenced_source_ids.empty();
    });
    const bool carries = std::any_of(group.files.begin(), group.files.end(), [](const auto& f) {
      return f.metadata.file_package_id.has_value();
    });
    if (!references || !carries) {
      continue;
    }
    EssenceGap gap{group.name, group.resolution, {}, 0, 0};
    std::unordered_set<std::string_view> seen;
    for (const MxfFile& file : group.files) {
      for (const std::string& id : file.metadata.referenced_source_ids) {
        // Files of a group may name the same source, which counts once. With references A, B and
        // B, C, and A and B present, expected is 3, missing holds C and found becomes 2.
        if (!seen.insert(id).second) {
          continue;
        }
        ++gap.expected;
        if (!present.contains(id)) {
          gap.missing.push_back(id);
        }
      }
    }
    if (!gap.missing.empty()) {
      gap.found = gap.expected - gap.missing.size();
      gaps.push_back(std::move(gap));
    }
  }
  return gaps;
}

}  // namespace core
