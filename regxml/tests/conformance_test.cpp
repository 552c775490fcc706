// The writer against documents an independent writer made from the same files and
// registers, compared as the project's comparison tool does: element namespace and local
// name, order and trimmed text; comments, prefixes, attributes and white space aside.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "dictionary/shared_dict.hpp"
#include "klv/byte_source.hpp"
#include "regxml/regxml.hpp"

namespace regxml {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = QUILLO_FIXTURES_DIR;

// One element reduced to what the comparison looks at; attributes, prefixes and comments have no
// field here, so they cannot cause a difference.
struct Node {
  std::string uri, local, text;
  std::vector<Node> children;
};

std::string trim(std::string s) {
  const char* ws = " \t\r\n";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) {
    return {};
  }
  // A non-blank character exists at this point, so the backward search succeeds too: for " 2 "
  // both searches give 1 and the length is 1.
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Resolves prefixes through the in-scope declarations; the text is what precedes the first
// child element, comments skipped.
Node normalise(const pugi::xml_node& el, std::map<std::string, std::string> scope) {
  // The element's own declarations go into the scope before its name is resolved, because an
  // element may use a prefix it declares itself. The default namespace is stored under the empty
  // prefix.
  for (auto a : el.attributes()) {
    const std::string name = a.name();
    if (name == "xmlns") {
      scope[""] = a.value();
    } else if (name.rfind("xmlns:", 0) == 0) {
      scope[name.substr(6)] = a.value();
    }
  }
  Node n;
  const std::string qname = el.name();
  const auto colon = qname.find(':');
  const std::string prefix = colon == std::string::npos ? "" : qname.substr(0, colon);
  n.local = colon == std::string::npos ? qname : qname.substr(colon + 1);
  // An undeclared prefix gives an empty namespace, the same as an unprefixed name with no default
  // in scope.
  n.uri = scope.count(prefix) ? scope[prefix] : "";
  bool before_child = true;
  for (auto c : el.children()) {
    if (c.type() == pugi::node_element) {
      before_child = false;
      // The scope is passed by value, so declarations made inside one child reach its descendants
      // but not its siblings.
      n.children.push_back(normalise(c, scope));
    } else if (before_child && (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)) {
      n.text += c.value();
    }
  }
  n.text = trim(n.text);
  return n;
}

// Walks both trees depth first and returns a description of the first difference, or an empty
// string when they agree. The path carries child positions: if the second child Y of root P has
// other text, the message starts "/P[1]/Y: text".
std::string diff(const Node& a, const Node& b, const std::string& path) {
  if (a.uri != b.uri || a.local != b.local) {
    return path + ": element {" + a.uri + "}" + a.local + " != {" + b.uri + "}" + b.local;
  }
  const std::string here = path + "/" + a.local;
  if (a.text != b.text) {
    return here + ": text '" + a.text + "' != '" + b.text + "'";
  }
  for (std::size_t i = 0; i < std::min(a.children.size(), b.children.size()); ++i) {
    auto d = diff(a.children[i], b.children[i], here + "[" + std::to_string(i) + "]");
    if (!d.empty()) {
      return d;
    }
  }
  // Checked after the common children, so a missing element in the middle is usually reported
  // where the sequences part, and only a missing tail shows up as a count.
  if (a.children.size() != b.children.size()) {
    return here + ": " + std::to_string(a.children.size()) +
           " children != " + std::to_string(b.children.size());
  }
  return {};
}

// Counts the element itself and all its descendants.
std::size_t count(const Node& n) {
  std::size_t c = 1;
  for (const auto& k : n.children) {
    c += count(k);
  }
  return c;
}

// Runs the whole conversion for one file and flattens failures of the dictionary, the file opening
// and the writer into one message string.
tl::expected<std::string, std::string> convert(const fs::path& file) {
  const auto& shared = dictionary::shared_dict();
  if (!shared) {
    return tl::unexpected(shared.error().text());
  }
  auto source = klv::BufferedFileSource::open(file.string());
  if (!source) {
    return tl::unexpected("open: " + source.error().cause());
  }
  std::string xml;
  auto r = write_regxml(*source, shared->dict, xml);
  if (!r) {
    return tl::unexpected(r.error().text());
  }
  return xml;
}

// The parameter is a file stem: the .mxf is the input and the .xml beside it the expected
// document.
class Conformance : public ::testing::TestWithParam<const char*> {};

TEST_P(Conformance, MatchesTheReferenceDocument) {
  const fs::path mxf = kFixtures / "regxml" / (std::string(GetParam()) + ".mxf");
  const fs::path ref = kFixtures / "regxml" / (std::string(GetParam()) + ".xml");
  auto ours = convert(mxf);
  ASSERT_TRUE(ours.has_value()) << ours.error();

  pugi::xml_document ours_doc, ref_doc;
  ASSERT_TRUE(ours_doc.load_string(ours->c_str())) << "our document is not well-formed";
  ASSERT_TRUE(ref_doc.load_file(ref.c_str()));
  const Node a = normalise(ours_doc.document_element(), {});
  const Node b = normalise(ref_doc.document_element(), {});
  EXPECT_EQ(diff(a, b, ""), "") << "first differing path above";
  // Without this, two nearly empty documents would match and the test would still pass.
  EXPECT_GT(count(b), 100u) << "the reference should be a full header";
}

INSTANTIATE_TEST_SUITE_P(ReferenceFiles, Conformance,
                         ::testing::Values("video1", "video2", "audio1", "audio2"));

TEST(Comparison, FindsAChangedTextAndAMissingElement) {
  // The comparison itself must see differences, or the conformance test proves nothing.
  const char* base =
      "<a:P xmlns:a='urn:a' xmlns:b='urn:b'><b:X>1</b:X><!-- c --><b:Y> 2 </b:Y></a:P>";
  // The first two cases change only prefixes, the comment and white space, so they must compare
  // equal. The others change a text, drop Y, bind b to another namespace and swap the two
  // children; each must be seen.
  const struct {
    const char* other;
    bool same;
  } cases[] = {
      {"<p:P xmlns:p='urn:a' xmlns:q='urn:b'><q:X>1</q:X><q:Y>2</q:Y></p:P>", true},
      {"<P xmlns='urn:a'><X xmlns='urn:b'>1</X><Y xmlns='urn:b'>2</Y></P>", true},
      {"<a:P xmlns:a='urn:a' xmlns:b='urn:b'><b:X>1</b:X><b:Y>3</b:Y></a:P>", false},
      {"<a:P xmlns:a='urn:a' xmlns:b='urn:b'><b:X>1</b:X></a:P>", false},
      {"<a:P xmlns:a='urn:a' xmlns:b='urn:c'><b:X>1</b:X><b:Y>2</b:Y></a:P>", false},
      {"<a:P xmlns:a='urn:a' xmlns:b='urn:b'><b:Y>2</b:Y><b:X>1</b:X></a:P>", false},
  };
  pugi::xml_document d1;
  ASSERT_TRUE(d1.load_string(base));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.other);
    pugi::xml_document d2;
    ASSERT_TRUE(d2.load_string(c.other));
    EXPECT_EQ(diff(normalise(d1.document_element(), {}), normalise(d2.document_element(), {}), "")
                  .empty(),
              c.same);
  }
}

std::vector<fs::path> real_mxf_files() {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(kFixtures / "mxf")) {
    const auto rel = fs::relative(e.path(), kFixtures / "mxf");
    // The first component below the mxf directory: "not_mxf/broken.mxf" gives "not_mxf", so that
    // folder is left out at any depth.
    const std::string top = rel.begin()->string();
    if (e.is_regular_file() && e.path().extension() == ".mxf" && top != "not_mxf" &&
        top != "oracle") {
      out.push_back(e.path());
    }
  }
  return out;
}

TEST(RealFiles, EveryFixtureConvertsToAPrefaceDocument) {
  const auto files = real_mxf_files();
  // An empty or misplaced fixture directory would otherwise let the loop pass without converting
  // anything.
  ASSERT_GE(files.size(), 20u);
  for (const auto& f : files) {
    SCOPED_TRACE(f.string());
    auto xml = convert(f);
    ASSERT_TRUE(xml.has_value()) << xml.error();
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml->c_str()));
    const Node root = normalise(doc.document_element(), {});
    EXPECT_EQ(root.local, "Preface");
    EXPECT_EQ(root.uri, "http://www.smpte-ra.org/reg/395/2014/13/1/aaf");
    // Every OP-Atom file names its packages.
    EXPECT_NE(xml->find("PackageName>"), std::string::npos);
  }
}

TEST(RealFiles, NotMxfFails) {
  for (const char* name : {"broken.mxf", "truncated.mxf"}) {
    SCOPED_TRACE(name);
    auto xml = convert(kFixtures / "mxf" / "not_mxf" / name);
    ASSERT_FALSE(xml.has_value());
    EXPECT_FALSE(xml.error().empty());
  }
}

// Cuts the file in memory at many lengths. Either outcome is accepted, but an error must have a
// message and a success must parse as XML.
TEST(RealFiles, EveryTruncationFailsCleanlyOrStillHasARoot) {
  const fs::path file = kFixtures / "regxml" / "video2.mxf";
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  ASSERT_GT(bytes.size(), 1000u);
  const auto& shared = dictionary::shared_dict();
  ASSERT_TRUE(shared.has_value());
  std::size_t failures = 0;
  // Starts at length 0, the empty source. The step of 97 is odd, so the cuts fall at varying
  // offsets within any 2, 4, 8 or 16-byte grouping.
  for (std::size_t len = 0; len < bytes.size(); len += 97) {
    klv::MemorySource source(std::span<const std::uint8_t>(bytes.data(), len));
    std::string xml;
    auto r = write_regxml(source, shared->dict, xml);
    if (!r) {
      ++failures;
      EXPECT_FALSE(r.error().text().empty());
      continue;
    }
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str())) << "length " << len;
  }
  // Proves that the loop did reach the error path.
  EXPECT_GT(failures, 0u);
}

TEST(RealFiles, DamagedBytesGiveAnErrorOrAWellFormedDocument) {
  for (const char* name : {"regxml/video1.mxf", "mxf/card_A/SHOW-EP12-C1.V01.B408CB8E.mxf"}) {
    SCOPED_TRACE(name);
    std::ifstream in(kFixtures / name, std::ios::binary);
    const std::vector<std::uint8_t> original{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GT(original.size(), 16000u);
    const auto& shared = dictionary::shared_dict();
    ASSERT_TRUE(shared.has_value());
    // Counts the damaged copies that still convert; if every one failed, the checks on the
    // resulting document would never run.
    std::size_t documents = 0;
    // Damage one byte at a time across the header, in memory.
    for (std::size_t pos = 0; pos < 16000; pos += 41) {
      // A fresh copy each time, so damage does not add up and a failure points to a single
      // position.
      std::vector<std::uint8_t> bytes = original;
      // XOR with a non-zero value always changes the byte: 0x06 becomes 0xa3. Positions run from 0
      // to 15990, within the size asserted above.
      bytes[pos] ^= 0xa5;
      klv::MemorySource source(bytes);
      std::string xml;
      auto r = write_regxml(source, shared->dict, xml);
      if (!r) {
        EXPECT_FALSE(r.error().text().empty());
        continue;
      }
      ++documents;
      pugi::xml_document doc;
      ASSERT_TRUE(doc.load_string(xml.c_str())) << "damaged at " << pos;
      // Damage may alter values or lose elements, but a conversion that reports success must still
      // have the Preface as its root.
      EXPECT_EQ(normalise(doc.document_element(), {}).local, "Preface");
    }
    EXPECT_GT(documents, 0u);
  }
}

}  // namespace
}  // namespace regxml
