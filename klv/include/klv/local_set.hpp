// Local sets: a triplet's value decoded as 2-byte tags and 2-byte lengths, the tags
// resolved to property ULs through a primer's tag map. Plain values; safe to share once
// built.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "klv/auid.hpp"
#include "klv/klv_error.hpp"
#include "klv/triplet.hpp"

namespace klv {

// Local tag to property UL, as a primer pack provides it.
using TagMap = std::unordered_map<std::uint16_t, Auid>;

// The InstanceUID property, by which sets are referenced.
inline constexpr Auid kInstanceUidProperty =
    Auid::ul({0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x15, 0x02, 0, 0, 0, 0});

struct LocalSetItem {
  Auid key;                         // the property UL the tag maps to
  std::vector<std::uint8_t> value;  // the item's value bytes

  bool operator==(const LocalSetItem&) const = default;
};

class LocalSet {
 public:
  Auid key;
  std::vector<LocalSetItem> items;  // in file order

  // Decodes `triplet`'s value. A tag missing from `primer` is UnknownLocalTag; an item
  // running past the value's end, or a 1-3 byte tail, is the I/O error
  // "failed to fill whole buffer".
  [[nodiscard]] static tl::expected<LocalSet, KlvError> from_triplet(const MemoryTriplet& triplet,
                                                                     const TagMap& primer);

  // The first item with property `property`, or null.
  const LocalSetItem* find(const Auid& property) const noexcept;

  // The InstanceUID as a UUID, when the set has one of exactly 16 bytes.
  std::optional<Auid> instance_uid() const noexcept;

  bool operator==(const LocalSet&) const = default;
};

}  // namespace klv
