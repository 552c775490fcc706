// Builders for small MXF byte fixtures: partition and primer packs, local sets, fill.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "klv/auid.hpp"
#include "klv/triplet.hpp"
#include "klv_bytes.hpp"

namespace mxf_test {

// The generic KLV builders come from the KLV tests.
using klv_test::Bytes;
using klv_test::be;
using klv_test::cat;

// Key, a 4-octet long-form length (0x83 and three bytes, so a triplet is value + 20 bytes),
// value.
inline Bytes triplet(const Bytes& key, const Bytes& value) {
  return klv_test::triplet(key, value, 3);
}

inline Bytes partition_key(std::uint8_t kind = 0x02, std::uint8_t status = 0x04,
                           std::uint8_t version = 0x01) {
  return {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01,   version,
          0x0d, 0x01, 0x02, 0x01, 0x01, kind, status, 0x00};
}

inline Bytes primer_key(std::uint8_t version = 0x01) {
  return {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, version,
          0x0d, 0x01, 0x02, 0x01, 0x01, 0x05, 0x01, 0x00};
}

inline Bytes fill_key(std::uint8_t version = 0x01) {
  return {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, version,
          0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};
}

inline Bytes index_segment_key() {
  return {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01,
          0x0d, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00};
}

// A header-metadata set key; `last` tells sets apart (0x2f: Preface).
inline Bytes set_key(std::uint8_t last = 0x2f) {
  return {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01,
          0x0d, 0x01, 0x01, 0x01, 0x01, 0x01, last, 0x00};
}

inline klv::Auid property_ul(std::uint16_t tag) {
  return klv::Auid::ul({0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x0e, 0x0f, 0x01, 0x01,
                        static_cast<std::uint8_t>(tag >> 8), static_cast<std::uint8_t>(tag), 0, 0});
}

struct PartitionFields {
  std::uint16_t major = 1;
  std::uint16_t minor = 3;
  std::uint32_t kag = 1;
  std::uint64_t this_partition = 0;
  std::uint64_t previous = 0;
  std::uint64_t footer = 0;
  std::uint64_t header_byte_count = 0;
  std::uint64_t index_byte_count = 0;
  std::uint32_t index_sid = 0;
  std::uint64_t body_offset = 0;
  std::uint32_t body_sid = 0;
  Bytes op = Bytes(16, 0);
  std::vector<Bytes> containers;
  std::uint32_t item_length = 16;
};

inline Bytes partition_value(const PartitionFields& f) {
  Bytes items;
  for (const Bytes& c : f.containers) {
    items = cat({items, c});
  }
  return cat({be(f.major, 2), be(f.minor, 2), be(f.kag, 4), be(f.this_partition, 8),
              be(f.previous, 8), be(f.footer, 8), be(f.header_byte_count, 8),
              be(f.index_byte_count, 8), be(f.index_sid, 4), be(f.body_offset, 8),
              be(f.body_sid, 4), f.op, be(f.containers.size(), 4), be(f.item_length, 4), items});
}

// A primer value with the given (tag, UL) items in order.
inline Bytes primer_value(const std::vector<std::pair<std::uint16_t, klv::Auid>>& items) {
  Bytes out = cat({be(items.size(), 4), be(18, 4)});
  for (const auto& [tag, ul] : items) {
    out = cat({out, be(tag, 2), Bytes(ul.bytes().begin(), ul.bytes().end())});
  }
  return out;
}

inline Bytes local_item(std::uint16_t tag, const Bytes& value) {
  return cat({be(tag, 2), be(value.size(), 2), value});
}

inline klv::MemoryTriplet memory_triplet(const Bytes& key, const Bytes& value) {
  return {klv::Auid::from_key(key.data()), value};
}

}  // namespace mxf_test
