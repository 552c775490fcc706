// Large MXF files without the disk space: a real file's header and the key and length of
// its essence element, with the length grown so that the essence runs to the size asked
// for, extended sparse to that size. Only a reader that stays inside the header reads such
// a file the way it reads the original. For tests and benchmarks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace sparse_mxf {

// Where the first essence element's BER length (0x88 and eight octets) and its value begin,
// top-level triplets walked from the start of the file.
struct EssenceAt {
  std::size_t length_field = 0;
  std::size_t value = 0;
};

inline EssenceAt find_essence(const std::vector<unsigned char>& b) {
  std::size_t at = 0;
  while (at + 17 <= b.size()) {
    const bool essence = b[at] == 0x06 && b[at + 1] == 0x0e && b[at + 2] == 0x2b &&
                         b[at + 3] == 0x34 && b[at + 4] == 0x01 && b[at + 5] == 0x02 &&
                         b[at + 6] == 0x01 &&
                         ((b[at + 8] == 0x0d && b[at + 9] == 0x01) ||   // SMPTE
                          (b[at + 8] == 0x0e && b[at + 9] == 0x04)) &&  // Avid
                         b[at + 10] == 0x03 &&
                         b[at + 11] == 0x01;
    std::uint64_t length = b[at + 16];
    std::size_t head = 17;
    if (length & 0x80) {
      const std::size_t octets = length & 0x7f;
      length = 0;
      for (std::size_t i = 0; i < octets; ++i) {
        length = (length << 8) | b.at(at + 17 + i);
      }
      head += octets;
    }
    if (essence) {
      if (head != 25) {
        throw std::runtime_error("essence length is not an 8-octet BER length");
      }
      return {at + 16, at + head};
    }
    at += head + length;
  }
  throw std::runtime_error("no essence element found");
}

// Writes `out`: the bytes of `source` before its first essence value, the essence length
// set to fill the file up to `size` bytes, then a sparse extension to `size`.
inline void write_sparse_copy(const std::filesystem::path& source, const std::filesystem::path& out,
                              std::uint64_t size) {
  std::ifstream in(source, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  const EssenceAt essence = find_essence(bytes);
  if (size < essence.value) {
    throw std::runtime_error("size below the header");
  }
  std::uint64_t length = size - essence.value;
  for (int i = 7; i >= 0; --i) {
    bytes[essence.length_field + 1 + static_cast<std::size_t>(i)] =
        static_cast<unsigned char>(length & 0xff);
    length >>= 8;
  }
  {
    std::ofstream o(out, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(essence.value));
  }
  std::filesystem::resize_file(out, size);
}

// Writes `out`: all of `head`, then a sparse extension to `size`. For files whose essence
// elements are frame-wrapped (no one element to grow): only a reader that stops at the
// header byte count reads such a file as it read the original.
inline void write_padded_copy(const std::filesystem::path& head, const std::filesystem::path& out,
                              std::uint64_t size) {
  std::filesystem::copy_file(head, out, std::filesystem::copy_options::overwrite_existing);
  if (size < std::filesystem::file_size(out)) {
    throw std::runtime_error("size below the head");
  }
  std::filesystem::resize_file(out, size);
}

}  // namespace sparse_mxf
