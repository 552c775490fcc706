// The element tree the extraction reads is built without writing text: it must be exactly
// the tree that parsing the written document gives, for real files and damaged ones.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "dictionary/shared_dict.hpp"
#include "klv/byte_source.hpp"
#include "regxml/regxml.hpp"

namespace regxml {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> fixture_files() {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(QUILLO_FIXTURES_DIR)) {
    if (e.is_regular_file() && e.path().extension() == ".mxf") {
      out.push_back(e.path());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first difference between two trees as a path of element names, or "".
std::string first_difference(const pugi::xml_node& a, const pugi::xml_node& b,
                             const std::string& path) {
  const std::string here = path + "/" + a.name();
  if (a.type() != b.type() || std::string(a.name()) != b.name() ||
      std::string(a.value()) != b.value()) {
    return here + " (" + a.name() + " '" + a.value() + "' vs " + b.name() + " '" + b.value() +
           "')";
  }
  auto aa = a.attributes_begin();
  auto ba = b.attributes_begin();
  for (; aa != a.attributes_end() && ba != b.attributes_end(); ++aa, ++ba) {
    if (std::string(aa->name()) != ba->name() || std::string(aa->value()) != ba->value()) {
      return here + " @" + aa->name();
    }
  }
  if ((aa == a.attributes_end()) != (ba == b.attributes_end())) {
    return here + " (attribute count)";
  }
  pugi::xml_node ac = a.first_child();
  pugi::xml_node bc = b.first_child();
  for (; ac && bc; ac = ac.next_sibling(), bc = bc.next_sibling()) {
    if (auto d = first_difference(ac, bc, here); !d.empty()) {
      return d;
    }
  }
  return ac || bc ? here + " (child count)" : "";
}

// Both ways over the same bytes: the same outcome, and the same tree on success. Returns
// whether a document came out.
bool expect_same_tree(const std::vector<std::uint8_t>& bytes,
                      const dictionary::MetaDictionary& dict) {
  klv::MemorySource text_source(bytes);
  std::string xml;
  const auto written = write_regxml(text_source, dict, xml);
  klv::MemorySource tree_source(bytes);
  pugi::xml_document tree;
  const auto built = build_regxml_tree(tree_source, dict, tree);
  EXPECT_EQ(written.has_value(), built.has_value());
  if (!written || !built) {
    EXPECT_EQ(written ? std::string() : written.error().text(),
              built ? std::string() : built.error().text());
    return false;
  }
  pugi::xml_document parsed;
  EXPECT_TRUE(parsed.load_buffer(xml.data(), xml.size(), pugi::parse_default,
                                 pugi::encoding_utf8));
  EXPECT_EQ(first_difference(parsed.document_element(), tree.document_element(), ""), "");
  return true;
}

class RegxmlTree : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& shared = dictionary::shared_dict();
    ASSERT_TRUE(shared.has_value()) << shared.error().text();
    dict_ = &shared->dict;
  }
  const dictionary::MetaDictionary* dict_ = nullptr;
};

TEST_F(RegxmlTree, IsTheParsedDocumentForEveryFixture) {
  const auto files = fixture_files();
  ASSERT_GE(files.size(), 30u);
  std::size_t documents = 0;
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.string());
    documents += expect_same_tree(read_bytes(f), *dict_);
  }
  EXPECT_GE(documents, 30u);
}

// Damaged headers take the writer down its rarer paths: values of the wrong size, unknown
// keys, broken references, texts with markup characters, parts left out.
TEST_F(RegxmlTree, IsTheParsedDocumentForDamagedHeaders) {
  std::uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  std::size_t documents = 0;
  std::size_t failures = 0;
  for (const fs::path& f : fixture_files()) {
    const std::vector<std::uint8_t> original = read_bytes(f);
    const std::size_t span = std::min<std::size_t>(original.size(), 64 * 1024);
    for (int variant = 0; variant < 12; ++variant) {
      SCOPED_TRACE(f.string() + " variant " + std::to_string(variant));
      std::vector<std::uint8_t> bytes = original;
      for (int flips = 0; flips < 4 && span > 0; ++flips) {
        bytes[next() % span] = static_cast<std::uint8_t>(next());
      }
      (expect_same_tree(bytes, *dict_) ? documents : failures) += 1;
    }
  }
  // Most damage still leaves a document to compare; some breaks the header outright.
  EXPECT_GT(documents, 2 * failures);
  EXPECT_GT(failures, 0u);
}

}  // namespace
}  // namespace regxml
