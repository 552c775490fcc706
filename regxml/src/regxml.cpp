#include "regxml/regxml.hpp"

#include "fragment_writer.hpp"

#include <exception>

#include "klv/byte_source.hpp"
#include "mxf_partitions/header_metadata.hpp"

namespace regxml {
namespace {

// Reads the header metadata and hands a writer over its sets to `emit`; `clear` empties
// the output first and again after a failure.
template <typename Emit, typename Clear>
tl::expected<void, RegxmlError> from_header(klv::ByteSource& source,
                                            const dictionary::MetaDictionary& dict, Emit emit,
                                            Clear clear) {
  clear();
  try {
    auto header = mxf_partitions::read_header_metadata(source);
    if (!header) {
      return tl::unexpected(RegxmlError::header(std::move(header.error())));
    }
    FragmentWriter writer(dict, header->sets);
    return emit(writer);
  } catch (const std::exception& e) {
    // Only memory exhaustion can throw here; it fails this file, not the caller.
    clear();
    return tl::unexpected(RegxmlError::fragment(e.what()));
  }
}

}  // namespace

tl::expected<void, RegxmlError> write_regxml(klv::ByteSource& source,
                                             const dictionary::MetaDictionary& dict,
                                             std::string& out) {
  return from_header(
      source, dict, [&](FragmentWriter& w) { return w.write(out); }, [&] { out.clear(); });
}

tl::expected<void, RegxmlError> build_regxml_tree(klv::ByteSource& source,
                                                  const dictionary::MetaDictionary& dict,
                                                  pugi::xml_document& out) {
  return from_header(
      source, dict, [&](FragmentWriter& w) { return w.build(out); }, [&] { out.reset(); });
}

}  // namespace regxml
