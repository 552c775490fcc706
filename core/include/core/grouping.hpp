// Grouping of analysed files into packages (one group per package name and resolution) and
// the search for packages whose referenced essences were not found. Pure functions on
// values; safe to call from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/mxf/mxf_file.hpp"
#include "core/resolution.hpp"

namespace core {

// One package at one resolution.
struct FileGroup {
  std::string name;
  Resolution resolution = Resolution::UnknownRes;
  // In the order the files were given.
  std::vector<MxfFile> files;

  // The first video file, or null. Points into `files`: valid while the group is unchanged.
  const MxfFile* video_file() const;

  bool operator==(const FileGroup&) const = default;
};

// A package at one resolution whose files stay in the caller's list: what group_files gives,
// without copying or moving a file. The pointers point into the list given to
// group_file_refs and stay valid while that list is unchanged.
struct FileGroupRef {
  std::string name;
  Resolution resolution = Resolution::UnknownRes;
  std::vector<const MxfFile*> files;

  // The first video file, or null.
  const MxfFile* video_file() const;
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

  bool operator==(const EssenceGap&) const = default;
};

// The resolution detected from the folder that contains the file ("." for a bare name), its
// codec and its bit rate.
Resolution file_resolution(const MxfFile& file, std::uint64_t threshold_mbps);

// Groups by package name and resolution. Files whose own resolution is unknown take the one
// of a known video file of the same package, preferring one in their own folder. Groups are
// ordered by name (byte-wise), then by resolution text.
std::vector<FileGroup> group_files(std::vector<MxfFile> files, std::uint64_t threshold_mbps);

// The groups group_files would make of `files`, in the same order with the same members.
std::vector<FileGroupRef> group_file_refs(const std::vector<MxfFile>& files,
                                          std::uint64_t threshold_mbps);

// The groups, in order, whose referenced essence ids are not all carried by `all_files` (the
// whole job). A group none of whose files has a file package id is never reported.
std::vector<EssenceGap> missing_essences(const std::vector<FileGroup>& groups,
                                         const std::vector<MxfFile>& all_files);
std::vector<EssenceGap> missing_essences(const std::vector<FileGroupRef>& groups,
                                         const std::vector<MxfFile>& all_files);

}  // namespace core
