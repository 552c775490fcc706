/*
 * Runs tables of raw strings through the text helpers and compares the results, so that stray
 * bytes, quotes or markup cannot break the JSON, CSS or data URL that holds them.
 */
#include "webui/text.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace webui {
namespace {

struct Utf8Case {
  std::string in, out;
};

TEST(TextTest, InvalidUtf8IsReplacedPerOffendingByte) {
  const std::string R = "\xef\xbf\xbd";
  // Each byte outside a valid sequence yields its own U+FFFD, so the surrogate's three bytes give
  // three marks, not one for the whole sequence.
  const Utf8Case cases[] = {
      {"plain", "plain"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      {"\xff", R},
      {"a\xc3", "a" + R},                   // truncated at the end
      {"\xc0\xaf", R + R},                  // overlong '/'
      {"\xed\xa0\x80", R + R + R},          // a UTF-16 surrogate
      {"\xf4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xe2\x82", R + R},                  // truncated three-byte sequence
      {"\xf0\x9f\x8e\xac", "\xf0\x9f\x8e\xac"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(valid_utf8(c.in), c.out);
  }
}

TEST(TextTest, JsonStringsDecodeToTheRepairedTextAndCannotEndAScript) {
  // The NUL entry needs its explicit length of 8, since a plain literal would be cut to "nul".
  const std::vector<std::string> inputs = {
      "",
      "plain name.mxf",
      "quote\" backslash\\ slash/",
      "</script><script>alert(1)</script>",
      "<!-- & -->",
      std::string("nul\0byte", 8),
      "\x01\x1f\x7f",
      "line\xe2\x80\xa8para\xe2\x80\xa9",
      "bad \xff\xfe bytes \xc3",
      "\xf0\x9f\x8e\xac clip",
  };
  for (const auto& in : inputs) {
    SCOPED_TRACE(in);
    const std::string lit = json_string(in);
    EXPECT_EQ(nlohmann::json::parse(lit).get<std::string>(), valid_utf8(in));
    for (const char* bad : {"<", ">", "&", "\n", "\r", "\xe2\x80\xa8", "\xe2\x80\xa9"}) {
      EXPECT_EQ(lit.find(bad), std::string::npos) << "raw " << bad;
    }
    // Checked apart from the list above because "\0" as a C string is empty, and find would report
    // it at position 0 in any literal.
    EXPECT_EQ(lit.find('\0'), std::string::npos);
  }
}

TEST(TextTest, Base64MatchesTheStandardVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    const auto* p = reinterpret_cast<const std::uint8_t*>(in.data());
    EXPECT_EQ(base64({p, in.size()}), out);
    EXPECT_EQ(data_url("font/woff2", {p, in.size()}), "data:font/woff2;base64," + out);
  }
}

TEST(TextTest, CssStringsEscapeWhatCouldEndThem) {
  // The space after each hex escape ends it and is swallowed by the CSS parser. Without it, the b
  // after the quote, itself a hex digit, would be read as part of the escape: \22b instead of \22
  // and then b.
  const std::pair<std::string, std::string> cases[] = {
      {"Outfit", "\"Outfit\""},         {"a\"b", "\"a\\22 b\""},
      {"back\\", "\"back\\5c \""},      {"</style>", "\"\\3c /style\\3e \""},
      {"new\nline", "\"new\\a line\""},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(css_string(in), out);
  }
}

}  // namespace
}  // namespace webui
