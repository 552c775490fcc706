// Runs a program as a user would, without a shell between, and collects what it prints and
// its exit status: one of the built command-line tools, or a reference tool.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace core::testing {

struct ToolRun {
  int status = -1;  // the exit status, or -1 when the program did not exit normally
  std::string out;
  bool started = false;  // false when the program could not be started at all
};

enum class Capture {
  kStdoutAndStderr,     // both streams, in the order written
  kStdout,              // standard error goes to /dev/null
  kStderrWithFullDisk,  // standard output is /dev/full, so every write to it fails
};

inline std::filesystem::path tool_path(const std::string& tool) {
  return std::filesystem::path(QUILLO_TOOLS_DIR) / tool;
}

// Runs `program` with `args`; a program that cannot be started gives `started` false.
inline ToolRun run_program(const std::filesystem::path& program,
                           const std::vector<std::string>& args,
                           Capture capture = Capture::kStdoutAndStderr) {
  ToolRun run;
  const std::string path = program.string();
  if (::access(path.c_str(), X_OK) != 0) {
    return run;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  switch (capture) {
    case Capture::kStdoutAndStderr:
      posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
      posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
      break;
    case Capture::kStdout:
      posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
      break;
    case Capture::kStderrWithFullDisk:
      posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
      break;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    return run;
  }
  run.started = true;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n > 0) {
      run.out.append(buf, static_cast<std::size_t>(n));
    } else if (errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Runs one of the built tools; a tool that is not built or does not start fails the test.
inline ToolRun run_tool(const std::string& tool, const std::vector<std::string>& args,
                        Capture capture = Capture::kStdoutAndStderr) {
  ToolRun run = run_program(tool_path(tool), args, capture);
  if (!run.started) {
    ADD_FAILURE() << "could not start " << tool_path(tool) << " (is it built?)";
  }
  return run;
}

// Root reads a folder without rights anyway; a test of what an unreadable folder does runs the
// tool as root without the capabilities that override file permissions (util-linux's setpriv).
inline const char* const kSetpriv = "/usr/bin/setpriv";

inline bool can_run_without_override_rights() {
  return ::geteuid() != 0 || ::access(kSetpriv, X_OK) == 0;
}

inline ToolRun run_tool_without_override_rights(const std::string& tool,
                                                const std::vector<std::string>& args,
                                                Capture capture = Capture::kStdoutAndStderr) {
  if (::geteuid() != 0) {
    return run_tool(tool, args, capture);
  }
  std::vector<std::string> wrapped{"--bounding-set=-dac_override,-dac_read_search", "--",
                                   tool_path(tool).string()};
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  ToolRun run = run_program(kSetpriv, wrapped, capture);
  if (!run.started) {
    ADD_FAILURE() << "could not start " << kSetpriv;
  }
  return run;
}

}  // namespace core::testing
