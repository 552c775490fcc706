/*
 * Checks the conversion between the naming mode, slash mode and operation and their stored texts,
 * first one value at a time and then for a whole Settings object. text_of and the parse functions
 * must be exact opposites, and a text that isn't recognised must give an InvalidPattern error with
 * fixed wording. texts_of and apply_texts do the same for the three choices together, and a failed
 * apply must leave the settings as they were.
 */
#include "core/naming/settings.hpp"

#include <string>

#include <gtest/gtest.h>

namespace core {
namespace {

// The loops alone would still pass if a text were changed on both sides at once, so the literal
// texts are checked as well. Settings that were already stored depend on them.
TEST(Settings, EveryChoiceReadsBackFromItsText) {
  for (const NamingMode m : {NamingMode::PackageName, NamingMode::Variables}) {
    EXPECT_EQ(parse_naming_mode(text_of(m)).value(), m);
  }
  for (const SlashMode m : {SlashMode::Combine, SlashMode::Left, SlashMode::Right}) {
    EXPECT_EQ(parse_slash_mode(text_of(m)).value(), m);
  }
  for (const Operation o : {Operation::Copy, Operation::Move}) {
    EXPECT_EQ(parse_operation(text_of(o)).value(), o);
  }
  // The stored texts and DOM values.
  EXPECT_EQ(text_of(NamingMode::PackageName), "package_name");
  EXPECT_EQ(text_of(NamingMode::Variables), "variables");
  EXPECT_EQ(text_of(SlashMode::Combine), "combine");
  EXPECT_EQ(text_of(SlashMode::Left), "left");
  EXPECT_EQ(text_of(SlashMode::Right), "right");
  EXPECT_EQ(text_of(Operation::Copy), "copy");
  EXPECT_EQ(text_of(Operation::Move), "move");
}

// Matching is exact: case counts, a hyphen doesn't stand for an underscore, and an empty text is
// refused rather than read as a default.
TEST(Settings, OtherTextsAreRefusedWithOneErrorEach) {
  struct Case {
    const char* label;
    Result<void> parsed;
    std::string display;
  };
  // The three parsers return results of different types, so this generic lambda reduces each to
  // Result<void> and keeps only the error. An accepted text becomes a success, which the
  // ASSERT_FALSE below then reports.
  auto refused = [](auto result) -> Result<void> {
    if (result) {
      return {};
    }
    return fail(result.error());
  };
  const Case cases[] = {
      {"capital V", refused(parse_naming_mode("Variables")),
       "Invalid naming pattern: Invalid naming mode: Variables"},
      {"empty mode", refused(parse_naming_mode("")),
       "Invalid naming pattern: Invalid naming mode: "},
      {"hyphenated mode", refused(parse_naming_mode("package-name")),
       "Invalid naming pattern: Invalid naming mode: package-name"},
      {"capital slash mode", refused(parse_slash_mode("Left")),
       "Invalid naming pattern: Invalid slash_mode: Left (expected combine, left, or right)"},
      {"unknown slash mode", refused(parse_slash_mode("both")),
       "Invalid naming pattern: Invalid slash_mode: both (expected combine, left, or right)"},
      // Before, execute_file_operation refused this as a FileOperation error and execute_plan
      // as an InvalidPattern one; now only the text is read, in one place.
      {"rename", refused(parse_operation("rename")),
       "Invalid naming pattern: Invalid operation: rename (expected copy or move)"},
      {"capital Copy", refused(parse_operation("Copy")),
       "Invalid naming pattern: Invalid operation: Copy (expected copy or move)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_FALSE(c.parsed.has_value());
    EXPECT_EQ(c.parsed.error().kind(), ErrorKind::InvalidPattern);
    EXPECT_EQ(c.parsed.error().display(), c.display);
  }
}

TEST(Settings, TheChoicesGoToTheirTextsAndBack) {
  struct Case {
    NamingMode mode;
    Operation operation;
    SlashMode slash_mode;
    SettingsTexts texts;
  } cases[] = {
      {NamingMode::PackageName,
       Operation::Copy,
       SlashMode::Combine,
       {"package_name", "copy", "combine"}},
      {NamingMode::Variables, Operation::Move, SlashMode::Left, {"variables", "move", "left"}},
      {NamingMode::PackageName,
       Operation::Move,
       SlashMode::Right,
       {"package_name", "move", "right"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.texts.mode + " " + c.texts.operation + " " + c.texts.slash_mode);
    Settings typed;
    typed.mode = c.mode;
    typed.operation = c.operation;
    typed.slash = {c.slash_mode, "+"};
    typed.pattern = "{camera}";
    EXPECT_EQ(texts_of(typed), c.texts);
    // Only the three choices are read; every other field stays as it was.
    Settings read;
    // Gives read the same pattern and separator as typed before the texts are applied. The
    // comparison of the whole objects then fails if apply_texts resets either of them.
    read.pattern = "{camera}";
    read.slash.separator = "+";
    ASSERT_TRUE(apply_texts(read, c.texts));
    EXPECT_EQ(read, typed);
  }
}

// The first case has two bad texts, and the error must be the one for the mode. In the last case
// "variables" and "left" are valid and only the operation is bad, yet s must still equal a default
// Settings: the texts that parsed may not be stored on their own.
TEST(Settings, ARefusedTextChangesNothingAndTheModeIsReadFirst) {
  struct Case {
    SettingsTexts texts;
    std::string display;
  } cases[] = {
      {{"bogus", "copy", "middle"}, "Invalid naming pattern: Invalid naming mode: bogus"},
      {{"variables", "copy", "middle"},
       "Invalid naming pattern: Invalid slash_mode: middle (expected combine, left, or right)"},
      {{"variables", "rename", "left"},
       "Invalid naming pattern: Invalid operation: rename (expected copy or move)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    Settings s;
    auto applied = apply_texts(s, c.texts);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().kind(), ErrorKind::InvalidPattern);
    EXPECT_EQ(applied.error().display(), c.display);
    EXPECT_EQ(s, Settings{});
  }
}

}  // namespace
}  // namespace core
