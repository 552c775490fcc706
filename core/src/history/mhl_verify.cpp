/*
 * Checks the files under an ASC MHL root against its history and records the result as a new
 * generation. The recorded paths are first compared with a walk of the disk to find the missing
 * ones, then each file found is hashed and counted as matched, changed or added. Both steps use
 * one list of ignore patterns, which must be complete before the walk. Failing to read the history
 * is an error, while trouble with a single file or with recording ends up inside the FolderCheck.
 */
#include "core/history/mhl_verify.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "core/history/ascmhl.hpp"
#include "core/history/ascmhl_card.hpp"
#include "utf8_check.hpp"

namespace core::ascmhl {

namespace {

namespace fs = std::filesystem;

// A wildcard pattern of an ignore list against a path relative to the root: a pattern with
// a '/' inside against the whole path, one without against each of its names.
bool pattern_matches(std::string pattern, const std::string& rel) {
  while (pattern.rfind("**/", 0) == 0) {
    pattern.erase(0, 3);
  }
  if (!pattern.empty() && pattern.back() == '/') {
    pattern.pop_back();
  }
  if (!pattern.empty() && pattern.front() == '/') {
    pattern.erase(0, 1);
  }
  if (pattern.empty()) {
    return false;
  }
  if (pattern.find('/') != std::string::npos) {
    // Also against each end of the path: checkers match from the file system's root.
    for (std::size_t at = 0;;) {
      if (::fnmatch(pattern.c_str(), rel.c_str() + at, FNM_PATHNAME) == 0) {
        return true;
      }
      at = rel.find('/', at);
      if (at == std::string::npos) {
        return false;
      }
      ++at;
    }
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = rel.find('/', start);
    // Folder names are tried as well as the file's own, so the pattern "cache" also covers
    // "x/cache/1.bin".
    const std::string name = rel.substr(start, end == std::string::npos ? end : end - start);
    if (::fnmatch(pattern.c_str(), name.c_str(), 0) == 0) {
      return true;
    }
    if (end == std::string::npos) {
      return false;
    }
    start = end + 1;
  }
}

bool ignored(const std::string& rel, const std::vector<std::string>& patterns) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return pattern_matches(p, rel); });
}

// The regular files under the root (relative, sorted), without the ignored ones.
std::vector<std::string> files_on_disk(const fs::path& root,
                                       const std::vector<std::string>& patterns) {
  std::vector<std::string> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel =
        utf8_check::lossy(it->path().lexically_relative(root).generic_string());
    if (ignored(rel, patterns)) {
      // An ignored folder is not entered, which saves walking everything below it.
      if (it->is_directory(ec)) {
        it.disable_recursion_pending();
      }
      continue;
    }
    // This test follows links, so a symbolic link to a regular file is listed too; linked folders
    // are not entered.
    if (it->is_regular_file(ec)) {
      files.push_back(rel);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

Result<FolderCheck> verify_folder(const fs::path& folder, HashFormat new_format,
                                  const VerifyProgress& progress, const std::atomic<bool>* stop) {
  // The given folder may lie below the root; the whole root is checked all the same.
  auto root = history_root_for(folder);
  if (!root) {
    return fail(Error::io("no ASC MHL history in " + folder.string() + " or above it"));
  }
  auto generations = read_generations(*root);
  if (!generations) {
    return fail(generations.error());
  }
  // The call to back() below needs at least one generation.
  if (generations->empty()) {
    return fail(Error::io("the ASC MHL history in " + root->string() + " has no generation"));
  }
  auto recorded = recorded_files(*root);
  if (!recorded) {
    return fail(recorded.error());
  }
  std::vector<std::string> patterns = ignore_patterns();
  patterns.insert(patterns.end(), generations->back().ignore.begin(),
                  generations->back().ignore.end());
  // Names a file was renamed from are no longer expected.
  std::set<std::string> renamed_from;
  for (const auto& [path, file] : *recorded) {
    if (file.previous) {
      renamed_from.insert(*file.previous);
    }
  }
  FolderCheck check;
  check.root = *root;
  const std::vector<std::string> on_disk = files_on_disk(*root, patterns);
  const std::set<std::string> present(on_disk.begin(), on_disk.end());
  for (const auto& [path, file] : *recorded) {
    // Ignored files were left out of the walk, so a recorded path that is ignored now would look
    // missing without the last test.
    if (present.count(path) == 0 && renamed_from.count(path) == 0 && !ignored(path, patterns)) {
      check.missing.push_back(path);
    }
  }
  std::vector<HashedFile> hashed;
  for (std::size_t i = 0; i < on_disk.size(); ++i) {
    // A stopped check returns what it has so far: the missing list is complete, the other results
    // are partial, and no generation is written.
    if (stop && stop->load()) {
      return check;
    }
    const std::string& rel = on_disk[i];
    const fs::path file = *root / rel;
    if (progress) {
      // The count is of files finished before this one: three files report 0, 1 and 2, and the
      // call after the loop reports 3 with an empty path.
      progress(i, on_disk.size(), file);
    }
    auto known = recorded->find(rel);
    std::optional<std::pair<HashFormat, std::string>> expected;
    if (known != recorded->end()) {
      expected = check_hash(known->second);
    }
    // A hash can only be compared in the format it was recorded in, so new_format serves just the
    // files without an expected hash.
    const HashFormat format = expected ? expected->first : new_format;
    auto hex = hash_of_file(file, format);
    if (!hex) {
      // A file that cannot be hashed counts as changed, with the error text in place of the hash
      // found, and stays out of the new generation.
      check.changed.push_back({rel, format, expected ? expected->second : "", hex.error().display()});
      continue;
    }
    // This includes a recorded file for which check_hash offers no hash.
    if (!expected) {
      check.added.push_back(rel);
    } else if (*hex != expected->second) {
      check.changed.push_back({rel, format, expected->second, *hex});
    } else {
      ++check.matched;
    }
    // Changed and added files go into the generation too, with the hash they have now.
    hashed.push_back({file, {{format, *hex}}});
  }
  if (progress) {
    progress(on_disk.size(), on_disk.size(), {});
  }
  // A generation that cannot be written does not discard the findings; the note tells the caller
  // why it is absent.
  if (auto written = write_generation(*root, hashed, Process::InPlace); written) {
    check.generation = *written;
  } else {
    check.note = "the check was not recorded: " + written.error().display();
  }
  return check;
}

}  // namespace core::ascmhl
