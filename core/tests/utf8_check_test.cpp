/*
 * Checks the UTF-8 functions against one table of byte strings, so that fault finding, the
 * validity answer and the repaired text are held to the same cases. A second test covers trimming,
 * where white space is judged by whole characters and not by bytes.
 */
#include "core/utf8_check.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace core::utf8_check {
namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

struct Case {
  const char* label;
  std::string bytes;
  // Empty for well-formed text; otherwise the offset, the byte count and whether the input ended
  // inside a sequence. "ok" followed by E2 82 gives {2, 2, true}, while a final FF gives false
  // because no further byte could complete it.
  std::optional<Fault> fault;
  std::string lossy;
};

TEST(Utf8Check, FaultsAndLossyTextAgree) {
  const std::string r = kReplacement;
  const Case cases[] = {
      {"empty", "", std::nullopt, ""},
      {"ASCII past the eight-byte skip", "0123456789abcdef!", std::nullopt, "0123456789abcdef!"},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC",
       std::nullopt, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC"},
      {"last scalar before the surrogates", "\xED\x9F\xBF", std::nullopt, "\xED\x9F\xBF"},
      {"first scalar after the surrogates", "\xEE\x80\x80", std::nullopt, "\xEE\x80\x80"},
      {"high surrogate", "ab\xED\xA0\x80", Fault{2, 1, false}, "ab" + r + r + r},
      {"low surrogate", "\xED\xBF\xBF", Fault{0, 1, false}, r + r + r},
      {"surrogate after eight ASCII bytes", "12345678\xED\xA0\x80",
       Fault{8, 1, false}, "12345678" + r + r + r},
      {"overlong two bytes", "\xC0\xAF", Fault{0, 1, false}, r + r},
      {"overlong three bytes", "\xE0\x80\xAF", Fault{0, 1, false}, r + r + r},
      {"past U+10FFFF", "\xF4\x90\x80\x80", Fault{0, 1, false}, r + r + r + r},
      {"lone continuation", "a\x80" "b", Fault{1, 1, false}, "a" + r + "b"},
      {"bad third byte", "\xE2\x82x", Fault{0, 2, false}, r + "x"},
      {"cut short at the end", "ok\xE2\x82", Fault{2, 2, true}, "ok" + r},
      {"lead byte alone at the end", "\xC3", Fault{0, 1, true}, r},
      {"byte that starts nothing, at the end", "\xFF", Fault{0, 1, false}, r},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(first_fault(c.bytes), c.fault);
    EXPECT_EQ(valid(c.bytes), !c.fault.has_value());
    EXPECT_EQ(lossy(c.bytes), c.lossy);
    // Repaired text must itself be well formed, whatever the input was.
    EXPECT_TRUE(valid(lossy(c.bytes)));
  }
}

TEST(Utf8Check, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_white_space(" \t\xC2\xA0Show A\xE3\x80\x80\n"), "Show A");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B" "A"), "\xE2\x80\x8B" "A") << "zero width is no space";
  // A0 is only the second byte of U+00A0, so trimming byte by byte would wrongly remove it and
  // then the space before it.
  EXPECT_EQ(trim_white_space("A \xA0"), "A \xA0") << "a malformed byte is no space";
  EXPECT_EQ(trim_white_space("   "), "");
}

}  // namespace
}  // namespace core::utf8_check
