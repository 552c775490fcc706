/*
 * Checks the building blocks of the importer one by one: parsing a document, picking its leaf
 * entries, reading fields, flags and ids from an entry, and wording the errors. Tests that need an
 * entry get it from a fixture that owns the parsed document, while the others work on plain text
 * or tables.
 */
#include "importer.hpp"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dictionary {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Parses `xml` and returns the first Entry element below the root's Entries.
class EntryFixture : public ::testing::Test {
 protected:
  // Steps from the root to Entries and on to the Entry. The returned node is a handle into doc_,
  // so calling this again replaces the document and invalidates nodes from earlier calls.
  pugi::xml_node entry(const std::string& body) {
    text_ =
        "<R xmlns='urn:test' xmlns:p='urn:p'><Entries><Entry>" + body + "</Entry></Entries></R>";
    auto doc = parse_doc(text_);
    EXPECT_TRUE(doc.has_value());
    doc_ = std::move(*doc);
    return doc_->document_element().first_child().first_child();
  }

  std::string text_;
  std::unique_ptr<pugi::xml_document> doc_;
};

TEST_F(EntryFixture, ChildTextMatchesLocalNameAndKeepsWhiteSpace) {
  // Two children share the local name Symbol; the first one wins although it carries a prefix.
  auto e = entry("<p:Symbol>  Spaced </p:Symbol><Symbol>second</Symbol><Empty/>");
  ASSERT_TRUE(child_text(e, "Symbol").has_value());
  EXPECT_EQ(*child_text(e, "Symbol"), "  Spaced ");
  ASSERT_TRUE(child_text(e, "Empty").has_value());
  // An empty element gives an empty text, which callers can tell from a missing element, where
  // there is no value.
  EXPECT_EQ(*child_text(e, "Empty"), "");
  EXPECT_FALSE(child_text(e, "Missing").has_value());
  EXPECT_FALSE(child_text(e, "p:Symbol").has_value()) << "names are local names only";
}

// Only true, yes and 1 count as true, in any case and with white space around them. Anything else
// is false rather than an error, including on and the truncated t.
TEST(ParseBool, Table) {
  const struct {
    const char* text;
    bool expected;
  } cases[] = {
      {"true", true}, {" TRUE ", true}, {"Yes", true},    {"1", true},   {"\ttrue\n", true},
      {"on", false},  {"", false},      {"false", false}, {"0", false},  {"truex", false},
      {"2", false},   {"no", false},    {"t", false},     {"  ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("text '") + c.text + "'");
    EXPECT_EQ(parse_bool(c.text), c.expected);
  }
}

// The result has two layers: the outer one says whether reading failed, the inner one whether the
// field was there. An absent field is thus a success without an id, and only a present but
// malformed one is an error.
TEST_F(EntryFixture, OptAuid) {
  auto e = entry(
      "<Symbol>Thing</Symbol><UL>urn:smpte:ul:060e2b34.01010102.07020110.02040000</UL>"
      "<Id>urn:uuid:14d51d6b-c05d-4f06-727e-3dd49c8b2024</Id><Bad>06.0e.2b.34</Bad>");
  auto ul = opt_auid(e, "UL");
  ASSERT_TRUE(ul.has_value());
  ASSERT_TRUE(ul->has_value());
  EXPECT_TRUE((*ul)->is_ul());
  EXPECT_EQ((*ul)->to_urn(), "urn:smpte:ul:060e2b34.01010102.07020110.02040000");

  auto id = opt_auid(e, "Id");
  ASSERT_TRUE(id.has_value() && id->has_value());
  EXPECT_TRUE((*id)->is_uuid());

  auto absent = opt_auid(e, "Parent");
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());

  auto bad = opt_auid(e, "Bad");
  ASSERT_FALSE(bad.has_value());
  // The message names the entry by its symbol, then the field, then the cause, so a faulty entry
  // can be found in a large register.
  EXPECT_EQ(bad.error().text(),
            "Thing: <Bad>: invalid AUID URN \u2014 expected 'urn:smpte:ul:' or 'urn:uuid:' "
            "prefix, got: 06.0e.2b.34");
}

// Unlike the optional form, a missing field is an error here, with its own wording.
TEST_F(EntryFixture, ReqAuidNamesEntryAndField) {
  auto e = entry("<Symbol>Preface</Symbol><UL>urn:smpte:ul:zz</UL>");
  auto missing = req_auid(e, "Type");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "Preface: missing <Type>");

  auto bad = req_auid(e, "UL");
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error().text(), StartsWith("Preface: <UL>: "));
  EXPECT_THAT(bad.error().text(), HasSubstr("urn:smpte:ul:zz"));
}

TEST_F(EntryFixture, FacetsNode) {
  auto with = entry("<Symbol>R</Symbol><Facets><Facet><Symbol>A</Symbol></Facet></Facets>");
  EXPECT_EQ(std::string(local_name(facets_node(with).first_child())), "Facet");
  // This call replaces the document behind the first entry, which is why that one was checked
  // beforehand.
  auto without = entry("<Symbol>R</Symbol>");
  EXPECT_FALSE(facets_node(without));
}

// Entries b, Other and the one under Notes must drop out, while e from the second Entries element
// must be found.
TEST(LeafEntries, SkipsNodesKeepsEntriesWithoutKindAcrossSeveralEntriesElements) {
  const std::string xml =
      "<Reg xmlns='urn:x'>"
      "<Entries>"
      "<Entry><Symbol>a</Symbol><Kind>LEAF</Kind></Entry>"
      "<Entry><Symbol>b</Symbol><Kind>NODE</Kind></Entry>"
      "<Entry><Symbol>c</Symbol></Entry>"
      "<Other><Symbol>not an entry</Symbol></Other>"
      "<Entry><Symbol>d</Symbol><Kind> NODE</Kind></Entry>"
      "</Entries>"
      "<Notes><Entry><Symbol>outside</Symbol></Entry></Notes>"
      "<Entries><Entry><Symbol>e</Symbol><Kind>node</Kind></Entry></Entries>"
      "</Reg>";
  auto doc = parse_doc(xml);
  ASSERT_TRUE(doc.has_value());
  std::string symbols;
  // The first star unwraps the parse result, the second the pointer that owns the document.
  for (const auto& e : leaf_entries(**doc)) {
    symbols += std::string(*child_text(e, "Symbol")) + ",";
  }
  // Only exactly "NODE" marks a node.
  EXPECT_EQ(symbols, "a,c,d,e,");
}

// Empty text and a lone comment fail as well: a document without a root element is an error, not
// an empty register.
TEST(ParseDoc, ErrorsCarryTheXmlParseText) {
  for (const char* text :
       {"", "<a><b></a>", "not xml at all", "<a b='x></a>", "<!-- only a comment -->"}) {
    SCOPED_TRACE(text);
    auto doc = parse_doc(text);
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().kind(), DictError::Kind::XmlParse);
    EXPECT_THAT(doc.error().text(), StartsWith("XML parse error: "));
  }
}

// Pins the wording of each kind of error. The within cases show that the context goes in front of
// the finished message, separated by a colon, and leaves the rest unchanged.
TEST(DictErrorText, Table) {
  const struct {
    DictError error;
    const char* text;
  } cases[] = {
      {DictError::xml_parse("x"), "XML parse error: x"},
      {DictError::io("gone"), "I/O error: gone"},
      {DictError::missing_field("TypeSize", "UInt8"),
       "missing required field 'TypeSize' in entry 'UInt8'"},
      {DictError::unknown_type_kind("Blob"), "unknown TypeKind 'Blob'"},
      {DictError::duplicate("urn:x"), "duplicate definition: urn:x"},
      {DictError::entry("E: missing <UL>"), "E: missing <UL>"},
      {DictError::internal("std::bad_alloc"), "std::bad_alloc"},
      {DictError::unknown_type_kind("Blob").within("loading SMPTE registers"),
       "loading SMPTE registers: unknown TypeKind 'Blob'"},
      {DictError::xml_parse("x").within("loading SMPTE labels"),
       "loading SMPTE labels: XML parse error: x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
  }
}

}  // namespace
}  // namespace dictionary
