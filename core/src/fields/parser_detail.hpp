// The parts of the document walk that the tests check on their own. Private to core; pure
// functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/fields/metadata.hpp"
#include "fields/xml_tree.hpp"

namespace core {

// The record of a RegXML document given as its elements (the root element first): what
// parse_regxml gives once the text is parsed. MissingField "PackageName" when no package
// carries a name.
Result<MxfMetadata> read_metadata(const ElementTree& tree, std::uint64_t file_size);

// "2023-05-01T12:34:56Z" as "2023-05-01 12:34:56.000".
std::string reformat_timestamp(std::string_view text);

}  // namespace core
