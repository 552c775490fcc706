// The window's command line: options, folders as a drop delivers them, and the mistakes that
// get the usage text.
#include "ui/command_line.hpp"

#include "test_support.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ui {
namespace {

namespace fs = std::filesystem;
using Action = CommandLine::Action;
using testing::TempDir;

// Runs the parser with `cwd` as the working folder, restoring the old one afterwards.
UiResult<CommandLine> parse_in(const fs::path& cwd, const std::vector<std::string>& args) {
  // The working folder belongs to the whole process, so it is put back before returning; a later
  // test would otherwise start in a temporary folder that may be gone.
  const fs::path before = fs::current_path();
  fs::current_path(cwd);
  // Parsing happens while cwd is in force, because relative arguments are turned into full paths
  // here. The result can then be compared after the switch back.
  auto line = parse_command_line(args);
  fs::current_path(before);
  return line;
}

TEST(CommandLine, OptionsAndFoldersInTheOrderGiven) {
  TempDir dir;
  const fs::path a = dir / "card A";
  const fs::path b = dir / "reel";
  fs::create_directories(a);
  fs::create_directories(b / "sub");
  // The link leads to reel/sub, so "link/.." is reel on disk. Dropping the last two parts from the
  // text would give the temporary folder instead.
  fs::create_directory_symlink(b / "sub", dir / "link");
  // The temporary stream closes at the end of the statement, so the file exists with one byte
  // before anything is parsed.
  std::ofstream(dir / "clip.mxf").put('x');
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Action action;
    bool automation;
    std::vector<fs::path> folders;
  } cases[] = {
      {"nothing", {}, Action::OpenWindow, false, {}},
      {"automation", {"--automation"}, Action::OpenWindow, true, {}},
      {"absolute folders", {"--automation", a.string(), b.string()}, Action::OpenWindow, true,
       {a, b}},
      {"relative, trailing slash, dots", {"reel/", "./card A", "."}, Action::OpenWindow, false,
       {b, a, dir.path()}},
      {"a file, as a drop of it", {"clip.mxf"}, Action::OpenWindow, false, {dir / "clip.mxf"}},
      // A link keeps its name; ".." is resolved on disk (here: the link's target's parent).
      {"links and parents", {"link", "link/.."}, Action::OpenWindow, false,
       {dir / "link", fs::canonical(b)}},
      {"after --, an option-like name is a folder", {"--", "-x"}, Action::OpenWindow, false,
       {dir / "-x"}},
      {"help", {"--help"}, Action::Help, false, {}},
      {"short help", {"-h"}, Action::Help, false, {}},
      {"version", {"--version"}, Action::Version, false, {}},
  };
  // The folder has to exist because the parser refuses paths that do not; the table above holds
  // just its name.
  fs::create_directories(dir / "-x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto line = parse_in(dir.path(), c.args);
    // Fatal, as the checks below read the parsed line, which is there only on success.
    ASSERT_TRUE(line.has_value()) << line.error().text();
    EXPECT_EQ(line->action, c.action);
    EXPECT_EQ(line->automation, c.automation);
    EXPECT_EQ(line->folders, c.folders);
  }
}

// The error repeats the offending argument, also when valid ones come before it. An empty argument
// counts as a missing path, so its message ends after the colon and the space.
TEST(CommandLine, MistakesAreNamed) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--automation", "-x"}, "unknown option -x"},
      {{dir.path().string(), "--verbose"}, "unknown option --verbose"},
      {{(dir / "gone").string()}, "no such file or folder: " + (dir / "gone").string()},
      {{""}, "no such file or folder: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Parsed in the current folder, since none of these arguments depends on where the parser
    // runs.
    auto line = parse_command_line(c.args);
    ASSERT_FALSE(line.has_value());
    EXPECT_EQ(line.error().text(), c.error);
  }
}

}  // namespace
}  // namespace ui
