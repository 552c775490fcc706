// The quillo-klv command: its lines agree with the library, and failures exit non-zero.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "klv/byte_source.hpp"
#include "mxf_partitions/header_metadata.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kTool = fs::path(QUILLO_TOOLS_DIR) / "quillo-klv";
const fs::path kFixtures = QUILLO_FIXTURES_DIR;

struct ToolRun {
  // Stays -1 when the pipe cannot be opened or the tool does not exit normally. WEXITSTATUS yields
  // 0 to 255, so -1 cannot be mistaken for an exit code.
  int status = -1;
  std::string out;
};

// Runs the tool with `args` (already shell-quoted), standard error folded into the output;
// with `full_stdout` its standard output goes to /dev/full instead.
ToolRun run_tool(const std::string& args, bool full_stdout = false) {
  ToolRun r;
  // The order of the redirections matters: 2>&1 first ties standard error to the pipe, and only
  // then does standard output move to /dev/full. The other way round, the error text would be lost
  // there too.
  std::string command =
      "'" + kTool.string() + "' " + args + (full_stdout ? " 2>&1 >/dev/full" : " 2>&1");
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return r;
  }
  char buf[4096];
  size_t n;
  // Reads to end of file before closing, since a tool still writing to a closed pipe would be
  // killed by SIGPIPE.
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) {
    r.out.append(buf, n);
  }
  int raw = ::pclose(pipe);
  // pclose gives a wait status, not the exit code, so it has to be unpacked before a test can
  // compare it with 1 or 2.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

// The single quotes keep spaces and shell characters literal; the path must not hold a single
// quote itself.
std::string quoted(const fs::path& p) {
  return "'" + p.string() + "'";
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // getline drops the line ends and adds no empty entry after the last one: "a\nb\n" gives two
  // lines.
  for (std::string line; std::getline(in, line);) {
    out.push_back(line);
  }
  return out;
}

class KlvTool : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so a build without the tool reports
    // skipped tests, not failures.
    if (!fs::exists(kTool)) {
      GTEST_SKIP() << kTool << " is not built";
    }
  }
};

TEST_F(KlvTool, PrintsThePartitionThePrimerAndOneLinePerSet) {
  const fs::path file = kFixtures / "regxml" / "video1.mxf";
  ToolRun r = run_tool(quoted(file));
  ASSERT_EQ(r.status, 0) << r.out;

  auto source = klv::BufferedFileSource::open(file.string());
  ASSERT_TRUE(source.has_value());
  auto header = mxf_partitions::read_header_metadata(*source);
  ASSERT_TRUE(header.has_value());

  const std::vector<std::string> got = lines(r.out);
  ASSERT_EQ(got.size(), 16 + header->sets.size());
  EXPECT_EQ(got[0], "kind: header");
  EXPECT_EQ(got[8], "header byte count: " + std::to_string(header->partition.header_byte_count));
  EXPECT_EQ(got[13], "operational pattern: " + header->partition.operational_pattern.to_urn());
  EXPECT_EQ(got[15], "primer size: " + std::to_string(header->primer.size()));
  for (std::size_t i = 0; i < header->sets.size(); ++i) {
    EXPECT_EQ(got[16 + i], "set: " + header->sets[i].key.to_urn() + " " +
                               std::to_string(header->sets[i].items.size()));
  }
}

TEST_F(KlvTool, Failures) {
  // The arguments go to the shell as they stand, so "a b" arrives as two arguments. Wrong usage
  // exits with 2, a file that cannot be read with 1.
  struct Case {
    std::string args;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {quoted(kFixtures / "mxf" / "not_mxf" / "broken.mxf"), 1,
       "MXF error: no partition pack found within run-in (first 65536 bytes)\n"},
      {quoted(kFixtures / "mxf" / "not_mxf" / "truncated.mxf"), 1,
       "the file ends inside its header (truncated or still being written); KLV error: I/O "
       "error: failed to fill whole buffer\n"},
      {"/nonexistent/file.mxf", 1, "I/O error: No such file or directory (os error 2)\n"},
      {"", 2, "usage: quillo-klv FILE\n"},
      {"a b", 2, "usage: quillo-klv FILE\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ToolRun r = run_tool(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(KlvTool, AFailedWriteIsNotSuccess) {
  // Each write to /dev/full fails with "no space left", so the tool has to notice the failed
  // output and exit with 1. Only its standard error is captured here.
  ToolRun r = run_tool(quoted(kFixtures / "regxml" / "video1.mxf"), true);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "I/O error: No space left on device (os error 28)\n");
}

}  // namespace
