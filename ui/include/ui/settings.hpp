// Settings: the user's naming and processing choices. A plain value, used on the UI thread
// and copied into background work.
#pragma once

#include <optional>
#include <string>

#include "core/convention.hpp"

namespace ui {

struct Settings {
  std::string mode = "package_name";
  std::string pattern = "{prefix}_{date}_{camera}_{resolution}_{track}";
  std::string prefix;
  bool res_marker = true;
  bool in_place = true;
  std::string operation = "copy";
  // Not remembered per project.
  std::optional<std::string> destination;
  std::string slash_mode = "combine";
  std::string slash_separator = " - ";
  std::optional<core::NameConvention> convention;
  // The '/' choice was saved as the project's default.
  bool slash_remembered = false;
  // After a run without failures, move the Avid media databases of the folders written into
  // aside, so that the editing system rebuilds them.
  bool set_aside_avid_databases = false;

  bool operator==(const Settings&) const = default;
};

}  // namespace ui
