#include "core/plan/collect.hpp"

#include "utf8_check.hpp"

#include <algorithm>
#include <iterator>
#include <system_error>

#include "core/plan/analysis_pool.hpp"
#include "core/ascii.hpp"
#include "core/error.hpp"
#include "core/fields/parser.hpp"

namespace core {
namespace {

namespace fs = std::filesystem;

bool is_regular_mxf(const fs::file_status& status, const fs::path& p) {
  return fs::is_regular_file(status) && has_mxf_extension(p);
}

}  // namespace

bool has_mxf_extension(const fs::path& path) {
  return ascii::lower(utf8_check::lossy(path.extension().native())) == ".mxf";
}

std::vector<fs::path> collect_mxf_files(const fs::path& root,
                                        const UnreadableCallback& on_unreadable) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::file_status root_status = fs::symlink_status(root, ec);
  if (ec) {
    return found;
  }
  if (fs::is_symlink(root_status)) {
    // The link the user gave leads to the folder meant; a link to a file is no media file.
    std::error_code target_ec;
    const fs::file_status target = fs::status(root, target_ec);
    if (target_ec || !fs::is_directory(target)) {
      return found;
    }
    root_status = target;
  }
  if (!fs::is_directory(root_status)) {
    if (is_regular_mxf(root_status, root)) {
      found.push_back(root);
    }
    return found;
  }
  // One folder open at a time, each listed to its end (or its first error) before its
  // subfolders: a recursive iterator ends the whole walk at the first folder it cannot
  // open or read, which would silently drop every file after it.
  std::vector<fs::path> pending{root};
  while (!pending.empty()) {
    fs::path folder = std::move(pending.back());
    pending.pop_back();
    std::vector<fs::path> subfolders;
    fs::directory_iterator it(folder, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      std::error_code st_ec;
      fs::file_status st = it->symlink_status(st_ec);
      if (st_ec) {
        continue;  // vanished meanwhile
      }
      if (fs::is_directory(st)) {
        subfolders.push_back(it->path());
      } else if (is_regular_mxf(st, it->path())) {
        found.push_back(it->path());
      }
    }
    if (ec) {
      // An unreadable folder is skipped; what it gave so far is kept.
      if (on_unreadable) {
        on_unreadable(folder, ec);
      }
      ec.clear();
    }
    std::move(subfolders.begin(), subfolders.end(), std::back_inserter(pending));
  }
  std::sort(found.begin(), found.end());
  return found;
}

Analysis run_analysis(const std::vector<fs::path>& paths, const CountCallback& on_progress) {
  std::vector<fs::path> files;
  for (const fs::path& p : paths) {
    std::vector<fs::path> found = collect_mxf_files(p);
    files.insert(files.end(), std::make_move_iterator(found.begin()),
                 std::make_move_iterator(found.end()));
  }
  Analysis analysis;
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
