/*
 * Pins the exact text each append function writes for stored bytes or a UTF-8 string. Most tests
 * are tables of input and expected text, and each row goes through render, which hands the
 * function a string that is not empty and returns just what was added. Where a function also
 * reports a result, such as success or whether it escaped something, the callback checks or
 * captures it while render runs. The tests share no state, so rows can be added in any order.
 */
#include "text_forms.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace regxml {
namespace {

using Buf = std::vector<std::uint8_t>;

// Returns what f added after the leading "[". An f that assigns or clears instead of appending
// fails the check on the first character. That check does not stop the function, so an f that
// leaves the string empty also makes substr(1) throw.
template <typename F>
std::string render(F f) {
  std::string out = "[";  // something before, to show appending keeps it
  f(out);
  EXPECT_EQ(out.substr(0, 1), "[");
  return out.substr(1);
}

// The year is two bytes, high byte first (0x07e7 is 2023), then come month, day, hour, minute and
// second. The last byte counts steps of 4 ms: 30 gives .120, 202 gives .808 and 249 gives .996. A
// zero count drops the fraction altogether, and any other keeps three digits, as in .100. Dates
// are not validated: all zeros are written as they stand.
TEST(Timestamp, QuarterMilliseconds) {
  const struct {
    Buf bytes;
    const char* text;
  } cases[] = {
      {{0x07, 0xe7, 5, 1, 12, 34, 56, 0}, "2023-05-01T12:34:56Z"},
      {{0x07, 0xe7, 5, 1, 12, 34, 56, 30}, "2023-05-01T12:34:56.120Z"},
      {{0x07, 0xdf, 5, 5, 9, 1, 4, 202}, "2015-05-05T09:01:04.808Z"},
      {{0x07, 0xe8, 2, 29, 23, 59, 59, 1}, "2024-02-29T23:59:59.004Z"},
      {{0x07, 0xe8, 2, 29, 23, 59, 59, 249}, "2024-02-29T23:59:59.996Z"},
      {{0x07, 0xe8, 2, 29, 23, 59, 59, 25}, "2024-02-29T23:59:59.100Z"},
      {{0x00, 0x00, 0, 0, 0, 0, 0, 0}, "0000-00-00T00:00:00Z"},
      {{0x00, 0x63, 1, 2, 3, 4, 5, 0}, "0099-01-02T03:04:05Z"},
  };
  for (const auto& c : cases) {
    // Every row fails at the same source line, so the trace is what tells which row it was.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(render([&](std::string& o) { append_timestamp(o, c.bytes); }), c.text);
  }
}

// Units are two bytes, high byte first, and the first zero unit ends the text. The pair d83d de00
// gives 0x10000 + (0x3d << 10) + 0x200 = U+1F600, four bytes in UTF-8. A surrogate without its
// partner becomes U+FFFD and the unit after it is still read, hence the "x". A single byte left at
// the end is dropped. Markup and control characters are escaped on the way, as append_escaped
// does.
TEST(Utf16, StopsAtTerminatingZeroAndDecodesPairs) {
  const struct {
    const char* name;
    Buf bytes;
    std::string text;
  } cases[] = {
      {"plain", {0, 'C', 0, 'l', 0, 'i', 0, 'p'}, "Clip"},
      {"terminated", {0, 'A', 0, 'B', 0, 0, 0, 0}, "AB"},
      {"garbage after zero", {0, 'A', 0, 0, 0, 'Z'}, "A"},
      {"empty", {}, ""},
      {"only zeros", {0, 0, 0, 0}, ""},
      {"odd trailing byte", {0, 'A', 0x00}, "A"},
      {"latin and euro", {0x00, 0xe9, 0x20, 0xac}, "\xc3\xa9\xe2\x82\xac"},
      {"surrogate pair", {0xd8, 0x3d, 0xde, 0x00}, "\xf0\x9f\x98\x80"},
      {"lone high surrogate", {0xd8, 0x3d, 0, 'x'}, "\xef\xbf\xbdx"},
      {"lone low surrogate", {0xde, 0x00}, "\xef\xbf\xbd"},
      {"markup", {0, '<', 0, '&', 0, '>'}, "&lt;&amp;&gt;"},
      {"control character", {0, 0x07, 0, 'a'}, "$#x7;a"},
      {"dollar and cr", {0, '$', 0, 0x0d}, "$#x24;$#xd;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render([&](std::string& o) { append_utf16be(o, c.bytes); }), c.text);
  }
}

// Markup characters become XML entities, which a parser undoes by itself, so they leave the flag
// false; just the "$#x...;" form sets it. Invalid UTF-8 gets one U+FFFD per byte, not per
// sequence: the cut e2 82 gives two and the encoded surrogate ed a0 80 three. These replacements
// leave the flag false too.
TEST(Escaping, MarkupQuotesAndInvalidCharacters) {
  const struct {
    std::string in;
    std::string out;
    bool escaped;  // written with "$#x...;": the element is marked escape="true"
  } cases[] = {
      {"plain text 123", "plain text 123", false},
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f", false},
      {"tab\tnewline\n", "tab\tnewline\n", false},
      // Carriage return and '$' are escaped, so that an escape in the text reads back as text.
      {"cr\r", "cr$#xd;", true},
      {"price $#x41; stays", "price $#x24;#x41; stays", true},
      {"$", "$#x24;", true},
      {"del \x7f", "del \x7f", false},
      // Other C0 controls, and characters XML 1.0 cannot carry, keep their place as escapes.
      {std::string("nul\0x", 5), "nul$#x0;x", true},
      {"\x01\x1f", "$#x1;$#x1f;", true},
      {"nonchar \xef\xbf\xbe", "nonchar $#xfffe;", true},
      {"nonchar \xef\xbf\xbf", "nonchar $#xffff;", true},
      {"caf\xc3\xa9", "caf\xc3\xa9", false},
      // Bytes that are no character at all are replaced.
      {"bad \xff byte", "bad \xef\xbf\xbd byte", false},
      {"cut \xe2\x82", "cut \xef\xbf\xbd\xef\xbf\xbd", false},
      {"overlong \xc0\xaf", "overlong \xef\xbf\xbd\xef\xbf\xbd", false},
      {"surrogate \xed\xa0\x80", "surrogate \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", false},
      {"astral \xf0\x9f\x98\x80", "astral \xf0\x9f\x98\x80", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    bool escaped = false;
    // The flag is set while render runs the callback, so it can be compared only after this
    // statement.
    EXPECT_EQ(render([&](std::string& o) { escaped = append_escaped(o, c.in); }), c.out);
    EXPECT_EQ(escaped, c.escaped);
  }
}

// The "x" behind the zero must not reach the output: five bytes give three characters.
TEST(Utf8, StopsAtZero) {
  const Buf bytes = {'I', 'S', 'O', 0, 'x'};
  EXPECT_EQ(render([&](std::string& o) { append_utf8(o, bytes); }), "ISO");
}

// The number of bytes sets the width, high byte first, and the sign comes from the top bit of the
// first byte: 80 00 is -32768 when signed. Six bytes work although no native integer has that
// size, and eight bytes reach both ends of the 64-bit range.
TEST(Integers, SizesAndSignedness) {
  const struct {
    Buf bytes;
    bool is_signed;
    const char* text;
  } cases[] = {
      {{0xff}, false, "255"},
      {{0xff}, true, "-1"},
      {{0x80, 0x00}, true, "-32768"},
      {{0x7f, 0xff}, true, "32767"},
      {{0x15, 0x01, 0x05, 0x00}, false, "352388352"},
      {{0xff, 0xff, 0xff, 0xfe}, true, "-2"},
      {{0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, false, "16777216"},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, false, "18446744073709551615"},
      {{0x80, 0, 0, 0, 0, 0, 0, 0}, true, "-9223372036854775808"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(render([&](std::string& o) { EXPECT_TRUE(append_integer(o, c.bytes, c.is_signed)); }),
              c.text);
  }
  std::string out;
  // Lengths outside 1 to 8 bytes are refused through the return value: here none and nine.
  EXPECT_FALSE(append_integer(out, Buf{}, false));
  EXPECT_FALSE(append_integer(out, Buf(9, 0), false));
}

// Two four-byte integers, numerator first: 0x7530 is 30000 and 0x03e9 is 1001. Nothing is divided,
// so 0/0 is written like any other value.
TEST(Rational, SignedNumeratorAndDenominator) {
  const struct {
    Buf bytes;
    const char* text;
  } cases[] = {
      {{0, 0, 0x75, 0x30, 0, 0, 0x03, 0xe9}, "30000/1001"},
      {{0, 0, 0, 25, 0, 0, 0, 1}, "25/1"},
      {{0xff, 0xff, 0xff, 0xff, 0, 0, 0, 2}, "-1/2"},
      {{0, 0, 0, 0, 0, 0, 0, 0}, "0/0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render([&](std::string& o) { append_rational(o, c.bytes); }), c.text);
  }
}

// A UMID's 32 bytes are written as eight dotted groups of four. append_uuid keeps the stored byte
// order and looks at no bits: append_auid writes these same 16 bytes as a UL, because their top
// bit is clear. In plain hex each byte takes two digits, so a leading 00 stays.
TEST(Identifiers, UmidUuidAndAuid) {
  Buf umid = {0x06, 0x0a, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x01, 0x01, 0x0f,
              0x20, 0x13, 0x00, 0x00, 0x00, 0x56, 0x17, 0x0a, 0x82, 0x41, 0xc0,
              0x44, 0xcc, 0x11, 0xd9, 0x56, 0x8c, 0x47, 0xd4, 0x62, 0x63};
  EXPECT_EQ(render([&](std::string& o) { append_umid(o, umid); }),
            "urn:smpte:umid:060a2b34.01010105.01010f20.13000000.56170a82.41c044cc.11d9568c."
            "47d46263");

  Buf uuid = {0x14, 0xd5, 0x1d, 0x6b, 0xc0, 0x5d, 0x4f, 0x06,
              0x72, 0x7e, 0x3d, 0xd4, 0x9c, 0x8b, 0x20, 0x24};
  EXPECT_EQ(render([&](std::string& o) { append_uuid(o, uuid); }),
            "urn:uuid:14d51d6b-c05d-4f06-727e-3dd49c8b2024");
  EXPECT_EQ(render([&](std::string& o) { append_hex(o, Buf{0x00, 0xab, 0x7f}); }), "00ab7f");
}

// An AUID is a UL as stored when the top bit of byte 0 is clear, whatever it holds; with
// the bit set it is a UUID kept with its halves swapped. Byte 8 plays no part.
TEST(Identifiers, AuidByTopBitOfFirstByte) {
  // In the row starting with b7 the top bit is set, so bytes 8 to 15 (a8 2f ...) are written first
  // and bytes 0 to 7 after them. The row with 06 0e 2b 34 in its second half shows that the
  // content never triggers a swap.
  const struct {
    const char* name;
    Buf bytes;
    const char* text;
  } cases[] = {
      {"SMPTE UL", {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01, 0x01,
                    0x01, 0x01, 0x00},
       "urn:smpte:ul:060e2b34.04010101.0d010201.01010100"},
      {"top bit clear, no SMPTE prefix", {0x14, 0xd5, 0x1d, 0x6b, 0xc0, 0x5d, 0x4f, 0x06, 0x72,
                                          0x7e, 0x3d, 0xd4, 0x9c, 0x8b, 0x20, 0x24},
       "urn:smpte:ul:14d51d6b.c05d4f06.727e3dd4.9c8b2024"},
      {"UL prefix in the second half stays as stored", {0x04, 0x01, 0x01, 0x01, 0x02, 0x02, 0x00,
                                                        0x00, 0x06, 0x0e, 0x2b, 0x34, 0x04,
                                                        0x01, 0x01, 0x01},
       "urn:smpte:ul:04010101.02020000.060e2b34.04010101"},
      {"all zero", Buf(16, 0), "urn:smpte:ul:00000000.00000000.00000000.00000000"},
      {"top bit set, halves swapped back", {0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x01,
                                            0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08},
       "urn:uuid:01020304-0506-0708-8011-223344556677"},
      {"top bit set in byte 8 too", {0xb7, 0x90, 0xec, 0x60, 0x0b, 0xdb, 0x47, 0x26, 0xa8, 0x2f,
                                     0xd8, 0x1b, 0x64, 0xeb, 0xf7, 0x44},
       "urn:uuid:a82fd81b-64eb-f744-b790-ec600bdb4726"},
      {"all ones", Buf(16, 0xff), "urn:uuid:ffffffff-ffff-ffff-ffff-ffffffffffff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render([&](std::string& o) { append_auid(o, c.bytes); }), c.text);
  }
}

// The length picks the format: two, four or eight bytes. Half 3e00 has exponent 15 - 15 = 0 and
// fraction 512/1024, giving 1.5; single 3e200000 has exponent 124 - 127 = -3 and fraction 0.25,
// giving 1.25/8 = 0.15625. Whole numbers get no decimal point, and the special values use the XML
// Schema spellings NaN and -INF.
TEST(Floats, HalfSingleDouble) {
  const struct {
    Buf bytes;
    const char* text;
  } cases[] = {
      {{0x3c, 0x00}, "1"},
      {{0xc0, 0x00}, "-2"},
      {{0x3e, 0x00}, "1.5"},
      {{0x3f, 0x80, 0x00, 0x00}, "1"},
      {{0x3e, 0x20, 0x00, 0x00}, "0.15625"},
      {{0x40, 0x09, 0x21, 0xfb, 0x54, 0x44, 0x2d, 0x18}, "3.141592653589793"},
      {{0x7f, 0xc0, 0x00, 0x00}, "NaN"},
      {{0xff, 0x80, 0x00, 0x00}, "-INF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(render([&](std::string& o) { EXPECT_TRUE(append_float(o, c.bytes)); }), c.text);
  }
}

}  // namespace
}  // namespace regxml
