// Local sets: a triplet's value decoded as 2-byte tags and 2-byte lengths, the tags
// resolved to property ULs through a primer's tag map. A set owns the value bytes once and
// its items are views into them, so decoding allocates per set, not per item. Plain
// values; safe to share once built.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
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
  Auid key;                              // the property UL the tag maps to
  std::span<const std::uint8_t> value;   // the item's bytes, inside the owning set

  // Same key and same bytes.
  bool operator==(const LocalSetItem& o) const noexcept;
};

class LocalSet {
 public:
  Auid key;
  std::vector<LocalSetItem> items;  // in file order; views valid while the set lives

  LocalSet() = default;
  explicit LocalSet(const Auid& set_key) : key(set_key) {}
  // A copy's items view the copy's own bytes. Moving keeps the views valid.
  LocalSet(const LocalSet& other);
  LocalSet& operator=(const LocalSet& other);
  LocalSet(LocalSet&&) noexcept = default;
  LocalSet& operator=(LocalSet&&) noexcept = default;

  // Decodes `triplet`'s value (taking it over when given an rvalue). A tag missing from
  // `primer` is UnknownLocalTag; an item running past the value's end, or a 1-3 byte tail,
  // is the I/O error "failed to fill whole buffer".
  [[nodiscard]] static tl::expected<LocalSet, KlvError> from_triplet(const MemoryTriplet& triplet,
                                                                     const TagMap& primer);
  [[nodiscard]] static tl::expected<LocalSet, KlvError> from_triplet(MemoryTriplet&& triplet,
                                                                     const TagMap& primer);

  // Appends an item holding a copy of `value` (sets built by hand).
  void add_item(const Auid& property, std::span<const std::uint8_t> value);

  // The first item with property `property`, or null.
  const LocalSetItem* find(const Auid& property) const noexcept;

  // The InstanceUID as a UUID, when the set has one of exactly 16 bytes.
  std::optional<Auid> instance_uid() const noexcept;

  bool operator==(const LocalSet& o) const noexcept { return key == o.key && items == o.items; }

 private:
  // Points every item that views `from` at the same offset of bytes_ instead.
  void rebase(const std::uint8_t* from, std::size_t size);

  std::vector<std::uint8_t> bytes_;  // the values the items view
};

}  // namespace klv
