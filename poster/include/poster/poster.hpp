// Poster frames: the first picture of an MXF file's essence, decoded with FFmpeg's libraries
// and made into a small JPEG, or the channel count of a file that holds only sound. This is
// the one place that reads past a file's header metadata. Each call opens the file for
// itself, so calls on different threads do not interfere; a call may be cut short through
// its stop token.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

namespace poster {

enum class PosterKind { Picture, Sound, Undecodable };

struct Poster {
  PosterKind kind = PosterKind::Undecodable;
  // Picture: the frame as a baseline JPEG, within kMaxWidth × kMaxHeight.
  std::string jpeg;
  int width = 0;  // of the JPEG
  int height = 0;
  // Sound: the channels of every sound stream together.
  int channels = 0;
  // Undecodable: why, for the placeholder's tooltip.
  std::string reason;

  bool operator==(const Poster&) const = default;
};

// The largest poster; the card shows it smaller and, on hover, at about this size.
inline constexpr int kMaxWidth = 640;
inline constexpr int kMaxHeight = 360;

// The poster of the file at `path`. A file that cannot be opened, holds no stream FFmpeg
// knows or whose first picture does not decode gives Undecodable with the reason. Nothing
// when `stop` was requested before it finished. Never throws.
[[nodiscard]] std::optional<Poster> make_poster(const std::filesystem::path& path,
                                                std::stop_token stop = {});

// The pixel size a JPEG's frame header gives, or nothing when `jpeg` is no whole JPEG
// (starts with SOI, ends with EOI, has a frame header before the first scan).
struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};
[[nodiscard]] std::optional<Size> jpeg_size(std::span<const std::uint8_t> jpeg);

}  // namespace poster
