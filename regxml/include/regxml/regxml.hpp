// RegXML writer: the header metadata of an MXF file as a RegXML document, every set an
// element named by its class symbol, every property by its property symbol, strong
// references nested. Stateless; safe to call from several threads at once with distinct
// sources (the dictionary is only read).
#pragma once

#include <string>

#include <tl/expected.hpp>

#include "dictionary/meta_dictionary.hpp"
#include "regxml/regxml_error.hpp"

namespace klv {
class ByteSource;
}
namespace pugi {
class xml_document;
}

namespace regxml {

// Reads the header partition from `source` and writes the RegXML document into `out`
// (UTF-8; `out` is cleared first). On failure returns the error, whose text is e.g.
// "no partition pack found", "no primer pack found",
// "no root object found in header metadata", "KLV error: ...", "MXF error: ...",
// "I/O error: ...", "XML error: ...", "fragment error: ...".
[[nodiscard]] tl::expected<void, RegxmlError> write_regxml(klv::ByteSource& source,
                                                           const dictionary::MetaDictionary& dict,
                                                           std::string& out);

// The same header metadata as the element tree that parsing write_regxml's document gives
// (same elements, names, texts and namespace declarations, in the same order), built in
// `out` (reset first) without writing the text. Same errors as write_regxml.
[[nodiscard]] tl::expected<void, RegxmlError> build_regxml_tree(
    klv::ByteSource& source, const dictionary::MetaDictionary& dict, pugi::xml_document& out);

}  // namespace regxml
