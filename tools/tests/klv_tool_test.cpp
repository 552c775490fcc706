// The quillo-klv command: its lines agree with the library, and failures exit non-zero.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "klv/byte_source.hpp"
#include "mxf_header/header_metadata.hpp"
#include "tool_run.hpp"

namespace {

namespace fs = std::filesystem;

using core::testing::Capture;
using core::testing::run_tool;
using core::testing::ToolRun;

const fs::path kFixtures = QUILLO_FIXTURES_DIR;

// Both streams are captured unless a test says otherwise, because the failure tests compare
// messages that are not part of the normal output.
ToolRun run_klv(const std::vector<std::string>& args, Capture capture = Capture::kStdoutAndStderr) {
  return run_tool("quillo-klv", args, capture);
}

// std::getline drops the line ends, keeps blank lines and adds no extra entry for a final newline,
// so the size of the result can be compared with an exact number of lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    out.push_back(line);
  }
  return out;
}

TEST(KlvTool, PrintsThePartitionThePrimerAndOneLinePerSet) {
  const fs::path file = kFixtures / "regxml" / "video1.mxf";
  ToolRun r = run_klv({file.string()});
  ASSERT_EQ(r.status, 0) << r.out;

  // The expected values come from reading the same file through the library. The test therefore
  // shows that tool and library agree, not that the values themselves are right.
  auto source = klv::BufferedFileSource::open(file.string());
  ASSERT_TRUE(source.has_value());
  auto header = mxf_header::read_header_metadata(*source);
  ASSERT_TRUE(header.has_value());

  const std::vector<std::string> got = lines(r.out);
  // Sixteen lines, 0 to 15, describe the partition and the primer, and one line per set follows.
  // ASSERT is needed because the code below indexes up to 16 + i; a new line in the tool's output
  // shifts these numbers.
  ASSERT_EQ(got.size(), 16 + header->sets.size());
  EXPECT_EQ(got[0], "kind: header");
  EXPECT_EQ(got[8], "header byte count: " + std::to_string(header->partition.header_byte_count));
  EXPECT_EQ(got[13], "operational pattern: " + header->partition.operational_pattern.to_urn());
  EXPECT_EQ(got[15], "primer size: " + std::to_string(header->primer.size()));
  for (std::size_t i = 0; i < header->sets.size(); ++i) {
    // A set's line is its key as a URN, a space and the number of its items.
    EXPECT_EQ(got[16 + i], "set: " + header->sets[i].key.to_urn() + " " +
                               std::to_string(header->sets[i].items.size()));
  }
}

TEST(KlvTool, Failures) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const std::string broken = (kFixtures / "mxf" / "not_mxf" / "broken.mxf").string();
  const std::string truncated = (kFixtures / "mxf" / "not_mxf" / "truncated.mxf").string();
  const std::string usage = "usage: quillo-klv FILE\n";
  // Every error names the tool and the file; a usage error says why above the usage.
  const Case cases[] = {
      {{broken}, 1,
       "quillo-klv: " + broken +
           ": MXF error: no partition pack found within run-in (first 65536 bytes)\n"},
      {{truncated}, 1,
       "quillo-klv: " + truncated +
           ": the file ends inside its header (truncated or still being written); KLV error: "
           "I/O error: failed to fill whole buffer\n"},
      {{"/nonexistent/file.mxf"}, 1, "quillo-klv: /nonexistent/file.mxf: No such file or directory\n"},
      {{}, 2, "quillo-klv: no file given\n" + usage},
      {{"a", "b"}, 2, "quillo-klv: one file only\n" + usage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ToolRun r = run_klv(c.args);
    EXPECT_EQ(r.status, c.status);
    // The start of the output is compared in each case. For a usage error that is enough, so the
    // usage text may go on after its first line.
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
    // A file that cannot be read must give its one message and nothing more, so here the whole
    // output has to match.
    if (c.status == 1) {
      EXPECT_EQ(r.out, c.out);
    }
  }
}

// The file is a good one, and only writing the result fails. Output is commonly buffered, so such
// an error may not show until the flush at the end; the tool has to check for it before it reports
// success.
TEST(KlvTool, AFailedWriteIsNotSuccess) {
  ToolRun r = run_klv({(kFixtures / "regxml" / "video1.mxf").string()}, Capture::kStderrWithFullDisk);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "quillo-klv: standard output: No space left on device\n");
}

}  // namespace
