#include "core/plan/collect.hpp"

#include "utf8_check.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <system_error>
#include <unordered_set>

#include "core/plan/analysis_pool.hpp"
#include "core/plan/companions.hpp"
#include "core/ascii.hpp"
#include "core/error.hpp"
#include "core/fields/parser.hpp"

namespace core {
namespace {

namespace fs = std::filesystem;

bool is_regular_mxf(const fs::file_status& status, const fs::path& p) {
  return fs::is_regular_file(status) && has_mxf_extension(p);
}

// A link is worth a word when following it could have found media: it leads to a folder,
// or it is named like a media file.
bool link_worth_telling(const fs::path& link) {
  std::error_code ec;
  return has_mxf_extension(link) || fs::is_directory(fs::status(link, ec));
}

// One folder's listing, before its files are told apart from their companions.
struct Listing {
  std::vector<fs::path> mxf;  // regular files named like media
  std::vector<fs::path> subfolders;
};

// Sorts one folder's media-named files into media, companions of media beside them, and
// lone companions (skipped); a "._" file that holds no AppleDouble data and has no media
// beside it is taken as media, so that nothing that may be a clip is left out.
void sort_out_companions(std::vector<fs::path>& mxf, const fs::path& root, Walk& walk) {
  std::unordered_set<std::string> names;
  for (const fs::path& p : mxf) {
    names.insert(p.filename().native());
  }
  for (const fs::path& p : mxf) {
    const std::string name = p.filename().native();
    const std::optional<std::string_view> media = companion_media_name(name);
    if (!media) {
      walk.files.push_back(p);
    } else if (names.count(std::string(*media)) != 0) {
      walk.companions.emplace_back(p.parent_path() / std::string(*media), p);
    } else if (is_apple_double(p)) {
      walk.skipped.push_back({WalkSkip::Kind::LoneCompanion, p, root});
    } else {
      walk.files.push_back(p);
    }
  }
}

// What a given path that is no folder gives: itself when it is a media file.
void walk_given_file(const fs::path& root, const fs::file_status& status, Walk& walk) {
  if (!is_regular_mxf(status, root)) {
    return;
  }
  std::vector<fs::path> one{root};
  const std::string name = root.filename().native();
  const std::optional<std::string_view> media = companion_media_name(name);
  std::error_code ec;
  if (media && fs::is_regular_file(fs::symlink_status(root.parent_path() / std::string(*media), ec))) {
    // The companion of a file beside it, given without it: never media, and it goes only
    // with its file.
    walk.skipped.push_back({WalkSkip::Kind::LoneCompanion, root, root});
    return;
  }
  sort_out_companions(one, root, walk);
}

void walk_folder(const fs::path& folder, const fs::path& root, Listing& listing, Walk& walk) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code st_ec;
    fs::file_status st = it->symlink_status(st_ec);
    if (st_ec) {
      continue;  // vanished meanwhile
    }
    const fs::path& p = it->path();
    if (fs::is_directory(st)) {
      if (!is_macos_system_folder(p.filename().native())) {
        listing.subfolders.push_back(p);
      }
    } else if (fs::is_symlink(st)) {
      if (link_worth_telling(p)) {
        walk.skipped.push_back({WalkSkip::Kind::Link, p, root});
      }
    } else if (is_regular_mxf(st, p)) {
      listing.mxf.push_back(p);
    }
  }
  if (ec) {
    // An unreadable folder is skipped; what it gave so far is kept.
    walk.skipped.push_back({WalkSkip::Kind::UnreadableFolder, folder, root, ec});
  }
}

// The path a skip names, relative to the path given when it lies inside it.
std::string shown(const WalkSkip& skip) {
  if (skip.path != skip.root) {
    const fs::path rel = skip.path.lexically_relative(skip.root);
    if (!rel.empty() && *rel.begin() != "..") {
      return utf8_check::lossy(rel.native());
    }
  }
  return utf8_check::lossy(skip.path.native());
}

}  // namespace

bool has_mxf_extension(const fs::path& path) {
  return ascii::lower(utf8_check::lossy(path.extension().native())) == ".mxf";
}

std::string_view walk_skip_kind_text(WalkSkip::Kind kind) noexcept {
  switch (kind) {
    case WalkSkip::Kind::Missing:
      return "missing";
    case WalkSkip::Kind::UnreadableFolder:
      return "unreadable_folder";
    case WalkSkip::Kind::Link:
      return "link";
    case WalkSkip::Kind::LoneCompanion:
      return "lone_companion";
  }
  return "";
}

std::string walk_skip_reason(const WalkSkip& skip) {
  switch (skip.kind) {
    case WalkSkip::Kind::Missing:
      return "does not exist (" + skip.error.message() + ")";
    case WalkSkip::Kind::UnreadableFolder:
      return skip.error.message();
    case WalkSkip::Kind::Link:
      return "symbolic link, not followed";
    case WalkSkip::Kind::LoneCompanion:
      return "macOS companion file, not media";
  }
  return skip.error.message();
}

std::vector<std::string> walk_skip_summary(const std::vector<WalkSkip>& skipped) {
  struct Line {
    WalkSkip::Kind kind;
    const char* one;
    const char* many;
    bool with_reason;
  };
  static constexpr Line kLines[] = {
      {WalkSkip::Kind::Missing, "path given does not exist", "paths given do not exist", false},
      {WalkSkip::Kind::UnreadableFolder, "folder could not be read", "folders could not be read",
       true},
      {WalkSkip::Kind::Link, "symbolic link was not followed", "symbolic links were not followed",
       false},
      {WalkSkip::Kind::LoneCompanion, "macOS companion file without its media was left alone",
       "macOS companion files without their media were left alone", false},
  };
  std::vector<std::string> lines;
  for (const Line& line : kLines) {
    std::string names;
    std::size_t count = 0;
    for (const WalkSkip& skip : skipped) {
      if (skip.kind != line.kind) {
        continue;
      }
      names += (count++ == 0 ? "" : ", ") + shown(skip);
      if (line.with_reason) {
        names += " (" + skip.error.message() + ")";
      }
    }
    if (count > 0) {
      lines.push_back(std::to_string(count) + " " + (count == 1 ? line.one : line.many) + ": " +
                      names);
    }
  }
  return lines;
}

Walk walk_media(const fs::path& root) {
  Walk walk;
  std::error_code ec;
  fs::file_status root_status = fs::symlink_status(root, ec);
  if (ec || !fs::exists(root_status)) {
    walk.skipped.push_back({WalkSkip::Kind::Missing, root, root,
                            ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)});
    return walk;
  }
  if (fs::is_symlink(root_status)) {
    // The link the user gave leads to the folder meant; a link to a file is no media file.
    std::error_code target_ec;
    const fs::file_status target = fs::status(root, target_ec);
    if (target_ec || !fs::exists(target)) {
      walk.skipped.push_back(
          {WalkSkip::Kind::Missing, root, root,
           target_ec ? target_ec : std::make_error_code(std::errc::no_such_file_or_directory)});
      return walk;
    }
    if (!fs::is_directory(target)) {
      if (has_mxf_extension(root)) {
        walk.skipped.push_back({WalkSkip::Kind::Link, root, root});
      }
      return walk;
    }
    root_status = target;
  }
  if (!fs::is_directory(root_status)) {
    walk_given_file(root, root_status, walk);
    return walk;
  }
  // One folder open at a time, each listed to its end (or its first error) before its
  // subfolders: a recursive iterator ends the whole walk at the first folder it cannot
  // open or read, which would silently drop every file after it.
  std::vector<fs::path> pending{root};
  while (!pending.empty()) {
    fs::path folder = std::move(pending.back());
    pending.pop_back();
    Listing listing;
    walk_folder(folder, root, listing, walk);
    sort_out_companions(listing.mxf, root, walk);
    std::move(listing.subfolders.begin(), listing.subfolders.end(), std::back_inserter(pending));
  }
  std::sort(walk.files.begin(), walk.files.end());
  std::sort(walk.companions.begin(), walk.companions.end());
  return walk;
}

std::vector<fs::path> collect_mxf_files(const fs::path& root,
                                        const UnreadableCallback& on_unreadable) {
  Walk walk = walk_media(root);
  if (on_unreadable) {
    for (const WalkSkip& skip : walk.skipped) {
      if (skip.kind == WalkSkip::Kind::UnreadableFolder) {
        on_unreadable(skip.path, skip.error);
      }
    }
  }
  return std::move(walk.files);
}

Analysis run_analysis(const std::vector<fs::path>& paths, const CountCallback& on_progress) {
  std::vector<fs::path> files;
  Analysis analysis;
  for (const fs::path& p : paths) {
    Walk walk = walk_media(p);
    files.insert(files.end(), std::make_move_iterator(walk.files.begin()),
                 std::make_move_iterator(walk.files.end()));
    analysis.companions.insert(analysis.companions.end(), walk.companions.begin(),
                               walk.companions.end());
    analysis.skipped.insert(analysis.skipped.end(), walk.skipped.begin(), walk.skipped.end());
  }
  analysis.files.reserve(files.size());
  read_in_order(files, analysis_worker_count(), extract_metadata_native,
                [&](std::size_t i, Result<MxfFile> file) {
                  if (file) {
                    analysis.files.push_back(std::move(*file));
                  } else {
                    analysis.errors.emplace_back(files[i], file.error().display());
                  }
                  if (on_progress) {
                    on_progress(i + 1, files.size());
                  }
                });
  return analysis;
}

}  // namespace core
