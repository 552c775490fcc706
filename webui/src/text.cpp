/*
 * Encodes bytes for use inside JSON, CSS strings and data URLs. One UTF-8 check serves both string
 * writers: a byte that starts no valid sequence becomes U+FFFD, directly in the JSON writer and
 * through valid_utf8 for CSS. Base64 works on raw bytes and needs no such check.
 */
#include "webui/text.hpp"

namespace webui {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not one.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    return 1;
  }
  std::size_t len;
  unsigned lo = 0x80, hi = 0xbf;  // bounds of the second byte
  // Lead bytes 0xc0 and 0xc1 are left out, as they could only begin overlong forms of ASCII.
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3;
    if (b0 == 0xe0) {
      lo = 0xa0;  // no overlongs
    } else if (b0 == 0xed) {
      hi = 0x9f;  // no surrogates
    }
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4;
    if (b0 == 0xf0) {
      lo = 0x90;
    } else if (b0 == 0xf4) {
      hi = 0x8f;  // nothing above U+10FFFF
    }
  } else {
    return 0;
  }
  // A sequence cut off by the end of the input is invalid, and this check keeps the loop below in
  // bounds.
  if (i + len > s.size()) {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    // Only the second byte has narrowed bounds: e0 80 80 fails because 0x80 is below 0xa0.
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xbf)) {
      return 0;
    }
  }
  return len;
}

// Writes exactly four hex digits, so c must not exceed 0xffff.
void append_u_escape(std::string& out, unsigned c) {
  out += "\\u";
  out += kHex[(c >> 12) & 0xf];
  out += kHex[(c >> 8) & 0xf];
  out += kHex[(c >> 4) & 0xf];
  out += kHex[c & 0xf];
}

}  // namespace

std::string valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_sequence(s, i);
    if (n == 0) {
      out += "\xef\xbf\xbd";
      // Skips a single byte, so valid text after it survives: a stray 0xe2 followed by "A" gives
      // U+FFFD and then "A".
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  std::size_t run = 0;  // start of the pending run of bytes that need no escape
  // Copies the bytes from run up to i. After each escape, run must move past the escaped bytes or
  // they would be written twice.
  auto flush = [&](std::size_t i) { out.append(s.data() + run, i - run); };
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence(s, i);
      if (n == 0) {
        flush(i);
        out += "\xef\xbf\xbd";
        run = ++i;
        continue;
      }
      // U+2028 and U+2029 end a line in JS source.
      if (n == 3 && c == 0xe2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(s[i + 2]) & 0xfe) == 0xa8) {
        flush(i);
        // The mask above lets through last bytes 0xa8 and 0xa9. For 0xa8 the sum is 0x2000 + 0x28,
        // giving 0x2028.
        append_u_escape(out, 0x2000u | (static_cast<unsigned char>(s[i + 2]) - 0x80u));
        run = i + 3;
      }
      i += n;
      continue;
    }
    // JSON does not require escaping the angle brackets and the ampersand; doing so keeps the text
    // from ending a script element when it is embedded in HTML.
    if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
      flush(i);
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          append_u_escape(out, c);
      }
      run = i + 1;
    }
    ++i;
  }
  flush(s.size());
  out += '"';
}

std::string json_string(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return out;
}

std::string css_string(std::string_view s) {
  const std::string v = valid_utf8(s);
  std::string out = "\"";
  for (const char ch : v) {
    const auto c = static_cast<unsigned char>(ch);
    // CSS escapes are a backslash, hex digits and a space that ends them.
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\' || c == '<' || c == '>') {
      out += '\\';
      // Values below 0x10 take one digit: a newline becomes \a and a space, a double quote \22 and
      // a space. Without the space, a following hex digit would join the escape.
      if (c >= 0x10) {
        out += kHex[c >> 4];
      }
      out += kHex[c & 0xf];
      out += ' ';
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

std::string base64(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes need 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    // Missing bytes count as zero and show up as padding. The single byte 0x4d gives indexes 19
    // and 16, so the result is "TQ==".
    const std::uint32_t v = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string data_url(std::string_view mime, std::span<const std::uint8_t> bytes) {
  std::string out = "data:";
  out += mime;
  out += ";base64,";
  out += base64(bytes);
  return out;
}

}  // namespace webui
