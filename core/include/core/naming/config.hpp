// NamingConfig: every choice the naming engine is built from: the user's settings and the
// engine's own choices, which the window and the tools leave at their defaults. A plain value;
// safe to copy between threads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/naming/settings.hpp"

namespace core {

// The settings the engine reads are the naming mode, the pattern (in variables mode only),
// the prefix (empty gives "{prefix}" no value), the '/' choice, the convention and the
// _Hi / _Lo marker.
struct NamingConfig : Settings {
  // Template for "{date}" using YYYY, YY, MM and DD.
  std::string date_format = "YYMMDD";
  // Applied to the package name; its named groups (camera, group, prefix, take, original_8)
  // feed variables.
  std::optional<std::string> package_regex{};
  // Cuts of "{original_8}": keep that many leading characters / the tail; 0 turns a cut off.
  std::size_t original_first_chars = 0;
  std::size_t original_last_chars = 0;
  // Fill "{resolution}"; when false it is replaced by nothing.
  bool include_resolution = true;

  bool operator==(const NamingConfig&) const = default;
};

}  // namespace core
