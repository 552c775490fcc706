/*
 * Reads triplets as a 16-byte key, a BER length and a value. read_head takes the first two and
 * applies the length limit, read_value takes the bytes that follow, and read_triplet joins both.
 * After read_head the source must be moved past exactly the announced length before the next head
 * is read, or value bytes would be taken for a key.
 */
#include "klv/triplet.hpp"

#include <algorithm>

namespace klv {
namespace {

// Values are read in pieces of at most this size, so a length that the file cannot back
// fails after allocating about as much as the file holds, not the whole announced length.
constexpr std::size_t kValueChunk = std::size_t{1} << 20;

// Reads the BER length after the key.
tl::expected<std::uint64_t, KlvError> read_ber_length(ByteSource& source) {
  std::uint8_t first = 0;
  if (auto r = source.read_exact(&first, 1); !r) {
    return tl::unexpected(std::move(r.error()));
  }
  // Short form: a byte below 0x80 is the length itself, so 0x53 means 83. Otherwise the low 7 bits
  // count the length octets that follow.
  if ((first & 0x80) == 0) {
    return first;
  }
  unsigned octets = first & 0x7f;
  // A count of 0 (first byte 0x80) gives no length at all, and more than 8 octets would not fit in
  // 64 bits.
  if (octets == 0 || octets > 8) {
    return tl::unexpected(KlvError::bad_ber_length(octets));
  }
  std::uint8_t bytes[8];
  if (auto r = source.read_exact(bytes, octets); !r) {
    return tl::unexpected(std::move(r.error()));
  }
  std::uint64_t length = 0;
  for (unsigned i = 0; i < octets; ++i) {
    // Most significant octet first: 83 00 01 00 gives 0, then 1, then 256.
    length = (length << 8) | bytes[i];
  }
  return length;
}

tl::expected<std::vector<std::uint8_t>, KlvError> read_value_bytes(ByteSource& source,
                                                                   std::uint64_t length) {
  std::vector<std::uint8_t> value;
  std::size_t total = static_cast<std::size_t>(length);
  while (value.size() < total) {
    std::size_t at = value.size();
    // A length of 2.5 MiB is read as 1, 1 and 0.5 MiB. A length of 0 skips the loop and gives an
    // empty value.
    std::size_t piece = std::min(kValueChunk, total - at);
    value.resize(at + piece);
    if (auto r = source.read_exact(value.data() + at, piece); !r) {
      return tl::unexpected(std::move(r.error()));
    }
  }
  return value;
}

}  // namespace

bool is_fill_key(const Auid& key) noexcept {
  // Fill items are written with registry version 01 or 02 in byte 7, so neither it nor
  // byte 8 decides.
  return key.is_ul() && key.matches_prefix({0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x00,
                                            0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00},
                                           (1u << 7) | (1u << 8));
}

tl::expected<std::optional<TripletHead>, KlvError> KlvStream::read_head() {
  std::uint8_t key[16];
  // The first byte is read alone to tell the end of the stream from a damaged key: no byte means
  // no more triplets, while 1 to 15 bytes are a truncated key.
  auto first = source_.read_full(key, 1);
  if (!first) {
    return tl::unexpected(std::move(first.error()));
  }
  if (*first == 0) {
    return std::nullopt;
  }
  auto rest = source_.read_full(key + 1, 15);
  if (!rest) {
    return tl::unexpected(std::move(rest.error()));
  }
  if (*rest < 15) {
    return tl::unexpected(KlvError::truncated_key());
  }
  auto length = read_ber_length(source_);
  if (!length) {
    return tl::unexpected(std::move(length.error()));
  }
  if (*length > max_value_length_) {
    return tl::unexpected(KlvError::value_too_long(*length, max_value_length_));
  }
  return TripletHead{Auid::from_key(key), *length};
}

// The limit is not checked again here, so a head that did not come from read_head must already
// respect it.
tl::expected<MemoryTriplet, KlvError> KlvStream::read_value(TripletHead head) {
  auto value = read_value_bytes(source_, head.length);
  if (!value) {
    return tl::unexpected(std::move(value.error()));
  }
  return MemoryTriplet{head.key, std::move(*value)};
}

tl::expected<std::optional<MemoryTriplet>, KlvError> KlvStream::read_triplet() {
  auto head = read_head();
  if (!head) {
    return tl::unexpected(std::move(head.error()));
  }
  // End of input is a success holding no triplet, so a reading loop can stop without treating it
  // as an error.
  if (!*head) {
    return std::nullopt;
  }
  auto triplet = read_value(**head);
  if (!triplet) {
    return tl::unexpected(std::move(triplet.error()));
  }
  return std::move(*triplet);
}

}  // namespace klv
