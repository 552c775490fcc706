/*
 * Builds header metadata sets in memory, writes them as RegXML with FragmentWriter, parses the
 * text with pugixml and checks the elements that come out. Sets link by 16-byte identifiers: a set
 * made with id 2 is nested wherever a strong reference holds uid(2), so a set that is not the root
 * must be reachable from the Preface to show up. Most tests go through the fixture's write(),
 * which also indexes the same sets with a second writer and compares that list with the parsed
 * document. Tests that expect failure, or use several dictionaries, drive FragmentWriter directly.
 */
#include "fragment_writer.hpp"

#include "document_elements.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "dictionary/shared_dict.hpp"

namespace regxml {
namespace {

using Buf = std::vector<std::uint8_t>;
using ::testing::ElementsAre;

// The tail is four dot-separated groups of eight hex digits. The parse result is unwrapped without
// a check, so a constant passed here has to be well formed.
klv::Auid ul(const char* tail) {
  return klv::Auid::parse(std::string("urn:smpte:ul:") + tail).value();
}

// Keys and property ULs as files write them (set coding 0x53).
const char* kPreface = "060e2b34.02530101.0d010101.01012f00";
const char* kContentStorage = "060e2b34.02530101.0d010101.01011800";
const char* kMaterialPackage = "060e2b34.02530101.0d010101.01013600";
const char* kSourcePackage = "060e2b34.02530101.0d010101.01013700";
const char* kTaggedValue = "060e2b34.02530101.0d010101.01013f00";
const char* kCdci = "060e2b34.02530101.0d010101.01012800";
// Stands for a set the dictionary does not define; a reference to it is expected to be dropped.
const char* kUnknownSet = "060e2b34.02530101.0d010101.7f7f7f00";

// Property ULs, passed to Set::add. Their second group starts 0101 where the set keys above have
// 0253.
const char* kInstanceId = "060e2b34.01010101.01011502.00000000";
const char* kPackageId = "060e2b34.01010101.01011510.00000000";
const char* kPackageName = "060e2b34.01010101.01030302.01000000";
const char* kContentStorageObject = "060e2b34.01010102.06010104.02010000";
const char* kPackages = "060e2b34.01010102.06010104.05010000";
const char* kPrimaryPackage = "060e2b34.01010104.06010104.01080000";
const char* kFormatVersion = "060e2b34.01010102.03010201.05000000";
const char* kFileLastModified = "060e2b34.01010102.07020110.02040000";
const char* kOperationalPattern = "060e2b34.01010105.01020203.00000000";
const char* kByteOrder = "060e2b34.01010101.03010201.02000000";
const char* kEssenceContainers = "060e2b34.01010105.01020210.02010000";
const char* kUserComments = "060e2b34.01010102.03020102.0c000000";
const char* kTag = "060e2b34.01010102.03020102.09010000";
const char* kIndirectValue = "060e2b34.01010102.03020102.0a010000";
const char* kEssenceDescription = "060e2b34.01010102.06010104.02030000";
const char* kFrameLayout = "060e2b34.01010101.04010301.04000000";
const char* kVideoLineMap = "060e2b34.01010102.04010302.05000000";
const char* kStoredWidth = "060e2b34.01010101.04010502.02000000";
const char* kSampleRate = "060e2b34.01010101.04060101.00000000";
const char* kCodingStyleDefault = "060e2b34.0101010a.04010603.0c000000";
// A set key among the property ULs: it goes to Set's constructor, not to add().
const char* kIdentification = "060e2b34.02530101.0d010101.01013000";
// The constant's name is not the element's: this property is written as IdentificationList, and
// kProductId below as ApplicationProductID.
const char* kIdentifications = "060e2b34.01010102.06010104.06040000";
const char* kGenerationId = "060e2b34.01010102.05200701.01000000";
const char* kProductId = "060e2b34.01010102.05200701.07000000";
const char* kLinkedGenerationId = "060e2b34.01010102.05200701.08000000";
// A property the dictionary does not define; an item under it must leave no element.
const char* kUnknownProperty = "060e2b34.01010101.0f0f0f0f.0f000000";

// Makes a set's InstanceID and also the references to that set: equal n means a link. The sets of
// one test therefore need distinct values; uid(1) is written as
// "urn:uuid:11111111-1111-1111-1111-111111111101".
Buf uid(std::uint8_t n) {
  Buf b(16, 0x11);
  b[15] = n;
  return b;
}

// A 32-byte package identifier: 16 fixed bytes, then a0, a1 and so on up to af, the last one
// replaced by n.
Buf umid(std::uint8_t n) {
  Buf b = {0x06, 0x0a, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x01, 0x01, 0x0f, 0x20, 0x13, 0, 0, 0};
  for (int i = 0; i < 16; ++i) {
    b.push_back(static_cast<std::uint8_t>(0xa0 + i));
  }
  // Overwrites the final 0xaf, so the length stays 32 and umid(3) ends in "acadae03".
  b.back() = n;
  return b;
}

// Code units are stored as given, without checking surrogate pairs, so a test can pass a lone
// surrogate. Each terminator adds two zero bytes: "Clip" with 2 terminators takes 8 + 4 = 12
// bytes.
Buf utf16(std::u16string_view s, int terminators = 0) {
  Buf b;
  for (char16_t c : s) {
    b.push_back(static_cast<std::uint8_t>(c >> 8));
    b.push_back(static_cast<std::uint8_t>(c & 0xff));
  }
  b.insert(b.end(), 2 * terminators, 0);
  return b;
}

// Each cast keeps the low 8 bits of the shifted value. Signed values are passed as their two's
// complement: 0xfffffffe is read back as -2.
Buf be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// A batch: element count, element size, then the elements.
Buf batch(std::uint32_t size, const std::vector<Buf>& elements) {
  // The count comes from the list, but the element size is the caller's word and is not compared
  // with the elements. batch(16, {uid(3), uid(4)}) gives 8 + 2 x 16 = 40 bytes.
  Buf b = be32(static_cast<std::uint32_t>(elements.size()));
  Buf s = be32(size);
  b.insert(b.end(), s.begin(), s.end());
  for (const Buf& e : elements) {
    b.insert(b.end(), e.begin(), e.end());
  }
  return b;
}

// Builder for one local set. The constructor adds the InstanceID first, which is why that name
// leads the expected child lists. Further items are chained with add().
struct Set {
  klv::LocalSet set;
  explicit Set(const char* key, std::uint8_t id) {
    set.key = ul(key);
    add(kInstanceId, uid(id));
  }
  // Call order matters: the writer is expected to emit the properties in the order they were
  // added. Returning the same object lets calls be chained.
  Set& add(const char* property, Buf value) {
    set.add_item(ul(property), value);
    return *this;
  }
  // Implicit on purpose of use: a chain of add() calls yields a Set&, and this lets it stand
  // directly in a braced list of klv::LocalSet. It hands out a copy of the member.
  operator klv::LocalSet() const { return set; }
};

// Fixture holding the dictionary, the written text and its parsed form. The last two are members
// so that nodes returned by write() stay usable in the test body and failures can print the text.
class WriterTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so tests may dereference dict_
  // without checking it.
  void SetUp() override {
    const auto& shared = dictionary::shared_dict();
    ASSERT_TRUE(shared.has_value()) << shared.error().text();
    dict_ = &shared->dict;
  }

  // Writes the sets and parses the result; the test fails if it is not well-formed XML,
  // or if the index of the same sets differs from the parsed document.
  pugi::xml_node write(const std::vector<klv::LocalSet>& sets) {
    // Both writers below work on these views, so they are kept in a local that outlives them.
    const auto v = views(sets);
    FragmentWriter writer(*dict_, v);
    // xml_ is not cleared first. A test that calls write() twice relies on the writer replacing
    // the earlier document rather than appending to it.
    auto r = writer.write(xml_);
    EXPECT_TRUE(r.has_value()) << r.error().text();
    // Loading resets doc_ and destroys the nodes of an earlier document. A test that calls write()
    // again must finish with the first root before that.
    const auto parsed = doc_.load_string(xml_.c_str());
    EXPECT_TRUE(parsed) << parsed.description() << "\n" << xml_;
    FragmentWriter indexer(*dict_, v);
    // Has to run before elements() and element_text(), which read the list it builds.
    EXPECT_TRUE(indexer.index());
    // Position i means the same element on both sides, in document order. Names, subtree ends,
    // parents and texts are compared, so an index that strays from the writer fails even in tests
    // about something else.
    EXPECT_EQ(regxml_test::first_difference(regxml_test::parsed_elements(doc_.document_element()),
                                            indexer.elements(),
                                            [&](std::size_t i) { return indexer.element_text(i); }),
              "")
        << xml_;
    return doc_.document_element();
  }

  // One view per set, in the same order. Callers keep the sets alive while the views are in use.
  static std::vector<klv::LocalSetView> views(const std::vector<klv::LocalSet>& sets) {
    std::vector<klv::LocalSetView> out;
    for (const klv::LocalSet& s : sets) {
      out.push_back(s.view());
    }
    return out;
  }

  const dictionary::MetaDictionary* dict_ = nullptr;
  std::string xml_;
  pugi::xml_document doc_;
};

// Without a colon, find() gives npos and npos + 1 wraps to 0, so the whole name is returned. The
// view points into the parsed document and must not outlive it.
std::string_view local(const pugi::xml_node& n) {
  std::string_view name = n.name();
  return name.substr(name.find(':') + 1);
}

// Matches on the local name, so tests need not know which prefix the writer chose. A missing child
// gives a null node, on which pugixml calls are harmless: a chain of child() calls with a gap ends
// in an empty text or list.
pugi::xml_node child(const pugi::xml_node& n, std::string_view name) {
  for (auto c : n.children()) {
    if (local(c) == name) {
      return c;
    }
  }
  return {};
}

// Text nodes are skipped, so an element that holds text alone gives an empty list.
std::vector<std::string> child_names(const pugi::xml_node& n) {
  std::vector<std::string> out;
  for (auto c : n.children()) {
    if (c.type() == pugi::node_element) {
      out.emplace_back(local(c));
    }
  }
  return out;
}

// The first text child's value, with XML entities already decoded by the parser; empty for a null
// node.
std::string text(const pugi::xml_node& n) {
  return n.child_value();
}

// Set 3 is the target of both kinds of reference: the storage's package list nests it, while
// PrimaryPackage gives its package identifier, umid(3), instead of a second copy.
TEST_F(WriterTest, StrongReferencesNestAndWeakReferencesNameTheTarget) {
  const auto root = write({
      Set(kPreface, 1)
          .add(kByteOrder, {0x49, 0x49})
          .add(kFormatVersion, {1, 3})
          .add(kContentStorageObject, uid(2))
          .add(kFileLastModified, {0x07, 0xe8, 2, 29, 23, 59, 59, 0})
          .add(kOperationalPattern, {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x02, 0x0d, 0x01,
                                     0x02, 0x01, 0x10, 0x03, 0x00, 0x00})
          .add(kEssenceContainers, batch(16, {Buf{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01,
                                                  0x0e, 0x04, 0x03, 0x01, 0x02, 0x06, 0x01, 0x04}}))
          .add(kPrimaryPackage, uid(3)),
      Set(kContentStorage, 2).add(kPackages, batch(16, {uid(3), uid(4)})),
      Set(kMaterialPackage, 3).add(kPackageId, umid(3)).add(kPackageName, utf16(u"Clip", 2)),
      Set(kSourcePackage, 4).add(kPackageId, umid(4)).add(kPackageName, utf16(u"Tape 1")),
  });
  EXPECT_EQ(local(root), "Preface");
  // Takes the first two characters of the root's name as its namespace prefix, so this check
  // counts on a two-character prefix.
  EXPECT_STREQ(root.attribute(("xmlns:" + std::string(root.name()).substr(0, 2)).c_str()).value(),
               "http://www.smpte-ra.org/reg/395/2014/13/1/aaf");
  EXPECT_THAT(
      child_names(root),
      ElementsAre("InstanceID", "ByteOrder", "FormatVersion", "ContentStorageObject",
                  "FileLastModified", "OperationalPattern", "EssenceContainers", "PrimaryPackage"));
  EXPECT_EQ(text(child(root, "InstanceID")), "urn:uuid:11111111-1111-1111-1111-111111111101");
  // Bytes 0x49 0x49 read as a big-endian integer: 73 x 256 + 73 = 18761.
  EXPECT_EQ(text(child(root, "ByteOrder")), "18761");
  EXPECT_EQ(text(child(root, "FormatVersion")), "1.3");
  // 0x07e8 is 2024, a leap year, so 29 February is a real date. The last byte is zero, so no
  // milliseconds are written.
  EXPECT_EQ(text(child(root, "FileLastModified")), "2024-02-29T23:59:59Z");
  // The first byte, 0x06, has its top bit clear, so the value is written as a UL with its bytes in
  // order.
  EXPECT_EQ(text(child(root, "OperationalPattern")),
            "urn:smpte:ul:060e2b34.04010102.0d010201.10030000");
  // Elements of a batch of plain values are each wrapped in an element named after their type.
  EXPECT_EQ(text(child(child(root, "EssenceContainers"), "AUID")),
            "urn:smpte:ul:060e2b34.04010101.0e040301.02060104");
  EXPECT_EQ(text(child(root, "PrimaryPackage")),
            "urn:smpte:umid:060a2b34.01010105.01010f20.13000000.a0a1a2a3.a4a5a6a7.a8a9aaab."
            "acadae03");

  // A strong reference gives two levels: the property's element, and inside it the element of the
  // set it points to.
  const auto storage = child(child(root, "ContentStorageObject"), "ContentStorage");
  ASSERT_TRUE(storage);
  const auto packages = child(storage, "Packages");
  EXPECT_THAT(child_names(packages), ElementsAre("MaterialPackage", "SourcePackage"));
  // "Clip" was stored with two terminators and "Tape 1" with none; both must come back without
  // extra characters.
  EXPECT_EQ(text(child(child(packages, "MaterialPackage"), "PackageName")), "Clip");
  EXPECT_EQ(text(child(child(packages, "SourcePackage"), "PackageName")), "Tape 1");
}

// The registers type the generation and product identifiers as AUIDs, but files store
// UUIDs there in their own byte order: they are written as stored, while a true AUID with
// the top bit of byte 0 set has its halves swapped back.
TEST_F(WriterTest, GenerationAndProductIdentifiersAreUuidsAsStored) {
  const Buf generation = {0xba, 0x8e, 0x2b, 0x0e, 0x31, 0x5a, 0x4e, 0x7a,
                          0xde, 0x6f, 0x33, 0x13, 0x2c, 0x75, 0xdb, 0x72};
  // Its first byte, 0x3a, has the top bit clear, so the general AUID rule would write a UL. The
  // expected "urn:uuid:" form shows that the property decides here, not the bytes.
  const Buf product = {0x3a, 0x4f, 0xe3, 0x80, 0x0d, 0x01, 0x11, 0xe4,
                       0x86, 0x9f, 0x3c, 0xd9, 0x2b, 0x5c, 0x1d, 0xfc};
  const auto root = write({
      Set(kPreface, 1)
          .add(kLinkedGenerationId, generation)
          .add(kOperationalPattern, generation)
          .add(kIdentifications, batch(16, {uid(2)})),
      Set(kIdentification, 2).add(kGenerationId, generation).add(kProductId, product),
  });
  EXPECT_EQ(text(child(root, "LinkedGenerationID")),
            "urn:uuid:ba8e2b0e-315a-4e7a-de6f-33132c75db72");
  // The same 16 bytes as LinkedGenerationID, but under an ordinary AUID property: 0xba has its top
  // bit set, so the half starting de6f comes first.
  EXPECT_EQ(text(child(root, "OperationalPattern")),
            "urn:uuid:de6f3313-2c75-db72-ba8e-2b0e315a4e7a");
  const auto identification = child(child(root, "IdentificationList"), "Identification");
  ASSERT_TRUE(identification) << xml_;
  EXPECT_EQ(text(child(identification, "GenerationID")),
            "urn:uuid:ba8e2b0e-315a-4e7a-de6f-33132c75db72");
  EXPECT_EQ(text(child(identification, "ApplicationProductID")),
            "urn:uuid:3a4fe380-0d01-11e4-869f-3cd92b5c1dfc");
}

TEST_F(WriterTest, UnknownAndUndecodablePartsAreLeftOut) {
  const auto root = write({
      Set(kPreface, 1)
          .add(kUnknownProperty, {1, 2, 3})
          .add(kFileLastModified, {0x07, 0xe8, 2, 29, 23})  // too short for a timestamp
          .add(kContentStorageObject, uid(9))               // no such set
          .add(kFormatVersion, {1, 3}),
      Set(kContentStorage, 2).add(kPackages, batch(16, {uid(3), uid(5), uid(4)})),
  });
  // The storage with id 2 exists, but the Preface points to 9. The reference leaves no empty
  // element behind, and the set that nothing references is not written.
  EXPECT_THAT(child_names(root), ElementsAre("InstanceID", "FormatVersion"));

  const auto root2 = write({
      Set(kPreface, 1).add(kContentStorageObject, uid(2)),
      // The unknown set in the middle is dropped, its neighbours kept.
      Set(kContentStorage, 2).add(kPackages, batch(16, {uid(3), uid(5), uid(4)})),
      Set(kMaterialPackage, 3),
      Set(kUnknownSet, 5),
      Set(kSourcePackage, 4),
  });
  EXPECT_THAT(
      child_names(child(child(child(root2, "ContentStorageObject"), "ContentStorage"), "Packages")),
      ElementsAre("MaterialPackage", "SourcePackage"));
}

// When the package list is written, sets 1 and 2 are both still open around it. The references
// back to them are skipped, and set 3, listed after them, must still be written.
TEST_F(WriterTest, ReferenceCyclesEndInsteadOfRecursing) {
  const auto root = write({
      Set(kPreface, 1).add(kContentStorageObject, uid(2)),
      // The storage lists itself and the Preface among its packages.
      Set(kContentStorage, 2).add(kPackages, batch(16, {uid(2), uid(1), uid(3)})),
      Set(kMaterialPackage, 3),
  });
  const auto packages =
      child(child(child(root, "ContentStorageObject"), "ContentStorage"), "Packages");
  EXPECT_THAT(child_names(packages), ElementsAre("MaterialPackage"));
}

TEST_F(WriterTest, ASetSharedByManyReferencesIsWrittenOnce) {
  // Each storage lists the next one twice: written naively the document would double in
  // size at every level.
  std::vector<klv::LocalSet> sets = {Set(kPreface, 1).add(kContentStorageObject, uid(100))};
  // Level i would appear 2^i times if each reference were followed: 1 + 2 + ... + 32768 = 65535
  // storages for 16 levels, against the 16 expected.
  constexpr int kLevels = 16;
  for (int i = 0; i < kLevels; ++i) {
    // Ids run from 100 to 115. The last storage refers to 116, which does not exist, and so ends
    // the chain.
    const auto id = static_cast<std::uint8_t>(100 + i);
    const auto next = static_cast<std::uint8_t>(id + 1);
    sets.push_back(Set(kContentStorage, id).add(kPackages, batch(16, {uid(next), uid(next)})));
  }
  const auto root = write(sets);
  EXPECT_EQ(root.select_nodes("//*[local-name()='ContentStorage']").size(),
            static_cast<std::size_t>(kLevels));
  EXPECT_LT(xml_.size(), 64u * 1024);
}

TEST_F(WriterTest, BatchesThatOverrunTheirValueAreLeftOut) {
  Buf short_batch = batch(4, {be32(42), be32(0)});
  // Byte 3 is the low byte of the big-endian count. Three elements of 4 bytes would need 8 + 12 =
  // 20 bytes, but the value has 16.
  short_batch[3] = 3;  // claims three elements
  const auto bad = write({
      Set(kPreface, 1).add(kContentStorageObject, uid(2)),
      Set(kContentStorage, 2).add(kPackages, batch(16, {uid(4)})),
      Set(kSourcePackage, 4).add(kEssenceDescription, uid(6)),
      Set(kCdci, 6).add(kVideoLineMap, short_batch).add(kStoredWidth, be32(720)),
  });
  // The whole VideoLineMap goes, not just the missing element, and the property after it is still
  // written.
  EXPECT_THAT(child_names(bad.select_node("//*[local-name()='CDCIDescriptor']").node()),
              ElementsAre("InstanceID", "StoredWidth"));
  const auto ok = write({
      Set(kPreface, 1).add(kContentStorageObject, uid(2)),
      Set(kContentStorage, 2).add(kPackages, batch(16, {uid(4)})),
      Set(kSourcePackage, 4).add(kEssenceDescription, uid(6)),
      Set(kCdci, 6)
          .add(kVideoLineMap, batch(4, {be32(42), be32(0xfffffffe)}))
          .add(kStoredWidth, be32(1920))
          .add(kSampleRate, {0, 0, 0x75, 0x30, 0, 0, 0x03, 0xe9})
          .add(kFrameLayout, {0})
          .add(kCodingStyleDefault, {0x01, 0x04, 0x00, 0xff}),
  });
  // Despite its name, this is the EssenceDescription property's element; the CDCIDescriptor set is
  // its child, fetched next.
  const auto cdci =
      child(child(child(child(child(ok, "ContentStorageObject"), "ContentStorage"), "Packages"),
                  "SourcePackage"),
            "EssenceDescription");
  const auto descriptor = child(cdci, "CDCIDescriptor");
  ASSERT_TRUE(descriptor) << xml_;
  const auto line_map = child(descriptor, "VideoLineMap");
  EXPECT_THAT(child_names(line_map), ElementsAre("Int32", "Int32"));
  // 0xfffffffe read as a signed 32-bit integer.
  EXPECT_EQ(text(line_map.last_child()), "-2");
  EXPECT_EQ(text(child(descriptor, "StoredWidth")), "1920");
  // 0x00007530 is 30000 and 0x000003e9 is 1001; the fraction is kept as stored, not reduced to a
  // decimal.
  EXPECT_EQ(text(child(descriptor, "SampleRate")), "30000/1001");
  EXPECT_EQ(text(child(descriptor, "FrameLayout")), "FullFrame");
  EXPECT_EQ(text(child(descriptor, "CodingStyleDefault")), "010400ff");
}

TEST_F(WriterTest, EnumerationsBySymbol) {
  const struct {
    Buf value;
    const char* text;
  } cases[] = {
      {{0}, "FullFrame"}, {{1}, "SeparateFields"}, {{99}, "99"},  // not in the register: the number
  };
  // Each value needs the full chain from Preface through storage and package to the descriptor,
  // since a set is written where a reference leads to it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto root = write({
        Set(kPreface, 1).add(kContentStorageObject, uid(2)),
        Set(kContentStorage, 2).add(kPackages, batch(16, {uid(4)})),
        Set(kSourcePackage, 4).add(kEssenceDescription, uid(6)),
        Set(kCdci, 6).add(kFrameLayout, c.value),
    });
    const auto d = root.select_node("//*[local-name()='FrameLayout']").node();
    EXPECT_EQ(text(d), c.text);
  }
}

TEST_F(WriterTest, IndirectValuesUseTheirOwnType) {
  // Byte order, the value's type AUID (a UL stored with its halves swapped), the value.
  Buf indirect = {0x42, 0x01, 0x10, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                  0x06, 0x0e, 0x2b, 0x34, 0x01, 0x04, 0x01, 0x01};
  const Buf text16 = utf16(u"good & <take>", 1);
  indirect.insert(indirect.end(), text16.begin(), text16.end());
  // Copied after the text was appended, so the two values differ in a single byte.
  Buf unknown_type = indirect;
  // Index 0 is the byte order, so this is the second byte of the stored type. With the halves
  // swapped back, the type's third group changes from 01100200 to 017f0200, which names no known
  // type.
  unknown_type[2] = 0x7f;
  const auto root = write({
      Set(kPreface, 1).add(kContentStorageObject, uid(2)),
      Set(kContentStorage, 2).add(kPackages, batch(16, {uid(3)})),
      Set(kMaterialPackage, 3).add(kUserComments, batch(16, {uid(7), uid(8)})),
      Set(kTaggedValue, 7).add(kTag, utf16(u"Comments", 1)).add(kIndirectValue, indirect),
      Set(kTaggedValue, 8).add(kTag, utf16(u"Other")).add(kIndirectValue, unknown_type),
  });
  const auto comments = root.select_nodes("//*[local-name()='TaggedValue']");
  ASSERT_EQ(comments.size(), 2u) << xml_;
  EXPECT_EQ(text(child(comments[0].node(), "Tag")), "Comments");
  EXPECT_EQ(text(child(comments[0].node(), "IndirectValue")), "good & <take>");
  // With an unknown type the value cannot be decoded: its element is left out, while the set and
  // its Tag remain.
  EXPECT_THAT(child_names(comments[1].node()), ElementsAre("InstanceID", "Tag"));
}

TEST_F(WriterTest, HostileTextStaysWellFormed) {
  const auto root = write({
      Set(kPreface, 1).add(kContentStorageObject, uid(2)),
      Set(kContentStorage, 2).add(kPackages, batch(16, {uid(3)})),
      Set(kMaterialPackage, 3).add(kPackageName, utf16(u"</r0:Name>&amp;\"'\x01\xd800$\r", 1)),
  });
  // The parser undoes XML entities but not the "$#x...;" form, so the latter is visible in the
  // text. The input's own "&amp;" must come back as those five characters, which shows that its
  // ampersand was escaped too.
  const auto name = root.select_node("//*[local-name()='PackageName']").node();
  // The control character, '$' and carriage return are kept as ST 2001-1 escapes, marked
  // on their element in the baseline namespace; the lone surrogate is no character and is
  // replaced.
  EXPECT_EQ(text(name), "</r0:Name>&amp;\"'$#x1;\xef\xbf\xbd$#x24;$#xd;");
  // With exactly one attribute, the first one can be taken as the mark without knowing its prefix.
  ASSERT_EQ(std::distance(name.attributes_begin(), name.attributes_end()), 1);
  const pugi::xml_attribute escape = name.first_attribute();
  EXPECT_STREQ(escape.value(), "true");
  const std::string attribute = escape.name();
  EXPECT_EQ(attribute.substr(attribute.find(':')), ":escape");
  // The prefix is cut from the attribute's own name and looked up on the root, where its namespace
  // must be declared.
  const std::string declaration = "xmlns:" + attribute.substr(0, attribute.find(':'));
  EXPECT_STREQ(root.attribute(declaration.c_str()).value(),
               "http://sandflow.com/ns/SMPTEST2001-1/baseline");
  // Text without such characters carries no mark.
  for (const auto& n : root.select_nodes("//*[@*[local-name()='escape']]")) {
    // Node equality in pugixml is identity, so any other element carrying the mark fails here,
    // even one with the same content.
    EXPECT_EQ(n.node(), name);
  }
}

TEST_F(WriterTest, RootIsThePrefaceWhateverItsCodingAndVersionBytes) {
  // The accepted rows differ in byte 5 (0x53 or 0x7f) and byte 7 (0x01 or 0x02), counting from 0.
  // The rejected ones change byte 15, bytes 14 or 4, so those still have to match.
  const struct {
    const char* key;
    bool is_root;
  } cases[] = {
      {"060e2b34.02530101.0d010101.01012f00", true},
      {"060e2b34.027f0101.0d010101.01012f00", true},
      {"060e2b34.02530102.0d010101.01012f00", true},
      {"060e2b34.02530101.0d010101.01012f01", false},
      {"060e2b34.02530101.0d010101.01013000", false},
      {"060e2b34.01530101.0d010101.01012f00", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // The storage comes first, so the root has to be found by its key and not by its position.
    const std::vector<klv::LocalSet> sets = {Set(kContentStorage, 2),
                                             Set(c.key, 1).add(kFormatVersion, {1, 2})};
    // The fixture's write() expects success, so the writer is called directly here, where some
    // rows must fail.
    const auto v = views(sets);
    FragmentWriter writer(*dict_, v);
    std::string out;
    auto r = writer.write(out);
    EXPECT_EQ(r.has_value(), c.is_root);
    if (r) {
      EXPECT_NE(out.find("Preface"), std::string::npos);
      EXPECT_NE(out.find(">1.2<"), std::string::npos);
    }
  }
}

// The look-ups a thread keeps from document to document belong to one dictionary: a writer
// of another one, even between two calls of a writer that is still in use, must not see
// them, nor leave its own behind.
TEST_F(WriterTest, WritersOfOtherDictionariesDoNotShareLookUps) {
  const std::vector<klv::LocalSet> sets = {
      Set(kPreface, 1).add(kContentStorageObject, uid(2)),
      Set(kContentStorage, 2).add(kPackages, batch(16, {uid(3)})),
      Set(kMaterialPackage, 3).add(kPackageName, utf16(u"Clip")),
  };
  const auto v = views(sets);
  std::string first;
  ASSERT_TRUE(FragmentWriter(*dict_, v).write(first));
  // Indexed now but read again near the end, after writers of two other dictionaries have run in
  // between.
  FragmentWriter indexer(*dict_, v);
  ASSERT_TRUE(indexer.index());

  // A dictionary that knows nothing: every set is unknown to it.
  const dictionary::MetaDictionary empty;
  std::string out;
  const auto unknown = FragmentWriter(empty, v).write(out);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind(), RegxmlError::Kind::Fragment);
  // A copy of the shared dictionary is another dictionary with the same definitions.
  const dictionary::MetaDictionary copy = *dict_;
  // The serial tells dictionaries apart even when their definitions are equal.
  EXPECT_NE(copy.serial(), dict_->serial());
  std::string from_copy;
  ASSERT_TRUE(FragmentWriter(copy, v).write(from_copy));
  EXPECT_EQ(from_copy, first);

  // kNoElement serves as "not found", so the assertion after the loop stops the test before a bad
  // index is used.
  std::size_t name = regxml::kNoElement;
  for (std::size_t i = 0; i < indexer.elements().size(); ++i) {
    if (indexer.elements()[i].name == "PackageName") {
      name = i;
    }
  }
  ASSERT_NE(name, regxml::kNoElement);
  // The text is asked for after the other dictionaries were used, so it must still be resolved
  // with the indexer's own.
  EXPECT_EQ(indexer.element_text(name), "Clip");
  std::string again;
  // A new writer for the first dictionary must give the same text as before the others ran.
  ASSERT_TRUE(FragmentWriter(*dict_, v).write(again));
  EXPECT_EQ(again, first);
}

TEST_F(WriterTest, NoPrefaceIsAnError) {
  const std::vector<klv::LocalSet> sets = {Set(kContentStorage, 2), Set(kMaterialPackage, 3)};
  const auto v = views(sets);
  FragmentWriter writer(*dict_, v);
  std::string out = "stale";
  auto r = writer.write(out);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "no root object found in header metadata");
  // Indexing has to fail with the same message as writing, so that callers see one outcome
  // whichever way they read a header.
  FragmentWriter indexer(*dict_, v);
  EXPECT_EQ(indexer.index().error().text(), "no root object found in header metadata");

  // No sets at all is the same error as sets without a root.
  FragmentWriter empty(*dict_, {});
  EXPECT_EQ(empty.write(out).error().text(), "no root object found in header metadata");
}

}  // namespace
}  // namespace regxml
