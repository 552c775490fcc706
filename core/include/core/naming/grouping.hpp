// Grouping of analysed files into packages (one group per package name and resolution) and
// the search for packages whose referenced essences were not found. Pure functions on
// values; safe to call from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <optional>
#include <string>
#include <vector>

#include "core/fields/mxf_file.hpp"
#include "core/fields/resolution.hpp"

namespace core {

// One package at one resolution. Its files stay in the list the group was made from; the
// group names them by their positions in it.
struct FileGroup {
  std::string name;
  Resolution resolution = Resolution::UnknownRes;
  // Positions in the file list, in that list's order.
  std::vector<std::size_t> files;

  // The first video file of the group within `all` (the list the group was made from), or null.
  const MxfFile* video_file(std::span<const MxfFile> all) const;

  // Why the group needs no file per track: "OP1a: one file holds 1 picture and 2 sound
  // tracks", from its first file that holds more than one essence; absent when none does.
  std::optional<std::string> interleaved_note(std::span<const MxfFile> all) const;

  bool operator==(const FileGroup&) const = default;
};

// One package whose files reference essences that no analysed file carries.
struct EssenceGap {
  std::string name;
  Resolution resolution = Resolution::UnknownRes;
  // Missing ids in order of first reference.
  std::vector<std::string> missing;
  // Distinct ids the package's files reference.
  std::size_t expected = 0;
  // expected minus the missing ones.
  std::size_t found = 0;
  // The material package tracks that reference the missing ids, pictures first, then by
  // number, each once; a missing id no track of the package's files names adds none.
  std::vector<HeaderTrack> missing_tracks = {};

  bool operator==(const EssenceGap&) const = default;
};

// The resolution detected from the folder that contains the file ("." for a bare name), its
// codec and its bit rate.
Resolution file_resolution(const MxfFile& file, std::uint64_t threshold_mbps);

// Groups by package name and resolution. Files whose own resolution is unknown take the one
// of a known video file of the same package, preferring one in their own folder. Groups are
// ordered by name (byte-wise), then by resolution text.
std::vector<FileGroup> group_files(std::span<const MxfFile> files, std::uint64_t threshold_mbps);

// The groups, in order, whose referenced essence ids are not all carried by `all_files` (the
// whole job). A group none of whose files has a file package id is never reported.
// The groups' positions are into `all_files`.
std::vector<EssenceGap> missing_essences(std::span<const FileGroup> groups,
                                         std::span<const MxfFile> all_files);

}  // namespace core
