// `TOOL --version`, answered alike by every command-line tool.
#pragma once

#include <cstdio>
#include <string_view>

#include "quillo/version.hpp"

namespace tools {

// True when the command line is exactly `--version`, after printing "TOOL VERSION".
inline bool answered_version(int argc, char** argv, const char* tool) {
  if (argc != 2 || std::string_view(argv[1]) != "--version") {
    return false;
  }
  std::printf("%s %s\n", tool, quillo::kVersion);
  return true;
}

}  // namespace tools
