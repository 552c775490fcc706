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

  std::uint64_t max_value_length() const noexcept { return max_value_length_; }
  ByteSource& source() noexcept { return source_; }

 private:
  ByteSource& source_;
  std::uint64_t max_value_length_;
};

}  // namespace klv
