// A bounds-checked big-endian cursor over a value's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "klv/auid.hpp"

namespace mxf_header {

class BigEndianCursor {
 public:
  // `bytes` must outlive the cursor.
  explicit BigEndianCursor(const std::vector<std::uint8_t>& bytes, std::size_t pos = 0) noexcept
      : bytes_(bytes), pos_(pos) {}

  // Each read fails (nothing) when fewer bytes are left than it needs.
  std::optional<std::uint64_t> read_uint(std::size_t width) noexcept {
    if (remaining() < width) {
      return std::nullopt;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) {
      v = (v << 8) | bytes_[pos_ + i];
    }
    pos_ += width;
    return v;
  }

  // 16 bytes as a UL, exactly as stored.
  std::optional<klv::Auid> read_ul() noexcept {
    if (remaining() < 16) {
      return std::nullopt;
    }
    klv::Auid::Bytes b;
    for (std::size_t i = 0; i < 16; ++i) {
      b[i] = bytes_[pos_ + i];
    }
    pos_ += 16;
    return klv::Auid::ul(b);
  }

  std::size_t remaining() const noexcept { return bytes_.size() - pos_; }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t pos_;
};

}  // namespace mxf_header
