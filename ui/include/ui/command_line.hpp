// The window's command line: `quillo [--automation] [--] [FOLDER...]`. Each folder becomes a
// job, as a drop of it would. Parsed without a display, so it is tested like the rest of ui.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ui/ui_error.hpp"

namespace ui {

inline constexpr const char* kCommandLineUsage =
    "usage: quillo [--automation] [--] [FOLDER...]\n"
    "Opens the Quillo window with one job per FOLDER, as dropping them would.\n"
    "  --automation   lets WebKitWebDriver drive the window (for tests)\n"
    "  --version      prints the version\n"
    "  -h, --help     prints this text\n";

struct CommandLine {
  enum class Action { OpenWindow, Help, Version };
  Action action = Action::OpenWindow;
  bool automation = false;
  std::vector<std::filesystem::path> folders;  // absolute, in the order given
};

// The command line (the arguments after the program's name), or the error whose text is
// printed above the usage text with exit status 2: an unknown option, or a path that is not
// there.
[[nodiscard]] UiResult<CommandLine> parse_command_line(
    const std::vector<std::string>& args);

}  // namespace ui
