#include "klv/local_set.hpp"

#include <algorithm>

namespace klv {
namespace {

std::uint16_t be16(const std::uint8_t* p) noexcept {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// How many whole items the value holds, for one allocation of the item list.
std::size_t count_items(const std::vector<std::uint8_t>& v) noexcept {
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

}  // namespace

bool LocalSetItem::operator==(const LocalSetItem& o) const noexcept {
  return key == o.key && std::ranges::equal(value, o.value);
}

LocalSet::LocalSet(const LocalSet& other) : key(other.key), items(other.items), bytes_(other.bytes_) {
  rebase(other.bytes_.data(), other.bytes_.size());
}

LocalSet& LocalSet::operator=(const LocalSet& other) {
  if (this != &other) {
    LocalSet copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void LocalSet::rebase(const std::uint8_t* from, std::size_t size) {
  for (LocalSetItem& item : items) {
    const std::uint8_t* p = item.value.data();
    if (p != nullptr && p >= from && p <= from + size) {
      item.value = {bytes_.data() + (p - from), item.value.size()};
    }
  }
}

void LocalSet::add_item(const Auid& property, std::span<const std::uint8_t> value) {
  const std::uint8_t* old = bytes_.data();
  const std::size_t old_size = bytes_.size();
  bytes_.insert(bytes_.end(), value.begin(), value.end());
  if (bytes_.data() != old) {
    rebase(old, old_size);
  }
  items.push_back({property, {bytes_.data() + old_size, value.size()}});
}

tl::expected<LocalSet, KlvError> LocalSet::from_triplet(const MemoryTriplet& triplet,
                                                        const TagMap& primer) {
  return from_triplet(MemoryTriplet{triplet.key, triplet.value}, primer);
}

tl::expected<LocalSet, KlvError> LocalSet::from_triplet(MemoryTriplet&& triplet,
                                                        const TagMap& primer) {
  LocalSet set(triplet.key);
  set.bytes_ = std::move(triplet.value);
  const std::vector<std::uint8_t>& v = set.bytes_;
  set.items.reserve(count_items(v));
  std::size_t pos = 0;
  while (pos < v.size()) {
    if (v.size() - pos < 4) {
      return tl::unexpected(KlvError::io(kFailedToFill));
    }
    std::uint16_t tag = be16(&v[pos]);
    std::size_t length = be16(&v[pos + 2]);
    pos += 4;
    auto property = primer.find(tag);
    if (property == primer.end()) {
      return tl::unexpected(KlvError::unknown_local_tag(tag));
    }
    if (v.size() - pos < length) {
      return tl::unexpected(KlvError::io(kFailedToFill));
    }
    set.items.push_back(LocalSetItem{property->second, {v.data() + pos, length}});
    pos += length;
  }
  return set;
}

const LocalSetItem* LocalSet::find(const Auid& property) const noexcept {
  for (const LocalSetItem& item : items) {
    if (item.key == property) {
      return &item;
    }
  }
  return nullptr;
}

std::optional<Auid> LocalSet::instance_uid() const noexcept {
  const LocalSetItem* item = find(kInstanceUidProperty);
  if (item == nullptr || item->value.size() != 16) {
    return std::nullopt;
  }
  Auid::Bytes b;
  std::copy(item->value.begin(), item->value.end(), b.begin());
  return Auid::uuid(b);
}

}  // namespace klv
