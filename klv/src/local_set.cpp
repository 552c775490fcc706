/*
 * Decodes a local set, a run of items each made of a 2-byte tag, a 2-byte length and a value, into
 * items keyed by full identifiers. A TagMap translates the tags. Items are views into the set's
 * own bytes_, not copies, so any step that puts those bytes at another address must repoint the
 * views, which copying and appending do through rebase.
 */
#include "klv/local_set.hpp"

#include <algorithm>
#include <stdexcept>

namespace klv {
namespace {

std::uint16_t be16(const std::uint8_t* p) noexcept {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

}  // namespace

// Counts without looking up tags and reports no error: it stops at the first item that does not
// fit. `pos` never passes the end, so the subtractions cannot wrap.
std::size_t count_local_set_items(std::span<const std::uint8_t> v) noexcept {
  std::size_t n = 0;
  for (std::size_t pos = 0; v.size() - pos >= 4; ++n) {
    std::size_t length = be16(&v[pos + 2]);
    if (v.size() - pos - 4 < length) {
      break;
    }
    pos += 4 + length;
  }
  return n;
}

TagMap::TagMap(std::vector<Entry> entries) {
  // Sorted by tag and, among equal tags, by place, so that the last of each run counts.
  std::vector<std::uint64_t> order(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The tag sits above the index: entry 5 with tag 0x3c0a becomes 0x3c0a00000005. One plain
    // integer sort then orders by tag first and place second.
    order[i] = (std::uint64_t{entries[i].first} << 32) | i;
  }
  std::sort(order.begin(), order.end());
  entries_.reserve(entries.size());
  std::size_t pages = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const Entry& e = entries[order[k] & 0xffffffffu];
    if (k + 1 < order.size() && (order[k + 1] >> 32) == e.first) {
      continue;
    }
    // The kept entries are in tag order, so a new high byte means a new page.
    pages += entries_.empty() || (entries_.back().first >> 8) != (e.first >> 8);
    entries_.push_back(e);
  }
  // Each high byte in use gets a page of 256 slots. Page numbers and slot values are stored one
  // higher than the index they stand for, leaving 0 for "absent". In the first page, tag 0x3c0a
  // lands in slot 0 * 256 + 10 and holds its entry's index plus 1.
  slots_.assign(pages * 256, 0);
  std::uint32_t used = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const std::uint16_t tag = entries_[i].first;
    std::uint32_t& page = pages_[tag >> 8];
    if (page == 0) {
      page = ++used;
    }
    slots_[(page - 1) * 256 + (tag & 0xff)] = static_cast<std::uint32_t>(i + 1);
  }
}

const Auid& TagMap::at(std::uint16_t tag) const {
  const Auid* found = find(tag);
  if (found == nullptr) {
    throw std::out_of_range("no such local tag");
  }
  return *found;
}

// Compares the value bytes, not their addresses, so an item equals its copy in another set.
bool LocalSetItem::operator==(const LocalSetItem& o) const noexcept {
  return key == o.key && std::ranges::equal(value, o.value);
}

// The copied items still point into the other set's bytes until rebase moves them to this set's
// copy.
LocalSet::LocalSet(const LocalSet& other) : key(other.key), items(other.items), bytes_(other.bytes_) {
  rebase(other.bytes_.data(), other.bytes_.size());
}

LocalSet& LocalSet::operator=(const LocalSet& other) {
  if (this != &other) {
    // A failed allocation while copying leaves this set untouched.
    LocalSet copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void LocalSet::rebase(const std::uint8_t* from, std::size_t size) {
  for (LocalSetItem& item : items) {
    const std::uint8_t* p = item.value.data();
    // The end address counts as inside because an empty last value may point there. Views of
    // memory elsewhere are left alone.
    if (p != nullptr && p >= from && p <= from + size) {
      item.value = {bytes_.data() + (p - from), item.value.size()};
    }
  }
}

void LocalSet::add_item(const Auid& property, std::span<const std::uint8_t> value) {
  const std::uint8_t* old = bytes_.data();
  const std::size_t old_size = bytes_.size();
  bytes_.insert(bytes_.end(), value.begin(), value.end());
  // Growing may have moved the buffer; earlier items then keep their offsets but need the new base
  // address.
  if (bytes_.data() != old) {
    rebase(old, old_size);
  }
  items.push_back({property, {bytes_.data() + old_size, value.size()}});
}

tl::expected<LocalSet, KlvError> LocalSet::from_triplet(const MemoryTriplet& triplet,
                                                        const TagMap& primer) {
  return from_triplet(MemoryTriplet{triplet.key, triplet.value}, primer);
}

tl::expected<void, KlvError> decode_local_set_items(std::span<const std::uint8_t> v,
                                                    const TagMap& primer,
                                                    std::vector<LocalSetItem>& items) {
  // Items already in the vector are kept on failure; only those added by this call are dropped.
  // The new ones point into `v`, which must outlive them.
  const std::size_t before = items.size();
  const auto fail = [&](KlvError e) {
    items.resize(before);
    return tl::unexpected(std::move(e));
  };
  std::size_t pos = 0;
  while (pos < v.size()) {
    if (v.size() - pos < 4) {
      return fail(KlvError::io(kFailedToFill));
    }
    const std::uint16_t tag = be16(&v[pos]);
    const std::size_t length = be16(&v[pos + 2]);
    pos += 4;
    const Auid* property = primer.find(tag);
    if (property == nullptr) {
      // The tag is looked up before the length is checked, so an unknown tag is reported even when
      // its value is cut short.
      return fail(KlvError::unknown_local_tag(tag));
    }
    if (v.size() - pos < length) {
      return fail(KlvError::io(kFailedToFill));
    }
    items.push_back(LocalSetItem{*property, v.subspan(pos, length)});
    pos += length;
  }
  return {};
}

tl::expected<LocalSet, KlvError> LocalSet::from_triplet(MemoryTriplet&& triplet,
                                                        const TagMap& primer) {
  LocalSet set(triplet.key);
  set.bytes_ = std::move(triplet.value);
  // Decoding has to follow the move into bytes_, since the items point there. The count is only a
  // size hint; errors come from the decoder.
  set.items.reserve(count_local_set_items(set.bytes_));
  if (auto decoded = decode_local_set_items(set.bytes_, primer, set.items); !decoded) {
    return tl::unexpected(std::move(decoded.error()));
  }
  return set;
}

// When a property occurs twice, the first item wins.
const LocalSetItem* LocalSetView::find(const Auid& property) const noexcept {
  for (const LocalSetItem& item : items) {
    if (item.key == property) {
      return &item;
    }
  }
  return nullptr;
}

std::optional<Auid> LocalSetView::instance_uid() const noexcept {
  const LocalSetItem* item = find(kInstanceUidProperty);
  if (item == nullptr || item->value.size() != 16) {
    return std::nullopt;
  }
  // The bytes are taken in stored order, without the swap of halves that Auid::from_key does for
  // keys.
  Auid::Bytes b;
  std::copy(item->value.begin(), item->value.end(), b.begin());
  return Auid::uuid(b);
}

}  // namespace klv
