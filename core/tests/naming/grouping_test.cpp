/*
 * Checks three steps that build on one another: giving a file a resolution class, gathering files
 * into groups by package name and class, and finding ids that a group's files reference but no
 * file of the job carries. Most cases are tables of in-memory files built by make_files, so no
 * disk is touched. The GroupRealFiles tests at the end copy fixture folders into a scratch folder,
 * extract their metadata and compare the outcome with a manifest. A group holds positions in a
 * vector of files, not the files themselves, so the vector that was grouped must also be the one
 * used to read the groups, in unchanged order.
 */
#include "core/naming/grouping.hpp"

#include "scratch_folder.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/fields/parser.hpp"

namespace core {
namespace {

// The tables fill this struct by position, so the order of the members is part of every row: a
// member inserted in the middle would shift the values after it. A `{}` in the codec or bitrate
// place means no value, as in {"/m/C.V01.mxf", "C", V, {}, {}, "u1"}, where "u1" lands in
// file_package_id. The bit rate is in bits per second, while the threshold it is compared with is
// in megabits.
struct FileFields {
  std::string path;
  std::string package;
  TrackKind kind = TrackKind::Audio;
  std::optional<std::string> codec = std::nullopt;
  std::optional<std::uint64_t> bitrate = std::nullopt;
  std::optional<std::string> file_package_id = std::nullopt;
  std::vector<std::string> references = {};
  std::vector<MaterialTrack> tracks = {};
};

MxfFile make_file(const FileFields& fields) {
  MxfFile file;
  file.path = fields.path;
  file.file_name = file.path.filename().string();
  file.metadata.package_name = fields.package;
  file.metadata.codec = fields.codec;
  file.metadata.bitrate = fields.bitrate;
  file.metadata.file_package_id = fields.file_package_id;
  file.metadata.referenced_source_ids = fields.references;
  file.metadata.material_tracks = fields.tracks;
  file.track.kind = fields.kind;
  // The number is 1 whatever the path says, even for "C.A02.mxf". Tests that expect particular
  // track numbers take them from the material tracks instead.
  file.track.number = 1;
  return file;
}

std::vector<MxfFile> make_files(const std::vector<FileFields>& fields_list) {
  std::vector<MxfFile> files;
  for (const FileFields& fields : fields_list) {
    files.push_back(make_file(fields));
  }
  return files;
}

// A group as name, resolution and the paths of its files, for readable comparisons.
struct GroupView {
  std::string name;
  Resolution resolution;
  std::vector<std::string> paths;
  // The paths compare as an ordered list, so the tables fix the order of files within a group as
  // well as their membership.
  bool operator==(const GroupView&) const = default;
};

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the same
// namespace as GroupView. Without it a failed comparison would print raw bytes instead of names
// and paths.
void PrintTo(const GroupView& g, std::ostream* os) {
  *os << g.name << "/" << resolution_text(g.resolution) << "{";
  for (const std::string& p : g.paths) {
    *os << p << ";";
  }
  *os << "}";
}

std::vector<GroupView> view(const std::vector<FileGroup>& groups,
                            const std::vector<MxfFile>& files) {
  std::vector<GroupView> views;
  for (const FileGroup& group : groups) {
    GroupView v{group.name, group.resolution, {}};
    for (std::size_t i : group.files) {
      // at() throws on a position outside `files`, so a wrong index from the grouping fails the
      // test instead of reading past the end.
      v.paths.push_back(files.at(i).path.string());
    }
    views.push_back(v);
  }
  return views;
}

// Groups over a list of their own: each group's files follow one another in `all`.
std::vector<FileGroup> groups_of(const std::vector<std::pair<std::string, std::vector<MxfFile>>>& parts,
                                 Resolution resolution, std::vector<MxfFile>& all) {
  std::vector<FileGroup> groups;
  for (const auto& [name, files] : parts) {
    FileGroup group{name, resolution, {}};
    for (const MxfFile& file : files) {
      // The size before the push is the position the file is about to take. Parts of two and one
      // files give {0, 1} and {2} when `all` starts empty; otherwise numbering goes on after what
      // it already holds.
      group.files.push_back(all.size());
      all.push_back(file);
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

constexpr TrackKind V = TrackKind::Video;
constexpr TrackKind A = TrackKind::Audio;
constexpr Resolution Hi = Resolution::HiRes;
constexpr Resolution Lo = Resolution::LoRes;
constexpr Resolution Unknown = Resolution::UnknownRes;

// A resolution word in the folder outranks the codec: HiRes with "DNxHD 36" stays high, although a
// DNX codec in a neutral folder counts as low in the grouping cases. Just the immediate parent
// counts, so /media/proxy/sub is unknown, and a doubled slash does not hide the parent. For
// "./proxy.V01.mxf" the folder is ".", which says nothing, so the codec AVC decides.
TEST(FileResolution, UsesTheContainingFolder) {
  const struct {
    std::string path;
    std::optional<std::string> codec;
    Resolution expected;
  } cases[] = {
      {"/media/reel_proxy/C.V01.mxf", std::nullopt, Lo},
      {"/media/HiRes/C.A01.mxf", "DNxHD 36", Hi},
      {"relative/proxy/C.V01.mxf", std::nullopt, Lo},
      // The file's own name is not its folder.
      {"proxy.V01.mxf", std::nullopt, Unknown},
      {"/hires.V01.mxf", std::nullopt, Unknown},
      {"./proxy.V01.mxf", "AVC", Hi},
      {"/media/proxy/sub/C.V01.mxf", std::nullopt, Unknown},
      {"/media/proxy//C.V01.mxf", std::nullopt, Lo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(file_resolution(make_file({c.path, "P", V, c.codec}), kResolutionThresholdMbps),
              c.expected);
  }
}

// The folder is neutral and there is no codec, which leaves the bit rate to decide. 60,000,000
// bits per second is 60 Mbps: below a threshold of 100 it is low, above 59 it is high.
TEST(FileResolution, PassesBitRateAndThreshold) {
  const MxfFile file = make_file({"/m/card/C.V01.mxf", "P", V, std::nullopt, 60'000'000});
  EXPECT_EQ(file_resolution(file, 100), Lo);
  EXPECT_EQ(file_resolution(file, 59), Hi);
}

struct GroupingCase {
  const char* label;
  std::vector<FileFields> files;
  // Groups are listed in the order the grouping must return them: by name, then by the text of the
  // resolution. Names compare as unsigned bytes, which is why the accented capital, whose UTF-8
  // form starts above 0x7F, comes after "z".
  std::vector<GroupView> expected;
};

// A file without a class of its own takes one from a video of the same package whose class is
// known. A video in the same folder comes first, then the earliest in input order. Files with a
// known class keep it, and known audio is no source for others. Within a group the files stay in
// input order, even when a later video supplied the class.
TEST(GroupFiles, GroupsAndInheritsResolutions) {
  // To trace one row: with a DNX video in /m/a, an AVC video in /m/b and audio in /m/c, no video
  // shares the audio's folder, so it takes Lo from /m/a, the first in the list. Swapping the two
  // videos moves the audio to Hi. If the only video is unknown, as with HEVC, nothing can be lent
  // and both files share one unknown group.
  const GroupingCase cases[] = {
      {"empty", {}, {}},
      {"audio beside a high-resolution video joins it",
       {{"/m/HiRes/C.A01.mxf", "C", A},
        {"/m/HiRes/C.V01.mxf", "C", V},
        {"/m/HiRes/C.A02.mxf", "C", A}},
       {{"C", Hi, {"/m/HiRes/C.A01.mxf", "/m/HiRes/C.V01.mxf", "/m/HiRes/C.A02.mxf"}}}},
      {"two resolutions, each audio with the video of its own folder",
       {{"/m/card/C.A01.mxf", "C", A},
        {"/m/proxy/C.A01.mxf", "C", A},
        {"/m/proxy/C.V01.mxf", "C", V, "DNxHD 36"},
        {"/m/card/C.V01.mxf", "C", V, "AVC-Intra 100"},
        {"/m/proxy/C.A02.mxf", "C", A}},
       {{"C", Hi, {"/m/card/C.A01.mxf", "/m/card/C.V01.mxf"}},
        {"C", Lo, {"/m/proxy/C.A01.mxf", "/m/proxy/C.V01.mxf", "/m/proxy/C.A02.mxf"}}}},
      {"same folder preferred over an earlier video elsewhere",
       {{"/m/x/C.V01.mxf", "C", V, "DNX"},
        {"/m/y/C.V01.mxf", "C", V, "AVC"},
        {"/m/y/C.A01.mxf", "C", A}},
       {{"C", Hi, {"/m/y/C.V01.mxf", "/m/y/C.A01.mxf"}}, {"C", Lo, {"/m/x/C.V01.mxf"}}}},
      {"folders compared by component",
       {{"/m/x/C.V01.mxf", "C", V, "DNX"},
        {"/m/y//C.V01.mxf", "C", V, "AVC"},
        {"/m/./y/C.A01.mxf", "C", A}},
       {{"C", Hi, {"/m/y//C.V01.mxf", "/m/./y/C.A01.mxf"}}, {"C", Lo, {"/m/x/C.V01.mxf"}}}},
      {"no video in the own folder: the first in input order",
       {{"/m/a/C.V01.mxf", "C", V, "DNX"},
        {"/m/b/C.V01.mxf", "C", V, "AVC"},
        {"/m/c/C.A01.mxf", "C", A}},
       {{"C", Hi, {"/m/b/C.V01.mxf"}}, {"C", Lo, {"/m/a/C.V01.mxf", "/m/c/C.A01.mxf"}}}},
      {"first in input order, the other way round",
       {{"/m/b/C.V01.mxf", "C", V, "AVC"},
        {"/m/a/C.V01.mxf", "C", V, "DNX"},
        {"/m/c/C.A01.mxf", "C", A}},
       {{"C", Hi, {"/m/b/C.V01.mxf", "/m/c/C.A01.mxf"}}, {"C", Lo, {"/m/a/C.V01.mxf"}}}},
      {"a later video still lends its resolution to earlier audio",
       {{"/m/c/C.A01.mxf", "C", A}, {"/m/c/C.V01.mxf", "C", V, std::nullopt, 200'000'000}},
       {{"C", Hi, {"/m/c/C.A01.mxf", "/m/c/C.V01.mxf"}}}},
      {"an unknown video leaves its audio unknown",
       {{"/m/c/C.V01.mxf", "C", V, "HEVC"}, {"/m/c/C.A01.mxf", "C", A}},
       {{"C", Unknown, {"/m/c/C.V01.mxf", "/m/c/C.A01.mxf"}}}},
      {"an unknown video inherits like audio does",
       {{"/m/c/C.V01.mxf", "C", V}, {"/m/p/C.V01.mxf", "C", V, "DNX"}, {"/m/c/C.A01.mxf", "C", A}},
       {{"C", Lo, {"/m/c/C.V01.mxf", "/m/p/C.V01.mxf", "/m/c/C.A01.mxf"}}}},
      {"known audio lends nothing and keeps its own class",
       {{"/m/proxy/C.A01.mxf", "C", A},
        {"/m/c/C.A02.mxf", "C", A},
        {"/m/c/C.V01.mxf", "C", V, "AVC"}},
       {{"C", Hi, {"/m/c/C.A02.mxf", "/m/c/C.V01.mxf"}}, {"C", Lo, {"/m/proxy/C.A01.mxf"}}}},
      {"audio alone in a neutral folder stays unknown",
       {{"/m/proxy/D.V01.mxf", "D", V}, {"/m/c/C.A01.mxf", "C", A}},
       {{"C", Unknown, {"/m/c/C.A01.mxf"}}, {"D", Lo, {"/m/proxy/D.V01.mxf"}}}},
      {"names sort byte-wise, a prefix first",
       {{"/m/c/1.V01.mxf", "B", V},
        {"/m/c/2.V01.mxf", "A_1", V},
        {"/m/c/3.V01.mxf", "a", V},
        {"/m/c/4.V01.mxf", "A", V},
        {"/m/c/5.V01.mxf", "\u00c9", V},
        {"/m/c/6.V01.mxf", "z", V}},
       {{"A", Unknown, {"/m/c/4.V01.mxf"}},
        {"A_1", Unknown, {"/m/c/2.V01.mxf"}},
        {"B", Unknown, {"/m/c/1.V01.mxf"}},
        {"a", Unknown, {"/m/c/3.V01.mxf"}},
        {"z", Unknown, {"/m/c/6.V01.mxf"}},
        {"\u00c9", Unknown, {"/m/c/5.V01.mxf"}}}},
      // Known audio lends nothing, so the unknown video stays unknown here.
      {"equal names sort by resolution text",
       {{"/m/c/1.V01.mxf", "C", V}, {"/m/proxy/2.A01.mxf", "C", A}, {"/m/hires/3.A01.mxf", "C", A}},
       {{"C", Hi, {"/m/hires/3.A01.mxf"}},
        {"C", Lo, {"/m/proxy/2.A01.mxf"}},
        {"C", Unknown, {"/m/c/1.V01.mxf"}}}},
  };
  for (const GroupingCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<MxfFile> files = make_files(c.files);
    EXPECT_EQ(view(group_files(files, kResolutionThresholdMbps), files), c.expected);
  }
}

// The two files of C are apart in the input with D between them, so the positions 0 and 2 show
// that indices refer to the list as given, not to a sorted or regrouped copy.
TEST(GroupFiles, NamesEveryFileByItsPositionOnce) {
  std::vector<MxfFile> files = make_files({{"/m/hires/C.V01.mxf", "C", V, "AVC", 5, "id-v", {"r"}},
                                           {"/m/proxy/D.V01.mxf", "D", V},
                                           {"/m/hires/C.A01.mxf", "C", A}});
  const std::vector<FileGroup> groups = group_files(files, kResolutionThresholdMbps);
  // This has to be an ASSERT, because the next lines index into the groups.
  ASSERT_EQ(groups.size(), 2u);
  // The extra parentheses keep the comma inside the braces from being read as a separator between
  // macro arguments.
  EXPECT_EQ(groups[0].files, (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(groups[1].files, (std::vector<std::size_t>{1}));
}

// The result is a pointer into the files, and null when the group has no video, as with the two
// audio files at 0 and 1.
TEST(FileGroupVideoFile, FirstVideoOrNone) {
  const std::vector<MxfFile> files =
      make_files({{"/m/a.mxf", "C", A}, {"/m/b.mxf", "C", A}, {"/m/v1.mxf", "C", V},
                  {"/m/v2.mxf", "C", V}});
  FileGroup group{"C", Hi, {0, 1}};
  EXPECT_EQ(group.video_file(files), nullptr);
  // "First" means first in the group's own list of positions. Position 1 is audio and 3 is v2, so
  // v2 wins although v1 stands earlier in `files`.
  group.files = {1, 3, 2};
  ASSERT_NE(group.video_file(files), nullptr);
  EXPECT_EQ(group.video_file(files)->path, "/m/v2.mxf");
}

// A group whose file interleaves its tracks says so, in place of a file per track.
TEST(FileGroupInterleavedNote, SaysWhatTheFileHolds) {
  // A note needs more than one track in the file, pictures and sounds added together. A kind with
  // a count of zero is left out of the text, a count of one takes the singular, and an empty
  // pattern drops the prefix and starts the sentence with a capital.
  const struct {
    std::uint32_t pictures;
    std::uint32_t sounds;
    const char* pattern;
    std::optional<std::string> expected;
  } cases[] = {
      {1, 2, "OP1a", "OP1a: one file holds 1 picture and 2 sound tracks"},
      {1, 1, "OP1a", "OP1a: one file holds 1 picture and 1 sound track"},
      {0, 8, "OP1b", "OP1b: one file holds 8 sound tracks"},
      {2, 0, "", "One file holds 2 picture tracks"},
      {1, 0, "OP-Atom", std::nullopt},
      {0, 1, "OP-Atom", std::nullopt},
      {0, 0, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.value_or("none"));
    // The first file keeps the counts make_file leaves alone and the row's values go to the
    // second, so a note can appear only if the search goes on past the first file.
    std::vector<MxfFile> files = make_files({{"/m/atom.V01.mxf", "C", V}, {"/m/c.mxf", "C", V}});
    files[1].metadata.picture_essences = c.pictures;
    files[1].metadata.sound_essences = c.sounds;
    files[1].metadata.operational_pattern = c.pattern;
    EXPECT_EQ((FileGroup{"C", Lo, {0, 1}}).interleaved_note(files), c.expected);
  }
}

struct GapCase {
  const char* label;
  // One inner list is one group. It must not be empty, because the loop below names the group
  // after the package of its first file.
  std::vector<std::vector<FileFields>> groups;
  // Files of the job that belong to none of the groups given.
  std::vector<FileFields> others;
  // The values are the name, the resolution, the missing ids, how many distinct ids are referenced
  // and how many of those were found.
  std::vector<EssenceGap> expected;
};

// The ids referenced by a group's files are gathered without repeats, in order of first
// appearance, and those carried by some file of the job are taken off. In the second gap row the
// references u1, z9, a0, z9, m5 make 4 distinct ids, of which u1 is present, leaving z9, a0, m5. A
// group in which no file has a file package id is skipped, since nothing could be matched.
TEST(MissingEssences, ReportsOnlyIncompletePackagesWithFilePackageIds) {
  const GapCase cases[] = {
      {"no groups", {}, {}, {}},
      {"three distinct ids, one missing, one twice",
       {{{"/m/C.V01.mxf", "C", V, {}, {}, "u1", {"u1", "u2", "u3"}},
         {"/m/C.A01.mxf", "C", A, {}, {}, "u2", {"u2", "u1"}}}},
       {},
       {{"C", Hi, {"u3"}, 3, 2}}},
      {"missing ids in order of first reference",
       {{{"/m/C.V01.mxf", "C", V, {}, {}, "u1", {"u1", "z9"}},
         {"/m/C.A01.mxf", "C", A, {}, {}, std::nullopt, {"a0", "z9", "m5"}}}},
       {},
       {{"C", Hi, {"z9", "a0", "m5"}, 4, 1}}},
      {"ids carried by files of other packages count as present",
       {{{"/m/C.V01.mxf", "C", V, {}, {}, "u1", {"u1", "u2"}}}},
       {{"/m/D.A01.mxf", "D", A, {}, {}, "u2"}},
       {}},
      {"no file package id: never reported",
       {{{"/m/C.V01.mxf", "C", V, {}, {}, std::nullopt, {"x1", "x2"}},
         {"/m/C.A01.mxf", "C", A, {}, {}, std::nullopt, {"x3"}}}},
       {},
       {}},
      {"no references: nothing expected", {{{"/m/C.V01.mxf", "C", V, {}, {}, "u1"}}}, {}, {}},
      {"references on one file, the id on another",
       {{{"/m/C.V01.mxf", "C", V, {}, {}, std::nullopt, {"u1", "x"}},
         {"/m/C.A01.mxf", "C", A, {}, {}, "u1"}}},
       {},
       {{"C", Hi, {"x"}, 2, 1}}},
      {"gaps follow the group order; complete groups are left out",
       {{{"/m/B.V01.mxf", "B", V, {}, {}, "b1", {"b1", "b2"}}},
        {{"/m/C.V01.mxf", "C", V, {}, {}, "c1", {"c1"}}},
        {{"/m/A.V01.mxf", "A", V, {}, {}, "a1", {"a2"}}}},
       {},
       {{"B", Hi, {"b2"}, 2, 1}, {"A", Hi, {"a2"}, 1, 0}}},
  };
  for (const GapCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::pair<std::string, std::vector<MxfFile>>> parts;
    for (const std::vector<FileFields>& fields_list : c.groups) {
      parts.emplace_back(fields_list.front().package, make_files(fields_list));
    }
    std::vector<MxfFile> all;
    const std::vector<FileGroup> groups = groups_of(parts, Hi, all);
    const std::vector<MxfFile> others = make_files(c.others);
    // The other files go in after the groups' files, so the positions groups_of handed out still
    // point at the right entries. They can supply ids but belong to no group.
    all.insert(all.end(), others.begin(), others.end());
    EXPECT_EQ(missing_essences(groups, all), c.expected);
  }
}

TEST(MissingEssences, NamesTheTracksThatReferenceTheMissingIds) {
  // Each material track ties a kind and number to the id it references; this link lets a missing
  // id be reported as a track.
  const MaterialTrack v1{{V, 1}, "v"}, a1{{A, 1}, "a1"}, a2{{A, 2}, "a2"}, a3{{A, 3}, "a3"};
  struct Case {
    const char* label;
    std::vector<FileFields> files;
    std::vector<std::string> missing;
    // Expected tracks are sorted with pictures first and then by number, unlike the missing ids,
    // which keep reference order. In the third row the ids come out as a2, a1 but the tracks as 1,
    // 2, and a2 appears once although both files list it.
    std::vector<HeaderTrack> tracks;
  };
  const Case cases[] = {
      {"one of three: the sound track whose file is gone",
       {{"/m/C.V01.mxf", "C", V, {}, {}, "v", {"v", "a1", "a2"}, {v1, a1, a2}},
        {"/m/C.A01.mxf", "C", A, {}, {}, "a1", {"v", "a1", "a2"}, {v1, a1, a2}}},
       {"a2"},
       {{A, 2}}},
      {"pictures first, then by number, whatever the document order",
       {{"/m/C.A01.mxf", "C", A, {}, {}, "a1", {"a3", "a1", "v", "a2"}, {a3, a1, v1, a2}}},
       {"a3", "v", "a2"},
       {{V, 1}, {A, 2}, {A, 3}}},
      {"each file's own material package counts, each track once",
       {{"/m/C.V01.mxf", "C", V, {}, {}, "v", {"v", "a2"}, {v1, a2}},
        {"/m/C.A03.mxf", "C", A, {}, {}, "a3", {"a3", "a2", "a1"}, {a3, a2, a1}}},
       {"a2", "a1"},
       {{A, 1}, {A, 2}}},
      {"an id no track names is counted but not named",
       {{"/m/C.V01.mxf", "C", V, {}, {}, "v", {"v", "x"}, {v1}}},
       {"x"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<MxfFile> files = make_files(c.files);
    std::vector<std::size_t> all(files.size());
    // Fills the positions 0, 1, 2 and so on, so the single group covers every file of the case.
    std::iota(all.begin(), all.end(), std::size_t{0});
    const std::vector<FileGroup> groups = {{"C", Hi, all}};
    const std::vector<EssenceGap> gaps = missing_essences(groups, files);
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0].missing, c.missing);
    EXPECT_EQ(gaps[0].missing_tracks, c.tracks);
  }
}

TEST(MissingEssences, ManyReferencesCountOncePerId) {
  // Enough ids that first-seen order and de-duplication must hold past a few dozen.
  for (const std::size_t count : {1u, 15u, 16u, 17u, 40u}) {
    SCOPED_TRACE(count);
    std::vector<std::string> refs;
    for (std::size_t i = 0; i < count; ++i) {
      // The numbers run downwards, so for 15 the list goes from id15 to id1. A result sorted by id
      // would differ from first-seen order and be noticed.
      refs.push_back("id" + std::to_string(count - i));
    }
    std::vector<std::string> twice = refs;
    // The second file references the same ids in reverse. This must change neither the order nor
    // the count, since the first file has already introduced each of them.
    std::reverse(twice.begin(), twice.end());
    std::vector<FileFields> fields_list = {{"/m/C.V01.mxf", "C", V, {}, {}, refs.back(), refs},
                                           {"/m/C.A01.mxf", "C", A, {}, {}, std::nullopt, twice}};
    // Every third id is carried by some file of the job.
    std::vector<std::string> missing;
    // Positions divisible by three are carried by files of package O, and the last id by the first
    // file of C. For 15 ids, positions 0, 3, 6, 9 and 12 plus the last one, 14, are present, which
    // leaves 9 missing and 6 found.
    for (std::size_t i = 0; i < count; ++i) {
      if (i % 3 == 0) {
        fields_list.push_back({"/m/o" + std::to_string(i) + ".A01.mxf", "O", A, {}, {}, refs[i]});
      } else if (refs[i] != refs.back()) {
        missing.push_back(refs[i]);
      }
    }
    const std::vector<MxfFile> files = make_files(fields_list);
    // Just the first two files form the group; the O files from position 2 on take part as
    // carriers of ids.
    const std::vector<FileGroup> groups = {{"C", Lo, {0, 1}}};
    const std::vector<EssenceGap> gaps = missing_essences(groups, files);
    // With a single id that id is present, so there is no gap and nothing to index below.
    if (missing.empty()) {
      EXPECT_TRUE(gaps.empty());
      continue;
    }
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0], (EssenceGap{"C", Lo, missing, count, count - missing.size()}));
  }
}

TEST(MissingEssences, PresentIdsComeFromTheWholeJobOnly) {
  // Only the files the groups name are the group's; the ids of every file of the job count
  // as present.
  const std::vector<MxfFile> files =
      make_files({{"/m/C.V01.mxf", "C", V, {}, {}, "u1", {"u1", "u2"}},
                  {"/m/D.V01.mxf", "D", V, {}, {}, "u2", {"u9"}}});
  const std::vector<FileGroup> groups = {{"C", Lo, {0}}};
  EXPECT_TRUE(missing_essences(groups, files).empty());
  const std::vector<FileGroup> other = {{"D", Lo, {1}}};
  const std::vector<EssenceGap> gaps = missing_essences(other, files);
  ASSERT_EQ(gaps.size(), 1u);
  // The count is of referenced ids, not of files: D's own u2 is not among its references, so u9
  // alone is expected and none is found.
  EXPECT_EQ(gaps[0], (EssenceGap{"D", Lo, {"u9"}, 1, 0}));
}

TEST(MissingEssences, WorksOnGroupedFiles) {
  // The way callers use it: the groups of a job and the same job's files.
  const std::vector<MxfFile> files =
      make_files({{"/m/proxy/C.V01.mxf", "C", V, {}, {}, "v", {"v", "a1", "a2"}},
                  {"/m/proxy/C.A01.mxf", "C", A, {}, {}, "a1", {"v", "a1", "a2"}},
                  {"/m/hires/C.V01.mxf", "C", V, {}, {}, "hv", {"hv", "ha1"}},
                  {"/m/hires/C.A01.mxf", "C", A, {}, {}, "ha1", {"hv", "ha1"}}});
  const std::vector<EssenceGap> gaps =
      missing_essences(group_files(files, kResolutionThresholdMbps), files);
  ASSERT_EQ(gaps.size(), 1u);
  // Both clips are called C and differ by folder. The high-resolution pair is complete, while the
  // proxies reference v, a1 and a2 and carry two of them, so a single gap with 3 expected and 2
  // found remains.
  EXPECT_EQ(gaps[0], (EssenceGap{"C", Lo, {"a2"}, 3, 2}));
}

// Real files: the shared media set, copied so that nothing can touch the originals.

namespace fs = std::filesystem;

// The build has to define QUILLO_FIXTURES_DIR as a string for this to compile.
const fs::path kMedia = fs::path(QUILLO_FIXTURES_DIR) / "mxf";

struct ManifestRow {
  std::string folder;
  std::string file_name;
  std::string package_name;
  std::string file_package_umid;
  std::size_t mp_tracks = 0;
};

// Cells are looked up by the column names in the first line, so columns may move or be added, but
// a missing name makes at() throw. If the file cannot be opened the result is simply empty, so
// callers check that they got rows before relying on them.
std::vector<ManifestRow> read_manifest() {
  std::ifstream in(kMedia / "MANIFEST.tsv");
  std::string line;
  std::getline(in, line);
  std::map<std::string, std::size_t> column;
  {
    std::istringstream header(line);
    std::string name;
    for (std::size_t i = 0; std::getline(header, name, '\t'); ++i) {
      column[name] = i;
    }
  }
  std::vector<ManifestRow> rows;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::istringstream cells_in(line);
    std::string cell;
    while (std::getline(cells_in, cell, '\t')) {
      cells.push_back(cell);
    }
    // Reading up to each tab yields no cell after a trailing tab, so a row that ends in empty
    // columns comes out short. Padding to the header's width keeps the lookups below in range.
    cells.resize(column.size());
    const fs::path path = cells[column.at("path")];
    ManifestRow row{path.parent_path().string(), path.filename().string(),
                    // The distinct package names of the file joined, as the header gives them.
                    cells[column.at("mediainfo_package_name")],
                    cells[column.at("file_package_umid")]};
    const std::string& tracks = cells[column.at("mp_tracks")];
    // The cell is a comma-separated list, so its length is the commas plus one: two commas mean
    // three tracks. An empty cell needs its own branch, or it would count as one track.
    row.mp_tracks = tracks.empty() ? 0 : 1 + std::count(tracks.begin(), tracks.end(), ',');
    rows.push_back(row);
  }
  return rows;
}

// Copies the named fixture folders under `scratch` (same folder names) and extracts every
// file, in the order of the folders given and by file name within each.
std::vector<MxfFile> extract_copies(const testing::ScratchFolder& scratch,
                                    const std::vector<std::string>& folders) {
  std::vector<MxfFile> files;
  for (const std::string& folder : folders) {
    // Without options, copying a directory takes the files directly inside it and does not descend
    // into subfolders. A failure throws.
    fs::copy(kMedia / folder, scratch / folder);
    for (const std::string& name : testing::names_in(scratch / folder)) {
      Result<MxfFile> file = extract_metadata_native(scratch / folder / name);
      // The message is evaluated only when the check fails, so error() is not called on a
      // successful result. ASSERT_TRUE cannot be used here because it returns without a value;
      // hence the separate test before the move.
      EXPECT_TRUE(file.has_value()) << name << ": " << file.error().display();
      if (file) {
        files.push_back(std::move(*file));
      }
    }
  }
  return files;
}

// The 32 bytes of a UMID text as upper-case hex, separators and any prefix dropped.
std::string umid_hex(const std::string& text) {
  // The prefix has to go before the hex filter runs, because letters such as the "d" in "umid:"
  // would pass as digits. "umid:0a.1b" becomes "0A1B"; a text without a colon is used whole.
  std::string tail = text.substr(text.rfind(':') == std::string::npos ? 0 : text.rfind(':') + 1);
  std::string hex;
  for (char c : tail) {
    // The cast matters: passing a negative char to isxdigit or toupper is undefined behaviour.
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  return hex;
}

TEST(GroupRealFiles, SameClipsAtTwoResolutions) {
  testing::ScratchFolder scratch;
  // Proxies first, so the order of the groups cannot come from the input order.
  const std::vector<MxfFile> files = extract_copies(scratch, {"reel_proxy", "reel_HiRes"});
  // Expected from the manifest: per package name, the file names in each folder.
  std::map<std::string, std::map<std::string, std::set<std::string>>> expected;
  // Collects package name, then folder, then file names. Sets are used because the manifest's row
  // order has no bearing on the result.
  for (const ManifestRow& row : read_manifest()) {
    if (row.folder == "reel_HiRes" || row.folder == "reel_proxy") {
      expected[row.package_name][row.folder].insert(row.file_name);
    }
  }
  ASSERT_FALSE(expected.empty());
  const std::vector<FileGroup> groups = group_files(files, kResolutionThresholdMbps);
  // Every package must appear in both folders, giving two groups per name.
  ASSERT_EQ(groups.size(), 2 * expected.size());
  std::size_t at = 0;
  // The map walks names in byte order, and the inner list puts high before low, which is the order
  // the groups must have. That lets `at` step through the groups alongside the expectations
  // without a search.
  for (const auto& [name, by_folder] : expected) {
    for (const auto& [folder, resolution] :
         {std::pair{"reel_HiRes", Hi}, std::pair{"reel_proxy", Lo}}) {
      SCOPED_TRACE(name + " in " + folder);
      const FileGroup& group = groups[at++];
      EXPECT_EQ(group.name, name);
      EXPECT_EQ(group.resolution, resolution);
      std::set<std::string> names;
      for (std::size_t i : group.files) {
        const MxfFile& file = files[i];
        // The parent folder is checked as well as the names, so a file placed in the group of the
        // other resolution would show.
        EXPECT_EQ(file.path.parent_path(), scratch / folder);
        names.insert(file.file_name);
      }
      EXPECT_EQ(names, by_folder.at(folder));
      ASSERT_NE(group.video_file(files), nullptr);
    }
  }
  // Every file carries its own essence and lists the others of its resolution.
  EXPECT_TRUE(missing_essences(groups, files).empty());
}

TEST(GroupRealFiles, DeletedTrackIsOneGap) {
  testing::ScratchFolder scratch;
  const std::vector<MxfFile> files = extract_copies(scratch, {"incomplete"});
  std::vector<ManifestRow> rows;
  for (const ManifestRow& row : read_manifest()) {
    if (row.folder == "incomplete") {
      rows.push_back(row);
    }
  }
  ASSERT_FALSE(rows.empty());
  // Extraction drops a file it cannot read, so this confirms that none was lost before files are
  // compared with rows.
  ASSERT_EQ(files.size(), rows.size());
  const std::vector<FileGroup> groups = group_files(files, kResolutionThresholdMbps);
  ASSERT_EQ(groups.size(), 1u);
  const std::vector<EssenceGap> gaps = missing_essences(groups, files);
  ASSERT_EQ(gaps.size(), 1u);
  const EssenceGap& gap = gaps[0];
  EXPECT_EQ(gap.name, rows[0].package_name);
  // Each material package track references one file package; the files here carry some.
  EXPECT_EQ(gap.expected, rows[0].mp_tracks);
  EXPECT_EQ(gap.found, rows.size());
  // With V01 and A01 left of a clip that also had A02, this is 3 tracks minus 2 files, so one id.
  // The loop below reads missing[0] and depends on it.
  ASSERT_EQ(gap.missing.size(), rows[0].mp_tracks - rows.size());
  // The missing id is none of the ids the remaining files carry.
  for (const ManifestRow& row : rows) {
    // Rows are matched by file name because the manifest need not list the files in the order they
    // were extracted.
    const auto file = std::find_if(files.begin(), files.end(),
                                   [&](const MxfFile& f) { return f.file_name == row.file_name; });
    ASSERT_NE(file, files.end());
    ASSERT_TRUE(file->metadata.file_package_id.has_value());
    // Only the extracted id is normalised, so the manifest column has to hold plain upper-case hex
    // already.
    EXPECT_EQ(umid_hex(*file->metadata.file_package_id), row.file_package_umid);
    EXPECT_NE(umid_hex(gap.missing[0]), row.file_package_umid);
  }
  // The folder holds V01 and A01 of a clip written with A02 as well.
  EXPECT_EQ(gap.missing_tracks, (std::vector<HeaderTrack>{{TrackKind::Audio, 2}}));
}

std::vector<std::string> identifiers(const std::vector<HeaderTrack>& tracks) {
  std::vector<std::string> out;
  for (const HeaderTrack& track : tracks) {
    out.push_back(track.identifier());
  }
  return out;
}

TEST(GroupRealFiles, DeletedTrackIsNamedByTheMaterialPackage) {
  // A card folder with one file of one clip deleted, each file in turn: the gap names the
  // track the deleted file held, read from the material package of the files left.
  const std::string clip = "PRJ_A001_0115_10h20m30s-2";
  std::vector<std::string> clip_files;
  std::string package;
  for (const ManifestRow& row : read_manifest()) {
    // The dot ends the clip name, so another clip whose name merely starts with the same text is
    // not picked up.
    if (row.folder == "card_A" && row.file_name.starts_with(clip + ".")) {
      clip_files.push_back(row.file_name);
      package = row.package_name;
    }
  }
  ASSERT_EQ(clip_files.size(), 3u);
  for (const std::string& deleted : clip_files) {
    SCOPED_TRACE(deleted);
    // A fresh folder for each round brings back the file deleted in the round before, so exactly
    // one is gone each time.
    testing::ScratchFolder scratch;
    fs::copy(kMedia / "card_A", scratch / "card_A");
    // The deletion falls between copying and extraction, which is why extract_copies is not used
    // here. remove() returns false if there was no such file, so a wrong name cannot pass
    // unnoticed.
    ASSERT_TRUE(fs::remove(scratch / "card_A" / deleted));
    std::vector<MxfFile> files;
    for (const std::string& name : testing::names_in(scratch / "card_A")) {
      Result<MxfFile> file = extract_metadata_native(scratch / "card_A" / name);
      ASSERT_TRUE(file.has_value()) << name << ": " << file.error().display();
      files.push_back(std::move(*file));
    }
    const std::vector<EssenceGap> gaps =
        missing_essences(group_files(files, kResolutionThresholdMbps), files);
    // The whole card folder is grouped, so one gap also means that no other package in it is
    // reported as incomplete.
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0].name, package);
    EXPECT_EQ(gaps[0].expected, 3u);
    EXPECT_EQ(gaps[0].found, 2u);
    // The track in the deleted file's name: "<clip>.A02.<hex>.mxf".
    const std::string track = deleted.substr(clip.size() + 1, 3);
    // Skipping the clip name and its dot leaves three characters such as "A02". The deleted file
    // was never extracted in this round, so the name can come only from the tracks listed in the
    // two files that remain.
    EXPECT_EQ(identifiers(gaps[0].missing_tracks), std::vector<std::string>{track});
  }
}

}  // namespace
}  // namespace core
