/*
 * Turns paths into comparable text keys and orders or compares them by text alone, so symbolic
 * links are never resolved. Relative paths are joined to a working folder passed in by the caller,
 * which lets many keys share one lookup. Equality tries the cheap text checks first and builds
 * keys only when they cannot decide.
 */
#include "core/disk/path_key.hpp"

#include <algorithm>
#include <system_error>

namespace core {
namespace {

namespace fs = std::filesystem;

// An absolute path with no ".", ".." or empty components and no trailing separator is its
// own key, so two of them are the same exactly when their texts are.
bool plainly_normal(std::string_view p) {
  if (p.empty() || p[0] != '/' || (p.size() > 1 && p.back() == '/')) {
    return false;
  }
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '/') {
      continue;
    }
    std::size_t end = p.find('/', i + 1);
    std::string_view part =
        p.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1);
    // The size test lets "/" itself pass, whose single part is empty.
    if ((part.empty() && p.size() > 1) || part == "." || part == "..") {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string working_folder() {
  // The error code keeps a deleted working folder from throwing; the result is then empty.
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? std::string() : cwd.native();
}

std::string path_key(const fs::path& p, std::string_view cwd) {
  const std::string& raw = p.native();
  std::string joined;
  if (raw.empty() || raw.front() != '/') {
    joined.reserve(cwd.size() + 1 + raw.size());
    joined.append(cwd).push_back('/');
  }
  joined.append(raw);
  std::string key;
  key.reserve(joined.size());
  std::size_t i = 0;
  while (i < joined.size()) {
    std::size_t end = joined.find('/', i);
    if (end == std::string::npos) {
      end = joined.size();
    }
    std::string_view part(joined.data() + i, end - i);
    // Drops the last kept component: "/a/b/../c" goes from "/a/b" to "/a", then "/a/c". At the
    // root, ".." changes nothing.
    if (part == "..") {
      std::size_t cut = key.rfind('/');
      key.resize(cut == std::string::npos ? 0 : cut);
    } else if (!part.empty() && part != ".") {
      key.push_back('/');
      key.append(part);
    }
    i = end + 1;
  }
  return key.empty() ? std::string("/") : key;
}

// Keeps a folder's contents right behind it: "/a", "/a/b", "/a-b". Plain byte order would put
// "/a-b" second, since '-' is below '/'.
bool key_before(std::string_view a, std::string_view b) {
  // '/' ranks below every other byte.
  auto rank = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char x, char y) { return rank(x) < rank(y); });
}

bool same_path(const fs::path& a, const fs::path& b) {
  if (a.native() == b.native()) {
    return true;
  }
  if (plainly_normal(a.native()) && plainly_normal(b.native())) {
    return false;
  }
  const std::string cwd = working_folder();
  return path_key(a, cwd) == path_key(b, cwd);
}

}  // namespace core
