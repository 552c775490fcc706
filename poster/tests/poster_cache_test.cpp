/*
 * Runs the disk cache with the real decoder on copies of fixture media in a scratch folder. Two
 * signs tell a hit from a miss: the flag in the result and a counter that goes up whenever the
 * cache calls its maker. Tests then change the media, the entries or the folder and check which of
 * the two follows. The default folder is tested separately, by changing environment variables that
 * are put back at the end.
 */
#include "poster/poster_cache.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;
using core::testing::ScratchFolder;

const fs::path kMxf = fs::path(QUILLO_FIXTURES_DIR) / "mxf";

// A cache over the real decoder that counts the decodes it asks for.
struct CountingCache {
  // The lambda captures `this`, so the object has to stay where it was constructed; a copy or a
  // move would go on counting in the old one.
  explicit CountingCache(const fs::path& folder)
      : cache(folder, [this](const fs::path& p, std::stop_token stop) {
          ++decodes;
          return poster::make_poster(p, stop);
        }) {}
  int decodes = 0;
  poster::PosterCache cache;
};

// Works on copies, so that a test may alter, replace or rename its media without touching the
// fixtures. One file holds a picture and the other only sound, which covers two kinds of entry.
class PosterCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(scratch / "media");
    for (const char* name : {"FFM_C001_0001.V01.60DF1E75.mxf", "FFM_C001_0001.A01.D686501E.mxf"}) {
      fs::copy_file(kMxf / "ffmpeg_opatom" / name, scratch / "media" / name);
    }
    video = scratch / "media/FFM_C001_0001.V01.60DF1E75.mxf";
    sound = scratch / "media/FFM_C001_0001.A01.D686501E.mxf";
  }

  // Lists every name in the folder, including those with a leading dot, so a leftover temporary
  // file would show up in the count. The folder does not exist before the first store, which gives
  // an empty list.
  std::vector<fs::path> entries() const {
    std::vector<fs::path> out;
    if (fs::is_directory(scratch / "cache")) {
      for (const auto& e : fs::directory_iterator(scratch / "cache")) {
        out.push_back(e.path().filename());
      }
    }
    return out;
  }

  ScratchFolder scratch;
  fs::path video;
  fs::path sound;
};

TEST_F(PosterCacheTest, ASecondLookIsServedFromTheFolderWithTheSamePoster) {
  CountingCache c(scratch / "cache");
  for (const fs::path& file : {video, sound}) {
    SCOPED_TRACE(file.string());
    const auto first = c.cache.get(file);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->from_cache);
    const auto again = c.cache.get(file);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->from_cache);
    // Compares whole posters: a picture's dimensions come back from the JPEG's header and a
    // sound's channels from text, and both have to match what was made.
    EXPECT_EQ(again->poster, first->poster);
  }
  // Four looks at two files: only the first look at each one decodes.
  EXPECT_EQ(c.decodes, 2);
  // One entry per file, no temporary left behind; another cache on the folder finds them.
  EXPECT_EQ(entries().size(), 2u);
  // A new cache object has nothing in memory, so a hit here can only come from the folder.
  CountingCache other(scratch / "cache");
  EXPECT_TRUE(other.cache.get(video)->from_cache);
  EXPECT_EQ(other.decodes, 0);
}

// Any change of the file's identity makes it a file of its own: decoded again.
TEST_F(PosterCacheTest, AChangedFileIsDecodedAgain) {
  CountingCache c(scratch / "cache");
  ASSERT_TRUE(c.cache.get(video).has_value());
  ASSERT_EQ(c.decodes, 1);

  // A new modification time alone.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123}};
  // Leaves the access time alone and sets the modification time to 1700000000 s and 123 ns;
  // contents, size and inode stay the same.
  ASSERT_EQ(::utimensat(AT_FDCWD, video.c_str(), times, 0), 0);
  EXPECT_FALSE(c.cache.get(video)->from_cache);
  EXPECT_EQ(c.decodes, 2);
  // The second look shows that the poster was stored again under the new identity.
  EXPECT_TRUE(c.cache.get(video)->from_cache);

  // Replaced by another file under the same name (another inode, other contents).
  fs::remove(video);
  // The old file is removed first because copy_file by default fails when the target exists.
  fs::copy_file(kMxf / "card_A/PRJ_A001_0116_10h24m02s-1.V01.82779BFD.mxf", video);
  const auto replaced = c.cache.get(video);
  EXPECT_FALSE(replaced->from_cache);
  EXPECT_EQ(replaced->poster.kind, poster::PosterKind::Picture);
  EXPECT_EQ(c.decodes, 3);

  // A rename keeps the identity: the poster is still there.
  fs::rename(video, scratch / "media/renamed.mxf");
  // Renaming changes neither inode, size nor modification time, and the entry's name does not
  // contain the path.
  EXPECT_TRUE(c.cache.get(scratch / "media/renamed.mxf")->from_cache);
  EXPECT_EQ(c.decodes, 3);
}

TEST_F(PosterCacheTest, ADamagedEntryIsMadeAgain) {
  CountingCache c(scratch / "cache");
  const auto first = c.cache.get(video);
  // With a single entry, the first name listed below is sure to be the picture's.
  ASSERT_EQ(entries().size(), 1u);
  const fs::path entry = scratch / "cache" / entries().front();
  // Half the file lacks the EOI marker at its end, so the entry is refused when it is read.
  fs::resize_file(entry, fs::file_size(entry) / 2);
  const auto again = c.cache.get(video);
  EXPECT_FALSE(again->from_cache);
  EXPECT_EQ(again->poster, first->poster);
  // The media file did not change, so the new poster goes under the same name; the full size shows
  // that it replaced the damaged entry.
  EXPECT_EQ(fs::file_size(entry), first->poster.jpeg.size());
}

TEST_F(PosterCacheTest, AFileThatDoesNotDecodeIsRememberedAsSuch) {
  // Plain text under a media extension: it does not open as media, and the reason is what gets
  // stored.
  core::testing::write_file(scratch / "media/text.mxf", "not media at all");
  CountingCache c(scratch / "cache");
  const auto first = c.cache.get(scratch / "media/text.mxf");
  EXPECT_EQ(first->poster.kind, poster::PosterKind::Undecodable);
  const auto again = c.cache.get(scratch / "media/text.mxf");
  EXPECT_TRUE(again->from_cache);
  // The reason is part of the comparison, so the stored text has to match the first one exactly.
  EXPECT_EQ(again->poster, first->poster);
  EXPECT_EQ(c.decodes, 1);
  // A file that cannot be looked at is neither decoded nor stored.
  const auto gone = c.cache.get(scratch / "media/gone.mxf");
  // With no file there is no identity, hence no name to look up or store under: both counts stay
  // at 1.
  EXPECT_EQ(gone->poster.kind, poster::PosterKind::Undecodable);
  EXPECT_EQ(c.decodes, 1);
  EXPECT_EQ(entries().size(), 1u);
}

TEST_F(PosterCacheTest, AStoppedLookStoresNothing) {
  CountingCache c(scratch / "cache");
  std::stop_source stop;
  // Requested before the look, so the maker is still called on the miss but gives nothing, and the
  // cache returns before it stores.
  stop.request_stop();
  EXPECT_FALSE(c.cache.get(video, stop.get_token()).has_value());
  EXPECT_TRUE(entries().empty());
}

// A cache folder that cannot be made costs a decode per look, never a failure.
TEST_F(PosterCacheTest, AFolderThatCannotBeWrittenOnlyCostsDecodes) {
  // A regular file stands where a parent folder is needed, so creating the folder fails whatever
  // the user's permissions are.
  core::testing::write_file(scratch / "blocked", "a file where the folder would be");
  CountingCache c(scratch / "blocked/posters");
  EXPECT_EQ(c.cache.get(video)->poster.kind, poster::PosterKind::Picture);
  EXPECT_EQ(c.cache.get(video)->poster.kind, poster::PosterKind::Picture);
  // Each look decodes anew, as nothing could be stored in between.
  EXPECT_EQ(c.decodes, 2);
}

// Each case gives the two variables, where null means unset, and the folder expected. Relative and
// empty cache homes fall back to HOME, and a relative HOME gives nothing.
TEST(DefaultCacheFolder, FollowsTheUsersCacheHome) {
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<fs::path> folder;
  };
  const Case cases[] = {
      {"/x/cache", "/home/u", fs::path("/x/cache/Quillo/posters")},
      {nullptr, "/home/u", fs::path("/home/u/.cache/Quillo/posters")},
      {"relative/cache", "/home/u", fs::path("/home/u/.cache/Quillo/posters")},
      {"", "/home/u", fs::path("/home/u/.cache/Quillo/posters")},
      {nullptr, nullptr, std::nullopt},
      {nullptr, "relative", std::nullopt},
  };
  const char* old_xdg = std::getenv("XDG_CACHE_HOME");
  const char* old_home = std::getenv("HOME");
  // Copied into strings because the pointers from getenv may no longer hold once setenv changes
  // the environment.
  const std::optional<std::string> saved_xdg = old_xdg ? std::optional<std::string>(old_xdg) : std::nullopt;
  const std::optional<std::string> saved_home = old_home ? std::optional<std::string>(old_home) : std::nullopt;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
    c.xdg ? ::setenv("XDG_CACHE_HOME", c.xdg, 1) : ::unsetenv("XDG_CACHE_HOME");
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    EXPECT_EQ(poster::default_cache_folder(), c.folder);
  }
  // Put back for tests that run later in the same process. The loop uses EXPECT rather than
  // ASSERT, so a failed case does not skip this.
  saved_xdg ? ::setenv("XDG_CACHE_HOME", saved_xdg->c_str(), 1) : ::unsetenv("XDG_CACHE_HOME");
  saved_home ? ::setenv("HOME", saved_home->c_str(), 1) : ::unsetenv("HOME");
}

}  // namespace
