// Names of the labels a header carries: the codec from a picture coding label (its SMPTE
// structure, else its register symbol) refined to a class by the picture's fields, and the
// operational pattern. Private to core; the tests include it. Pure functions, but label
// look-ups use the shared dictionary (built on first use); safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/fields/metadata.hpp"

namespace core {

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

// The codec of a file whose descriptor carries the coding label `label`: base name from the
// label and its register symbol, then refined.
std::string codec_name(std::string_view label, std::optional<std::uint64_t> bitrate,
                       const std::optional<PictureInfo>& picture);

}  // namespace core
