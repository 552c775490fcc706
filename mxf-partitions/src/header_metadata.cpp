#include "mxf_partitions/header_metadata.hpp"

#include <limits>

#include "klv/triplet.hpp"
#include "mxf_partitions/header_seek.hpp"

namespace mxf_partitions {
namespace {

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

struct Primer {
  PrimerPack pack;
  std::uint64_t offset = 0;  // of its key: where the header metadata begins
};

tl::expected<Primer, HeaderReadError> read_primer(klv::KlvStream& stream) {
  for (int i = 0; i < kPrimerSearchLimit; ++i) {
    const std::uint64_t offset = stream.source().position();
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
      return Primer{std::move(**primer), offset};
    }
  }
  return Unexpected(HeaderReadError::no_primer_pack());
}

// Keys that cannot belong to the header metadata: what follows it in the file.
bool ends_header_metadata(const klv::Auid& key) {
  return is_index_table_segment_key(key) || is_partition_pack_key(key) ||
         is_essence_element_key(key);
}

// Reads the sets after the primer up to the end of the header metadata: the header byte
// count counted from the primer's first byte (0: no end), an index table segment, a
// partition pack, essence, or the end of data. A value that would run past the end is not
// read, so a file whose essence follows the header directly is read no further than its
// header, whatever its size.
tl::expected<void, HeaderReadError> read_sets(klv::KlvStream& stream, std::uint64_t header_start,
                                              HeaderMetadata& out) {
  const std::uint64_t count = out.partition.header_byte_count;
  std::uint64_t end = std::numeric_limits<std::uint64_t>::max();
  if (count != 0 && count <= end - header_start) {
    end = header_start + count;
  }
  klv::ByteSource& source = stream.source();
  while (source.position() < end) {
    auto head = stream.read_head();
    if (!head) {
      return Unexpected(HeaderReadError::klv(std::move(head.error())));
    }
    if (!*head || ends_header_metadata((*head)->key)) {
      break;
    }
    const std::uint64_t at = source.position();
    if (at > end || (*head)->length > end - at) {
      break;
    }
    auto triplet = stream.read_value(**head);
    if (!triplet) {
      return Unexpected(HeaderReadError::klv(std::move(triplet.error())));
    }
    if (klv::is_fill_key(triplet->key)) {
      continue;
    }
    // Dark data does not decode against the primer; it is not metadata.
    if (auto set = klv::LocalSet::from_triplet(std::move(*triplet), out.primer.tags)) {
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

bool HeaderReadError::file_ends_early() const noexcept {
  if (!klv_) {
    return false;
  }
  return klv_->kind() == klv::KlvError::Kind::TruncatedKey ||
         (klv_->kind() == klv::KlvError::Kind::Io && klv_->cause() == klv::kFailedToFill);
}

std::string HeaderReadError::text() const {
  switch (kind_) {
    case Kind::NoPartitionPack:
      return "no partition pack found";
    case Kind::NoPrimerPack:
      return "no primer pack found";
    case Kind::Klv:
      return (file_ends_early() ? std::string(kEndsInsideHeader) + "; " : std::string()) +
             "KLV error: " + (klv_ ? klv_->text() : std::string());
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

bool is_essence_element_key(const klv::Auid& key) noexcept {
  // The generic container's, and the one Avid writes in its own part of the label space.
  return key.is_ul() && (key.matches_prefix({0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x00, 0x0d,
                                             0x01, 0x03, 0x01},
                                            klv::kIgnoreVersionByte) ||
                         key.matches_prefix({0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x00, 0x0e,
                                             0x04, 0x03, 0x01},
                                            klv::kIgnoreVersionByte));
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
  out.primer = std::move(primer->pack);
  if (auto sets = read_sets(stream, primer->offset, out); !sets) {
    return Unexpected(std::move(sets.error()));
  }
  return out;
}

}  // namespace mxf_partitions
