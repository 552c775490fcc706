// KLV triplets: one triplet held in memory, and the reader that takes them one by one from
// a byte source. A KlvStream uses its source exclusively while reading; not thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <tl/expected.hpp>

#include "klv/auid.hpp"
#include "klv/byte_source.hpp"
#include "klv/klv_error.hpp"

namespace klv {

// The value limit the header metadata reader uses: a damaged length cannot make it
// allocate more than this.
inline constexpr std::uint64_t kMaxValueLength = 268435456;  // 256 MiB

struct MemoryTriplet {
  Auid key;
  std::vector<std::uint8_t> value;  // exactly the value's length

  bool operator==(const MemoryTriplet&) const = default;
};

// A triplet's key and value length, read before its value so that a reader can decide
// whether the value is worth reading at all.
struct TripletHead {
  Auid key;
  std::uint64_t length = 0;
};

// The KLV fill item key, byte 8 (its registry version) not compared.
[[nodiscard]] bool is_fill_key(const Auid& key) noexcept;

class KlvStream {
 public:
  // Reads from `source` at its current position; `source` must outlive the stream.
  KlvStream(ByteSource& source, std::uint64_t max_value_length) noexcept
      : source_(source), max_value_length_(max_value_length) {}

  // The next triplet; no triplet when not one byte of a new key is left. A length above
  // the maximum fails before any value byte is read or allocated; a short value is the
  // I/O error "failed to fill whole buffer". After an error the position is unspecified.
  [[nodiscard]] tl::expected<std::optional<MemoryTriplet>, KlvError> read_triplet();

  // The next triplet's key and length, leaving the source at the first value byte; no head
  // when not one byte of a new key is left. The length is checked against the maximum.
  [[nodiscard]] tl::expected<std::optional<TripletHead>, KlvError> read_head();

  // The value of the triplet whose head was just read.
  [[nodiscard]] tl::expected<MemoryTriplet, KlvError> read_value(TripletHead head);

  std::uint64_t max_value_length() const noexcept { return max_value_length_; }
  ByteSource& source() noexcept { return source_; }

 private:
  ByteSource& source_;
  std::uint64_t max_value_length_;
};

}  // namespace klv
