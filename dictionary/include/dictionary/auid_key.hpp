// A hash for AUIDs as map keys: two 64-bit loads and a multiply mix, several times cheaper
// than a byte-wise hash on the look-up paths that run for every property of every file.
// Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "klv/auid.hpp"

namespace dictionary {

struct AuidKeyHash {
  std::size_t operator()(const klv::Auid& a) const noexcept {
    std::uint64_t hi, lo;
    std::memcpy(&hi, a.bytes().data(), 8);
    std::memcpy(&lo, a.bytes().data() + 8, 8);
    // ULs share their first eight bytes, so most of the entropy is in `lo`.
    std::uint64_t h = (lo ^ (hi * 0x9e3779b97f4a7c15ull)) * 0xff51afd7ed558ccdull;
    h ^= h >> 32;
    return static_cast<std::size_t>(h ^ static_cast<std::uint64_t>(a.form()));
  }
};

}  // namespace dictionary
