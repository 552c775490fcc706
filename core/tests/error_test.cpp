/*
 * Checks that each kind of Error displays its own fixed prefix before the cause, and that a Result
 * carries either a value or an Error.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

namespace core {
namespace {

// The convention and execute tests also match the "JSON parsing error: " prefix literally, so
// rewording it breaks more than this table.
TEST(ErrorTest, DisplayTextIsPrefixAndCause) {
  struct Case {
    Error error;
    const char* text;
  } cases[] = {
      {Error::io("disk gone"), "IO error: disk gone"},
      {Error::json("bad token"), "JSON parsing error: bad token"},
      {Error::database("locked"), "Project memory database error: locked"},
      {Error::metadata_parse("Invalid filename"), "Failed to parse metadata: Invalid filename"},
      {Error::mxf_parse("no primer pack found"), "MXF native parse failed: no primer pack found"},
      {Error::invalid_pattern("empty"), "Invalid naming pattern: empty"},
      {Error::missing_field("PackageName"), "Missing required metadata field: PackageName"},
      {Error::file_operation("target exists"), "File operation failed: target exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.display(), c.text);
  }
}

TEST(ErrorTest, ResultCarriesValueOrError) {
  // Covers both ways out of a Result: 4 returns the plain value 2, while 3 leaves through fail
  // with InvalidPattern.
  auto half = [](int v) -> Result<int> {
    if (v % 2 != 0) {
      return fail(Error::invalid_pattern("odd"));
    }
    return v / 2;
  };
  EXPECT_EQ(half(4).value(), 2);
  ASSERT_FALSE(half(3).has_value());
  EXPECT_EQ(half(3).error().kind(), ErrorKind::InvalidPattern);
}

}  // namespace
}  // namespace core
