// The MXF primer pack: the local tag to property UL map that local sets are decoded with.
// A plain value; safe to share once built.
#pragma once

#include <cstddef>
#include <optional>

#include <tl/expected.hpp>

#include "klv/local_set.hpp"
#include "klv/triplet.hpp"
#include "mxf_header/mxf_error.hpp"

namespace mxf_header {

// Whether `key` is the primer pack key (byte 7 not compared).
[[nodiscard]] bool is_primer_pack_key(const klv::Auid& key) noexcept;

struct PrimerPack {
  klv::TagMap tags;

  // No pack when the key is not the primer pack key. A value shorter than 8 bytes or one
  // ending inside an item is the I/O error "failed to fill whole buffer". A later item
  // with the same tag replaces an earlier one.
  [[nodiscard]] static tl::expected<std::optional<PrimerPack>, MxfError> from_triplet(
      const klv::MemoryTriplet& triplet);

  // The number of distinct tags.
  std::size_t size() const noexcept { return tags.size(); }

  bool operator==(const PrimerPack&) const = default;
};

}  // namespace mxf_header
