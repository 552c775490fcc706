#include "utf8_check.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace core::utf8_check {
namespace {

// Length of the well-formed sequence starting at bytes[i], or 0 when it is ill-formed; then
// *bad_len holds how many bytes form the maximal invalid subpart (at least one).
std::size_t sequence_length(std::string_view bytes, std::size_t i, std::size_t* bad_len) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  unsigned char lead = at(i);
  *bad_len = 1;
  if (lead < 0x80) {
    return 1;
  }
  std::size_t need = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    lo = lead == 0xE0 ? 0xA0 : 0x80;  // no overlongs
    hi = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    lo = lead == 0xF0 ? 0x90 : 0x80;
    hi = lead == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    std::size_t pos = i + k;
    bool in_range =
        pos < bytes.size() && at(pos) >= (k == 1 ? lo : 0x80) && at(pos) <= (k == 1 ? hi : 0xBF);
    if (!in_range) {
      *bad_len = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

std::optional<Fault> first_fault(std::string_view bytes) {
  std::size_t bad = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    // Most texts are ASCII: skip eight such bytes at a time.
    if (std::uint64_t word = 0; i + 8 <= bytes.size()) {
      std::memcpy(&word, bytes.data() + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    std::size_t n = sequence_length(bytes, i, &bad);
    if (n == 0) {
      const auto lead = static_cast<unsigned char>(bytes[i]);
      const bool starts_sequence = lead >= 0xC2 && lead <= 0xF4;
      return Fault{i, bad, starts_sequence && i + bad >= bytes.size()};
    }
    i += n;
  }
  return std::nullopt;
}

bool valid(std::string_view bytes) {
  return !first_fault(bytes).has_value();
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t bad = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = sequence_length(bytes, i, &bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

namespace {

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Decodes the code point starting at `at`; invalid bytes decode as U+FFFD, one byte long.
char32_t decode_at(std::string_view text, std::size_t at, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(text[at]);
  length = lead < 0x80   ? 1
           : lead < 0xC0 ? 0
           : lead < 0xE0 ? 2
           : lead < 0xF0 ? 3
           : lead < 0xF8 ? 4
                         : 0;
  if (length == 0 || at + length > text.size()) {
    length = 1;
    return 0xFFFD;
  }
  if (length == 1) {
    return lead;
  }
  char32_t c = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if (!is_continuation(text[at + i])) {
      length = 1;
      return 0xFFFD;
    }
    c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  }
  return c;
}

// The Unicode White_Space property.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!is_unicode_space(decode_at(text, begin, length))) {
      break;
    }
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the lead byte of the last character; a malformed tail is no space.
    std::size_t lead = end - 1;
    while (lead > begin && end - lead < 4 && is_continuation(text[lead])) {
      --lead;
    }
    std::size_t length = 0;
    if (!is_unicode_space(decode_at(text, lead, length)) || lead + length != end) {
      break;
    }
    end = lead;
  }
  return text.substr(begin, end - begin);
}

}  // namespace core::utf8_check
