#include "regxml/regxml.hpp"

#include "fragment_writer.hpp"

#include "klv/byte_source.hpp"
#include "mxf_partitions/header_metadata.hpp"

namespace regxml {

tl::expected<void, std::string> write_regxml(klv::ByteSource& source,
                                             const dictionary::MetaDictionary& dict,
                                             std::string& out) {
  out.clear();
  auto header = mxf_partitions::read_header_metadata(source);
  if (!header) {
    return tl::unexpected(header.error().text());
  }
  FragmentWriter writer(dict, header->sets);
  return writer.write(out);
}

}  // namespace regxml
