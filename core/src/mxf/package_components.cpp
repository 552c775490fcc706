/*
 * Cuts a package name at its underscores into prefix, camera, date and a fourth piece, which is
 * cut again at hyphens into timecode and take.
 */
#include "core/mxf/package_components.hpp"

#include <cstddef>
#include <vector>

namespace core {
namespace {

// Splits at every separator; empty pieces are kept, so "a__b" has three.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace

std::optional<std::string> PackageComponents::clean_timecode() const {
  if (!timecode) {
    return std::nullopt;
  }
  std::string clean;
  clean.reserve(timecode->size());
  // "01h02m03s04" becomes "01020304"; other characters stay as they are.
  for (char c : *timecode) {
    if (c != 'h' && c != 'm' && c != 's') {
      clean += c;
    }
  }
  return clean;
}

std::optional<PackageComponents> parse_package_components_from(std::string_view package_name) {
  const std::vector<std::string_view> parts = split(package_name, '_');
  // Empty pieces count, so "a__b_c" passes with an empty camera. Pieces after the fourth are
  // ignored.
  if (parts.size() < 4) {
    return std::nullopt;
  }
  PackageComponents components;
  components.prefix = std::string(parts[0]);
  components.camera = std::string(parts[1]);
  components.date = std::string(parts[2]);
  const std::vector<std::string_view> pieces = split(parts[3], '-');
  // split returns at least one piece, so pieces[0] exists even for an empty part; "x-2-3" gives
  // the take "2".
  components.timecode = std::string(pieces[0]);
  if (pieces.size() > 1) {
    components.take = std::string(pieces[1]);
  }
  return components;
}

}  // namespace core
