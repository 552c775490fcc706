/*
 * Exercises MetaDictionary, a store of class, property and type definitions keyed by UL. Each test
 * fills a dictionary of its own through add, so nothing carries over between tests. get_definition
 * wants the same form and all sixteen bytes, while find_class, find_property and find_type take a
 * key as a file writes it and disregard certain bytes. The list lookups return ULs of members and
 * subclasses, tied to their class by the owner or parent UL given in the added definition.
 */
#include "dictionary/meta_dictionary.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dictionary {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

klv::Auid ul(const char* tail) {
  return klv::Auid::parse(std::string("urn:smpte:ul:") + tail).value();
}

// Without a parent the class is a root and appears in no subclass list.
ClassDefinition cls(const char* u, const char* symbol, std::optional<klv::Auid> parent = {}) {
  return ClassDefinition{ul(u), symbol, "urn:ns", parent, true};
}

// The type UL is the same for every property and is never added as a definition. Some tests leave
// out the owner class as well, so add and find_property must work without either.
PropertyDefinition prop(const char* u, const char* symbol, const klv::Auid& owner) {
  return PropertyDefinition{
      ul(u), symbol,       "urn:ns", ul("060e2b34.01040101.01010300.00000000"),
      owner, std::nullopt, false,    false};
}

TEST(MetaDictionary, EmptyLookupsAreEmptyNotErrors) {
  MetaDictionary d;
  const auto unknown = ul("060e2b34.027f0101.0d010101.01012f00");
  EXPECT_EQ(d.get_definition(unknown), nullptr);
  EXPECT_THAT(d.get_members_of(unknown), IsEmpty());
  EXPECT_THAT(d.get_subclasses_of(unknown), IsEmpty());
  EXPECT_EQ(d.symbol_of(unknown), nullptr);
  EXPECT_EQ(d.find_class(unknown), nullptr);

  // A class with neither members nor subclasses answers the same way.
  d.add(cls("060e2b34.027f0101.0d010101.01012f00", "Preface"));
  EXPECT_THAT(d.get_members_of(unknown), IsEmpty());
  EXPECT_THAT(d.get_subclasses_of(unknown), IsEmpty());
}

TEST(MetaDictionary, ListsKeepAddOrderAndLaterDefinitionReplaces) {
  MetaDictionary d;
  const auto base = ul("060e2b34.027f0101.0d010101.01010100");
  d.add(cls("060e2b34.027f0101.0d010101.01010100", "Base"));
  // B (0x36) is added before A (0x32), and below 0x08 before 0x02. Lists sorted by UL would come
  // out reversed and fail the checks.
  d.add(cls("060e2b34.027f0101.0d010101.01013600", "B", base));
  d.add(cls("060e2b34.027f0101.0d010101.01013200", "A", base));
  d.add(prop("060e2b34.01010102.05200701.08000000", "Second", base));
  d.add(prop("060e2b34.01010102.05200701.02000000", "First", base));
  EXPECT_THAT(d.get_subclasses_of(base), ElementsAre(ul("060e2b34.027f0101.0d010101.01013600"),
                                                     ul("060e2b34.027f0101.0d010101.01013200")));
  EXPECT_THAT(d.get_members_of(base), ElementsAre(ul("060e2b34.01010102.05200701.08000000"),
                                                  ul("060e2b34.01010102.05200701.02000000")));

  // Same UL as Base, so this replaces the definition. The size stays at three classes plus two
  // properties, 5 rather than 6.
  d.add(cls("060e2b34.027f0101.0d010101.01010100", "Renamed"));
  ASSERT_NE(d.symbol_of(base), nullptr);
  EXPECT_EQ(*d.symbol_of(base), "Renamed");
  EXPECT_EQ(d.size(), 5u);
}

TEST(MetaDictionary, ExactLookupComparesFormAndAllBytes) {
  MetaDictionary d;
  d.add(cls("060e2b34.027f0101.0d010101.01012f00", "Preface"));
  const auto stored = ul("060e2b34.027f0101.0d010101.01012f00");
  EXPECT_NE(d.get_definition(stored), nullptr);
  // Three near misses follow: the other form, byte 5 as 0x53 instead of 0x7f, and byte 7 as 02
  // instead of 01. find_class would accept the last two.
  EXPECT_EQ(d.get_definition(klv::Auid::uuid(stored.bytes())), nullptr);
  EXPECT_EQ(d.get_definition(ul("060e2b34.02530101.0d010101.01012f00")), nullptr);
  EXPECT_EQ(d.get_definition(ul("060e2b34.027f0102.0d010101.01012f00")), nullptr);
}

TEST(MetaDictionary, FileKeyLookupsIgnoreSetCodingAndVersionBytes) {
  MetaDictionary d;
  const auto owner = ul("060e2b34.027f0101.0d010101.01012f00");
  d.add(cls("060e2b34.027f0101.0d010101.01012f00", "Preface"));
  d.add(prop("060e2b34.01010102.07020110.02040000", "FileLastModified", owner));

  // is_class selects the method under test. For example 02530105 differs from the stored 027f0101
  // in bytes 5 and 7 only; with both zeroed each becomes 02000100, so find_class succeeds.
  const struct {
    const char* key;
    bool is_class;
    bool found;
  } cases[] = {
      {"060e2b34.02530101.0d010101.01012f00", true, true},   // set coding 0x53
      {"060e2b34.02530105.0d010101.01012f00", true, true},   // and another version
      {"060e2b34.027f0101.0d010101.01013000", true, false},  // another class
      {"060e2b34.027f0101.0d010101.01012f01", true, false},  // last byte differs
      {"060e2b34.01010101.07020110.02040000", false, true},  // property, version 1
      {"060e2b34.01010105.07020110.02040000", false, true},
      {"060e2b34.01010102.07020110.02050000", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    if (c.is_class) {
      const ClassDefinition* found = d.find_class(ul(c.key));
      EXPECT_EQ(found != nullptr, c.found);
      if (found) {
        EXPECT_EQ(found->symbol, "Preface");
      }
    } else {
      const PropertyDefinition* found = d.find_property(ul(c.key));
      EXPECT_EQ(found != nullptr, c.found);
    }
  }
  // A class key never finds a property and the other way round.
  EXPECT_EQ(d.find_property(owner), nullptr);
  // Byte 4 is 01 here and 02 in the class key, and the later groups differ too, so disregarding
  // bytes 5 and 7 cannot make them equal.
  EXPECT_EQ(d.find_class(ul("060e2b34.01010102.07020110.02040000")), nullptr);
}

TEST(MetaDictionary, FamiliesDoNotShadowEachOtherUnderTheMask) {
  // A type and a property whose ULs differ only in byte 5 (04 against 01).
  MetaDictionary d;
  const auto owner = ul("060e2b34.027f0101.0d010101.01012f00");
  // With bytes 5 and 7 zeroed, this UL and the property's below both become
  // 01000100.01011502.00000000. One masked index shared by all families would let one definition
  // hide the other.
  d.add(TypeDefinition{ul("060e2b34.01040101.01011502.00000000"), "SomeType", "urn:ns",
                       IntegerTypeDef{4, false}});
  d.add(prop("060e2b34.01010101.01011502.00000000", "SomeProperty", owner));
  // A file's property UL with another version byte still finds the property.
  const PropertyDefinition* p = d.find_property(ul("060e2b34.01010102.01011502.00000000"));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->symbol, "SomeProperty");
  const TypeDefinition* t = d.find_type(ul("060e2b34.01040102.01011502.00000000"));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->symbol, "SomeType");
  // Types do not disregard byte 5.
  EXPECT_EQ(d.find_type(ul("060e2b34.01010101.01011502.00000000")), nullptr);
}

TEST(MetaDictionary, ExactMatchWinsOverMaskedMatch) {
  MetaDictionary d;
  const auto owner = ul("060e2b34.027f0101.0d010101.01012f00");
  d.add(prop("060e2b34.01010101.01020304.05000000", "VersionOne", owner));
  d.add(prop("060e2b34.01010105.01020304.05000000", "VersionFive", owner));
  // VersionFive was added second, so a lookup that took the first masked match would return
  // VersionOne here. The exact key has to be tried first.
  EXPECT_EQ(d.find_property(ul("060e2b34.01010105.01020304.05000000"))->symbol, "VersionFive");
  EXPECT_EQ(d.find_property(ul("060e2b34.01010101.01020304.05000000"))->symbol, "VersionOne");
  // No definition has version 3, so only the masked match can answer, and both properties fit it.
  // The expected one is the earlier added, which also has the lower version byte.
  EXPECT_EQ(d.find_property(ul("060e2b34.01010103.01020304.05000000"))->symbol, "VersionOne");
}

}  // namespace
}  // namespace dictionary
