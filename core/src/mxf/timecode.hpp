// The start timecode of a file, read from the Timecode components of its header. Private
// to core; the tests include it. Pure functions; safe from any thread.
#pragma once

#include "mxf/xml_tree.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace core {

// The start timecode (eight digits, HHMMSSFF) of the first usable Timecode component inside
// an element called `package` (MaterialPackage or SourcePackage), in document order. A start
// on a track whose edit rate is not the timecode's own (rounded) rate is in edit units and is
// converted to frames. A timecode found in a tape or import package that the file package's
// SourceClip enters at a StartPosition gets that offset added.
std::optional<std::string> find_timecode(const FlatTree& tree, std::string_view package);

}  // namespace core
