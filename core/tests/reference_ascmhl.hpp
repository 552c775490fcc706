// The reference ASC MHL checker, which stays outside the repository: QUILLO_ASCMHL in the
// environment, else the path the build found. A test that needs it skips by name when it is
// absent, unless QUILLO_REQUIRE_ASCMHL is set (CI), where a missing checker fails the test.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_run.hpp"

namespace core::testing {

inline std::filesystem::path reference_ascmhl() {
  if (const char* given = std::getenv("QUILLO_ASCMHL"); given != nullptr && *given != '\0') {
    return given;
  }
  return QUILLO_ASCMHL;
}

inline bool reference_ascmhl_usable() {
  const auto tool = reference_ascmhl();
  return !tool.empty() && run_program(tool, {"--help"}).status == 0;
}

inline bool reference_ascmhl_required() {
  const char* required = std::getenv("QUILLO_REQUIRE_ASCMHL");
  return required != nullptr && *required != '\0' && std::string(required) != "0";
}

// Runs the checker with `args` and then `folder`.
inline ToolRun run_ascmhl(std::vector<std::string> args, const std::filesystem::path& folder) {
  args.push_back(folder.string());
  return run_program(reference_ascmhl(), args);
}

}  // namespace core::testing

// In a test body: skips (or, where the checker is required, fails) when it does not run.
#define QUILLO_NEED_REFERENCE_ASCMHL()                                                   \
  do {                                                                                   \
    if (!::core::testing::reference_ascmhl_usable()) {                                   \
      if (::core::testing::reference_ascmhl_required()) {                                \
        FAIL() << "QUILLO_REQUIRE_ASCMHL is set but the reference ascmhl does not run: " \
               << ::core::testing::reference_ascmhl();                                   \
      }                                                                                  \
      GTEST_SKIP() << "the reference ascmhl tool is absent (set QUILLO_ASCMHL): "        \
                   << ::core::testing::reference_ascmhl();                               \
    }                                                                                    \
  } while (false)
