/*
 * Turns the raw big-endian bytes of metadata values into the text put inside RegXML elements,
 * appending to the caller's buffer. Both string decoders pass unusual characters through
 * append_code_point, so UTF-8 and UTF-16 input is escaped alike, and they return whether a
 * "$#x...;" escape was written. The integer and float forms instead return false, with nothing
 * appended, for a length they cannot read. The UUID, AUID, UMID, rational and timestamp forms
 * check no length: the caller must pass at least 16, 16, 32, 8 and 8 bytes.
 */
#include "text_forms.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "regxml/utf8.hpp"

namespace regxml {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Appends one character; returns whether it had to be escaped as "$#x...;": every C0
// control but tab and line feed (carriage return too, which XML would fold into a line
// feed), '$' itself, so that the escape reads back unambiguously, and U+FFFE, U+FFFF, which
// XML 1.0 cannot carry. What is no character at all (a surrogate, or past U+10FFFF) becomes
// U+FFFD; markup characters become entities.
bool append_code_point(std::string& out, char32_t cp) {
  // The number is lower-case hex without padding: a carriage return becomes "$#xd;" and '$'
  // becomes "$#x24;".
  if ((cp < 0x20 && cp != '\t' && cp != '\n') || cp == '$' || cp == 0xFFFE || cp == 0xFFFF) {
    char buf[16];
    out.append("$#x");
    out.append(buf, std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(cp), 16).ptr);
    out.push_back(';');
    return true;
  }
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
    out.append(kReplacement);
    return false;
  }
  switch (cp) {
    case '&':
      out.append("&amp;");
      return false;
    case '<':
      out.append("&lt;");
      return false;
    case '>':
      out.append("&gt;");
      return false;
    case '"':
      out.append("&quot;");
      return false;
    case '\'':
      out.append("&apos;");
      return false;
    default:
      break;
  }
  append_utf8_code_point(out, cp);
  return false;
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 (and U+FFFD) when the
// sequence is malformed, overlong or a surrogate, consuming one byte.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len;
  char32_t min;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    cp = 0xFFFD;
    return 0;
  }
  // A sequence cut off by the end of the string is malformed too; testing it here keeps the loop
  // below within s.
  if (i + len > s.size()) {
    cp = 0xFFFD;
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      cp = 0xFFFD;
      return 0;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // min is the smallest code point that needs this length, so C0 80, which decodes to 0, is
  // refused as overlong.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    cp = 0xFFFD;
    return 0;
  }
  return len;
}

void append_byte_hex(std::string& out, std::uint8_t b) {
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0x0f]);
}

template <typename T>
void append_number(std::string& out, T v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The width counts digits only, not the sign: -5 at width 4 gives "-0005". Longer numbers are not
// cut.
void append_padded(std::string& out, long v, int width) {
  if (v < 0) {
    out.push_back('-');
    v = -v;
  }
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  for (auto n = r.ptr - buf; n < width; ++n) {
    out.push_back('0');
  }
  out.append(buf, r.ptr);
}

// Empty input gives 0, and beyond eight bytes the leading ones are shifted out. append_integer
// refuses such lengths before calling, append_float after.
std::uint64_t read_be(Bytes b) {
  std::uint64_t v = 0;
  for (std::uint8_t x : b) {
    v = (v << 8) | x;
  }
  return v;
}

}  // namespace

bool append_escaped(std::string& out, std::string_view utf8) {
  bool escaped = false;
  // A character that append_code_point treats specially must be excluded here and in the matching
  // test of append_utf16be, or the fast path would copy it unescaped.
  const auto plain = [](unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '$' && c != '&' && c != '<' && c != '>' && c != '"' &&
           c != '\'';
  };
  for (std::size_t i = 0; i < utf8.size();) {
    // Runs of plain ASCII, by far the common case, are copied at once.
    std::size_t run = i;
    while (run < utf8.size() && plain(static_cast<unsigned char>(utf8[run]))) {
      ++run;
    }
    if (run > i) {
      out.append(utf8.data() + i, run - i);
      i = run;
      continue;
    }
    char32_t cp;
    const std::size_t len = decode_utf8(utf8, i, cp);
    escaped |= append_code_point(out, cp);
    // After a malformed sequence only one byte is skipped, so a valid character behind it
    // survives: C3 28 gives U+FFFD and then '('.
    i += len == 0 ? 1 : len;
  }
  return escaped;
}

bool append_utf16be(std::string& out, Bytes bytes) {
  bool escaped = false;
  // An odd last byte is ignored.
  const std::size_t units = bytes.size() / 2;
  // Plain ASCII is gathered in a local buffer and appended in one go.
  char run[256];
  std::size_t n = 0;
  const auto flush = [&] {
    out.append(run, n);
    n = 0;
  };
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t u = (char32_t{bytes[2 * i]} << 8) | bytes[2 * i + 1];
    // A zero unit ends the string; whatever follows it in the value is dropped.
    if (u == 0) {
      break;
    }
    if (u >= 0x20 && u < 0x7f && u != '$' && u != '&' && u != '<' && u != '>' && u != '"' &&
        u != '\'') {
      run[n++] = static_cast<char>(u);
      if (n == sizeof run) {
        flush();
      }
      continue;
    }
    // The gathered ASCII must go out before this character, or the text would change order.
    flush();
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const char32_t lo = (char32_t{bytes[2 * i + 2]} << 8) | bytes[2 * i + 3];
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra increment of i then skips
        // the low surrogate.
        escaped |= append_code_point(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    escaped |= append_code_point(out, u);  // a lone surrogate becomes U+FFFD there
  }
  flush();
  return escaped;
}

bool append_utf8(std::string& out, Bytes bytes) {
  std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Without a NUL, find returns npos and substr keeps the whole string.
  const auto nul = s.find('\0');
  return append_escaped(out, s.substr(0, nul));
}

void append_hex(std::string& out, Bytes bytes) {
  for (std::uint8_t b : bytes) {
    append_byte_hex(out, b);
  }
}

bool append_integer(std::string& out, Bytes bytes, bool is_signed) {
  if (bytes.empty() || bytes.size() > 8) {
    return false;
  }
  const std::uint64_t u = read_be(bytes);
  if (!is_signed) {
    append_number(out, u);
    return true;
  }
  // The value is moved to the top of the 64 bits so that the arithmetic right shift copies its
  // sign down: the single byte FE is shifted by 56 each way and gives -2. Having refused empty
  // input above keeps the shift below 64.
  const unsigned shift = 64 - 8 * static_cast<unsigned>(bytes.size());
  // Sign-extend from the top bit of the first byte.
  const auto s = static_cast<std::int64_t>(u << shift) >> shift;
  append_number(out, s);
  return true;
}

void append_uuid(std::string& out, Bytes b) {
  // Nine characters of prefix, then 32 hex digits and four dashes; the loop fills the buffer
  // exactly.
  char buf[9 + 36];
  std::memcpy(buf, "urn:uuid:", 9);
  char* p = buf + 9;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      *p++ = '-';
    }
    *p++ = kHex[b[i] >> 4];
    *p++ = kHex[b[i] & 0x0f];
  }
  out.append(buf, sizeof buf);
}

namespace {

// "prefix" then the bytes as groups of four, dot-separated.
template <std::size_t kPrefix, std::size_t kBytes>
void append_grouped(std::string& out, const char (&prefix)[kPrefix], Bytes b) {
  // kPrefix includes the literal's terminating NUL, hence the -1, and there is one dot fewer than
  // there are groups. A UL takes 13 + 32 + 3 = 48 characters.
  char buf[kPrefix - 1 + kBytes * 2 + kBytes / 4 - 1];
  std::memcpy(buf, prefix, kPrefix - 1);
  char* p = buf + kPrefix - 1;
  for (std::size_t i = 0; i < kBytes; ++i) {
    if (i > 0 && i % 4 == 0) {
      *p++ = '.';
    }
    *p++ = kHex[b[i] >> 4];
    *p++ = kHex[b[i] & 0x0f];
  }
  out.append(buf, sizeof buf);
}

}  // namespace

void append_auid(std::string& out, Bytes b) {
  // A UL starts with 06, so its top bit is clear. A UUID is stored with its halves swapped, which
  // puts its variant bits, the highest of them set, in the first byte.
  if (!(b[0] & 0x80)) {
    append_grouped<14, 16>(out, "urn:smpte:ul:", b);
    return;
  }
  // Swapping the halves back restores the usual UUID order.
  std::uint8_t uuid[16];
  std::memcpy(uuid, b.data() + 8, 8);
  std::memcpy(uuid + 8, b.data(), 8);
  append_uuid(out, Bytes(uuid, 16));
}

void append_umid(std::string& out, Bytes b) {
  append_grouped<16, 32>(out, "urn:smpte:umid:", b);
}

void append_rational(std::string& out, Bytes b) {
  // Four bytes are always accepted, so the results need no check. A zero denominator is written as
  // it stands.
  append_integer(out, b.subspan(0, 4), true);
  out.push_back('/');
  append_integer(out, b.subspan(4, 4), true);
}

void append_timestamp(std::string& out, Bytes b) {
  // The year is signed. Fields are written as stored, without a range check: eight zero bytes give
  // "0000-00-00T00:00:00Z".
  const auto year = static_cast<std::int16_t>((b[0] << 8) | b[1]);
  append_padded(out, year, 4);
  out.push_back('-');
  append_padded(out, b[2], 2);
  out.push_back('-');
  append_padded(out, b[3], 2);
  out.push_back('T');
  append_padded(out, b[4], 2);
  out.push_back(':');
  append_padded(out, b[5], 2);
  out.push_back(':');
  append_padded(out, b[6], 2);
  // The last byte counts steps of 4 ms, so 25 gives ".100"; zero leaves the fraction out.
  if (b[7] != 0) {
    out.push_back('.');
    append_padded(out, long{b[7]} * 4, 3);
  }
  out.push_back('Z');
}

bool append_float(std::string& out, Bytes b) {
  const std::uint64_t u = read_be(b);
  double v;
  if (b.size() == 8) {
    v = std::bit_cast<double>(u);
  } else if (b.size() == 4) {
    v = std::bit_cast<float>(static_cast<std::uint32_t>(u));
  } else if (b.size() == 2) {
    // Half precision is decoded by hand: five exponent bits and ten fraction bits. Exponent 0
    // means zero or a subnormal, 31 infinity or NaN. Otherwise 1024 is the implicit leading one:
    // 0x3C00 has exponent 15 and fraction 0, so 1024 * 2^-10 = 1.
    const int exp = static_cast<int>((u >> 10) & 0x1f);
    const double frac = static_cast<double>(u & 0x3ff);
    if (exp == 0) {
      v = std::ldexp(frac, -24);
    } else if (exp == 31) {
      v = frac == 0 ? HUGE_VAL : NAN;
    } else {
      v = std::ldexp(frac + 1024, exp - 25);
    }
    if (u & 0x8000) {
      v = -v;
    }
  } else {
    return false;
  }
  // to_chars would write "nan" and "inf", while XML Schema spells them NaN, INF and -INF.
  if (std::isnan(v)) {
    out.append("NaN");
  } else if (std::isinf(v)) {
    out.append(v < 0 ? "-INF" : "INF");
  } else if (b.size() == 4) {
    // Narrowed back to float so that to_chars finds the shortest digits for that type: 0.1 stays
    // "0.1" instead of showing the digits of its double value.
    append_number(out, static_cast<float>(v));
  } else {
    append_number(out, v);
  }
  return true;
}

}  // namespace regxml
