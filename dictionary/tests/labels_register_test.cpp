/*
 * Checks that a labels register read from XML answers lookups by exact UL. One document with
 * usable and unusable entries goes through from_xml, and get is then asked for stored keys and for
 * near misses. A second test hands from_xml documents it must refuse and looks at the error text.
 */
#include "dictionary/labels_register.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dictionary {
namespace {

using ::testing::StartsWith;

// value() throws when parse fails, so a mistyped key stops the test instead of passing as a key
// that is not found.
klv::Auid ul(const char* tail) {
  return klv::Auid::parse(std::string("urn:smpte:ul:") + tail).value();
}

// Besides good labels it holds a node, two entries with one UL, a UL of a single group and an
// entry without a Symbol. None of these makes the import fail.
const char* kLabels =
    "<?xml version='1.0'?><!-- banner -->"
    "<LabelsRegister xmlns='http://www.smpte-ra.org/schemas/400/2012'><Entries>"
    "<Entry><Symbol>Labels</Symbol><UL>urn:smpte:ul:060e2b34.04010101.00000000.00000000</UL>"
    "<Kind>NODE</Kind></Entry>"
    "<Entry><Symbol>MXFOPAtom</Symbol><UL>urn:smpte:ul:060e2b34.04010102.0d010201.10000000</UL>"
    "<Kind>LEAF</Kind></Entry>"
    "<Entry><Symbol>Old</Symbol><UL>urn:smpte:ul:060e2b34.0401010a.04010202.71010000</UL>"
    "</Entry>"
    "<Entry><Symbol>New</Symbol><UL>urn:smpte:ul:060e2b34.0401010a.04010202.71010000</UL>"
    "</Entry>"
    "<Entry><Symbol>Broken</Symbol><UL>urn:smpte:ul:060e2b34</UL></Entry>"
    "<Entry><UL>urn:smpte:ul:060e2b34.04010101.0f000000.00000000</UL></Entry>"
    "</Entries></LabelsRegister>";

TEST(LabelsRegister, LooksUpExactUlsOnly) {
  auto labels = LabelsRegister::from_xml(kLabels);
  ASSERT_TRUE(labels.has_value()) << labels.error().text();
  // Six entries leave two labels: MXFOPAtom, and one for the UL that Old and New share.
  EXPECT_EQ(labels->size(), 2u);

  const struct {
    const char* ul;
    const char* symbol;  // null: not found
  } cases[] = {
      {"060e2b34.04010102.0d010201.10000000", "MXFOPAtom"},
      {"060e2b34.04010101.0d010201.10000000", nullptr},  // registry version byte differs
      {"060e2b34.04010105.0d010201.10000000", nullptr},
      {"060e2b34.04010102.0d010201.10030000", nullptr},
      {"060e2b34.0401010a.04010202.71010000", "New"},    // a later duplicate replaces
      {"060e2b34.04010101.00000000.00000000", nullptr},  // a node is no label
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ul);
    const std::string* symbol = labels->get(ul(c.ul));
    if (c.symbol == nullptr) {
      EXPECT_EQ(symbol, nullptr);
    } else {
      ASSERT_NE(symbol, nullptr);
      EXPECT_EQ(*symbol, c.symbol);
    }
  }
  // The same sixteen bytes in UUID form miss, since Auid equality compares the form too.
  EXPECT_EQ(labels->get(klv::Auid::uuid(ul("060e2b34.04010102.0d010201.10000000").bytes())),
            nullptr);
}

TEST(LabelsRegister, RejectsOtherDocuments) {
  // This is well-formed XML, so only the root name can cause the refusal, and the text has to name
  // it.
  auto wrong_root = LabelsRegister::from_xml("<TypesRegister><Entries/></TypesRegister>");
  ASSERT_FALSE(wrong_root.has_value());
  EXPECT_THAT(wrong_root.error().text(), StartsWith("XML parse error: "));
  EXPECT_THAT(wrong_root.error().text(), testing::HasSubstr("TypesRegister"));

  auto broken = LabelsRegister::from_xml("<LabelsRegister><Entries>");
  ASSERT_FALSE(broken.has_value());
  EXPECT_THAT(broken.error().text(), StartsWith("XML parse error: "));
}

}  // namespace
}  // namespace dictionary
