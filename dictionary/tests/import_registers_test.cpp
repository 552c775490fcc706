/*
 * Checks the import of register documents into a dictionary, using small XML texts built in
 * memory. Helpers wrap entries into a document, and a fixture struct supplies default elements,
 * groups and types registers, which single tests replace in part. The first tests compare the
 * resulting definitions with that fixture, so its entries and the expectations must be changed
 * together. The later ones look at how local tags are read and at input that makes the whole
 * import fail.
 */
#include <string>
#include <variant>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dictionary/meta_dictionary.hpp"

namespace dictionary {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Takes the UL without its URN prefix. A text that does not parse is recorded as a failure, but
// the test goes on with a default id, so a typing error here shows up together with later
// mismatches.
klv::Auid ul(const std::string& tail) {
  auto a = klv::Auid::parse("urn:smpte:ul:" + tail);
  EXPECT_TRUE(a.has_value()) << tail;
  return a.value_or(klv::Auid{});
}

// Builds a complete document around the entries. The comment ahead of the root means the importer
// has to find the root element itself rather than take the first node, and the default namespace
// means it has to match names without regard to namespace.
std::string doc(const char* root, const std::string& entries) {
  return std::string("<?xml version='1.0'?><!-- banner --><") + root +
         " xmlns='http://www.smpte-ra.org/schemas/test'><Entries>" + entries + "</Entries></" +
         root + ">";
}

std::string entry(const std::string& fields) {
  return "<Entry>" + fields + "</Entry>";
}

// Put only into some entries, so that the tests can tell a namespace that was read from one that
// was absent and stays empty.
const std::string kNs = "<NamespaceName>urn:ns:test</NamespaceName>";

// A small but complete set of registers: two elements, a class hierarchy and a type of
// every kind the importer distinguishes.
struct Registers {
  // Of these six entries only Width and Name can become properties. Name carries no Kind, which
  // shows that a missing Kind counts as a leaf, while Elements is dropped as a NODE.
  std::string elements = doc(
      "ElementsRegister",
      entry("<Symbol>Elements</Symbol><UL>urn:smpte:ul:060e2b34.01010101.00000000.00000000</UL>"
            "<Kind>NODE</Kind>") +
          entry(kNs +
                "<Symbol>Width</Symbol><UL>urn:smpte:ul:060e2b34.01010101.04010502.02000000</UL>"
                "<Kind>LEAF</Kind><Type>urn:smpte:ul:060e2b34.01040101.01010300.00000000</Type>") +
          entry(kNs +
                "<Symbol>Name</Symbol><UL>urn:smpte:ul:060e2b34.01010102.01030302.01000000</UL>"
                "<Type>urn:smpte:ul:060e2b34.01040101.01100200.00000000</Type>") +
          // No type: cannot become a property.
          entry(
              "<Symbol>Untyped</Symbol><UL>urn:smpte:ul:060e2b34.01010101.0f000000.00000000</UL>") +
          // No UL, and a UL that does not parse: skipped.
          entry("<Symbol>NoUl</Symbol><Type>urn:smpte:ul:060e2b34.01040101.01010300.00000000</"
                "Type>") +
          entry("<Symbol>BadUl</Symbol><UL>urn:smpte:ul:nope</UL>"
                "<Type>urn:smpte:ul:060e2b34.01040101.01010300.00000000</Type>"));

  // Base and Second both list Width, Base with the tag 3c0a and Second with the unreadable zz, so
  // the tag shows which record won. Child also lists the untyped element, which must not become a
  // member. Base alone states IsConcrete, and Second alone has no namespace.
  std::string groups = doc(
      "GroupsRegister",
      entry(kNs + "<Symbol>Base</Symbol><UL>urn:smpte:ul:060e2b34.027f0101.0d010101.01010100</UL>"
                  "<IsConcrete>false</IsConcrete>"
                  "<Contents><Record><UL>urn:smpte:ul:060e2b34.01010101.04010502.02000000</UL>"
                  "<LocalTag>3c0a</LocalTag><IsOptional>true</IsOptional></Record></Contents>") +
          entry(kNs +
                "<Symbol>Child</Symbol><UL>urn:smpte:ul:060e2b34.027f0101.0d010101.01012f00</UL>"
                "<Parent>urn:smpte:ul:060e2b34.027f0101.0d010101.01010100</Parent>"
                "<Contents>"
                "<Record><UL>urn:smpte:ul:060e2b34.01010102.01030302.01000000</UL>"
                "<LocalTag>3C0B</LocalTag><IsUniqueID>yes</IsUniqueID></Record>"
                "<Record><UL>urn:smpte:ul:060e2b34.01010101.0f000000.00000000</UL>"
                "<LocalTag>3c0c</LocalTag></Record>"
                "</Contents>") +
          entry("<Symbol>Second</Symbol><UL>urn:smpte:ul:060e2b34.027f0101.0d010101.01013000</UL>"
                "<Parent>urn:smpte:ul:060e2b34.027f0101.0d010101.01010100</Parent>"
                "<Contents><Record><UL>urn:smpte:ul:060e2b34.01010101.04010502.02000000</UL>"
                "<LocalTag>zz</LocalTag></Record></Contents>"));

  // Some references lead to types that are not defined here, such as the member type of Rational
  // or the element type of ChildRefs. The import must accept them, since it succeeds with this
  // register. The garbage step in PackageRef and the NODE entry at the end are there to be left
  // out.
  std::string types = doc(
      "TypesRegister",
      entry(kNs + "<Symbol>UInt32</Symbol><UL>urn:smpte:ul:060e2b34.01040101.01010300.00000000</UL>"
                  "<TypeKind>Integer</TypeKind><TypeSize>4</TypeSize>"
                  "<TypeQualifiers>isNumeric</TypeQualifiers>") +
          entry("<Symbol>Int16</Symbol><UL>urn:smpte:ul:060e2b34.01040101.01010600.00000000</UL>"
                "<TypeKind>Integer</TypeKind><TypeSize>2</TypeSize>"
                "<TypeQualifiers>isNumeric isSigned</TypeQualifiers>") +
          entry(
              "<Symbol>Character</Symbol><UL>urn:smpte:ul:060e2b34.01040101.01100100.00000000</UL>"
              "<TypeKind>Character</TypeKind>") +
          entry(
              "<Symbol>UTF16String</Symbol>"
              "<UL>urn:smpte:ul:060e2b34.01040101.01100200.00000000</UL><TypeKind>String</TypeKind>"
              "<BaseType>urn:smpte:ul:060e2b34.01040101.01100100.00000000</BaseType>") +
          entry("<Symbol>Rational</Symbol><UL>urn:smpte:ul:060e2b34.01040101.03010100.00000000</UL>"
                "<TypeKind>Record</TypeKind><Facets>"
                "<Facet><Symbol>Numerator</Symbol>"
                "<Type>urn:smpte:ul:060e2b34.01040101.01010700.00000000</Type></Facet>"
                "<Facet><Symbol>Denominator</Symbol>"
                "<Type>urn:smpte:ul:060e2b34.01040101.01010700.00000000</Type></Facet>"
                "</Facets>") +
          entry("<Symbol>Array8</Symbol><UL>urn:smpte:ul:060e2b34.01040101.04010800.00000000</UL>"
                "<TypeKind>FixedArray</TypeKind><TypeSize>8</TypeSize>"
                "<BaseType>urn:smpte:ul:060e2b34.01040101.01010100.00000000</BaseType>") +
          entry("<Symbol>Flag</Symbol><UL>urn:smpte:ul:060e2b34.01040101.01040100.00000000</UL>"
                "<TypeKind>Enumeration</TypeKind>"
                "<BaseType>urn:smpte:ul:060e2b34.01040101.01010100.00000000</BaseType><Facets>"
                "<Facet><Symbol>Off</Symbol><Value>0</Value></Facet>"
                "<Facet><Symbol>Minus</Symbol><Value>-1</Value></Facet></Facets>") +
          entry("<Symbol>Coding</Symbol><UL>urn:smpte:ul:060e2b34.01040101.02010101.00000000</UL>"
                "<TypeKind>Enumeration</TypeKind>"
                "<BaseType>urn:smpte:ul:060e2b34.01040101.01030100.00000000</BaseType><Facets>"
                "<Facet><Value>urn:smpte:ul:060e2b34.04010101.04010202.00000000</Value></Facet>"
                "<Facet><Value>urn:smpte:ul:060e2b34.04010101.04010201.00000000</Value></Facet>"
                "</Facets>") +
          entry(
              "<Symbol>PackageRef</Symbol><UL>urn:smpte:ul:060e2b34.01040101.05010300.00000000</UL>"
              "<TypeKind>WeakReference</TypeKind>"
              "<BaseType>urn:smpte:ul:060e2b34.027f0101.0d010101.01013000</BaseType><Facets>"
              "<Facet><Value>urn:smpte:ul:060e2b34.027f0101.0d010101.01012f00</Value></Facet>"
              "<Facet><Value>garbage</Value></Facet>"
              "<Facet><Value>urn:smpte:ul:060e2b34.01010102.06010107.07000000</Value></Facet>"
              "</Facets>") +
          entry(
              "<Symbol>ChildRefs</Symbol><UL>urn:smpte:ul:060e2b34.01040101.05060100.00000000</UL>"
              "<TypeKind>Set</TypeKind>"
              "<BaseType>urn:smpte:ul:060e2b34.01040101.05020100.00000000</BaseType>") +
          entry("<Symbol>Opaque</Symbol><UL>urn:smpte:ul:060e2b34.01040101.04100400.00000000</UL>"
                "<TypeKind>Opaque</TypeKind>") +
          entry("<Symbol>Node</Symbol><UL>urn:smpte:ul:060e2b34.01040101.05000000.00000000</UL>"
                "<Kind>NODE</Kind>"));

  // The views point into the strings of this object, so it must stay alive and unchanged while
  // they are in use. The types come first here, whereas other calls pass them last: the import
  // does not depend on the order of the documents.
  std::vector<std::string_view> all() const { return {types, elements, groups}; }
};

// Fetches a definition and checks its family in one step. A missing definition or one of another
// family is recorded as a failure, and the caller gets a default object instead of a null
// dereference. That object is static because a reference to it is returned.
template <typename T>
const T& get_as(const MetaDictionary& d, const klv::Auid& u) {
  const Definition* def = d.get_definition(u);
  EXPECT_NE(def, nullptr) << u.to_urn();
  static const T empty{};
  if (def == nullptr || !std::holds_alternative<T>(*def)) {
    ADD_FAILURE() << "wrong family for " << u.to_urn();
    return empty;
  }
  return std::get<T>(*def);
}

// Follows the default registers through to classes, properties and member lists, including the
// property that two classes share.
TEST(ImportRegisters, BuildsClassesPropertiesAndTypes) {
  Registers r;
  auto d = import_registers(r.all());
  ASSERT_TRUE(d.has_value()) << d.error().text();

  const auto base = ul("060e2b34.027f0101.0d010101.01010100");
  const auto child = ul("060e2b34.027f0101.0d010101.01012f00");
  const auto second = ul("060e2b34.027f0101.0d010101.01013000");
  EXPECT_FALSE(get_as<ClassDefinition>(*d, base).is_concrete);
  EXPECT_TRUE(get_as<ClassDefinition>(*d, child).is_concrete) << "IsConcrete absent is true";
  // The parent is kept as an id, to be compared with the id of Base rather than with a definition.
  EXPECT_EQ(get_as<ClassDefinition>(*d, child).parent, base);
  EXPECT_EQ(get_as<ClassDefinition>(*d, child).namespace_name, "urn:ns:test");
  EXPECT_EQ(get_as<ClassDefinition>(*d, second).namespace_name, "");
  // Both classes name Base as their parent, and they are listed in the order of the document.
  EXPECT_THAT(d->get_subclasses_of(base), ElementsAre(child, second));

  const auto width = ul("060e2b34.01010101.04010502.02000000");
  const auto name = ul("060e2b34.01010102.01030302.01000000");
  // The untyped element is not a property; Second's record shares Width's UL, so the later
  // definition replaces the earlier one but both member lists keep it.
  EXPECT_THAT(d->get_members_of(child), ElementsAre(name));
  EXPECT_THAT(d->get_members_of(base), ElementsAre(width));
  EXPECT_THAT(d->get_members_of(second), ElementsAre(width));
  const auto& w = get_as<PropertyDefinition>(*d, width);
  // Base is imported first and Second last, so the surviving definition of Width belongs to
  // Second. Its tag comes from that record as well: zz gives no tag, and the 3c0a from Base is not
  // carried over.
  EXPECT_EQ(w.member_of, second);
  EXPECT_FALSE(w.local_tag.has_value()) << "an unparsable tag is left out";
  const auto& n = get_as<PropertyDefinition>(*d, name);
  EXPECT_EQ(n.symbol, "Name");
  EXPECT_EQ(n.type, ul("060e2b34.01040101.01100200.00000000"));
  // Written as 3C0B in the register: the text is read as hexadecimal, and capitals are accepted.
  EXPECT_EQ(n.local_tag, std::optional<std::uint16_t>(0x3c0b));
  // The record says yes rather than true, so this also covers the other spelling of a true flag.
  // IsOptional is absent from the same record and therefore reads as false.
  EXPECT_TRUE(n.is_unique_id);
  EXPECT_FALSE(n.is_optional);
  // Child lists this element in its contents, but without a type it yields no property, and the
  // import carries on instead of failing.
  EXPECT_EQ(d->get_definition(ul("060e2b34.01010101.0f000000.00000000")), nullptr);
}

// Looks up types of the default register by UL and checks that each kind kept its own details,
// such as size, base, members or labels.
TEST(ImportRegisters, TypeKinds) {
  Registers r;
  auto d = import_registers(r.all());
  ASSERT_TRUE(d.has_value()) << d.error().text();

  const auto& u32 = get_as<TypeDefinition>(*d, ul("060e2b34.01040101.01010300.00000000"));
  EXPECT_EQ(u32.kind(), TypeKind::Integer);
  EXPECT_EQ(std::get<IntegerTypeDef>(u32.detail).size, 4u);
  // The qualifiers are a list of words: isNumeric alone leaves the integer unsigned, and Int16
  // below is signed because isSigned stands beside it.
  EXPECT_FALSE(std::get<IntegerTypeDef>(u32.detail).is_signed);
  EXPECT_EQ(u32.namespace_name, "urn:ns:test");
  const auto& i16 = get_as<TypeDefinition>(*d, ul("060e2b34.01040101.01010600.00000000"));
  EXPECT_TRUE(std::get<IntegerTypeDef>(i16.detail).is_signed);

  const auto& str = get_as<TypeDefinition>(*d, ul("060e2b34.01040101.01100200.00000000"));
  EXPECT_EQ(str.kind(), TypeKind::String);
  EXPECT_EQ(str.base_type(), ul("060e2b34.01040101.01100100.00000000"));

  const auto& rat = get_as<TypeDefinition>(*d, ul("060e2b34.01040101.03010100.00000000"));
  ASSERT_EQ(rat.kind(), TypeKind::Record);
  const auto& members = std::get<RecordTypeDef>(rat.detail).members;
  // Asserted rather than expected, because the next lines index into the vector and would read
  // past its end if members were missing.
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].symbol, "Numerator");
  EXPECT_EQ(members[1].symbol, "Denominator");
  // A record has members but no single base, so it reports none, unlike the string above.
  EXPECT_EQ(rat.base_type(), std::nullopt);

  const auto& arr = get_as<TypeDefinition>(*d, ul("060e2b34.01040101.04010800.00000000"));
  // For a fixed array TypeSize is the number of elements, here 8, whereas for UInt32 the same
  // field gave a size of 4.
  EXPECT_EQ(std::get<FixedArrayTypeDef>(arr.detail).element_count, 8u);

  const auto& flag = get_as<TypeDefinition>(*d, ul("060e2b34.01040101.01040100.00000000"));
  ASSERT_EQ(flag.kind(), TypeKind::Enumeration);
  const auto& elements = std::get<EnumerationTypeDef>(flag.detail).elements;
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ(elements[1].symbol, "Minus");
  // Element values are signed, so -1 must survive and not turn into a large positive number.
  EXPECT_EQ(elements[1].value, -1);

  const auto& coding = get_as<TypeDefinition>(*d, ul("060e2b34.01040101.02010101.00000000"));
  // The register calls this an Enumeration, just like Flag, but its facets hold ULs instead of
  // named numbers, and it must come out as the extendible kind.
  ASSERT_EQ(coding.kind(), TypeKind::ExtendibleEnumeration);
  // The label ending in 0202 precedes the one ending in 0201, as in the document, so sorting the
  // labels would break this.
  EXPECT_THAT(std::get<ExtEnumTypeDef>(coding.detail).allowed_labels,
              ElementsAre(ul("060e2b34.04010101.04010202.00000000"),
                          ul("060e2b34.04010101.04010201.00000000")));

  const auto& weak = get_as<TypeDefinition>(*d, ul("060e2b34.01040101.05010300.00000000"));
  ASSERT_EQ(weak.kind(), TypeKind::WeakReference);
  // The facet between these two holds the text garbage. It is skipped without an error, and the
  // remaining steps of the path keep their order.
  EXPECT_THAT(std::get<WeakReferenceTypeDef>(weak.detail).target_path,
              ElementsAre(ul("060e2b34.027f0101.0d010101.01012f00"),
                          ul("060e2b34.01010102.06010107.07000000")));

  const auto& set = get_as<TypeDefinition>(*d, ul("060e2b34.01040101.05060100.00000000"));
  EXPECT_EQ(std::get<SetTypeDef>(set.detail).element_type,
            ul("060e2b34.01040101.05020100.00000000"));
  EXPECT_EQ(get_as<TypeDefinition>(*d, ul("060e2b34.01040101.04100400.00000000")).kind(),
            TypeKind::Opaque);
  // The entry has a symbol and a UL but is marked NODE, so it only groups others and gets no
  // definition.
  EXPECT_EQ(d->get_definition(ul("060e2b34.01040101.05000000.00000000")), nullptr);
}

// Each spelling must give the same number, 0x3c0a, whatever the case of its digits; the last one
// also has white space around it, which has to be ignored.
TEST(ImportRegisters, LocalTagCaseDoesNotMatter) {
  for (const char* tag : {"3c0a", "3C0A", "3c0A", " 3c0a "}) {
    SCOPED_TRACE(tag);
    Registers r;
    // Replaces the whole groups register, so that Width is listed by one class only and its tag
    // can come from no other record.
    r.groups =
        doc("GroupsRegister",
            entry("<Symbol>C</Symbol><UL>urn:smpte:ul:060e2b34.027f0101.0d010101.01010100</UL>"
                  "<Contents><Record><UL>urn:smpte:ul:060e2b34.01010101.04010502.02000000</UL>"
                  "<LocalTag>" +
                  std::string(tag) + "</LocalTag></Record></Contents>"));
    auto d = import_registers(r.all());
    ASSERT_TRUE(d.has_value()) << d.error().text();
    EXPECT_EQ(get_as<PropertyDefinition>(*d, ul("060e2b34.01010101.04010502.02000000")).local_tag,
              std::optional<std::uint16_t>(0x3c0a));
  }
}

// Five hexadecimal digits, 0x13c0a or 80906, do not fit the 16 bits of a tag. Cutting the number
// down would give 0x3c0a, a plausible but wrong tag, so the tag has to be absent while the
// property itself is still imported.
TEST(ImportRegisters, OversizedLocalTagIsLeftOut) {
  Registers r;
  r.groups = doc("GroupsRegister",
                 entry("<Symbol>C</Symbol><UL>urn:smpte:ul:060e2b34.027f0101.0d010101.01010100</UL>"
                       "<Contents><Record><UL>urn:smpte:ul:060e2b34.01010101.04010502.02000000</UL>"
                       "<LocalTag>13c0a</LocalTag></Record></Contents>"));
  auto d = import_registers(r.all());
  ASSERT_TRUE(d.has_value());
  EXPECT_FALSE(get_as<PropertyDefinition>(*d, ul("060e2b34.01010101.04010502.02000000")).local_tag);
}

// Each case spoils one register and leaves the other two at their defaults, so the error can come
// from one place only.
TEST(ImportRegisters, Failures) {
  // Gives a types register with a single entry T, whose remaining fields are the ones under test.
  const auto types_with = [](const std::string& fields) {
    return doc("TypesRegister", entry("<Symbol>T</Symbol>"
                                      "<UL>urn:smpte:ul:060e2b34.01040101.0f000000.00000000</UL>" +
                                      fields));
  };
  // A bad Type or Parent stops the import, in contrast to an entry whose own UL is bad, which is
  // merely skipped. The expected text is only the beginning of the message, because some errors go
  // on to quote the rejected value.
  const struct {
    const char* name;
    std::string elements, groups, types;
    std::string expected;
  } cases[] = {
      {"unknown kind", Registers{}.elements, Registers{}.groups,
       types_with("<TypeKind>Blob</TypeKind>"), "unknown TypeKind 'Blob'"},
      {"rename without base", Registers{}.elements, Registers{}.groups,
       types_with("<TypeKind>Rename</TypeKind>"), "T: missing <BaseType>"},
      {"integer without size", Registers{}.elements, Registers{}.groups,
       types_with("<TypeKind>Integer</TypeKind>"),
       "missing required field 'TypeSize' in entry 'T'"},
      {"record member without type", Registers{}.elements, Registers{}.groups,
       types_with("<TypeKind>Record</TypeKind><Facets><Facet><Symbol>M</Symbol></Facet>"
                  "</Facets>"),
       "M: missing <Type>"},
      {"element type does not parse",
       doc("ElementsRegister",
           entry("<Symbol>E</Symbol><UL>urn:smpte:ul:060e2b34.01010101.04010502.02000000</UL>"
                 "<Type>urn:smpte:ul:bad</Type>")),
       Registers{}.groups, Registers{}.types, "E: <Type>: invalid UL URN: urn:smpte:ul:bad"},
      {"class parent does not parse", Registers{}.elements,
       doc("GroupsRegister",
           entry("<Symbol>G</Symbol><UL>urn:smpte:ul:060e2b34.027f0101.0d010101.01010100</UL>"
                 "<Parent>parent</Parent>")),
       Registers{}.types, "G: <Parent>: invalid AUID URN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = import_registers({c.elements, c.groups, c.types});
    // Asserted, since asking a successful result for its error on the next line would be
    // undefined.
    ASSERT_FALSE(d.has_value());
    EXPECT_THAT(d.error().text(), StartsWith(c.expected));
  }
}

// A set of documents without the groups register must be refused, and the message has to name the
// root element that was not found.
TEST(ImportRegisters, MissingOrBrokenDocument) {
  Registers r;
  auto missing = import_registers({r.elements, r.types});
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().text(), testing::HasSubstr("GroupsRegister"));

  // Cutting the text in half leaves elements unclosed, so the parser rejects it. The shortened
  // string is a temporary that ends with this statement, so the result must not hold views into
  // it.
  auto broken = import_registers({r.elements, r.groups, r.types.substr(0, r.types.size() / 2)});
  ASSERT_FALSE(broken.has_value());
  EXPECT_THAT(broken.error().text(), StartsWith("XML parse error: "));
}

}  // namespace
}  // namespace dictionary
