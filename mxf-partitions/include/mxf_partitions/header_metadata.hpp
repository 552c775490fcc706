// Reading an MXF file's header metadata: the header partition pack, the primer pack and
// every decodable local set of the header partition, in file order. Reads only the header
// partition, from scratch on every call; uses the source exclusively while it runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "klv/byte_source.hpp"
#include "klv/klv_error.hpp"
#include "klv/local_set.hpp"
#include "mxf_partitions/mxf_error.hpp"
#include "mxf_partitions/partition_pack.hpp"
#include "mxf_partitions/primer_pack.hpp"

namespace mxf_partitions {

// How many triplets after the partition pack are searched for the primer pack.
inline constexpr int kPrimerSearchLimit = 32;

struct HeaderMetadata {
  PartitionPack partition;
  PrimerPack primer;
  std::vector<klv::LocalSet> sets;  // in file order

  // The first set whose InstanceUID is `uid`, or null.
  const klv::LocalSet* find_instance(const klv::Auid& uid) const noexcept;
};

class HeaderReadError {
 public:
  enum class Kind : std::uint8_t {
    NoPartitionPack,  // "no partition pack found"
    NoPrimerPack,     // "no primer pack found"
    Klv,              // "KLV error: {klv text}"
    Mxf,              // "MXF error: {mxf text}"
  };

  static HeaderReadError no_partition_pack() { return HeaderReadError(Kind::NoPartitionPack); }
  static HeaderReadError no_primer_pack() { return HeaderReadError(Kind::NoPrimerPack); }
  static HeaderReadError klv(klv::KlvError e);
  static HeaderReadError mxf(MxfError e);

  Kind kind() const noexcept { return kind_; }
  // The wrapped errors (null unless the kind is Klv or Mxf respectively).
  const klv::KlvError* klv_error() const noexcept { return klv_ ? &*klv_ : nullptr; }
  const MxfError* mxf_error() const noexcept { return mxf_ ? &*mxf_ : nullptr; }

  // The user-facing text.
  std::string text() const;

  bool operator==(const HeaderReadError&) const = default;

 private:
  explicit HeaderReadError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::optional<klv::KlvError> klv_;
  std::optional<MxfError> mxf_;
};

// Whether `key` is an index table segment key (byte 8 not compared).
[[nodiscard]] bool is_index_table_segment_key(const klv::Auid& key) noexcept;

// Finds the header partition, reads its partition pack, the primer pack within the next
// kPrimerSearchLimit triplets, then the header sets up to the header byte count (0: no
// limit), an index table segment or the end of data. Fill items and partition packs are
// skipped, as are triplets that do not decode as local sets (essence, dark data); a
// triplet that cannot be read fails the whole call. Values are limited to
// klv::kMaxValueLength.
[[nodiscard]] tl::expected<HeaderMetadata, HeaderReadError> read_header_metadata(
    klv::ByteSource& source);

}  // namespace mxf_partitions
