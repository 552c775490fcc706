#include "ui/command_line.hpp"

#include <system_error>

namespace ui {

namespace fs = std::filesystem;

namespace {

// The path as a drop would deliver it: absolute, without "." parts or a trailing separator.
// A ".." is resolved on disk, as the system resolves it (after a link to a folder it does not
// name the link's parent); a path without one keeps the links it names.
fs::path as_dropped(const fs::path& given) {
  std::error_code ec;
  fs::path absolute = fs::absolute(given, ec);
  if (ec) {
    absolute = given;
  }
  fs::path out;
  bool up = false;
  for (const fs::path& part : absolute) {
    up = up || part == "..";
    if (part != "." && !part.empty()) {
      out /= part;
    }
  }
  if (up) {
    fs::path real = fs::canonical(out, ec);
    if (!ec) {
      return real;
    }
  }
  return out;
}

}  // namespace

UiResult<CommandLine> parse_command_line(const std::vector<std::string>& args) {
  CommandLine line;
  bool only_paths = false;
  for (const std::string& arg : args) {
    if (!only_paths && arg.size() > 1 && arg.front() == '-') {
      if (arg == "--") {
        only_paths = true;
      } else if (arg == "--automation") {
        line.automation = true;
      } else if (arg == "--version") {
        line.action = CommandLine::Action::Version;
      } else if (arg == "-h" || arg == "--help") {
        line.action = CommandLine::Action::Help;
      } else {
        return tl::unexpected(UiError::unknown_option(arg));
      }
      continue;
    }
    std::error_code ec;
    const bool there = !arg.empty() && fs::exists(arg, ec);
    if (ec) {
      return tl::unexpected(UiError::unreachable(arg, ec.message()));
    }
    if (!there) {
      return tl::unexpected(UiError::no_such_path(arg));
    }
    line.folders.push_back(as_dropped(arg));
  }
  return line;
}

}  // namespace ui
