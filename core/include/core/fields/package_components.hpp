// The underscore-separated parts of a package name, a fallback source for naming variables.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace core {

struct PackageComponents {
  std::string prefix;
  std::string camera;
  std::string date;
  std::optional<std::string> timecode;
  std::optional<std::string> take;

  // The timecode with every 'h', 'm' and 's' removed: 10h20m30s gives 102030.
  std::optional<std::string> clean_timecode() const;

  bool operator==(const PackageComponents&) const = default;
};

// Absent when the name has fewer than four underscore-separated parts.
std::optional<PackageComponents> parse_package_components_from(std::string_view package_name);

}  // namespace core
