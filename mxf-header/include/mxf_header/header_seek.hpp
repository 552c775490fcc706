// Finding the header partition behind an optional run-in. Uses the source exclusively
// while it runs; not thread-safe for one source.
#pragma once

#include <cstdint>

#include <tl/expected.hpp>

#include "klv/byte_source.hpp"
#include "mxf_header/mxf_error.hpp"

namespace mxf_header {

// The largest run-in searched: candidates are the offsets 0 to kMaxRunIn inclusive.
inline constexpr std::uint64_t kMaxRunIn = 65536;

// Positions `source` at the first byte of the header partition pack key and returns that
// offset. The first offset whose 16 bytes start 06 0E 2B 34 02 05 01 xx 0D 01 02 wins.
// Fails with NoHeaderPartition when none does or the data ends first; a read or seek
// failure is an Io error.
[[nodiscard]] tl::expected<std::uint64_t, MxfError> seek_header_partition(klv::ByteSource& source);

}  // namespace mxf_header
