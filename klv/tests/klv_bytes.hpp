// Builders for the small KLV byte fixtures the tests assemble.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "klv/byte_source.hpp"

namespace klv_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// `value` as `width` big-endian bytes.
inline Bytes be(std::uint64_t value, int width) {
  Bytes out(width);
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<std::uint8_t>(value & 0xff);
    value >>= 8;
  }
  return out;
}

// A BER length: short form when `octets` is 0, else long form with that many octets.
inline Bytes ber(std::uint64_t length, int octets = 0) {
  if (octets == 0) {
    return {static_cast<std::uint8_t>(length)};
  }
  return cat({{static_cast<std::uint8_t>(0x80 | octets)}, be(length, octets)});
}

inline Bytes triplet(const Bytes& key, const Bytes& value, int octets = 4) {
  return cat({key, ber(value.size(), octets), value});
}

inline Bytes pattern(std::size_t n, std::uint8_t seed = 1) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<std::uint8_t>(seed + i * 7);
  }
  return out;
}

// A UL key (first byte 0x06) and a UUID key (first byte with the top bit set).
inline const Bytes kUlKey = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01,
                             0x0d, 0x01, 0x01, 0x01, 0x01, 0x01, 0x2f, 0x00};
inline const Bytes kUuidKey = {0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8,
                               0xb1, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8};

// A source whose every read or seek fails, for error propagation.
class FailingSource final : public klv::ByteSource {
 public:
  tl::expected<std::size_t, klv::KlvError> read(std::uint8_t*, std::size_t) override {
    return tl::unexpected(klv::KlvError::io("Input/output error (os error 5)"));
  }
  tl::expected<void, klv::KlvError> seek(std::uint64_t) override {
    return tl::unexpected(klv::KlvError::io("Illegal seek (os error 29)"));
  }
  std::uint64_t position() const noexcept override { return 0; }
};

}  // namespace klv_test
