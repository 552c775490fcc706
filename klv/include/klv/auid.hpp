// AUID: the 16-byte SMPTE identifier shared by every MXF layer, either a UL or a UUID.
// A plain value; safe to copy and compare from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "klv/klv_error.hpp"

namespace klv {

class Auid {
 public:
  enum class Form : std::uint8_t { Ul, Uuid };
  using Bytes = std::array<std::uint8_t, 16>;

  // The all-zero UL.
  constexpr Auid() noexcept = default;
  constexpr Auid(Form form, const Bytes& bytes) noexcept : bytes_(bytes), form_(form) {}

  static constexpr Auid ul(const Bytes& bytes) noexcept { return Auid(Form::Ul, bytes); }
  static constexpr Auid uuid(const Bytes& bytes) noexcept { return Auid(Form::Uuid, bytes); }

  // A key as stored in a file: a first byte with the top bit clear is a UL, kept as read;
  // otherwise it is a UUID whose two 8-byte halves were swapped on writing. `key` points
  // at 16 readable bytes.
  static Auid from_key(const std::uint8_t* key) noexcept;

  // Parses "urn:smpte:ul:xxxxxxxx.xxxxxxxx.xxxxxxxx.xxxxxxxx" or
  // "urn:uuid:xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (hex digits in either case).
  // The error is InvalidUrn, a readable text naming the input.
  static tl::expected<Auid, KlvError> parse(std::string_view urn);

  // The URN text, lower-case hex.
  std::string to_urn() const;

  constexpr const Bytes& bytes() const noexcept { return bytes_; }
  constexpr std::uint8_t operator[](std::size_t i) const noexcept { return bytes_[i]; }
  constexpr Form form() const noexcept { return form_; }
  constexpr bool is_ul() const noexcept { return form_ == Form::Ul; }
  constexpr bool is_uuid() const noexcept { return form_ == Form::Uuid; }

  // A copy with the bytes named in `ignore_mask` (bit i = byte i) set to zero, so that
  // look-ups that disregard those bytes can use the copy as a key.
  constexpr Auid masked(std::uint16_t ignore_mask) const noexcept {
    Bytes b = bytes_;
    for (std::size_t i = 0; i < 16; ++i) {
      if (ignore_mask & (1u << i)) {
        b[i] = 0;
      }
    }
    return Auid(form_, b);
  }

  // Equality of form and of every byte not named in `ignore_mask`.
  constexpr bool equals_masked(const Auid& other, std::uint16_t ignore_mask) const noexcept {
    return masked(ignore_mask) == other.masked(ignore_mask);
  }

  // Equality of the first `prefix.size()` bytes against a byte pattern, skipping the
  // positions named in `ignore_mask`. Form is not compared (patterns are UL keys). Inline:
  // the header reader asks it several times for every triplet.
  constexpr bool matches_prefix(std::initializer_list<std::uint8_t> prefix,
                                std::uint16_t ignore_mask = 0) const noexcept {
    std::size_t i = 0;
    for (std::uint8_t expected : prefix) {
      if (i >= 16) {
        return false;
      }
      if (!(ignore_mask & (1u << i)) && bytes_[i] != expected) {
        return false;
      }
      ++i;
    }
    return true;
  }

  constexpr bool operator==(const Auid& o) const noexcept {
    return form_ == o.form_ && bytes_ == o.bytes_;
  }
  constexpr bool operator!=(const Auid& o) const noexcept { return !(*this == o); }
  constexpr bool operator<(const Auid& o) const noexcept {
    return form_ != o.form_ ? form_ < o.form_ : bytes_ < o.bytes_;
  }

 private:
  Bytes bytes_{};
  Form form_ = Form::Ul;
};

// Byte masks for the comparisons the MXF layers need.
inline constexpr std::uint16_t kIgnoreVersionByte = 1u << 7;
// Sets carry 0x53 in byte 5 where the Groups register writes 0x7f.
inline constexpr std::uint16_t kIgnoreSetCodingByte = 1u << 5;

struct AuidHash {
  std::size_t operator()(const Auid& a) const noexcept;
};

}  // namespace klv

template <>
struct std::hash<klv::Auid> {
  std::size_t operator()(const klv::Auid& a) const noexcept { return klv::AuidHash{}(a); }
};
