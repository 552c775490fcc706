// The naming engine: turns one analysed file of a package into its new file name, in
// package-name mode or from a pattern of variables. Built once per configuration, then
// asked for one name per file. An engine is an immutable value: copies share the compiled
// package regex, and one engine may be used from several threads at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/naming/config.hpp"
#include "core/error.hpp"
#include "core/fields/mxf_file.hpp"
#include "core/fields/resolution.hpp"

namespace core {

class NamingEngine {
 public:
  // Checks the package regex: kind InvalidPattern "Invalid package_regex: <compiler
  // message>" when it does not compile.
  [[nodiscard]] static Result<NamingEngine> create(NamingConfig config);

  // The new file name of `file`, a member of a group of resolution `group_resolution`.
  // Does not fail today; callers treat a failure as a failed plan.
  [[nodiscard]] Result<std::string> generate_filename(const MxfFile& file,
                                                      Resolution group_resolution) const;

  // The package name with its '/' handled: unchanged without '/', otherwise the pieces
  // between slashes, trimmed of Unicode white space and without empty ones, joined,
  // or the first or the last of them. No pieces left gives the empty text.
  std::string resolve_package_name(std::string_view package_name) const;

  const NamingConfig& config() const noexcept { return config_; }
  SlashMode slash_mode() const noexcept { return config_.slash.mode; }
  bool variables_mode() const noexcept { return config_.mode == NamingMode::Variables; }

 private:
  // The compiled package regex and the pattern cut into text and variables.
  struct Prepared;

  NamingEngine(NamingConfig config, std::shared_ptr<const Prepared> prepared);

  std::string package_name_mode(const MxfFile& file, Resolution group_resolution) const;
  Result<std::string> variables_mode_name(const MxfFile& file, Resolution group_resolution) const;

  NamingConfig config_;
  // Never null; shared by copies and never written after construction.
  std::shared_ptr<const Prepared> prepared_;
};

// Fills a date template: every "YYYY" by the year and then every "YY" by its last two
// characters (only with a year), then every "MM" by the month and every "DD" by the day.
std::string apply_date_format(std::string_view format, std::optional<std::string_view> year,
                              std::string_view month, std::string_view day);

// Replaces the characters file systems reject: ':', '/', '\' become '-'; '*', '?', '<',
// '>', '|' become '_'; '"' becomes '\''. Control characters (U+0000-U+001F, U+007F) become
// '_': a NUL would cut the name short, a tab or line break breaks scripts. Nothing else
// changes ('$' included).
std::string sanitize_filename(std::string_view name);

// What in a pattern of variables names no variable, each once in the order met: an unknown
// variable with its braces ("{nonsense}"), or a brace never closed with the text after it up
// to the next brace ("{camera"). The engine writes such text into the names as it stands.
std::vector<std::string> unknown_pattern_variables(std::string_view pattern);

}  // namespace core
