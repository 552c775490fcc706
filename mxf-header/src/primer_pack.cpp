/*
 * Turns a primer pack triplet into the tag map that local sets are decoded with. Another key gives
 * an empty result, so a caller can try triplet after triplet until one fits.
 */
#include "mxf_header/primer_pack.hpp"

#include "big_endian.hpp"

#include <algorithm>
#include <vector>

namespace mxf_header {

bool is_primer_pack_key(const klv::Auid& key) noexcept {
  return key.is_ul() && key.matches_prefix({0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x00, 0x0d,
                                            0x01, 0x02, 0x01, 0x01, 0x05, 0x01, 0x00},
                                           klv::kIgnoreVersionByte);
}

tl::expected<std::optional<PrimerPack>, MxfError> PrimerPack::from_triplet(
    const klv::MemoryTriplet& triplet) {
  if (!is_primer_pack_key(triplet.key)) {
    return std::nullopt;
  }
  BigEndianCursor in(triplet.value);
  auto count = in.read_uint(4);
  if (!count || !in.read_uint(4)) {  // the item length field is not used
    return tl::unexpected(MxfError::io(klv::kFailedToFill));
  }
  std::vector<klv::TagMap::Entry> entries;
  // Each entry takes 18 bytes: a damaged count cannot reserve more than the value holds.
  entries.reserve(std::min<std::uint64_t>(*count, triplet.value.size() / 18));
  // A count larger than the value fails instead of giving a partial map: with a count of 2 and 20
  // bytes of entries, the first takes 18, the second tag takes 2 and its UL finds nothing. A count
  // of 0 gives a map without entries.
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto tag = in.read_uint(2);
    auto ul = in.read_ul();
    if (!tag || !ul) {
      return tl::unexpected(MxfError::io(klv::kFailedToFill));
    }
    entries.emplace_back(static_cast<std::uint16_t>(*tag), *ul);
  }
  return PrimerPack{klv::TagMap(std::move(entries))};
}

}  // namespace mxf_header
