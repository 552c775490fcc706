#include "mxf_partitions/header_metadata.hpp"

#include "klv/triplet.hpp"
#include "mxf_partitions/header_seek.hpp"

namespace mxf_partitions {
namespace {

// Each triplet counts as its value plus this much, whatever its real key and length size.
constexpr std::uint64_t kTripletOverhead = 20;

using Unexpected = tl::unexpected<HeaderReadError>;

tl::expected<PartitionPack, HeaderReadError> read_partition(klv::KlvStream& stream) {
  auto triplet = stream.read_triplet();
  if (!triplet) {
    return Unexpected(HeaderReadError::klv(std::move(triplet.error())));
  }
  if (!*triplet) {
    return Unexpected(HeaderReadError::no_partition_pack());
  }
  auto pack = PartitionPack::from_triplet(**triplet);
  if (!pack) {
    return Unexpected(HeaderReadError::mxf(std::move(pack.error())));
  }
  if (!*pack) {
    return Unexpected(HeaderReadError::no_partition_pack());
  }
  return std::move(**pack);
}

tl::expected<PrimerPack, HeaderReadError> read_primer(klv::KlvStream& stream) {
  for (int i = 0; i < kPrimerSearchLimit; ++i) {
    auto triplet = stream.read_triplet();
    if (!triplet) {
      return Unexpected(HeaderReadError::klv(std::move(triplet.error())));
    }
    if (!*triplet) {
      break;
    }
    auto primer = PrimerPack::from_triplet(**triplet);
    if (!primer) {
      return Unexpected(HeaderReadError::mxf(std::move(primer.error())));
    }
    if (*primer) {
      return std::move(**primer);
    }
  }
  return Unexpected(HeaderReadError::no_primer_pack());
}

// Reads the sets after the primer until the header byte count, an index table segment or
// the end of data.
tl::expected<void, HeaderReadError> read_sets(klv::KlvStream& stream, HeaderMetadata& out) {
  // A header byte count of 0 wraps to the largest limit: no limit.
  const std::uint64_t last_counted = out.partition.header_byte_count - 1;
  std::uint64_t counted = 0;
  while (counted <= last_counted) {
    auto triplet = stream.read_triplet();
    if (!triplet) {
      return Unexpected(HeaderReadError::klv(std::move(triplet.error())));
    }
    if (!*triplet) {
      break;
    }
    klv::MemoryTriplet& t = **triplet;
    if (is_index_table_segment_key(t.key)) {
      break;
    }
    counted += t.value.size() + kTripletOverhead;
    if (klv::is_fill_key(t.key) || is_partition_pack_key(t.key)) {
      continue;
    }
    // Essence and dark data do not decode against the primer; they are not metadata.
    if (auto set = klv::LocalSet::from_triplet(std::move(t), out.primer.tags)) {
      out.sets.push_back(std::move(*set));
    }
  }
  return {};
}

}  // namespace

HeaderReadError HeaderReadError::klv(klv::KlvError e) {
  HeaderReadError r(Kind::Klv);
  r.klv_ = std::move(e);
  return r;
}

HeaderReadError HeaderReadError::mxf(MxfError e) {
  HeaderReadError r(Kind::Mxf);
  r.mxf_ = std::move(e);
  return r;
}

std::string HeaderReadError::text() const {
  switch (kind_) {
    case Kind::NoPartitionPack:
      return "no partition pack found";
    case Kind::NoPrimerPack:
      return "no primer pack found";
    case Kind::Klv:
      return "KLV error: " + (klv_ ? klv_->text() : std::string());
    case Kind::Mxf:
      return "MXF error: " + (mxf_ ? mxf_->text() : std::string());
  }
  return "unknown header read error";
}

const klv::LocalSet* HeaderMetadata::find_instance(const klv::Auid& uid) const noexcept {
  for (const klv::LocalSet& set : sets) {
    if (set.instance_uid() == uid) {
      return &set;
    }
  }
  return nullptr;
}

bool is_index_table_segment_key(const klv::Auid& key) noexcept {
  return key.is_ul() && key.matches_prefix({0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x00,
                                            0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00},
                                           1u << 8);
}

tl::expected<HeaderMetadata, HeaderReadError> read_header_metadata(klv::ByteSource& source) {
  if (auto at = seek_header_partition(source); !at) {
    return Unexpected(HeaderReadError::mxf(std::move(at.error())));
  }
  klv::KlvStream stream(source, klv::kMaxValueLength);
  HeaderMetadata out;
  auto partition = read_partition(stream);
  if (!partition) {
    return Unexpected(std::move(partition.error()));
  }
  out.partition = std::move(*partition);
  auto primer = read_primer(stream);
  if (!primer) {
    return Unexpected(std::move(primer.error()));
  }
  out.primer = std::move(*primer);
  if (auto sets = read_sets(stream, out); !sets) {
    return Unexpected(std::move(sets.error()));
  }
  return out;
}

}  // namespace mxf_partitions
