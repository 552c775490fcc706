// Any bytes as a RegXML document: parse_regxml must fail cleanly or produce a record that
// keeps its promises.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/fields/parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  const auto metadata = core::parse_regxml(xml, size * 1000);
  if (metadata) {
    if (metadata->package_name.empty() ||
        metadata->picture.has_value() != metadata->codec.has_value()) {
      __builtin_trap();
    }
    if (metadata->bitrate && metadata->audio_bitrate) {
      __builtin_trap();
    }
  }
  return 0;
}
