// The parts of the document walk that the tests check on their own. Private to core; pure
// functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "core/error.hpp"
#include "core/mxf/metadata.hpp"

namespace core {

// The record of a RegXML document given as its element tree (the root element): what
// parse_regxml gives once the text is parsed. MissingField "PackageName" when no package
// carries a name.
Result<MxfMetadata> read_metadata(const pugi::xml_node& root, std::uint64_t file_size);

// "2023-05-01T12:34:56Z" as "2023-05-01 12:34:56.000".
std::string reformat_timestamp(std::string_view text);

}  // namespace core
