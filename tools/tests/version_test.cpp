// Every tool answers --version with its name and the build's one version number.
#include <string>

#include <gtest/gtest.h>

#include "quillo/version.hpp"
#include "tool_run.hpp"

namespace {

using core::testing::run_tool;
using core::testing::ToolRun;

TEST(ToolVersion, EveryToolPrintsItsNameAndTheVersion) {
  for (const char* tool : {"quillo-klv", "quillo-regxml", "quillo-info", "quillo-scan",
                           "quillo-apply", "quillo-rollback", "quillo-verify"}) {
    SCOPED_TRACE(tool);
    const ToolRun r = run_tool(tool, {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(tool) + " " + quillo::kVersion + "\n");
  }
}

}  // namespace
