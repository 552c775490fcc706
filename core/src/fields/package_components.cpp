/*
 * Splits a package name at its underscores into prefix, camera, date, timecode and take, and can
 * strip the unit letters from the timecode.
 */
#include "core/fields/package_components.hpp"

#include <cstddef>
#include <vector>

#include "core/split.hpp"

namespace core {

std::optional<std::string> PackageComponents::clean_timecode() const {
  if (!timecode) {
    return std::nullopt;
  }
  std::string clean;
  clean.reserve(timecode->size());
  // Only lowercase letters go: "10h20m30s" becomes "102030".
  for (char c : *timecode) {
    if (c != 'h' && c != 'm' && c != 's') {
      clean += c;
    }
  }
  return clean;
}

std::optional<PackageComponents> parse_package_components_from(std::string_view package_name) {
  const std::vector<std::string_view> parts = split_keeping_empty(package_name, "_");
  // Fewer than four parts is no match; parts after the fourth are ignored.
  if (parts.size() < 4) {
    return std::nullopt;
  }
  PackageComponents components;
  components.prefix = std::string(parts[0]);
  components.camera = std::string(parts[1]);
  components.date = std::string(parts[2]);
  const std::vector<std::string_view> pieces = split_keeping_empty(parts[3], "-");
  components.timecode = std::string(pieces[0]);
  // "10h20m30s-2-x" gives take "2" and drops "x"; without a dash no take is set.
  if (pieces.size() > 1) {
    components.take = std::string(pieces[1]);
  }
  return components;
}

}  // namespace core
