// Local sets: a triplet's value decoded as 2-byte tags and 2-byte lengths, the tags
// resolved to property ULs through a primer's tag map. Items are views into the value
// bytes: a LocalSet owns its bytes once, a LocalSetView views a buffer someone else owns
// (the header reader decodes every set of a header out of one buffer into one item list).
// Plain values; safe to share once built.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "klv/auid.hpp"
#include "klv/klv_error.hpp"
#include "klv/triplet.hpp"

namespace klv {

// Local tag to property UL, as a primer pack provides it: looked up for every item of every
// set, so by two table steps (the tag's high byte, then its low byte) rather than a search;
// built without an allocation per entry.
class TagMap {
 public:
  using Entry = std::pair<std::uint16_t, Auid>;

  TagMap() = default;
  // Entries in any order; of entries with the same tag the last one counts.
  explicit TagMap(std::vector<Entry> entries);
  TagMap(std::initializer_list<Entry> entries) : TagMap(std::vector<Entry>(entries)) {}

  // The property UL of `tag`, or null.
  const Auid* find(std::uint16_t tag) const noexcept {
    const std::uint32_t page = pages_[tag >> 8];
    if (page == 0) {
      return nullptr;
    }
    const std::uint32_t slot = slots_[(page - 1) * 256 + (tag & 0xff)];
    return slot == 0 ? nullptr : &entries_[slot - 1].second;
  }
  // The property UL of `tag`; std::out_of_range when there is none.
  const Auid& at(std::uint16_t tag) const;

  std::size_t size() const noexcept { return entries_.size(); }

  bool operator==(const TagMap& o) const noexcept { return entries_ == o.entries_; }

 private:
  std::vector<Entry> entries_;                // by tag, each tag once
  std::array<std::uint32_t, 256> pages_{};    // by high byte: 1 + page of slots_, or 0
  std::vector<std::uint32_t> slots_;          // by low byte: 1 + entry, or 0
};

// The InstanceUID property, by which sets are referenced.
inline constexpr Auid kInstanceUidProperty =
    Auid::ul({0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x15, 0x02, 0, 0, 0, 0});

struct LocalSetItem {
  Auid key;                              // the property UL the tag maps to
  std::span<const std::uint8_t> value;   // the item's bytes, inside the owning set

  // Same key and same bytes.
  bool operator==(const LocalSetItem& o) const noexcept;
};

// A set whose items and bytes live elsewhere; valid while they do.
struct LocalSetView {
  Auid key;
  std::span<const LocalSetItem> items;  // in file order

  // The first item with property `property`, or null.
  const LocalSetItem* find(const Auid& property) const noexcept;

  // The InstanceUID as a UUID, when the set has one of exactly 16 bytes.
  std::optional<Auid> instance_uid() const noexcept;

  // Same key, and items with the same keys and bytes.
  bool operator==(const LocalSetView& o) const noexcept {
    return key == o.key && std::ranges::equal(items, o.items);
  }
};

// How many whole items `value` holds (stopping at the first that runs past its end), to
// size an item list before decoding.
[[nodiscard]] std::size_t count_local_set_items(std::span<const std::uint8_t> value) noexcept;

// Decodes `value` as local set items and appends them to `items`, each viewing `value`.
// A tag missing from `primer` is UnknownLocalTag; an item running past the value's end, or
// a 1-3 byte tail, is the I/O error "failed to fill whole buffer". On failure `items` is
// as it was.
[[nodiscard]] tl::expected<void, KlvError> decode_local_set_items(
    std::span<const std::uint8_t> value, const TagMap& primer, std::vector<LocalSetItem>& items);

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
  const LocalSetItem* find(const Auid& property) const noexcept { return view().find(property); }

  // The InstanceUID as a UUID, when the set has one of exactly 16 bytes.
  std::optional<Auid> instance_uid() const noexcept { return view().instance_uid(); }

  // The set as a view; valid while the set lives unchanged.
  LocalSetView view() const noexcept { return {key, items}; }

  bool operator==(const LocalSet& o) const noexcept { return key == o.key && items == o.items; }

 private:
  // Points every item that views `from` at the same offset of bytes_ instead.
  void rebase(const std::uint8_t* from, std::size_t size);

  std::vector<std::uint8_t> bytes_;  // the values the items view
};

}  // namespace klv
