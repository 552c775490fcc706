#include "core/plan/collect.hpp"

#include "mac_card.hpp"
#include "scratch_folder.hpp"
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/plan/companions.hpp"

namespace core {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::write_file;
using TempDir = testing::ScratchFolder;

TEST(CollectMxfFiles, KeepsMxfInAnyCaseSortedByComponentWithoutLinks) {
  TempDir tmp;
  const fs::path root = tmp.path() / "media";
  write_file(root / "a.MXF", "a");
  write_file(root / "b.mxf", "b");
  write_file(root / "c.mxf.bak", "c");
  write_file(root / "a-b.mxf", "ab");
  write_file(root / "a" / "z.mxf", "z");
  write_file(root / "sub" / "deep" / "e.Mxf", "e");
  write_file(root / ".mxf", "hidden, no extension");
  fs::create_directories(root / "folder.mxf");
  fs::create_symlink(root / "b.mxf", root / "d.mxf");
  fs::create_directory_symlink(root / "sub", root / "linked_sub");
  write_file(tmp.path() / "outside" / "o.mxf", "o");
  fs::create_directory_symlink(tmp.path() / "outside", root / "sub" / "to_outside");

  // Component order puts the folder "a" before "a-b.mxf", although '-' sorts before '/'.
  EXPECT_THAT(collect_mxf_files(root),
              ElementsAre(root / "a" / "z.mxf", root / "a-b.mxf", root / "a.MXF", root / "b.mxf",
                          root / "sub" / "deep" / "e.Mxf"));
}

TEST(CollectMxfFiles, RootThatIsNotAFolder) {
  TempDir tmp;
  write_file(tmp.path() / "clip.V01.mxf", "v");
  write_file(tmp.path() / "notes.txt", "t");
  fs::create_directories(tmp.path() / "real");
  write_file(tmp.path() / "real" / "x.mxf", "x");
  fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "link");
  fs::create_symlink(tmp.path() / "clip.V01.mxf", tmp.path() / "link.mxf");
  struct Case {
    const char* root;
    std::vector<fs::path> expected;
  } cases[] = {
      {"clip.V01.mxf", {tmp.path() / "clip.V01.mxf"}},
      {"notes.txt", {}},
      {"missing", {}},
      // The folder a given link leads to is walked, and its files keep the link's path.
      {"link", {tmp.path() / "link" / "x.mxf"}},
      {"link.mxf", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    EXPECT_EQ(collect_mxf_files(tmp.path() / c.root), c.expected);
  }
}

TEST(CollectMxfFiles, FollowsOnlyTheGivenLinkAndTellsOfUnreadableFolders) {
  TempDir tmp;
  write_file(tmp.path() / "real" / "a.mxf", "a");
  write_file(tmp.path() / "real" / "sub" / "b.MXF", "b");
  write_file(tmp.path() / "elsewhere" / "c.mxf", "c");
  fs::create_directory_symlink(tmp.path() / "elsewhere", tmp.path() / "real" / "inner_link");
  fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "given");
  // A link to the given link: still one folder the user meant, reached through links only.
  fs::create_directory_symlink(tmp.path() / "given", tmp.path() / "given_twice");
  fs::create_directory_symlink(tmp.path() / "nowhere", tmp.path() / "dangling");
  fs::create_directories(tmp.path() / "real" / "locked");
  fs::permissions(tmp.path() / "real" / "locked", fs::perms::none);
  const bool can_lock = ::access((tmp.path() / "real" / "locked").c_str(), R_OK) != 0;

  for (const char* given : {"given", "given_twice"}) {
    SCOPED_TRACE(given);
    std::vector<fs::path> unreadable;
    const auto found = collect_mxf_files(
        tmp.path() / given,
        [&](const fs::path& folder, const std::error_code& reason) {
          EXPECT_TRUE(reason);
          unreadable.push_back(folder);
        });
    EXPECT_THAT(found, ElementsAre(tmp.path() / given / "a.mxf",
                                   tmp.path() / given / "sub" / "b.MXF"));
    if (can_lock) {
      EXPECT_THAT(unreadable, ElementsAre(tmp.path() / given / "locked"));
    }
  }
  EXPECT_TRUE(collect_mxf_files(tmp.path() / "dangling").empty());
  fs::permissions(tmp.path() / "real" / "locked", fs::perms::owner_all);
}

TEST(HasMxfExtension, AnyLetterCaseOfMxfOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"a.mxf", true},      {"a.MXF", true},       {"a.Mxf", true},     {"dir/b.mXf", true},
      {"a.mxf.bak", false}, {".mxf", false},       {"a.mx", false},     {"a.mxf\xff", false},
      {"amxf", false},      {"a.\xff.mxf", true}, {"a.ＭＸＦ", false},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(has_mxf_extension(name), expected);
  }
}

// Lowers the open-file limit for one scope, so that opening folders fails part-way through a
// walk, as it does for a folder that vanishes or cannot be read while the walk goes on.
class FewFreeFileDescriptors {
 public:
  explicit FewFreeFileDescriptors(int free) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::stoi(e.path().filename().string()));
    }
    // Descriptors below the highest one may be free too; they count against `free`.
    int open_count = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) {
      ++open_count;
    }
    const int limit = highest + 1 + free;
    available_ = limit - (open_count - 1);  // the listing's own descriptor is closed again
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(limit);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~FewFreeFileDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  FewFreeFileDescriptors(const FewFreeFileDescriptors&) = delete;
  FewFreeFileDescriptors& operator=(const FewFreeFileDescriptors&) = delete;

  // How many descriptors can be opened at once.
  int available() const { return available_; }

 private:
  rlimit saved_{};
  int available_ = 0;
};

TEST(CollectMxfFiles, AFolderThatCannotBeOpenedSkipsOnlyThatFolder) {
  TempDir tmp;
  const fs::path root = tmp.path() / "media";
  std::vector<fs::path> expected;
  std::vector<fs::path> deep_folders;
  {
    FewFreeFileDescriptors probe(2);
    // Deeper than the descriptors left, so a walk holding one per level runs out of them.
    for (const char* branch : {"p", "q", "r"}) {
      fs::path folder = root / branch;
      for (int level = 0; level < probe.available() + 3; ++level) {
        folder /= "level" + std::to_string(level);
      }
      deep_folders.push_back(folder);
      expected.push_back(root / branch / "top.mxf");
    }
  }
  for (const fs::path& folder : deep_folders) {
    fs::create_directories(folder);
    write_file(folder / "deep.mxf", "d");
  }
  for (const fs::path& p : expected) {
    write_file(p, "t");
  }
  std::vector<fs::path> found;
  {
    FewFreeFileDescriptors few(2);
    found = collect_mxf_files(root);
  }
  for (const fs::path& p : expected) {
    EXPECT_THAT(found, ::testing::Contains(p));
  }
  EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
}

// --- What a Mac leaves on a card -------------------------------------------------------------

TEST(WalkMedia, MacCompanionsAndSystemFoldersAreNoMedia) {
  TempDir tmp;
  const testing::MacCard card = testing::make_mac_card(tmp.path());
  Walk walk = walk_media(card.root);
  // Only the six media files: no companion (not even the one holding a real header) and
  // nothing from the folders macOS keeps.
  EXPECT_EQ(walk.files, card.media);
  ASSERT_EQ(walk.companions.size(), card.media.size());
  for (std::size_t i = 0; i < card.media.size(); ++i) {
    EXPECT_EQ(walk.companions[i], std::make_pair(card.media[i], card.companions[i]));
  }
  EXPECT_TRUE(walk.skipped.empty());

  // Without its media a companion is left alone and said so; a "._" file that holds no
  // AppleDouble data and has no media beside it may be a clip and is read.
  fs::remove(card.media[1]);
  write_file(card.root / "._Take.V01.mxf", "MXF? not AppleDouble");
  walk = walk_media(card.root);
  EXPECT_EQ(walk.companions.size(), card.media.size() - 1);
  EXPECT_THAT(walk.files, ::testing::Contains(card.root / "._Take.V01.mxf"));
  EXPECT_THAT(walk.files, ::testing::Not(::testing::Contains(card.companions[1])));
  ASSERT_EQ(walk.skipped.size(), 1u);
  EXPECT_EQ(walk.skipped[0].kind, WalkSkip::Kind::LoneCompanion);
  EXPECT_EQ(walk.skipped[0].path, card.companions[1]);
  EXPECT_THAT(walk_skip_summary(walk.skipped),
              ElementsAre("1 macOS companion file without its media was left alone: " +
                          card.companions[1].filename().string()));

  // A companion given by itself beside its file is no media either.
  const Walk given = walk_media(card.companions[1]);
  EXPECT_TRUE(given.files.empty());
  ASSERT_EQ(given.skipped.size(), 1u);
  EXPECT_EQ(given.skipped[0].kind, WalkSkip::Kind::LoneCompanion);
}

TEST(MacNames, CompanionsAndSystemFolders) {
  const std::pair<const char*, const char*> companions[] = {
      {"._A.mxf", "A.mxf"}, {"._._A.mxf", "._A.mxf"}, {"._", nullptr}, {"A.mxf", nullptr},
      {"_.A.mxf", nullptr}, {".A.mxf", nullptr},
  };
  for (const auto& [name, media] : companions) {
    SCOPED_TRACE(name);
    const auto found = companion_media_name(name);
    EXPECT_EQ(found.has_value(), media != nullptr);
    if (found && media) {
      EXPECT_EQ(*found, media);
    }
  }
  for (const char* folder : {".Spotlight-V100", ".fseventsd", ".Trashes", ".TemporaryItems",
                             ".trashes", ".SPOTLIGHT-V100"}) {
    EXPECT_TRUE(is_macos_system_folder(folder)) << folder;
  }
  for (const char* folder : {"Trashes", ".Trash", ".Spotlight", "fseventsd", ".Trashes2"}) {
    EXPECT_FALSE(is_macos_system_folder(folder)) << folder;
  }
  EXPECT_EQ(companion_target("/card/PRJ_A001_V01.mxf"), fs::path("/card/._PRJ_A001_V01.mxf"));
}

// --- What the walk leaves out, it says -------------------------------------------------------

TEST(WalkMedia, TellsOfEveryFolderAndLinkItLeavesOut) {
  TempDir tmp;
  const fs::path root = tmp.path() / "card";
  write_file(root / "a.mxf", "a");
  write_file(root / "notes.txt", "t");
  write_file(tmp.path() / "elsewhere" / "b.mxf", "b");
  fs::create_directory_symlink(tmp.path() / "elsewhere", root / "clips");
  fs::create_symlink(root / "a.mxf", root / "again.mxf");
  // A link that could never have found media is not worth a word.
  fs::create_symlink(root / "notes.txt", root / "notes_link.txt");
  fs::create_directories(root / "locked");
  write_file(root / "locked" / "c.mxf", "c");
  fs::permissions(root / "locked", fs::perms::none);
  const bool can_lock = ::access((root / "locked").c_str(), R_OK) != 0;

  const Walk walk = walk_media(root);
  fs::permissions(root / "locked", fs::perms::owner_all);
  EXPECT_THAT(walk.files, ::testing::Contains(root / "a.mxf"));
  EXPECT_EQ(walk.files.size(), can_lock ? 1u : 2u);
  std::vector<std::pair<WalkSkip::Kind, fs::path>> skipped;
  for (const WalkSkip& s : walk.skipped) {
    EXPECT_EQ(s.root, root);
    if (s.kind != WalkSkip::Kind::UnreadableFolder) {
      skipped.emplace_back(s.kind, s.path);
    }
  }
  EXPECT_THAT(skipped, ::testing::UnorderedElementsAre(
                           std::make_pair(WalkSkip::Kind::Link, root / "clips"),
                           std::make_pair(WalkSkip::Kind::Link, root / "again.mxf")));
  if (can_lock) {
    EXPECT_THAT(walk_skip_summary(walk.skipped),
                ::testing::Contains("1 folder could not be read: locked (Permission denied)"));
  }
}

TEST(WalkMedia, AFolderThatCannotBeListedIsNamedWithItsReason) {
  // Running out of descriptors stands for any folder the system refuses to open (as root,
  // a folder without rights is still read).
  TempDir tmp;
  const fs::path root = tmp.path() / "card";
  write_file(root / "sub" / "a.mxf", "a");
  Walk walk;
  {
    FewFreeFileDescriptors few(0);
    std::vector<int> taken;  // the free descriptors below the highest one
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
      taken.push_back(fd);
    }
    walk = walk_media(root);
    for (int fd : taken) {
      ::close(fd);
    }
  }
  ASSERT_FALSE(walk.skipped.empty());
  EXPECT_EQ(walk.skipped[0].kind, WalkSkip::Kind::UnreadableFolder);
  EXPECT_EQ(walk.skipped[0].path, root);
  EXPECT_EQ(walk_skip_reason(walk.skipped[0]), "Too many open files");
  EXPECT_THAT(walk_skip_summary(walk.skipped),
              ElementsAre(std::string("1 folder could not be read: ") + root.string() +
                          " (Too many open files)"));
}

TEST(WalkMedia, AGivenPathThatDoesNotExistIsNoEmptyCard) {
  TempDir tmp;
  fs::create_directory_symlink(tmp.path() / "nowhere", tmp.path() / "dangling");
  fs::create_directories(tmp.path() / "empty");
  struct Case {
    const char* given;
    bool missing;
  } cases[] = {{"no/such/folder", true}, {"dangling", true}, {"empty", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    const Walk walk = walk_media(tmp.path() / c.given);
    EXPECT_TRUE(walk.files.empty());
    ASSERT_EQ(walk.skipped.size(), c.missing ? 1u : 0u);
    if (c.missing) {
      EXPECT_EQ(walk.skipped[0].kind, WalkSkip::Kind::Missing);
      EXPECT_EQ(walk_skip_reason(walk.skipped[0]), "does not exist (No such file or directory)");
    }
  }
  const Analysis analysis =
      run_analysis({tmp.path() / "empty", tmp.path() / "no/such/folder", tmp.path() / "dangling"},
                   {});
  EXPECT_THAT(walk_skip_summary(analysis.skipped),
              ElementsAre("2 paths given do not exist: " + (tmp.path() / "no/such/folder").string() +
                          ", " + (tmp.path() / "dangling").string()));
}

}  // namespace
}  // namespace core
