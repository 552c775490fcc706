// The KLV library's error value. A plain value; safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace klv {

class KlvError {
 public:
  enum class Kind : std::uint8_t {
    Io,               // "I/O error: {cause}"
    BadBerLength,     // "BER long-form length uses {octets} octets; maximum is 8"
    ValueTooLong,     // "value length {length} bytes exceeds configured maximum {maximum}"
    UnknownLocalTag,  // "unknown local tag 0x{tag:04X}"
    TruncatedKey,     // "unexpected end of stream reading KLV key"
    InvalidUrn,       // a text naming the rejected URN, shown as is
  };

  static KlvError io(std::string cause) { return KlvError(Kind::Io, std::move(cause), 0, 0); }
  static KlvError bad_ber_length(unsigned octets) {
    return KlvError(Kind::BadBerLength, {}, octets, 0);
  }
  static KlvError value_too_long(std::uint64_t length, std::uint64_t maximum) {
    return KlvError(Kind::ValueTooLong, {}, length, maximum);
  }
  static KlvError unknown_local_tag(std::uint16_t tag) {
    return KlvError(Kind::UnknownLocalTag, {}, tag, 0);
  }
  static KlvError truncated_key() { return KlvError(Kind::TruncatedKey, {}, 0, 0); }
  static KlvError invalid_urn(std::string message) {
    return KlvError(Kind::InvalidUrn, std::move(message), 0, 0);
  }

  Kind kind() const noexcept { return kind_; }
  // The I/O cause (Io) or the whole message (InvalidUrn); empty otherwise.
  const std::string& cause() const noexcept { return cause_; }
  // BadBerLength: the octet count. ValueTooLong: the length. UnknownLocalTag: the tag.
  std::uint64_t number() const noexcept { return a_; }
  // ValueTooLong: the configured maximum.
  std::uint64_t maximum() const noexcept { return b_; }

  // The user-facing text.
  std::string text() const;

  bool operator==(const KlvError&) const = default;

 private:
  KlvError(Kind kind, std::string cause, std::uint64_t a, std::uint64_t b)
      : kind_(kind), cause_(std::move(cause)), a_(a), b_(b) {}

  Kind kind_;
  std::string cause_;
  std::uint64_t a_;
  std::uint64_t b_;
};

}  // namespace klv
