/*
 * Checks how a package name is taken apart into prefix, camera, date, timecode and take. The name
 * is split at each underscore, the fourth part is split again at its hyphens, and clean_timecode
 * then derives its text from the stored timecode. A name with fewer than four parts gives no
 * result at all.
 */
#include "core/fields/package_components.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace core {
namespace {

struct ComponentsCase {
  std::string name;
  std::string prefix;
  std::string camera;
  std::string date;
  std::optional<std::string> timecode;
  // Absent and empty differ: "T" has no take, while "D-" has an empty one.
  std::optional<std::string> take;
  std::optional<std::string> clean;
};

TEST(ParsePackageComponents, SplitsPartsAndTake) {
  // In the first row the fourth part is "10h20m30s-2": the text before the hyphen is the timecode,
  // the 2 after it is the take, and dropping h, m and s leaves 102030.
  const ComponentsCase cases[] = {
      {"PRJ_A001_0115_10h20m30s-2", "PRJ", "A001", "0115", "10h20m30s", "2", "102030"},
      {"P_C_D_T", "P", "C", "D", "T", std::nullopt, "T"},
      // A trailing '-' gives a present, empty take; a second '-' ends the take.
      {"P_C_D_D-", "P", "C", "D", "D", "", "D"},
      {"P_C_D_D-1-2", "P", "C", "D", "D", "1", "D"},
      {"P_C_D_-7", "P", "C", "D", "", "7", ""},
      // Parts after the fourth are ignored.
      {"P_C_D_T-1_extra_more", "P", "C", "D", "T", "1", "T"},
      // Empty parts count.
      {"___", "", "", "", "", std::nullopt, ""},
      {"P__D_T", "P", "", "D", "T", std::nullopt, "T"},
      // Only lower-case h, m and s are removed.
      {"P_C_D_10H20M30S", "P", "C", "D", "10H20M30S", std::nullopt, "10H20M30S"},
      {"P_C_D_hms:12;ab", "P", "C", "D", "hms:12;ab", std::nullopt, ":12;ab"},
      {"P_C_D_\u00e9h1", "P", "C", "D", "\u00e9h1", std::nullopt, "\u00e91"},
  };
  for (const ComponentsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<PackageComponents> parts = parse_package_components_from(c.name);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->prefix, c.prefix);
    EXPECT_EQ(parts->camera, c.camera);
    EXPECT_EQ(parts->date, c.date);
    EXPECT_EQ(parts->timecode, c.timecode);
    EXPECT_EQ(parts->take, c.take);
    EXPECT_EQ(parts->clean_timecode(), c.clean);
  }
}

TEST(ParsePackageComponents, FewerThanFourPartsGiveNone) {
  // Empty parts count, but "__" has just three of them, one short. Hyphens do not separate parts
  // here, so "a-b-c_d-e_f" is three parts as well.
  for (const char* name : {"", "PRJ", "PRJ_A001", "PRJ_A001_0115", "__", "a-b-c_d-e_f"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(parse_package_components_from(name), std::nullopt);
  }
}

TEST(CleanTimecode, AbsentTimecodeStaysAbsent) {
  PackageComponents parts;
  EXPECT_EQ(parts.clean_timecode(), std::nullopt);
  // A timecode made up of removed letters alone becomes an empty string and stays present.
  parts.timecode = "hhmmss";
  EXPECT_EQ(parts.clean_timecode(), std::optional<std::string>(""));
}

}  // namespace
}  // namespace core
