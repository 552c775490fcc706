/*
 * Scans the source byte by byte from offset 0 for the first key that looks like a partition
 * pack's, and leaves the source standing on that key, where read_header_metadata starts its
 * triplet stream.
 */
#include "mxf_header/header_seek.hpp"

namespace mxf_header {
namespace {

// Bytes 0-6 and 8-10 of a partition pack key.
bool looks_like_partition_key(const std::uint8_t* b) noexcept {
  static constexpr std::uint8_t kPrefix[11] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05,
                                               0x01, 0x00, 0x0d, 0x01, 0x02};
  for (int i = 0; i < 11; ++i) {
    if (i != 7 && b[i] != kPrefix[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

tl::expected<std::uint64_t, MxfError> seek_header_partition(klv::ByteSource& source) {
  std::uint8_t key[16];
  for (std::uint64_t offset = 0; offset <= kMaxRunIn; ++offset) {
    if (auto r = source.seek(offset); !r) {
      return tl::unexpected(MxfError::io(r.error().cause()));
    }
    auto got = source.read_full(key, sizeof key);
    if (!got) {
      return tl::unexpected(MxfError::io(got.error().cause()));
    }
    // A later offset would leave still fewer bytes, so the search can end here.
    if (*got < sizeof key) {
      return tl::unexpected(MxfError::no_header_partition());
    }
    if (looks_like_partition_key(key)) {
      // Reading the key moved the source 16 bytes on; without this seek the first triplet would be
      // read from behind its own key.
      if (auto r = source.seek(offset); !r) {
        return tl::unexpected(MxfError::io(r.error().cause()));
      }
      return offset;
    }
  }
  return tl::unexpected(MxfError::no_header_partition());
}

}  // namespace mxf_header
