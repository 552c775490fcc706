/*
 * Decodes a partition pack from a triplet already in memory. The key is tested first and yields
 * kind and status; one cursor then takes the fixed fields and the operational pattern in file
 * order, and a second one takes the essence container batch. A foreign key gives an empty result,
 * while a matching key with bad bytes or a short value gives an error.
 */
#include "mxf_header/partition_pack.hpp"

#include "big_endian.hpp"

namespace mxf_header {
namespace {

// Bit n of the mask leaves out key byte n, here 13 (kind) and 14 (status); from_triplet checks
// their ranges itself.
constexpr std::uint16_t kIgnoreKindAndStatus = (1u << 13) | (1u << 14);

// Bytes 0-6 and 8-10 of every partition pack key; byte 7 is the registry version.
bool in_family(const klv::Auid& key) noexcept {
  return key.is_ul() &&
         key.matches_prefix({0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x00, 0x0d, 0x01, 0x02},
                            klv::kIgnoreVersionByte);
}

// The whole key bar the version, kind and status bytes.
bool is_full_key(const klv::Auid& key) noexcept {
  return key.is_ul() && key.matches_prefix({0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x00, 0x0d,
                                            0x01, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00},
                                           klv::kIgnoreVersionByte | kIgnoreKindAndStatus);
}

// An Io error, not a HeaderKlv one, so its text does not claim that the file ends inside its
// header.
MxfError short_value() {
  return MxfError::io(klv::kFailedToFill);
}

// The type of `out` sets how many bytes are consumed, so changing the type of a PartitionPack
// field shifts every field read after it. On failure `out` keeps its value.
template <typename T>
bool take(BigEndianCursor& in, T& out) {
  auto v = in.read_uint(sizeof(T));
  if (!v) {
    return false;
  }
  out = static_cast<T>(*v);
  return true;
}

// The && chain runs left to right and stops at the first failure, so the order here is the order
// in the file.
bool read_fixed_fields(BigEndianCursor& in, PartitionPack& p) {
  return take(in, p.major_version) && take(in, p.minor_version) && take(in, p.kag_size) &&
         take(in, p.this_partition) && take(in, p.previous_partition) &&
         take(in, p.footer_partition) && take(in, p.header_byte_count) &&
         take(in, p.index_byte_count) && take(in, p.index_sid) && take(in, p.body_offset) &&
         take(in, p.body_sid);
}

}  // namespace

std::string_view to_string(PartitionKind kind) noexcept {
  switch (kind) {
    case PartitionKind::Header:
      return "header";
    case PartitionKind::Body:
      return "body";
    case PartitionKind::Footer:
      return "footer";
  }
  return "unknown";
}

std::string_view to_string(PartitionStatus status) noexcept {
  switch (status) {
    case PartitionStatus::OpenIncomplete:
      return "open incomplete";
    case PartitionStatus::ClosedIncomplete:
      return "closed incomplete";
    case PartitionStatus::OpenComplete:
      return "open complete";
    case PartitionStatus::ClosedComplete:
      return "closed complete";
  }
  return "unknown";
}

bool is_partition_pack_key(const klv::Auid& key) noexcept {
  return in_family(key);
}

tl::expected<std::optional<PartitionPack>, MxfError> PartitionPack::from_triplet(
    const klv::MemoryTriplet& triplet) {
  const klv::Auid& key = triplet.key;
  if (!is_full_key(key)) {
    return std::nullopt;
  }
  std::uint8_t kind = key[13];
  std::uint8_t status = key[14];
  // Must come before the subtractions below, which would wrap or leave the enums' ranges. Kind
  // 0x03 with status 0x04 passes and is cast to 1 and 3.
  if (kind < 0x02 || kind > 0x04 || status < 0x01 || status > 0x04) {
    return tl::unexpected(MxfError::bad_partition_key());
  }
  PartitionPack p;
  p.kind = static_cast<PartitionKind>(kind - 0x02);
  p.status = static_cast<PartitionStatus>(status - 0x01);

  BigEndianCursor in(triplet.value);
  if (!read_fixed_fields(in, p)) {
    return tl::unexpected(short_value());
  }
  auto op = in.read_ul();
  if (!op) {
    return tl::unexpected(short_value());
  }
  p.operational_pattern = *op;

  // The batch count sits at bytes 80-83 and the items start at 88, whatever the item
  // length field (84-87) says.
  BigEndianCursor batch(triplet.value, 80);
  // Both reads are needed: the second steps over the item length to byte 88. A value of 87 bytes
  // passes the first and fails the second, with 3 bytes left of the 4 it needs.
  auto count = batch.read_uint(4);
  if (!count || !batch.read_uint(4)) {
    return tl::unexpected(short_value());
  }
  // Checked before reserving, so a damaged count cannot make us allocate.
  if (*count > batch.remaining() / 16) {
    return tl::unexpected(short_value());
  }
  p.essence_containers.reserve(static_cast<std::size_t>(*count));
  // read_ul() is dereferenced unchecked because the count was held against the bytes left: with 40
  // left, 40 / 16 allows 2 items and a count of 3 has already failed.
  for (std::uint64_t i = 0; i < *count; ++i) {
    p.essence_containers.push_back(*batch.read_ul());
  }
  return p;
}

}  // namespace mxf_header
