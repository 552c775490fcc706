#include "fields/timecode.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace core {
namespace {

// Rates within this of each other are the same rate.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

struct TimecodeStart {
  std::uint64_t frames = 0;  // timecode frames from midnight
  std::uint64_t fps = 0;
  double frame_rate = 0;  // the rate those frames run at (30000/1001 for 30 fps NDF)
  std::size_t package = kNone;
  bool drop_frame = false;
};

bool is_true(const std::optional<std::string>& text) {
  return text && (*text == "True" || *text == "true" || *text == "1");
}

// A timecode counts frames at its rounded base: 30 fps timecode on a 30000/1001 track is
// still 30 labelled frames a second, so an edit rate that rounds to the frame rate is the
// timecode's own rate, not a different unit.
bool is_own_rate(double rate, std::uint64_t fps) {
  return rate > 0 && std::round(rate) == static_cast<double>(fps);
}

std::optional<TimecodeStart> read_timecode(const ElementTree& tree, std::size_t timecode) {
  const auto start = u64_child(tree, timecode, "StartTimecode");
  const auto fps = u64_child(tree, timecode, "FramesPerSecond");
  if (!start || !fps || *fps == 0) {
    return std::nullopt;
  }
  TimecodeStart tc{*start, *fps, static_cast<double>(*fps), kNone,
                   is_true(child_text(tree, timecode, "DropFrame"))};
  const double rate = track_edit_rate(tree, timecode).value_or(tc.frame_rate);
  if (is_own_rate(rate, tc.fps)) {
    tc.frame_rate = rate;
  } else if (rate > 0 && std::fabs(rate - tc.frame_rate) > kEpsilon) {
    // Any other track rate means the start was counted in the track's edit units.
    tc.frames = saturate_u64(std::round(static_cast<double>(tc.frames) / rate * tc.frame_rate));
  }
  return tc;
}

std::optional<TimecodeStart> first_timecode(const ElementTree& tree, std::string_view package) {
  for (std::size_t p = 0; p < tree.size(); ++p) {
    if (tree.name(p) != package) {
      continue;
    }
    for (std::size_t j = p + 1; j < tree.end(p); ++j) {
      if (tree.name(j) != "Timecode") {
        continue;
      }
      if (auto tc = read_timecode(tree, j)) {
        tc->package = p;
        return tc;
      }
    }
  }
  return std::nullopt;
}

std::int64_t clamp_frames(double frames) {
  constexpr auto kLimit = std::uint64_t{1} << 62;
  return frames < 0 ? -static_cast<std::int64_t>(std::min(saturate_u64(-frames), kLimit))
                    : static_cast<std::int64_t>(std::min(saturate_u64(frames), kLimit));
}

// A clip recorded on a tape: the file package's SourceClip enters the tape package at a
// StartPosition, while the tape's timecode track starts at the tape's origin. The clip's
// own start is that many edit units later; returns them as frames at the timecode's rate.
std::optional<std::int64_t> clip_offset_frames(const ElementTree& tree, const TimecodeStart& tc,
                                               std::size_t file_package) {
  if (file_package == kNone || file_package == tc.package) {
    return std::nullopt;
  }
  const auto tape_id = child_text(tree, tc.package, "PackageID");
  if (!tape_id) {
    return std::nullopt;
  }
  for (std::size_t j = file_package + 1; j < tree.end(file_package); ++j) {
    if (tree.name(j) != "SourceClip" || child_text(tree, j, "SourcePackageID") != tape_id) {
      continue;
    }
    const auto position_text = child_text(tree, j, "StartPosition");
    const auto position = position_text ? parse_i64(*position_text) : std::nullopt;
    const auto clip_rate = track_edit_rate(tree, j);
    if (position && clip_rate && *clip_rate > 0) {
      return clamp_frames(std::round(static_cast<double>(*position) / *clip_rate * tc.frame_rate));
    }
  }
  return std::nullopt;
}

std::uint64_t add_offset(std::uint64_t frames, std::int64_t offset) {
  if (offset < 0) {
    const auto back = static_cast<std::uint64_t>(-offset);
    return frames > back ? frames - back : 0;
  }
  std::uint64_t out = 0;
  if (__builtin_add_overflow(frames, static_cast<std::uint64_t>(offset), &out)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return out;
}

}  // namespace

std::optional<StartTimecode> find_timecode(const ElementTree& tree, std::string_view package) {
  auto tc = first_timecode(tree, package);
  if (!tc) {
    return std::nullopt;
  }
  if (package == "SourcePackage") {
    if (const auto offset = clip_offset_frames(tree, *tc, last_file_package(tree))) {
      tc->frames = add_offset(tc->frames, *offset);
    }
  }
  const bool drop_frame = tc->drop_frame && (tc->fps == 30 || tc->fps == 60);
  return StartTimecode{timecode_label(tc->frames, tc->fps, drop_frame), drop_frame};
}

std::string timecode_label(std::uint64_t frames, std::uint64_t fps, bool drop_frame) {
  // Drop-frame counting skips labels, not frames: 2 (at 30) or 4 (at 60) frame numbers at the
  // start of every minute but each tenth, so the labels keep up with 30000/1001 time.
  if (drop_frame && (fps == 30 || fps == 60)) {
    const std::uint64_t dropped = fps / 15;
    const std::uint64_t per_minute = 60 * fps - dropped;
    const std::uint64_t per_ten_minutes = 10 * per_minute + dropped;
    const std::uint64_t tens = frames / per_ten_minutes;
    const std::uint64_t rest = frames % per_ten_minutes;
    std::uint64_t skipped = 9 * dropped * tens;
    if (rest > dropped) {
      skipped += dropped * ((rest - dropped) / per_minute);
    }
    if (__builtin_add_overflow(frames, skipped, &frames)) {
      frames = std::numeric_limits<std::uint64_t>::max();
    }
  }
  const std::uint64_t seconds = frames / fps;
  char text[96];
  std::snprintf(text, sizeof text, "%02llu%02llu%02llu%02llu",
                static_cast<unsigned long long>(seconds / 3600),
                static_cast<unsigned long long>((seconds / 60) % 60),
                static_cast<unsigned long long>(seconds % 60),
                static_cast<unsigned long long>(frames % fps));
  return text;
}

}  // namespace core
