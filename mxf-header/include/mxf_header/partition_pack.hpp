// MXF partition packs: recognising the key and reading the pack's fields. Plain values;
// safe to share once built.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "klv/auid.hpp"
#include "klv/triplet.hpp"
#include "mxf_header/mxf_error.hpp"

namespace mxf_header {

enum class PartitionKind : std::uint8_t { Header, Body, Footer };
enum class PartitionStatus : std::uint8_t {
  OpenIncomplete,
  ClosedIncomplete,
  OpenComplete,
  ClosedComplete,
};

// "header", "body", "footer".
std::string_view to_string(PartitionKind kind) noexcept;
// "open incomplete", "closed incomplete", "open complete", "closed complete".
std::string_view to_string(PartitionStatus status) noexcept;

// Whether `key` belongs to the partition pack family (06 0E 2B 34 02 05 01 xx 0D 01 02),
// whatever its kind and status bytes.
[[nodiscard]] bool is_partition_pack_key(const klv::Auid& key) noexcept;

struct PartitionPack {
  PartitionKind kind = PartitionKind::Header;
  PartitionStatus status = PartitionStatus::OpenIncomplete;
  std::uint16_t major_version = 0;
  std::uint16_t minor_version = 0;
  std::uint32_t kag_size = 0;
  std::uint64_t this_partition = 0;
  std::uint64_t previous_partition = 0;
  std::uint64_t footer_partition = 0;
  std::uint64_t header_byte_count = 0;
  std::uint64_t index_byte_count = 0;
  std::uint32_t index_sid = 0;
  std::uint64_t body_offset = 0;
  std::uint32_t body_sid = 0;
  klv::Auid operational_pattern;
  std::vector<klv::Auid> essence_containers;

  // No pack when the key is not a full partition pack key (06 0E 2B 34 02 05 01 xx 0D 01
  // 02 01 01 kk ss 00, byte 7 not compared). A family key with a kind byte other than
  // 02-04 or a status byte other than 01-04 is BadPartitionKey; a value too short for the
  // fields or the announced essence containers is the I/O error
  // "failed to fill whole buffer".
  [[nodiscard]] static tl::expected<std::optional<PartitionPack>, MxfError> from_triplet(
      const klv::MemoryTriplet& triplet);

  bool operator==(const PartitionPack&) const = default;
};

}  // namespace mxf_header
