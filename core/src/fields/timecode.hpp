// The start timecode of a file, read from the Timecode components of its header. Private
// to core; the tests include it. Pure functions; safe from any thread.
#pragma once

#include "fields/xml_tree.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// A start timecode: its label (eight digits, HHMMSSFF) and whether its labels are counted
// drop-frame (only 30 and 60 fps timecode has that form).
struct StartTimecode {
  std::string label;
  bool drop_frame = false;
};

// The start timecode of the first usable Timecode component inside
// an element called `package` (MaterialPackage or SourcePackage), in document order. A start
// on a track whose edit rate is not the timecode's own (rounded) rate is in edit units and is
// converted to frames. A timecode found in a tape or import package that the file package's
// SourceClip enters at a StartPosition gets that offset added. A component marked DropFrame
// is labelled with drop-frame counting.
std::optional<StartTimecode> find_timecode(const ElementTree& tree, std::string_view package);

// The label of the timecode `frames` frames after midnight at `fps` labelled frames a
// second: HHMMSS and the frame, two digits each (hours not reduced to a day). With
// `drop_frame` at 30 or 60, labels are counted as drop-frame timecode (2 or 4 skipped each
// minute but every tenth); other rates have no drop-frame form and count every label.
std::string timecode_label(std::uint64_t frames, std::uint64_t fps, bool drop_frame);

}  // namespace core
