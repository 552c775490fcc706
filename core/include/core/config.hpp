// NamingConfig: every choice the naming engine is built from. A plain value; safe to copy
// between threads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/convention.hpp"
#include "core/settings.hpp"

namespace core {

struct NamingConfig {
  NamingMode mode = NamingMode::PackageName;
  // Template for "{date}" using YYYY, YY, MM and DD.
  std::string date_format = "YYMMDD";
  // How a package name holding '/' is reduced.
  SlashMode slash_mode = SlashMode::Combine;
  // Joiner of the pieces in "combine" mode.
  std::string slash_separator = " - ";
  // The variables-mode pattern, e.g. "{prefix}_{date}_{camera}_{resolution}_{track}".
  std::optional<std::string> pattern;
  // Value of "{prefix}".
  std::optional<std::string> prefix;
  // Applied to the package name; its named groups (camera, group, prefix, take, original_8)
  // feed variables.
  std::optional<std::string> package_regex;
  // What each part of the package name means.
  std::optional<NameConvention> convention;
  // Cuts of "{original_8}": keep that many leading characters / the tail; 0 turns a cut off.
  std::size_t original_first_chars = 0;
  std::size_t original_last_chars = 0;
  // Fill "{resolution}"; when false it is replaced by nothing.
  bool include_resolution = true;
  // Add _Hi / _Lo in package-name mode.
  bool res_marker = true;

  bool operator==(const NamingConfig&) const = default;
};

}  // namespace core
