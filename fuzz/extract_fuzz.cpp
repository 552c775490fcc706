// Any bytes as an MXF file: header search, KLV, partition and primer packs, local sets, the
// RegXML writer and the document parser must fail cleanly or produce a record that keeps
// its promises.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/fields/parser.hpp"
#include "klv/byte_source.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  klv::MemorySource source(std::span<const std::uint8_t>(data, size));
  const auto metadata = core::extract_metadata_from_source(source, size);
  if (metadata) {
    // A record always has a package name; picture fields only come with a codec.
    if (metadata->package_name.empty() ||
        metadata->picture.has_value() != metadata->codec.has_value()) {
      __builtin_trap();
    }
  } else if (metadata.error().display().empty()) {
    __builtin_trap();
  }
  return 0;
}
