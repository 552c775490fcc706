// The quillo-regxml command: the library's document on standard output, errors and usage
// mistakes told apart by their exit status.
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dictionary/shared_dict.hpp"
#include "klv/byte_source.hpp"
#include "regxml/regxml.hpp"
#include "tool_run.hpp"

namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;
using core::testing::run_tool;
using core::testing::ToolRun;

const fs::path kFixtures = QUILLO_FIXTURES_DIR;

// Builds the expected document with the library. EXPECT is used because ASSERT cannot return from
// a function that gives back a string, so the `if` has to guard the dereferences. When something
// fails, the text returned is empty or incomplete and the failure is already recorded.
std::string library_document(const fs::path& file) {
  const auto& shared = dictionary::shared_dict();
  EXPECT_TRUE(shared.has_value());
  auto source = klv::BufferedFileSource::open(file.string());
  EXPECT_TRUE(source.has_value());
  std::string xml;
  if (shared && source) {
    EXPECT_TRUE(regxml::write_regxml(*source, shared->dict, xml).has_value());
  }
  return xml;
}

// The status tells the outcomes apart: 0 for a document, 1 for a file that cannot be read or
// parsed, 2 for a wrong number of arguments.
TEST(RegxmlTool, DocumentErrorAndUsage) {
  const fs::path mxf = kFixtures / "regxml" / "audio1.mxf";
  ToolRun r = run_tool("quillo-regxml", {mxf.string()});
  ASSERT_EQ(r.status, 0);
  // The comparison is exact, so the tool may not add even a line end to the library's text.
  EXPECT_EQ(r.out, library_document(mxf));

  const std::string broken = (kFixtures / "mxf" / "not_mxf" / "broken.mxf").string();
  r = run_tool("quillo-regxml", {broken});
  EXPECT_EQ(r.status, 1);
  // Only the start is fixed: tool, path and kind of error. The rest of the parser's message may
  // change freely.
  EXPECT_THAT(r.out, StartsWith("quillo-regxml: " + broken + ": MXF error: "));
  r = run_tool("quillo-regxml", {"/nonexistent/file.mxf"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "quillo-regxml: /nonexistent/file.mxf: No such file or directory\n");
  r = run_tool("quillo-regxml", {});
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.out, StartsWith("quillo-regxml: no file given\nusage: "));
  EXPECT_EQ(run_tool("quillo-regxml", {"a", "b"}).status, 2);
}

}  // namespace
