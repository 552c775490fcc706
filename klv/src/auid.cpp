/*
 * Converts 16-byte identifiers between KLV key bytes, URN text, and the in-memory bytes with a
 * form of UL or UUID. Parsing picks the form from the text's prefix and hands the rest to one hex
 * reader, which knows only a separator and its positions. Printing writes the same two layouts, so
 * a parsed text prints back unchanged except for letter case.
 */
#include "klv/auid.hpp"

#include <cstring>

namespace klv {
namespace {

constexpr std::string_view kUlPrefix = "urn:smpte:ul:";
constexpr std::string_view kUuidPrefix = "urn:uuid:";
constexpr char kHex[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Reads 32 hex digits from `text`, allowing `separator` only at the positions (in digit
// counts) listed in `breaks`. Returns false on any other character or length.
bool read_hex(std::string_view text, char separator, std::initializer_list<int> breaks,
              Auid::Bytes& out) {
  std::size_t pos = 0;
  int digits = 0;
  auto next_break = breaks.begin();
  while (digits < 32) {
    // Only the next break is compared, so the list must be ascending. At a break the separator is
    // required: a UL with no dot after 8 digits fails here.
    if (next_break != breaks.end() && digits == *next_break) {
      if (pos >= text.size() || text[pos] != separator)
        return false;
      ++pos;
      ++next_break;
    }
    if (pos + 2 > text.size())
      return false;
    int hi = hex_value(text[pos]);
    int lo = hex_value(text[pos + 1]);
    if (hi < 0 || lo < 0)
      return false;
    out[digits / 2] = static_cast<std::uint8_t>(hi * 16 + lo);
    pos += 2;
    digits += 2;
  }
  // Text left over after the 32nd digit makes the whole read fail.
  return pos == text.size();
}

void append_hex(std::string& out, std::uint8_t b) {
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0x0f]);
}

}  // namespace

// Needs 16 readable bytes. A clear top bit in the first byte means a UL, kept as read. A UUID is
// stored in a key with its halves swapped, so key bytes 8 to 15 become bytes 0 to 7.
Auid Auid::from_key(const std::uint8_t* key) noexcept {
  Bytes b;
  if ((key[0] & 0x80) == 0) {
    std::memcpy(b.data(), key, 16);
    return ul(b);
  }
  std::memcpy(b.data(), key + 8, 8);
  std::memcpy(b.data() + 8, key, 8);
  return uuid(b);
}

tl::expected<Auid, KlvError> Auid::parse(std::string_view urn) {
  Bytes b{};
  if (urn.substr(0, kUlPrefix.size()) == kUlPrefix) {
    if (!read_hex(urn.substr(kUlPrefix.size()), '.', {8, 16, 24}, b)) {
      return tl::unexpected(KlvError::invalid_urn("invalid UL URN: " + std::string(urn)));
    }
    return ul(b);
  }
  if (urn.substr(0, kUuidPrefix.size()) == kUuidPrefix) {
    if (!read_hex(urn.substr(kUuidPrefix.size()), '-', {8, 12, 16, 20}, b)) {
      return tl::unexpected(KlvError::invalid_urn("invalid UUID URN: " + std::string(urn)));
    }
    return uuid(b);
  }
  return tl::unexpected(KlvError::invalid_urn(
      "invalid AUID URN \u2014 expected 'urn:smpte:ul:' or 'urn:uuid:' prefix, got: " +
      std::string(urn)));
}

std::string Auid::to_urn() const {
  std::string out;
  if (is_ul()) {
    // 32 digits and 3 dots.
    out.reserve(kUlPrefix.size() + 35);
    out.append(kUlPrefix);
    for (std::size_t i = 0; i < 16; ++i) {
      if (i > 0 && i % 4 == 0)
        out.push_back('.');
      append_hex(out, bytes_[i]);
    }
    return out;
  }
  // 32 digits and 4 hyphens.
  out.reserve(kUuidPrefix.size() + 36);
  out.append(kUuidPrefix);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10)
      out.push_back('-');
    append_hex(out, bytes_[i]);
  }
  return out;
}

std::size_t AuidHash::operator()(const Auid& a) const noexcept {
  // FNV-1a over the bytes and the form.
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint8_t b : a.bytes()) {
    h = (h ^ b) * 1099511628211ull;
  }
  // Equality tells a UL from a UUID with the same bytes, so the form goes into the hash to keep
  // such pairs apart.
  h = (h ^ static_cast<std::uint8_t>(a.form())) * 1099511628211ull;
  return static_cast<std::size_t>(h);
}

}  // namespace klv
