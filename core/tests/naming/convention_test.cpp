/*
 * Checks how a file name is cut into parts at a delimiter and how each part gets a role such as
 * Project or Camera. The path runs from finding the delimiter and guessing roles, through building
 * a convention from a sample name, to reading other names with it and storing it as JSON.
 * Throughout, a convention fits a name only when the number of parts equals the number of roles,
 * and empty parts count. Most tests walk a table of cases, with SCOPED_TRACE naming the case that
 * failed. The tests share no state and can run in any order.
 */
#include "core/naming/convention.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace core {
namespace {

using R = SegmentRole;

TEST(DetectDelimiter, CountsHyphensAgainstUnderscores) {
  struct Case {
    std::string name;
    std::optional<char> expected;
  };
  // Single characters are counted, not runs: "A--B__C" is two against two, a tie, and gives '_'. A
  // name with neither character has no delimiter.
  const std::vector<Case> cases = {
      {"A-B_C", '_'},         // tie goes to '_'
      {"A-B-C_D", '-'},       // more hyphens
      {"A_B_C-D", '_'},       // more underscores
      {"A--B__C", '_'},       // tie of doubled delimiters
      {"SHOW-EP12-C1", '-'},  // hyphens only
      {"PROJ_S01_250115", '_'}, {"ABC", std::nullopt},
      {"", std::nullopt},       {"A.B C", std::nullopt},  // other separators do not count
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detect_delimiter(c.name), c.expected);
  }
}

TEST(SegmentRoleTest, NextCyclesInDeclaredOrder) {
  // The order is written out here instead of taken from kSegmentRoles, so a change in the
  // declaration is noticed. After the last role, (7 + 1) % 8 = 0 leads back to Project.
  const std::vector<R> order = {R::Project, R::Series,   R::Date, R::Camera,
                                R::Rx,      R::Timecode, R::Take, R::Ignore};
  for (std::size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(std::string(segment_role_name(order[i])));
    EXPECT_EQ(next_role(order[i]), order[(i + 1) % order.size()]);
    R role = order[i];
    // Eight steps must return to the start and the first seven must not, which proves that the
    // cycle leaves out no role.
    for (int step = 0; step < 8; ++step) {
      role = next_role(role);
      if (step < 7) {
        EXPECT_NE(role, order[i]) << "returned early after " << step + 1 << " steps";
      }
    }
    EXPECT_EQ(role, order[i]);
  }
}

TEST(SegmentRoleTest, NamesRoundTripAndRejectOthers) {
  for (R role : kSegmentRoles) {
    EXPECT_EQ(parse_segment_role(segment_role_name(role)), role);
  }
  // Parsing is exact: another case, a trailing space or an empty text is no role.
  for (const char* bad : {"Scene", "project", "RX/EP", "", "Ignore "}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_segment_role(bad), std::nullopt);
  }
}

TEST(SegmentRoleTest, GuessAppliesTheFirstMatchingRule) {
  struct Case {
    std::string part;
    std::size_t position;
    R expected;
  };
  // The order of the rules shows where several could apply. "S1" and "c7" at position 0 are Series
  // and Camera, so those patterns come before the rule that makes the first part a Project. A bare
  // "S" at position 0 is a Project, so the rule for short letter parts comes after it. An empty
  // part beyond the first counts as a short one and becomes Camera.
  const std::vector<Case> cases = {
      {"s01", 1, R::Series},
      {"S1", 0, R::Series},  // the series rule comes before the position rule
      {"S", 1, R::Camera},   // needs digits; a short letter part is a camera
      {"S", 0, R::Project},
      {"S01A", 1, R::Ignore},
      {"EP12", 2, R::Rx},
      {"rx3", 2, R::Rx},
      {"EP", 2, R::Camera},
      {"RXA1", 2, R::Ignore},
      {"C003", 3, R::Camera},
      {"c7", 0, R::Camera},
      {"10h20m30s", 4, R::Timecode},
      {"shm", 1, R::Timecode},      // the three letters in any order
      {"10H20M30S", 4, R::Ignore},  // as written: upper-case letters do not count
      {"month", 1, R::Ignore},      // no 's'
      {"10:20:30:00", 3, R::Timecode},
      {"12.5", 2, R::Timecode},
      {"250115", 2, R::Date},
      {"0", 1, R::Date},
      {"::", 1, R::Ignore},  // needs a digit
      {"12-5", 1, R::Ignore},
      {"PROJ", 0, R::Project},
      {"PROJ", 2, R::Ignore},
      {"AB", 3, R::Camera},
      {"A1", 3, R::Ignore},
      {"", 2, R::Camera},
      {"", 0, R::Project},
      {"\xC3\xA4", 1, R::Ignore},  // one letter, but not an ASCII one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part + " at " + std::to_string(c.position));
    EXPECT_EQ(guess_role(c.part, c.position), c.expected);
  }
}

TEST(NameConventionTest, FromSampleNeedsADelimiterAndMatchingPartCount) {
  struct Case {
    std::string sample;
    std::size_t roles;
    std::optional<char32_t> delimiter;
  };
  // The role count must equal the part count at the winning delimiter. "A-B-C_D" has two hyphens
  // against one underscore and splits into "A", "B" and "C_D", so three roles fit. "_" gives two
  // empty parts.
  const std::vector<Case> cases = {
      {"PROJ_S01_250115", 3, U'_'},
      {"PROJ_S01_250115", 2, std::nullopt},
      {"PROJ_S01_250115", 4, std::nullopt},
      {"PROJ", 1, std::nullopt},  // no delimiter, never a convention
      {"PROJ", 0, std::nullopt},
      {"A-B-C_D", 3, U'-'},  // split only at the winning delimiter
      {"A-B_C", 2, U'_'},
      {"A__B", 3, U'_'},  // empty parts count
      {"_", 2, U'_'},
      {"SHOW-EP12-C1", 3, U'-'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sample + " with " + std::to_string(c.roles) + " roles");
    std::vector<R> roles(c.roles, R::Take);
    // The first role differs from the others, so a convention that mixed up their order would be
    // caught. The guard is needed because front() on an empty vector is undefined.
    if (!roles.empty()) {
      roles.front() = R::Project;
    }
    const auto convention = NameConvention::from_sample(c.sample, roles);
    // Stops here on a mismatch, so c.delimiter is known to hold a value when it is dereferenced
    // below.
    ASSERT_EQ(convention.has_value(), c.delimiter.has_value());
    if (convention) {
      EXPECT_EQ(convention->delimiter, *c.delimiter);
      EXPECT_EQ(convention->segments, roles);
    }
  }
}

TEST(ParseWithConvention, ReadsPartsByRole) {
  const NameConvention pct{U'_', {R::Project, R::Camera, R::Take}};
  struct Case {
    std::string label;
    std::string name;
    NameConvention convention;
    std::optional<ConventionComponents> expected;
  };
  // The components stand in the order project, series, date, camera, rx, timecode, take; Ignore
  // has no place among them. {} means that no part had the role, while "" means that the part was
  // there but empty: "X__T2" has the camera "". Spaces around a part are trimmed, so " C0002 "
  // becomes "C0002". The middle dot is the bytes C2 B7 in UTF-8, and its literal is broken before
  // "b" because b would otherwise be read as another hex digit.
  const std::vector<Case> cases = {
      {"fits", "X_A001_T2", pct, ConventionComponents{"X", {}, {}, "A001", {}, {}, "T2"}},
      {"too few parts", "X_A001", pct, std::nullopt},
      {"too many parts", "X_A001_T2_Z", pct, std::nullopt},
      {"empty part is present", "X__T2", pct, ConventionComponents{"X", {}, {}, "", {}, {}, "T2"}},
      {"all parts empty", "__", pct, ConventionComponents{"", {}, {}, "", {}, {}, ""}},
      {"the spaces of a joiner are not part of a part", " X _A001_T2 ", pct,
       ConventionComponents{"X", {}, {}, "A001", {}, {}, "T2"}},
      {"a joined name", "FFM - C0002 - FFREEL02",
       NameConvention{U'-', {R::Project, R::Camera, R::Rx}},
       ConventionComponents{"FFM", {}, {}, "C0002", "FFREEL02", {}, {}}},
      {"last role wins", "A_B", NameConvention{U'_', {R::Camera, R::Camera}},
       ConventionComponents{{}, {}, {}, "B", {}, {}, {}}},
      {"ignored parts give nothing", "A_B_C", NameConvention{U'_', {R::Ignore, R::Date, R::Ignore}},
       ConventionComponents{{}, {}, "B", {}, {}, {}, {}}},
      {"every role", "P-S01-250115-C1-EP2-10h00m00s-T3-x",
       NameConvention{
           U'-',
           {R::Project, R::Series, R::Date, R::Camera, R::Rx, R::Timecode, R::Take, R::Ignore}},
       ConventionComponents{"P", "S01", "250115", "C1", "EP2", "10h00m00s", "T3"}},
      {"other delimiter stays inside parts", "A_B-C", NameConvention{U'-', {R::Project, R::Take}},
       ConventionComponents{"A_B", {}, {}, {}, {}, {}, "C"}},
      {"multi-byte delimiter",
       "a\xC2\xB7"
       "b",
       NameConvention{U'\u00B7', {R::Project, R::Camera}},
       ConventionComponents{"a", {}, {}, "b", {}, {}, {}}},
      {"no roles never fit", "", NameConvention{U'_', {}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(parse_with_convention(c.name, c.convention), c.expected);
  }
}

TEST(NameConventionJson, WritesTheCompactForm) {
  // All eight roles are used, so this fixes the stored spelling of each name as well as the key
  // order and the absence of spaces. Changing any of them changes the saved form.
  const NameConvention convention{
      U'_', {R::Project, R::Series, R::Date, R::Camera, R::Rx, R::Timecode, R::Take, R::Ignore}};
  const auto text = convention.to_json();
  ASSERT_TRUE(text.has_value()) << text.error().display();
  EXPECT_EQ(*text,
            R"({"delimiter":"_","segments":["Project","Series","Date","Camera","Rx","Timecode",)"
            R"("Take","Ignore"]})");
}

TEST(NameConventionJson, RoundTrips) {
  // An empty role list survives the round trip, although such a convention fits no name. The
  // delimiters cover one, two and four bytes of UTF-8 and a quote that would end the JSON string
  // if it were not escaped.
  const std::vector<NameConvention> cases = {
      {U'_', {R::Project, R::Series, R::Date}},
      {U'-', {R::Ignore, R::Ignore, R::Camera, R::Take}},
      {U'_', {}},
      {U'"', {R::Rx}},             // needs escaping
      {U'\u00B7', {R::Date}},      // two bytes in UTF-8
      {U'\U0001F3AC', {R::Take}},  // four bytes
  };
  for (const auto& convention : cases) {
    const auto text = convention.to_json();
    ASSERT_TRUE(text.has_value()) << text.error().display();
    SCOPED_TRACE(*text);
    // None of these delimiters or role names contains a space, so a space could only come from the
    // layout of the text.
    EXPECT_EQ(text->find(' '), std::string::npos);
    const auto back = NameConvention::from_json(*text);
    ASSERT_TRUE(back.has_value()) << back.error().display();
    EXPECT_EQ(*back, convention);
  }
}

TEST(NameConventionJson, ReadingAcceptsWhiteSpaceAndKeyOrder) {
  const auto back =
      NameConvention::from_json(R"( { "segments" : [ "Camera" , "Take" ] , "delimiter" : "-" } )");
  ASSERT_TRUE(back.has_value()) << back.error().display();
  EXPECT_EQ(*back, (NameConvention{U'-', {R::Camera, R::Take}}));
}

TEST(NameConventionJson, RejectsMalformedConventions) {
  // The cases break one thing at a time: an unknown or wrongly cased role, wrong types, a missing
  // key, a delimiter that is not exactly one character, a missing closing brace, and texts that
  // hold no object. The number 95 is refused even though it is the code of '_'.
  const std::vector<std::string> cases = {
      R"({"delimiter":"_","segments":["Project","Scene"]})",
      R"({"delimiter":"_","segments":["project"]})",
      R"({"delimiter":"_","segments":[3]})",
      R"({"delimiter":"_","segments":"Project"})",
      R"({"delimiter":"_"})",
      R"({"segments":["Project"]})",
      R"({"delimiter":"","segments":[]})",
      R"({"delimiter":"__","segments":[]})",
      R"({"delimiter":95,"segments":[]})",
      R"(["_",["Project"]])",
      R"({"delimiter":"_","segments":["Project"])",
      "",
      "null",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    const auto result = NameConvention::from_json(text);
    ASSERT_FALSE(result.has_value());
    // Bad syntax and well-formed JSON with wrong content give the same kind of error, so callers
    // need only one check.
    EXPECT_EQ(result.error().kind(), ErrorKind::Json);
    EXPECT_FALSE(result.error().cause().empty());
  }
}

TEST(NameConventionJson, BadRoleErrorNamesTheRole) {
  const auto result = NameConvention::from_json(R"({"delimiter":"_","segments":["Scene"]})");
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().display().find("Scene"), std::string::npos) << result.error().display();
  // rfind with start position 0 can match only at the beginning, so this tests for a prefix.
  EXPECT_EQ(result.error().display().rfind("JSON parsing error: ", 0), 0u);
}

TEST(NameConventionJson, RefusesToWriteANonCharacterDelimiter) {
  // 0xD800 is a surrogate and 0x110000 is one past the last code point, 0x10FFFF. Neither has a
  // valid UTF-8 form, so neither could be written as JSON text.
  for (char32_t bad : {char32_t{0xD800}, char32_t{0x110000}}) {
    const auto result = NameConvention{bad, {R::Project}}.to_json();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ErrorKind::Json);
    // Nor can such a convention ever match a name.
    EXPECT_EQ(parse_with_convention("A", NameConvention{bad, {R::Project}}), std::nullopt);
  }
}

TEST(SplitKeepingEmpty, KeepsEveryEmptyPart) {
  struct Case {
    std::string text;
    std::string delimiter;
    std::vector<std::string_view> expected;
  };
  // Each delimiter found adds one part, so "_a_" gives three, two of them empty, and an empty text
  // gives one empty part. An empty delimiter does not split at all: "abc" comes back whole.
  const std::vector<Case> cases = {
      {"a__b", "_", {"a", "", "b"}}, {"_a_", "_", {"", "a", ""}},           {"", "_", {""}},
      {"abc", "_", {"abc"}},         {"a - b - c", " - ", {"a", "b", "c"}}, {"abc", "", {"abc"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " at '" + c.delimiter + "'");
    EXPECT_EQ(split_keeping_empty(c.text, c.delimiter), c.expected);
  }
}

}  // namespace
}  // namespace core
