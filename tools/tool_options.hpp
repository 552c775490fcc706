// What every command-line tool does alike: `--help` (usage on standard output, status 0) and
// `--version` ("TOOL VERSION"), a usage error (the reason and the usage on standard error,
// status 2), an error that names the tool and the path, and names made safe for one-line
// progress messages. Header-only, so that the tools below core use it too.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quillo/version.hpp"

namespace tools {

// Exit status of a command line that is not usable.
inline constexpr int kUsageStatus = 2;

struct Tool {
  const char* name;   // "quillo-klv"
  const char* usage;  // the whole usage text, its first line "usage: ...", ending in '\n'
};

// When the only argument is --help (or -h) or --version: answers it and gives the status.
inline std::optional<int> answered_standard_option(int argc, char** argv, const Tool& tool) {
  if (argc != 2) {
    return std::nullopt;
  }
  const std::string_view arg = argv[1];
  if (arg == "--version") {
    std::printf("%s %s\n", tool.name, quillo::kVersion);
  } else if (arg == "--help" || arg == "-h") {
    std::fputs(tool.usage, stdout);
  } else {
    return std::nullopt;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// An option-like argument: "-x", "--x"; "-" alone names standard input or a file.
inline bool is_option(std::string_view arg) {
  return arg.size() > 1 && arg.front() == '-';
}

// `text` with every control character written as an escape (\n, \r, \t, \xNN), so that a
// name with a line break stays on its line and a progress line is one step.
inline std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// "TOOL: REASON" and the usage on standard error; returns the usage status.
inline int usage_error(const Tool& tool, std::string_view reason) {
  std::fprintf(stderr, "%s: %s\n%s", tool.name, one_line(reason).c_str(), tool.usage);
  return kUsageStatus;
}

// "TOOL: PATH: REASON" on standard error.
inline void path_error(const Tool& tool, const std::filesystem::path& path,
                       std::string_view reason) {
  std::fprintf(stderr, "%s: %s: %s\n", tool.name, one_line(path.native()).c_str(),
               one_line(reason).c_str());
}

// "TOOL: REASON" on standard error, for a failure that belongs to no one path.
inline void tool_error(const Tool& tool, std::string_view reason) {
  std::fprintf(stderr, "%s: %s\n", tool.name, one_line(reason).c_str());
}

// Why `path` cannot be read (the system's text: "No such file or directory", "Permission
// denied"), or nothing when it opens for reading. With `want_file`, a folder is refused
// too ("Is a directory").
inline std::optional<std::string> unreadable(const std::filesystem::path& path,
                                             bool want_file = false) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return std::string(std::strerror(errno));
  }
  struct stat st {};
  const bool is_folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  ::close(fd);
  if (want_file && is_folder) {
    return std::string(std::strerror(EISDIR));
  }
  return std::nullopt;
}

// Flushes standard output; on failure (a full disk, a closed pipe) says so and gives 1, so
// that a cut-off document never passes for a whole one.
inline int finish_output(const Tool& tool, int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    tool_error(tool, std::string("standard output: ") + std::strerror(errno));
    return 1;
  }
  return status;
}

}  // namespace tools
