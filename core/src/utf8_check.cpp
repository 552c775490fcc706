#include "utf8_check.hpp"

#include <cstddef>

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

bool valid(std::string_view bytes) {
  std::size_t bad = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = sequence_length(bytes, i, &bad);
    if (n == 0) {
      return false;
    }
    i += n;
  }
  return true;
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

}  // namespace core::utf8_check
