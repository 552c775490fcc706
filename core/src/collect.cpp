#include "core/collect.hpp"

#include "utf8_check.hpp"

#include <algorithm>
#include <exception>
#include <iterator>
#include <system_error>

#include "core/error.hpp"
#include "core/mxf/parser.hpp"

namespace core {
namespace {

namespace fs = std::filesystem;

bool has_mxf_extension(const fs::path& p) {
  std::string ext = utf8_check::lossy(p.extension().native());
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; });
  return ext == ".mxf";
}

bool is_regular_mxf(const fs::file_status& status, const fs::path& p) {
  return fs::is_regular_file(status) && has_mxf_extension(p);
}

}  // namespace

std::vector<fs::path> collect_mxf_files(const fs::path& root) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::file_status root_status = fs::symlink_status(root, ec);
  if (ec) {
    return found;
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
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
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
    ec.clear();  // an unreadable folder is skipped; what it gave so far is kept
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
  for (std::size_t i = 0; i < files.size(); ++i) {
    Result<MxfFile> file = fail(Error::mxf_parse("not read"));
    try {
      file = extract_metadata_native(files[i]);
    } catch (const std::exception& e) {
      file = fail(Error::mxf_parse(std::string("unexpected failure: ") + e.what()));
    }
    if (file) {
      analysis.files.push_back(std::move(*file));
    } else {
      analysis.errors.emplace_back(files[i], file.error().display());
    }
    if (on_progress) {
      on_progress(i + 1, files.size());
    }
  }
  return analysis;
}

}  // namespace core
