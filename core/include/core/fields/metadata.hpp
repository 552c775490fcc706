// MxfMetadata: what Quillo reads from one MXF file's header metadata. A plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace core {

// Picture fields; present only when the essence descriptor has a picture coding label.
struct PictureInfo {
  std::optional<double> sample_rate;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> component_depth;

  bool operator==(const PictureInfo&) const = default;
};

enum class TrackKind { Video, Audio };

// The material package track that holds a file's essence, as its header says: picture or
// sound, and its track number (else its place among the tracks of that kind, from 1).
struct HeaderTrack {
  TrackKind kind = TrackKind::Video;
  std::uint8_t number = 0;

  // "V" or "A" and the number with two digits: V01, A12.
  std::string identifier() const;

  bool operator==(const HeaderTrack&) const = default;
};

// A picture or sound track of the material package and the file package its clip
// references: the essence a file of that track would carry.
struct MaterialTrack {
  HeaderTrack track;
  std::string file_package_id;

  bool operator==(const MaterialTrack&) const = default;
};

struct MxfMetadata {
  // Bits per second of a file with a picture coding label.
  std::optional<std::uint64_t> bitrate;
  // Bits per second of a file without one (the sound files).
  std::optional<std::uint64_t> audio_bitrate;
  std::optional<PictureInfo> picture;
  // The file's distinct package names joined with " / "; never empty.
  std::string package_name;
  // "OP-Atom", "OP1a", ...; empty when the header names none.
  std::string operational_pattern;
  std::vector<std::string> source_package_ids;
  std::vector<std::string> referenced_source_ids;
  std::optional<std::string> codec;
  // "YYYY-MM-DD HH:MM:SS.mmm"
  std::optional<std::string> last_modified;
  // Eight digits: hours, minutes, seconds, frames.
  std::optional<std::string> start_timecode;
  // The start timecode's labels are counted drop-frame (30 or 60 fps only).
  bool start_timecode_drop_frame = false;
  std::optional<std::string> material_package_id;
  std::optional<std::string> file_package_id;
  // Used for the track when the file name carries none.
  std::optional<HeaderTrack> header_track;
  // The picture and sound tracks of the material packages, in document order, one entry per
  // referenced file package.
  std::vector<MaterialTrack> material_tracks;
  // The name of the tape or imported file the clip was made from, when the header has one.
  std::optional<std::string> source_name;
  // How many picture and sound essences the file holds: one of them for an OP-Atom file, the
  // sub-descriptors of a MultipleDescriptor (OP1a and other interleaved files).
  std::uint32_t picture_essences = 0;
  std::uint32_t sound_essences = 0;

  bool operator==(const MxfMetadata&) const = default;
};

}  // namespace core
