// The pieces of the metadata parser that work on the XML tree or on label texts. Private to
// core (pugixml stays out of the public headers); the tests include it to check each rule on
// its own. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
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

// The element's name without a namespace prefix.
std::string_view local_name(const pugi::xml_node& element);

// The trimmed text of the first child element called `name` (local name); absent when there
// is none or its text is empty once trimmed. Later children of that name are not looked at.
std::optional<std::string> child_text(const pugi::xml_node& element, std::string_view name);

// child_text as a decimal 32-bit number (an optional leading '+').
std::optional<std::uint32_t> parse_u32_field(const pugi::xml_node& element, std::string_view name);

// Decimal digits with an optional leading '+'; absent on anything else or on overflow.
std::optional<std::uint64_t> parse_u64(std::string_view text);

// A real number to unsigned 64-bit by truncation: negative and NaN give 0, values at or
// above 2^64 the largest value.
std::uint64_t saturate_u64(double value) noexcept;

// "OP-Atom", "OP1a", ... from the Preface's OperationalPattern text; empty when absent.
std::string operational_pattern_name(const std::optional<std::string>& label);

// The codec name of a picture coding label before refinement: the label's own structure
// first, then keywords of its register symbol `symbol`, then the symbol or the label text.
std::string base_codec_name(std::string_view label, const std::optional<std::string>& symbol);

// The name after the class refinements (ProRes, DNxHR and DNxHD classes, AVC-Intra), which
// need the bit rate and the picture fields.
std::string refine_codec_name(std::string name, std::string_view label,
                              std::optional<std::uint64_t> bitrate,
                              const std::optional<PictureInfo>& picture);

// "2023-05-01T12:34:56Z" as "2023-05-01 12:34:56.000".
std::string reformat_timestamp(std::string_view text);

// The start timecode (eight digits, HHMMSSFF) of the first usable Timecode component inside
// an element called `package` (MaterialPackage or SourcePackage), in document order. A start
// on a track whose edit rate is not the timecode's own (rounded) rate is in edit units and is
// converted to frames. A timecode found in a tape or import package that the file package's
// SourceClip enters at a StartPosition gets that offset added.
std::optional<std::string> find_timecode(const pugi::xml_node& root, std::string_view package);

}  // namespace core
