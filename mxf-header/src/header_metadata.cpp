#include "mxf_header/header_metadata.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>

#include "klv/triplet.hpp"
#include "mxf_header/header_seek.hpp"

namespace mxf_header {
namespace {

using Unexpected = tl::unexpected<MxfError>;

tl::expected<PartitionPack, MxfError> read_partition(klv::KlvStream& stream) {
  auto triplet = stream.read_triplet();
  if (!triplet) {
    return Unexpected(MxfError::header_klv(std::move(triplet.error())));
  }
  if (!*triplet) {
    return Unexpected(MxfError::no_partition_pack());
  }
  auto pack = PartitionPack::from_triplet(**triplet);
  if (!pack) {
    return Unexpected(MxfError::wrap(std::move(pack.error())));
  }
  if (!*pack) {
    return Unexpected(MxfError::no_partition_pack());
  }
  return std::move(**pack);
}

struct Primer {
  PrimerPack pack;
  std::uint64_t offset = 0;  // of its key: where the header metadata begins
};

tl::expected<Primer, MxfError> read_primer(klv::KlvStream& stream) {
  for (int i = 0; i < kPrimerSearchLimit; ++i) {
    const std::uint64_t offset = stream.source().position();
    auto triplet = stream.read_triplet();
    if (!triplet) {
      return Unexpected(MxfError::header_klv(std::move(triplet.error())));
    }
    if (!*triplet) {
      break;
    }
    auto primer = PrimerPack::from_triplet(**triplet);
    if (!primer) {
      return Unexpected(MxfError::wrap(std::move(primer.error())));
    }
    if (*primer) {
      return Primer{std::move(**primer), offset};
    }
  }
  return Unexpected(MxfError::no_primer_pack());
}

// Most triplets of a header are local sets: 02 53 in bytes 4 and 5 and not an index table
// segment's 02 in byte 10. None of the keys that end the header metadata, nor fill, has
// that form, so it spares those tests.
bool is_plain_set_key(const klv::Auid& key) {
  return key[4] == 0x02 && key[5] == 0x53 && key[10] != 0x02;
}

// Keys that cannot belong to the header metadata: what follows it in the file.
bool ends_header_metadata(const klv::Auid& key) {
  return is_index_table_segment_key(key) || is_partition_pack_key(key) ||
         is_essence_element_key(key);
}

// The most a triplet head takes: a 16-byte key and a 9-byte BER length.
constexpr std::size_t kMaxHead = 25;
// Reads are made in pieces of at most this: a length the file cannot back fails after
// reading about as much as the file holds, not after allocating the whole announced length.
constexpr std::size_t kMaxPiece = std::size_t{1} << 20;
// The sets are read in small steps as they are walked, so that fill after the last set (most
// of a header partition, as some writers leave it) is skipped instead of read: pieces of at
// least this, growing with what was read to as much again, at most kMaxStep unless one value
// needs more.
constexpr std::size_t kMinPiece = 8192;
constexpr std::size_t kMaxStep = std::size_t{64} << 10;

// The buffers of the last header released on this thread, for the next one read: a header's
// few hundred kilobytes would otherwise be mapped afresh, and faulted in page by page, for
// every file. Buffers above kMaxSpare are let go.
thread_local bool spare_gone = false;  // at thread exit, for headers released after it
struct Spare {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t bytes_capacity = 0;
  std::vector<klv::LocalSetItem> items;
  std::vector<klv::LocalSetView> sets;
  ~Spare() { spare_gone = true; }
};
constexpr std::size_t kMaxSpare = std::size_t{8} << 20;
thread_local Spare spare;

// Keeps `bytes` for the next header when there is room.
void keep_spare_bytes(std::unique_ptr<std::uint8_t[]>& bytes, std::size_t capacity) {
  if (bytes && !spare_gone && !spare.bytes && capacity <= kMaxSpare) {
    spare.bytes = std::move(bytes);
    spare.bytes_capacity = capacity;
  }
}

// The header metadata after the primer, read into one buffer as far as the sets need it.
// Offsets only until the reading is done: the buffer may move while it grows. Not
// zero-filled first: every byte handed out was read.
class HeaderBytes {
 public:
  // `limit`: the file offset past which no piece reads ahead of what is asked for.
  HeaderBytes(klv::ByteSource& source, std::uint64_t limit)
      : source_(source),
        base_(source.position()),
        limit_(limit),
        bytes_(std::move(spare.bytes)),
        capacity_(std::exchange(spare.bytes_capacity, 0)) {}
  HeaderBytes(const HeaderBytes&) = delete;
  HeaderBytes& operator=(const HeaderBytes&) = delete;
  ~HeaderBytes() { keep_spare_bytes(bytes_, capacity_); }

  // Makes the first `n` bytes available as far as the data goes; the count available
  // (below `n` at the end of data). A read error is kept until the bytes before it are used
  // up, so that it fails only a triplet that needs the bytes it cost.
  tl::expected<std::size_t, klv::KlvError> ensure(std::size_t n) {
    if (n <= size_) {
      return n;
    }
    return grow(n);
  }

  // Whether the first `n` bytes are in already.
  bool has(std::size_t n) const { return n <= size_; }

  // Bytes of the file left out before the ones in the buffer now: buffer offset `pos` is
  // file offset `base + skipped() + pos`.
  std::uint64_t skipped() const { return skipped_; }

  // Leaves out a value of `length` bytes that starts at buffer offset `at` (whatever of it
  // was read is dropped) and moves the source past it without reading it, all but its last
  // byte, which shows that the file holds it. False when the file ends first; a read error
  // as such. Afterwards buffer offset `at` is the byte after the value.
  tl::expected<bool, klv::KlvError> skip(std::size_t at, std::uint64_t length) {
    const std::uint64_t last = base_ + skipped_ + at + length - 1;
    size_ = at;
    ended_ = false;
    error_.reset();
    if (auto moved = source_.seek(last); !moved) {
      return tl::unexpected(std::move(moved.error()));
    }
    std::uint8_t byte = 0;
    auto got = source_.read_full(&byte, 1);
    if (!got) {
      return tl::unexpected(std::move(got.error()));
    }
    skipped_ += length;
    return *got == 1;
  }

  const std::uint8_t* at(std::size_t offset) const { return bytes_.get() + offset; }
  // The buffer and its allocated size.
  std::pair<std::unique_ptr<std::uint8_t[]>, std::size_t> take() {
    return {std::move(bytes_), std::exchange(capacity_, 0)};
  }

 private:
  tl::expected<std::size_t, klv::KlvError> grow(std::size_t n) {
    while (size_ < n && !ended_) {
      std::size_t piece = std::min(std::max(kMinPiece, size_), kMaxStep);
      const std::uint64_t at = base_ + skipped_ + size_;
      if (at < limit_ && limit_ - at < piece) {
        piece = static_cast<std::size_t>(limit_ - at);
      }
      piece = std::min(std::max(n - size_, piece), kMaxPiece);
      reserve(size_ + piece);
      const std::uint64_t start = source_.position();
      auto got = source_.read_full(bytes_.get() + size_, piece);
      if (!got) {
        error_ = std::move(got.error());
        ended_ = true;
        size_ += static_cast<std::size_t>(source_.position() - start);
        break;
      }
      size_ += *got;
      ended_ = *got < piece;
    }
    if (size_ < n && error_) {
      return tl::unexpected(*error_);
    }
    return std::min(n, size_);
  }

  void reserve(std::size_t n) {
    if (n <= capacity_) {
      return;
    }
    const std::size_t grown = std::max(n, 2 * capacity_);
    auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(grown);
    if (size_ > 0) {
      std::memcpy(bigger.get(), bytes_.get(), size_);
    }
    bytes_ = std::move(bigger);
    capacity_ = grown;
  }

  klv::ByteSource& source_;
  std::uint64_t base_;  // the file offset of the first byte
  std::uint64_t limit_;
  std::uint64_t skipped_ = 0;
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool ended_ = false;
  std::optional<klv::KlvError> error_;
};

// A set's place in the buffer, decoded once every byte is in.
struct SetPlace {
  klv::Auid key;
  std::size_t offset;
  std::size_t length;
  std::size_t first_item = 0;  // once decoded
  std::size_t item_count = 0;
  bool decoded = false;
};

// The next triplet's head at `pos`, read as KlvStream::read_head reads it from a source;
// no head at the end of data. `header` is the head's size.
struct Head {
  klv::Auid key;
  std::uint64_t length = 0;
  std::size_t header = 0;
};

tl::expected<std::optional<Head>, klv::KlvError> read_head(HeaderBytes& in, std::size_t pos) {
  if (in.has(pos + kMaxHead)) {
    // The common case, with every byte a head can take in already.
    const std::uint8_t* p = in.at(pos);
    Head head{klv::Auid::from_key(p), p[16], 17};
    if (head.length & 0x80) {
      const unsigned octets = head.length & 0x7f;
      if (octets == 0 || octets > 8) {
        return tl::unexpected(klv::KlvError::bad_ber_length(octets));
      }
      head.length = 0;
      for (unsigned i = 0; i < octets; ++i) {
        head.length = (head.length << 8) | p[17 + i];
      }
      head.header += octets;
    }
    if (head.length > klv::kMaxValueLength) {
      return tl::unexpected(klv::KlvError::value_too_long(head.length, klv::kMaxValueLength));
    }
    return head;
  }
  auto have = in.ensure(pos + 17);
  if (!have) {
    return tl::unexpected(std::move(have.error()));
  }
  if (*have == pos) {
    return std::nullopt;
  }
  if (*have < pos + 16) {
    return tl::unexpected(klv::KlvError::truncated_key());
  }
  if (*have < pos + 17) {
    return tl::unexpected(klv::KlvError::io(klv::kFailedToFill));
  }
  Head head{klv::Auid::from_key(in.at(pos)), *in.at(pos + 16), 17};
  if (head.length & 0x80) {
    const unsigned octets = head.length & 0x7f;
    if (octets == 0 || octets > 8) {
      return tl::unexpected(klv::KlvError::bad_ber_length(octets));
    }
    have = in.ensure(pos + 17 + octets);
    if (!have) {
      return tl::unexpected(std::move(have.error()));
    }
    if (*have < pos + 17 + octets) {
      return tl::unexpected(klv::KlvError::io(klv::kFailedToFill));
    }
    head.length = 0;
    for (unsigned i = 0; i < octets; ++i) {
      head.length = (head.length << 8) | *in.at(pos + 17 + i);
    }
    head.header += octets;
  }
  if (head.length > klv::kMaxValueLength) {
    return tl::unexpected(klv::KlvError::value_too_long(head.length, klv::kMaxValueLength));
  }
  return head;
}

// Reads the sets after the primer up to the end of the header metadata: the header byte
// count counted from the primer's first byte (0: no end), an index table segment, a
// partition pack, essence, or the end of data. A value that would run past the end is not
// read, so a file whose essence follows the header directly is read no further than its
// header (and the head of the triplet after it), whatever its size.
tl::expected<void, MxfError> read_sets(klv::ByteSource& source, std::uint64_t header_start,
                                       HeaderMetadata& out) {
  const std::uint64_t base = source.position();
  const std::uint64_t count = out.partition.header_byte_count;
  // The end as an offset from `base`.
  std::uint64_t end = std::numeric_limits<std::uint64_t>::max();
  if (count != 0 && count <= end - header_start) {
    end = header_start + count < base ? 0 : header_start + count - base;
  }
  if (end == 0) {
    return {};
  }
  // A head that starts before the end is read whole, so it may take a few bytes past it.
  const std::uint64_t limit =
      end > std::numeric_limits<std::uint64_t>::max() - base - kMaxHead
          ? std::numeric_limits<std::uint64_t>::max()
          : base + end + kMaxHead;
  HeaderBytes in(source, limit);
  const auto fail = [](klv::KlvError e) { return Unexpected(MxfError::header_klv(std::move(e))); };
  std::vector<SetPlace> places;
  // `pos` is an offset into the buffer; `pos + in.skipped()` the offset in the file from base.
  std::size_t pos = 0;
  while (pos + in.skipped() < end) {
    auto head = read_head(in, pos);
    if (!head) {
      return fail(std::move(head.error()));
    }
    const bool plain = *head && is_plain_set_key((*head)->key);
    if (!*head || (!plain && ends_header_metadata((*head)->key))) {
      break;
    }
    const std::size_t at = pos + (*head)->header;
    const std::uint64_t length = (*head)->length;
    const std::uint64_t file_at = at + in.skipped();
    if (file_at > end || length > end - file_at) {
      break;
    }
    if (!plain && klv::is_fill_key((*head)->key) && !in.has(at + length)) {
      // Fill holds nothing to read: the source steps over it.
      auto there = in.skip(at, length);
      if (!there) {
        return fail(std::move(there.error()));
      }
      if (!*there) {
        return fail(klv::KlvError::io(klv::kFailedToFill));
      }
      pos = at;
      continue;
    }
    if (!in.has(at + length)) {
      auto got = in.ensure(at + length);
      if (!got) {
        return fail(std::move(got.error()));
      }
      if (*got < at + length) {
        return fail(klv::KlvError::io(klv::kFailedToFill));
      }
    }
    if (plain || !klv::is_fill_key((*head)->key)) {
      places.push_back({(*head)->key, at, static_cast<std::size_t>(length)});
    }
    pos = at + length;
  }
  // Every byte is in: the sets are decoded in place. Dark data does not decode against the
  // primer; it is not metadata.
  std::tie(out.bytes, out.bytes_capacity) = in.take();
  out.items = std::move(spare.items);
  out.items.clear();
  // Avid headers hold six to seven items a set.
  out.items.reserve(8 * places.size());
  for (SetPlace& place : places) {
    place.first_item = out.items.size();
    const std::span<const std::uint8_t> value(out.bytes.get() + place.offset, place.length);
    place.decoded = klv::decode_local_set_items(value, out.primer.tags, out.items).has_value();
    place.item_count = out.items.size() - place.first_item;
  }
  out.sets = std::move(spare.sets);
  out.sets.clear();
  out.sets.reserve(places.size());
  for (const SetPlace& place : places) {
    if (place.decoded) {
      out.sets.push_back(
          {place.key, std::span(out.items).subspan(place.first_item, place.item_count)});
    }
  }
  return {};
}

}  // namespace

HeaderMetadata::~HeaderMetadata() {
  if (spare_gone) {
    return;
  }
  keep_spare_bytes(bytes, bytes_capacity);
  if (items.capacity() * sizeof(klv::LocalSetItem) <= kMaxSpare &&
      items.capacity() > spare.items.capacity()) {
    spare.items = std::move(items);
  }
  if (sets.capacity() * sizeof(klv::LocalSetView) <= kMaxSpare &&
      sets.capacity() > spare.sets.capacity()) {
    spare.sets = std::move(sets);
  }
}

const klv::LocalSetView* HeaderMetadata::find_instance(const klv::Auid& uid) const noexcept {
  for (const klv::LocalSetView& set : sets) {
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

tl::expected<HeaderMetadata, MxfError> read_header_metadata(klv::ByteSource& source) {
  if (auto at = seek_header_partition(source); !at) {
    return Unexpected(MxfError::wrap(std::move(at.error())));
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
  if (auto sets = read_sets(source, primer->offset, out); !sets) {
    return Unexpected(std::move(sets.error()));
  }
  return out;
}

}  // namespace mxf_header
