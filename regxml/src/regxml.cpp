#include "regxml/regxml.hpp"

#include "fragment_writer.hpp"

#include <exception>

#include "klv/byte_source.hpp"
#include "mxf_partitions/header_metadata.hpp"

namespace regxml {

tl::expected<void, std::string> write_regxml(klv::ByteSource& source,
                                             const dictionary::MetaDictionary& dict,
                                             std::string& out) {
  out.clear();
  try {
    auto header = mxf_partitions::read_header_metadata(source);
    if (!header) {
      return tl::unexpected(header.error().text());
    }
    FragmentWriter writer(dict, header->sets);
    return writer.write(out);
  } catch (const std::exception& e) {
    // Only memory exhaustion can throw here; it fails this file, not the caller.
    out.clear();
    return tl::unexpected(std::string("fragment error: ") + e.what());
  }
}

}  // namespace regxml
