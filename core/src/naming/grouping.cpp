#include "core/naming/grouping.hpp"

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
  return videos.front().resolution;
}

// What the folder rule says of one folder, and its comparison key; files of one folder share
// it, so a job of thousands of files works out a handful of folders.
struct FolderFacts {
  Resolution by_name;  // UnknownRes when the folder name says nothing
  std::string key;
};

std::vector<Resolution> resolve_all(std::span<const MxfFile> files,
                                    std::uint64_t threshold_mbps) {
  std::vector<Resolution> resolutions;
  std::vector<const std::string*> folders;
  resolutions.reserve(files.size());
  folders.reserve(files.size());
  std::unordered_map<std::string_view, FolderFacts> facts;
  VideoTable table;
  for (const MxfFile& file : files) {
    // Everything before the last separator decides the containing folder.
    const std::string_view text = file.path.native();
    const std::size_t slash = text.rfind('/');
    const std::string_view prefix =
        slash == std::string_view::npos ? std::string_view() : text.substr(0, slash);
    auto [at, fresh] = facts.try_emplace(prefix);
    if (fresh) {
      const fs::path folder = containing_folder(file.path);
      at->second = {detect_resolution(folder, std::nullopt, std::nullopt, threshold_mbps),
                    folder_key(folder)};
    }
    Resolution r = at->second.by_name;
    if (r == Resolution::UnknownRes) {
      // No folder name to go by: the codec and bit rate rules decide.
      r = detect_in(file, fs::path(), threshold_mbps);
    }
    resolutions.push_back(r);
    folders.push_back(&at->second.key);
    if (file.track.kind == TrackKind::Video && r != Resolution::UnknownRes) {
      table[file.metadata.package_name].push_back({*folders.back(), r});
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (resolutions[i] == Resolution::UnknownRes) {
      resolutions[i] = inherited(table, files[i].metadata.package_name, *folders[i]);
    }
  }
  return resolutions;
}

// A group is checked only when it references something and carries a file package id, so
// media without ids is never reported.
bool worth_checking(const FileGroup& group, std::span<const MxfFile> all) {
  auto any = [&](auto&& has) {
    return std::any_of(group.files.begin(), group.files.end(),
                       [&](std::size_t i) { return has(all[i].metadata); });
  };
  return any([](const MxfMetadata& m) { return !m.referenced_source_ids.empty(); }) &&
         any([](const MxfMetadata& m) { return m.file_package_id.has_value(); });
}

// The tracks the files' material packages give for `ids`, pictures first, then by number.
std::vector<HeaderTrack> tracks_of(const std::vector<std::string>& ids, const FileGroup& group,
                                   std::span<const MxfFile> all) {
  std::vector<HeaderTrack> tracks;
  for (std::size_t f : group.files) {
    for (const MaterialTrack& track : all[f].metadata.material_tracks) {
      if (std::find(ids.begin(), ids.end(), track.file_package_id) != ids.end() &&
          std::find(tracks.begin(), tracks.end(), track.track) == tracks.end()) {
        tracks.push_back(track.track);
      }
    }
  }
  std::sort(tracks.begin(), tracks.end(), [](const HeaderTrack& a, const HeaderTrack& b) {
    return std::pair(a.kind, a.number) < std::pair(b.kind, b.number);
  });
  return tracks;
}

// Ids in order of first appearance. A package references a handful of ids, so a linear scan
// is fastest; a hash set takes over for the rare package with many.
class DistinctIds {
 public:
  void clear() {
    ids_.clear();
    index_.clear();
  }
  void add(std::string_view id) {
    if (ids_.size() < kLinearLimit) {
      if (std::find(ids_.begin(), ids_.end(), id) == ids_.end()) {
        ids_.push_back(id);
      }
      return;
    }
    if (index_.empty()) {
      index_.insert(ids_.begin(), ids_.end());
    }
    if (index_.insert(id).second) {
      ids_.push_back(id);
    }
  }
  const std::vector<std::string_view>& ids() const { return ids_; }

 private:
  static constexpr std::size_t kLinearLimit = 16;
  std::vector<std::string_view> ids_;
  // Filled only once ids_ has reached kLinearLimit.
  std::unordered_set<std::string_view> index_;
};

struct GroupKeyHash {
  std::size_t operator()(const std::pair<std::string_view, Resolution>& key) const noexcept {
    return std::hash<std::string_view>()(key.first) * 31 + static_cast<std::size_t>(key.second);
  }
};

}  // namespace

const MxfFile* FileGroup::video_file(std::span<const MxfFile> all) const {
  for (std::size_t i : files) {
    if (all[i].track.kind == TrackKind::Video) {
      return &all[i];
    }
  }
  return nullptr;
}

namespace {

std::string count_text(std::uint32_t n, const char* what, bool last) {
  return std::to_string(n) + " " + what + (last ? (n == 1 ? " track" : " tracks") : "");
}

}  // namespace

std::optional<std::string> FileGroup::interleaved_note(std::span<const MxfFile> all) const {
  for (std::size_t i : files) {
    const MxfMetadata& md = all[i].metadata;
    if (md.picture_essences + md.sound_essences < 2) {
      continue;
    }
    std::string held;
    if (md.picture_essences > 0 && md.sound_essences > 0) {
      held = count_text(md.picture_essences, "picture", false) + " and " +
             count_text(md.sound_essences, "sound", true);
    } else if (md.picture_essences > 0) {
      held = count_text(md.picture_essences, "picture", true);
    } else {
      held = count_text(md.sound_essences, "sound", true);
    }
    const std::string pattern =
        md.operational_pattern.empty() ? "One file" : md.operational_pattern + ": one file";
    return pattern + " holds " + held;
  }
  return std::nullopt;
}

Resolution file_resolution(const MxfFile& file, std::uint64_t threshold_mbps) {
  return detect_in(file, containing_folder(file.path), threshold_mbps);
}

std::vector<FileGroup> group_files(std::span<const MxfFile> files, std::uint64_t threshold_mbps) {
  const std::vector<Resolution> resolutions = resolve_all(files, threshold_mbps);
  std::vector<FileGroup> groups;
  // The keys view the package names in `files`, alive for the whole call.
  std::unordered_map<std::pair<std::string_view, Resolution>, std::size_t, GroupKeyHash> index;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& name = files[i].metadata.package_name;
    const auto [at, inserted] = index.try_emplace({name, resolutions[i]}, groups.size());
    if (inserted) {
      groups.push_back({name, resolutions[i], {}});
    }
    groups[at->second].files.push_back(i);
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

std::vector<EssenceGap> missing_essences(std::span<const FileGroup> groups,
                                         std::span<const MxfFile> all_files) {
  // Views into `all_files` and `groups`, both alive for the whole call.
  std::unordered_set<std::string_view> present;
  present.reserve(all_files.size());
  for (const MxfFile& file : all_files) {
    if (file.metadata.file_package_id) {
      present.insert(*file.metadata.file_package_id);
    }
  }
  std::vector<EssenceGap> gaps;
  DistinctIds distinct;
  for (const FileGroup& group : groups) {
    if (!worth_checking(group, all_files)) {
      continue;
    }
    distinct.clear();
    for (std::size_t f : group.files) {
      for (const std::string& id : all_files[f].metadata.referenced_source_ids) {
        distinct.add(id);
      }
    }
    std::vector<std::string> missing;
    for (std::string_view id : distinct.ids()) {
      if (!present.contains(id)) {
        missing.emplace_back(id);
      }
    }
    if (!missing.empty()) {
      const std::size_t expected = distinct.ids().size();
      const std::size_t found = expected - missing.size();
      std::vector<HeaderTrack> tracks = tracks_of(missing, group, all_files);
      gaps.push_back(
          {group.name, group.resolution, std::move(missing), expected, found, std::move(tracks)});
    }
  }
  return gaps;
}

}  // namespace core
