/*
 * Exercises identifiers through their public interface: text to Auid and back, key bytes to Auid,
 * equality, use in a hash set, and masked comparison. One sample UL serves the tests that need
 * known bytes, and its text is written out in the parsing tests, so the two must change together.
 */
#include "klv/auid.hpp"

#include <unordered_set>

#include <gtest/gtest.h>

namespace klv {
namespace {

// The top bit of the first byte is clear, which from_key needs to read these bytes as a UL.
constexpr Auid::Bytes kOpAtom = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x02,
                                 0x0d, 0x01, 0x02, 0x01, 0x10, 0x03, 0x00, 0x00};

// The texts are in lower case because that is how to_urn prints. They include all-zero and all-ff
// bytes, which shows that the form comes from the prefix and not from the byte values.
TEST(AuidTest, UrnRoundTrips) {
  const char* texts[] = {
      "urn:smpte:ul:060e2b34.04010102.0d010201.10030000",
      "urn:smpte:ul:00000000.00000000.00000000.00000000",
      "urn:uuid:14d51d6b-c05d-4f06-727e-3dd49c8b2024",
      "urn:uuid:ffffffff-ffff-ffff-ffff-ffffffffffff",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto parsed = Auid::parse(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
    EXPECT_EQ(parsed->to_urn(), text);
  }
}

TEST(AuidTest, ParseAcceptsUpperCaseAndPrintsLowerCase) {
  auto a = Auid::parse("urn:smpte:ul:060E2B34.04010102.0D010201.10030000");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, Auid::ul(kOpAtom));
  EXPECT_EQ(a->to_urn(), "urn:smpte:ul:060e2b34.04010102.0d010201.10030000");
}

TEST(AuidTest, ParseRejectsMalformedTexts) {
  struct Case {
    const char* text;
    const char* error_start;
  } cases[] = {
      {"urn:smpte:umid:060e2b34",
       "invalid AUID URN \u2014 expected 'urn:smpte:ul:' or 'urn:uuid:' prefix, got: "
       "urn:smpte:umid:060e2b34"},
      {"", "invalid AUID URN"},
      {"urn:smpte:ul:060e2b34.04010102.0d010201", "invalid UL URN"},
      {"urn:smpte:ul:060e2b34.04010102.0d010201.1003000", "invalid UL URN"},
      {"urn:smpte:ul:060e2b34.04010102.0d010201.100300000", "invalid UL URN"},
      {"urn:smpte:ul:060e2b34-04010102-0d010201-10030000", "invalid UL URN"},
      {"urn:smpte:ul:060e2b34.04010102.0d010201.1003000g", "invalid UL URN"},
      {"urn:uuid:14d51d6bc05d4f06727e3dd49c8b2024", "invalid UUID URN"},
      {"urn:uuid:14d51d6b-c05d-4f06-727e-3dd49c8b202", "invalid UUID URN"},
  };
  // The malformed texts cover a wrong prefix, a missing group, one digit too few or too many,
  // wrong or absent separators and a character that is not hex. Only the start of the message is
  // compared, as most cases list just that.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = Auid::parse(c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().text().rfind(c.error_start, 0), 0u) << parsed.error().text();
  }
}

TEST(AuidTest, KeyWithTopBitSetIsUuidWithHalvesSwapped) {
  // 0xa7 has its top bit set, so the second row of bytes comes first in the URN and a72e opens its
  // fourth group.
  const std::uint8_t key[16] = {0xa7, 0x2e, 0x3d, 0xd4, 0x9c, 0x8b, 0x20, 0x24,
                                0x14, 0xd5, 0x1d, 0x6b, 0xc0, 0x5d, 0x4f, 0x06};
  Auid a = Auid::from_key(key);
  EXPECT_TRUE(a.is_uuid());
  EXPECT_EQ(a.to_urn(), "urn:uuid:14d51d6b-c05d-4f06-a72e-3dd49c8b2024");
}

TEST(AuidTest, KeyWithTopBitClearIsUlAsRead) {
  Auid a = Auid::from_key(kOpAtom.data());
  EXPECT_TRUE(a.is_ul());
  EXPECT_EQ(a.bytes(), kOpAtom);
}

TEST(AuidTest, EqualityNeedsSameFormAndBytes) {
  EXPECT_EQ(Auid::ul(kOpAtom), Auid::ul(kOpAtom));
  EXPECT_NE(Auid::ul(kOpAtom), Auid::uuid(kOpAtom));
  Auid::Bytes other = kOpAtom;
  other[15] = 1;
  EXPECT_NE(Auid::ul(kOpAtom), Auid::ul(other));
  // Both must stay in the set although their bytes are equal; this rests on equality, as a shared
  // hash alone would not merge them.
  std::unordered_set<Auid> set{Auid::ul(kOpAtom), Auid::uuid(kOpAtom)};
  EXPECT_EQ(set.size(), 2u);
}

TEST(AuidTest, MaskedComparisonIgnoresOnlyNamedBytes) {
  Auid::Bytes v5 = kOpAtom;
  // The copy now differs in byte 7 (05 against 02) and byte 5 (53 against 01). Ignoring the
  // version byte alone still leaves byte 5 to fail the comparison; ignoring both makes them equal.
  v5[7] = 0x05;
  v5[5] = 0x53;
  EXPECT_FALSE(Auid::ul(kOpAtom).equals_masked(Auid::ul(v5), kIgnoreVersionByte));
  EXPECT_TRUE(
      Auid::ul(kOpAtom).equals_masked(Auid::ul(v5), kIgnoreVersionByte | kIgnoreSetCodingByte));
  EXPECT_TRUE(Auid::ul(v5).matches_prefix({0x06, 0x0e, 0x2b, 0x34, 0x04, 0x53, 0x01, 0x01},
                                          kIgnoreVersionByte));
  // No mask is given, so 01 against 53 in the sixth byte is enough to fail.
  EXPECT_FALSE(Auid::ul(v5).matches_prefix({0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01}));
}

}  // namespace
}  // namespace klv
