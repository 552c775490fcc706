// Reading an MXF file's header metadata: the header partition pack, the primer pack and
// every decodable local set of the header partition, in file order. Reads only the header
// partition, from scratch on every call; uses the source exclusively while it runs. The
// metadata's bytes are read into one buffer and every set is decoded in place: one
// allocation for the bytes and one for the items of all sets.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "klv/byte_source.hpp"
#include "klv/klv_error.hpp"
#include "klv/local_set.hpp"
#include "mxf_header/mxf_error.hpp"
#include "mxf_header/partition_pack.hpp"
#include "mxf_header/primer_pack.hpp"

namespace mxf_header {

// How many triplets after the partition pack are searched for the primer pack.
inline constexpr int kPrimerSearchLimit = 32;

struct HeaderMetadata {
  PartitionPack partition;
  PrimerPack primer;
  std::vector<klv::LocalSetView> sets;  // in file order; views into `bytes` and `items`
  std::unique_ptr<std::uint8_t[]> bytes;  // the header metadata after the primer
  std::size_t bytes_capacity = 0;         // the size of the `bytes` allocation
  std::vector<klv::LocalSetItem> items;   // every set's items, set after set

  HeaderMetadata() = default;
  // Moving keeps the views valid; a copy would view the original, so there is none.
  HeaderMetadata(HeaderMetadata&&) noexcept = default;
  HeaderMetadata& operator=(HeaderMetadata&&) noexcept = default;
  HeaderMetadata(const HeaderMetadata&) = delete;
  HeaderMetadata& operator=(const HeaderMetadata&) = delete;
  // Leaves its buffers to the next header read on this thread.
  ~HeaderMetadata();

  // The first set whose InstanceUID is `uid`, or null.
  const klv::LocalSetView* find_instance(const klv::Auid& uid) const noexcept;
};

// Whether `key` is an essence element key, the generic container's or Avid's (byte 7 not
// compared).
[[nodiscard]] bool is_essence_element_key(const klv::Auid& key) noexcept;

// Whether `key` is an index table segment key (byte 8 not compared).
[[nodiscard]] bool is_index_table_segment_key(const klv::Auid& key) noexcept;

// Finds the header partition, reads its partition pack, the primer pack within the next
// kPrimerSearchLimit triplets, then the header sets up to the end of the header metadata:
// the header byte count counted from the primer's first byte (0: no limit), an index table
// segment, a partition pack, an essence element or the end of data. A triplet whose value
// would end past the header byte count is not read. Fill items are skipped, as are
// triplets that do not decode as local sets (dark data); a triplet that cannot be read
// fails the whole call. Values are limited to klv::kMaxValueLength.
[[nodiscard]] tl::expected<HeaderMetadata, MxfError> read_header_metadata(klv::ByteSource& source);

}  // namespace mxf_header
