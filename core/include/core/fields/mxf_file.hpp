// MxfFile: one analysed MXF file with its metadata and the track its file name carries.
// Plain values; safe to copy between threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/fields/metadata.hpp"

namespace core {

struct TrackInfo {
  TrackKind kind = TrackKind::Video;
  std::uint8_t number = 0;
  // 8 to 11 hex digits right before a final ".mxf" (any letter case); absent when there are
  // none.
  std::optional<std::string> uuid;

  // "V" or "A" and the number with two digits: V01, A12.
  std::string track_identifier() const;

  bool operator==(const TrackInfo&) const = default;
};

struct MxfFile {
  MxfMetadata metadata;
  std::filesystem::path path;
  std::string file_name;
  TrackInfo track;

  bool operator==(const MxfFile&) const = default;
};

// The track token of the name ("V" or "A" and two digits, no letter or digit before it, no
// digit after it: ".V01.", "_A02.mxf", "Clip V01.mxf"; the one that ends the name before
// its ".mxf", else the last one between dots, else the last one), and the hex run before
// ".mxf". Fails with a MetadataParse error naming the
// file when the name holds no token.
[[nodiscard]] Result<TrackInfo> parse_track_from_filename(std::string_view file_name);

// The hex run before a final ".mxf" (any letter case), as parse_track_from_filename takes it.
std::optional<std::string> parse_track_uuid(std::string_view file_name);

}  // namespace core
