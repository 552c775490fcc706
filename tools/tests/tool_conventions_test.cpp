// What every command-line tool does alike, as a user sees it: --help and --version on
// standard output with status 0, an unknown option as status 2 with the usage on standard
// error, a path that cannot be read as status 1 with "TOOL: PATH: why" while the document
// still lists it, and progress lines that stay one line whatever a name holds.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "path_plan.hpp"
#include "quillo/version.hpp"
#include "scratch_folder.hpp"
#include "tool_options.hpp"
#include "tool_run.hpp"

namespace {

namespace fs = std::filesystem;
using core::testing::ScratchFolder;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Streams {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a built tool with standard output and standard error kept apart.
Streams run_apart(const std::string& tool, const std::vector<std::string>& args) {
  ScratchFolder scratch;
  const fs::path out = scratch / "out";
  const fs::path err = scratch / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string path = core::testing::tool_path(tool).string();
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const auto& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  Streams run;
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "could not start " << path;
    return run;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = core::testing::read_file(out);
  run.err = core::testing::read_file(err);
  return run;
}

struct ToolCase {
  const char* tool;
  bool has_document;  // prints a JSON document that lists the paths it was given
};

const ToolCase kTools[] = {
    {"quillo-klv", false},  {"quillo-regxml", false}, {"quillo-info", true},
    {"quillo-scan", true},  {"quillo-apply", true},   {"quillo-rollback", true},
    {"quillo-verify", true},
};

// A tool the build makes but the table lacks would escape every check below.
TEST(ToolConventions, TheTableHoldsEveryToolTheBuildMakes) {
  std::istringstream built(QUILLO_TOOL_NAMES);
  std::vector<std::string> names;
  for (std::string name; built >> name;) {
    names.push_back(name);
  }
  std::vector<std::string> listed;
  for (const ToolCase& t : kTools) {
    listed.push_back(t.tool);
  }
  EXPECT_THAT(listed, ::testing::UnorderedElementsAreArray(names));
}

std::string usage_line(const std::string& tool) {
  return "usage: " + tool;
}

TEST(ToolConventions, HelpAndVersionOnStandardOutput) {
  for (const ToolCase& t : kTools) {
    SCOPED_TRACE(t.tool);
    for (const char* help : {"--help", "-h"}) {
      const Streams r = run_apart(t.tool, {help});
      EXPECT_EQ(r.status, 0) << help;
      EXPECT_THAT(r.out, StartsWith(usage_line(t.tool) + " ")) << help;
      EXPECT_EQ(r.err, "") << help;
    }
    const Streams v = run_apart(t.tool, {"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, std::string(t.tool) + " " + quillo::kVersion + "\n");
    EXPECT_EQ(v.err, "");
  }
}

TEST(ToolConventions, AnUnknownOptionIsAUsageError) {
  ScratchFolder scratch;
  for (const ToolCase& t : kTools) {
    SCOPED_TRACE(t.tool);
    // Before a path and alone: never taken for a file.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--bogus", scratch.path().string()}, {"--bogus"}}) {
      const Streams r = run_apart(t.tool, args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_THAT(r.err, StartsWith(std::string(t.tool) + ": unknown option --bogus\n" +
                                    usage_line(t.tool) + " "));
    }
  }
}

TEST(ToolConventions, APathThatCannotBeReadIsNamedAndFails) {
  ScratchFolder scratch;
  core::testing::write_file(scratch / "plain", "a file, not a folder");
  struct PathCase {
    fs::path path;
    const char* why;
  };
  const PathCase paths[] = {
      {scratch / "card" / "missing.mxf", "No such file or directory"},
      {scratch / "plain" / "inside.mxf", "Not a directory"},
  };
  for (const ToolCase& t : kTools) {
    for (const PathCase& p : paths) {
      SCOPED_TRACE(std::string(t.tool) + " " + p.path.string());
      const Streams r = run_apart(t.tool, {p.path.string()});
      EXPECT_EQ(r.status, 1);
      EXPECT_THAT(r.err, HasSubstr(std::string(t.tool) + ": " + p.path.string() + ": " + p.why +
                                   "\n"));
      if (t.has_document) {
        const auto doc = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << r.out;
        EXPECT_THAT(doc.dump(), HasSubstr(nlohmann::json(p.path.string()).dump()));
      } else {
        EXPECT_EQ(r.out, "");
      }
    }
  }
  // A file tool given a folder names it too.
  for (const char* tool : {"quillo-klv", "quillo-regxml"}) {
    SCOPED_TRACE(tool);
    const Streams r = run_apart(tool, {scratch.path().string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(tool) + ": " + scratch.path().string() + ": Is a directory\n");
  }
}

TEST(ToolConventions, ProgressLinesStayOneLineWhateverTheNames) {
  ScratchFolder scratch;
  const fs::path card = scratch / "card\nA\t\x1b[2J";
  fs::rename(core::testing::copy_fixture("card_A", scratch.path()), card);
  const Streams r = run_apart("quillo-apply", {"--yes", card.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.err);
  std::size_t steps = 0;
  for (std::string line; std::getline(lines, line);) {
    SCOPED_TRACE(line);
    EXPECT_THAT(line, HasSubstr("card\\nA\\t\\x1b[2J"));
    EXPECT_THAT(line, ::testing::ContainsRegex("^([a-z]+ [0-9]+/[0-9]+ |report: |note: )"));
    steps += line.starts_with("done ");
  }
  const auto doc = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded());
  EXPECT_EQ(steps, doc["plan"].size());
  EXPECT_GT(steps, 0u);
}

TEST(ToolConventions, ControlCharactersBecomeEscapes) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain/Clip.V01.mxf", "plain/Clip.V01.mxf"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string("\x01\x1f\x7f", 3), "\\x01\\x1f\\x7f"},
      {"back\\slash", "back\\\\slash"},  // so an escape in a name cannot pass for ours
      {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xff"},  // other bytes are left to the terminal
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(tools::one_line(c.in), c.out);
  }
}

}  // namespace
