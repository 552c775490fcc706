// The elements the extraction reads are listed from the decoded sets without writing the
// document: they must be exactly the elements (names, nesting, texts) that parsing the
// written document gives, for real files and damaged ones.
#include "document_elements.hpp"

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

// Both ways over the same bytes: the same outcome, and on success the index lists the
// parsed document's elements with the same names, nesting and texts. Returns whether a
// document came out.
bool expect_same_elements(const std::vector<std::uint8_t>& bytes,
                          const dictionary::MetaDictionary& dict) {
  klv::MemorySource text_source(bytes);
  std::string xml;
  const auto written = write_regxml(text_source, dict, xml);
  klv::MemorySource index_source(bytes);
  const auto indexed = HeaderDocument::read(index_source, dict);
  EXPECT_EQ(written.has_value(), indexed.has_value());
  if (!written || !indexed) {
    EXPECT_EQ(written ? std::string() : written.error().text(),
              indexed ? std::string() : indexed.error().text());
    return false;
  }
  pugi::xml_document parsed;
  EXPECT_TRUE(parsed.load_buffer(xml.data(), xml.size(), pugi::parse_default,
                                 pugi::encoding_utf8));
  EXPECT_EQ(regxml_test::first_difference(regxml_test::parsed_elements(parsed.document_element()),
                                          indexed->elements(),
                                          [&](std::size_t i) { return indexed->text(i); }),
            "");
  return true;
}

class HeaderDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& shared = dictionary::shared_dict();
    ASSERT_TRUE(shared.has_value()) << shared.error().text();
    dict_ = &shared->dict;
  }
  const dictionary::MetaDictionary* dict_ = nullptr;
};

TEST_F(HeaderDocumentTest, IsTheParsedDocumentForEveryFixture) {
  const auto files = fixture_files();
  ASSERT_GE(files.size(), 30u);
  std::size_t documents = 0;
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.string());
    documents += expect_same_elements(read_bytes(f), *dict_);
  }
  EXPECT_GE(documents, 30u);
}

// Damaged headers take the writer down its rarer paths: values of the wrong size, unknown
// keys, broken references, texts with markup characters, parts left out.
TEST_F(HeaderDocumentTest, IsTheParsedDocumentForDamagedHeaders) {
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
      (expect_same_elements(bytes, *dict_) ? documents : failures) += 1;
    }
  }
  // Most damage still leaves a document to compare; some breaks the header outright.
  EXPECT_GT(documents, 2 * failures);
  EXPECT_GT(failures, 0u);
}

}  // namespace
}  // namespace regxml
