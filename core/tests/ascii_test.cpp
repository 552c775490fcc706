#include "core/ascii.hpp"

#include <string>

#include <gtest/gtest.h>

namespace core::ascii {
namespace {

TEST(Ascii, ClassesAndCaseTouchOnlyAsciiLetters) {
  // Every byte value: only the 26 letters change case, and the classes hold exactly their
  // ASCII members, whatever the C locale says of bytes above 0x7F.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool upper_letter = b >= 'A' && b <= 'Z';
    const bool lower_letter = b >= 'a' && b <= 'z';
    EXPECT_EQ(to_lower(c), upper_letter ? static_cast<char>(b + 32) : c) << b;
    EXPECT_EQ(to_upper(c), lower_letter ? static_cast<char>(b - 32) : c) << b;
    EXPECT_EQ(is_alpha(c), upper_letter || lower_letter) << b;
    EXPECT_EQ(is_digit(c), b >= '0' && b <= '9') << b;
    EXPECT_EQ(is_hex_digit(c), is_digit(c) || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F'))
        << b;
  }
}

TEST(Ascii, WholeTexts) {
  EXPECT_EQ(lower("HiRes_Proxy-\xC3\x89.MXF"), "hires_proxy-\xC3\x89.mxf");
  EXPECT_EQ(upper("dnxhd h.264 \xC3\xA9"), "DNXHD H.264 \xC3\xA9");
  EXPECT_TRUE(all_digits("0123"));
  EXPECT_FALSE(all_digits(""));
  EXPECT_FALSE(all_digits("12a"));
  EXPECT_FALSE(all_digits("\xD9\xA1"));  // ARABIC-INDIC DIGIT ONE is no ASCII digit
}

}  // namespace
}  // namespace core::ascii
