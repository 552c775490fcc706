/*
 * Drives moves, copies, verified copies, atomic writes and the clearing of leftovers through the
 * routes a file system may force on them. The functions under test reach the kernel through one
 * shared table of calls; SyscallTest saves that table, lets a test replace entries, and puts it
 * back afterwards. The replacements are free functions, so their counters and observations live in
 * static members that must be reset between cases. The tests then compare contents and folder
 * listings, so a lost original or a stray temporary shows up. The full-disk and card tests use the
 * real calls.
 */
#include "core/disk/fs_ops.hpp"

#include "disk/fs_ops_seam.hpp"
#include "core/disk/xxh64.hpp"
#include "fuse_card.hpp"
#include "scratch_folder.hpp"
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace core {
namespace {

namespace fs = std::filesystem;
using testing::exists_no_follow;
using testing::names_in;
using testing::read_file;
using testing::ScratchFolder;
using testing::write_file;

// Swaps system calls for the length of a test and counts the fallbacks taken.
struct Calls {
  // Counts attempts, including refused ones, so a test can tell that a route was tried even where
  // it could not succeed.
  static inline int links = 0;
  static inline int plain_renames = 0;
  // Successful writes still to come before the one that fails or is altered. A negative value
  // means no such write, as the count only falls further.
  static inline int writes_before_failure = -1;
};

// EINVAL is the answer of a file system that does not know the no-replace flag, while ENOSYS below
// means that the call itself is missing. Both should lead to a fallback.
int renameat2_einval(int, const char*, int, const char*, unsigned) {
  errno = EINVAL;
  return -1;
}
int renameat2_enosys(int, const char*, int, const char*, unsigned) {
  errno = ENOSYS;
  return -1;
}
// EXDEV says the move itself is impossible, not that the call is unsupported, so this one must not
// lead to a fallback.
int renameat2_exdev(int, const char*, int, const char*, unsigned) {
  errno = EXDEV;
  return -1;
}
int counting_link(const char* a, const char* b) {
  ++Calls::links;
  return ::link(a, b);
}
// EPERM is how Linux reports a file system without hard links. It still counts as an attempt.
int link_eperm(const char*, const char*) {
  ++Calls::links;
  errno = EPERM;
  return -1;
}
int link_enotsup(const char*, const char*) {
  ++Calls::links;
  errno = ENOTSUP;
  return -1;
}
int counting_rename(const char* a, const char* b) {
  ++Calls::plain_renames;
  return ::rename(a, b);
}
int rename_exdev(const char*, const char*) {
  errno = EXDEV;
  return -1;
}
ssize_t cfr_exdev(int, off_t*, int, off_t*, std::size_t, unsigned) {
  errno = EXDEV;
  return -1;
}
ssize_t cfr_einval(int, off_t*, int, off_t*, std::size_t, unsigned) {
  errno = EINVAL;
  return -1;
}
// Zero normally means end of input. Returning it at once imitates a fast copy that stops before it
// has moved anything.
ssize_t cfr_zero(int, off_t*, int, off_t*, std::size_t, unsigned) {
  return 0;
}
ssize_t sendfile_einval(int, int, off_t*, std::size_t) {
  errno = EINVAL;
  return -1;
}
// Lets a number of writes through, then reports a full disk.
ssize_t write_then_enospc(int fd, const void* buf, std::size_t n) {
  // The count is compared before it drops. Starting at 1, the first write passes, the second
  // fails, and later ones pass again because the count is then negative.
  if (Calls::writes_before_failure-- == 0) {
    errno = ENOSPC;
    return -1;
  }
  return ::write(fd, buf, n);
}
int fsync_eio(int) {
  errno = EIO;
  return -1;
}

// Base for tests that replace system calls. The table is shared by the whole process, so a
// replacement left behind would leak into the next test.
class SyscallTest : public ::testing::Test {
 protected:
  // The constructor runs before a derived SetUp, so the saved copy holds the table without that
  // test's replacements, and the counters start afresh.
  SyscallTest() : saved_(fs_seam::syscalls()) {
    Calls::links = 0;
    Calls::plain_renames = 0;
    Calls::writes_before_failure = -1;
  }
  // This also runs after a failed ASSERT, which merely returns from the test body.
  ~SyscallTest() override { fs_seam::syscalls() = saved_; }
  // Returns a reference, so assigning to a member changes the table that the code under test
  // reads.
  fs_seam::Syscalls& sys() { return fs_seam::syscalls(); }

  ScratchFolder dir_;

 private:
  fs_seam::Syscalls saved_;
};

std::string pattern_bytes(std::size_t n) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  return testing::pseudo_random_bytes(n, 12345);
}

// --- move_no_replace, through every route the file system may force -----------------------

enum class MoveRoute { Native, NoReplaceFlagRefused, NoRenameat2, NoHardLinks, LinksNotSupported };

// Runs the same move tests over five sets of working and refused calls. The counters then show
// that the intended route was really taken and not just that the result was right.
class MoveNoReplace : public SyscallTest, public ::testing::WithParamInterface<MoveRoute> {
 protected:
  void SetUp() override {
    // Both counting versions still do the real work. The cases without hard links replace the link
    // entry again below.
    sys().link = counting_link;
    sys().rename = counting_rename;
    switch (GetParam()) {
      case MoveRoute::Native:
        break;
      case MoveRoute::NoReplaceFlagRefused:
        sys().renameat2 = renameat2_einval;
        break;
      case MoveRoute::NoRenameat2:
        sys().renameat2 = renameat2_enosys;
        break;
      case MoveRoute::NoHardLinks:
        sys().renameat2 = renameat2_einval;
        sys().link = link_eperm;
        break;
      case MoveRoute::LinksNotSupported:
        sys().renameat2 = renameat2_einval;
        sys().link = link_enotsup;
        break;
    }
  }
  // Every route but the native one tries a hard link first.
  bool tries_links() const { return GetParam() != MoveRoute::Native; }
  // With neither a no-replace rename nor a link, a plain rename is what remains. It would
  // overwrite a target, so the name has to be claimed beforehand.
  bool uses_plain_rename() const {
    return GetParam() == MoveRoute::NoHardLinks || GetParam() == MoveRoute::LinksNotSupported;
  }
};

TEST_P(MoveNoReplace, MovesToAFreeName) {
  write_file(dir_ / "A001.mxf", "camera original");
  ASSERT_TRUE(move_no_replace(dir_ / "A001.mxf", dir_ / "Show_A001.mxf"));
  // A hard link leaves the old name in place, so on the link routes this shows that the source
  // name was removed afterwards.
  EXPECT_FALSE(exists_no_follow(dir_ / "A001.mxf"));
  EXPECT_EQ(read_file(dir_ / "Show_A001.mxf"), "camera original");
  EXPECT_EQ(Calls::links > 0, tries_links());
  EXPECT_EQ(Calls::plain_renames > 0, uses_plain_rename());
}

TEST_P(MoveNoReplace, NeverReplacesATakenName) {
  write_file(dir_ / "A001.mxf", "camera original");
  write_file(dir_ / "Show_A001.mxf", "another original");
  auto moved = move_no_replace(dir_ / "A001.mxf", dir_ / "Show_A001.mxf");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().kind(), ErrorKind::Io);
  // The cause carries the system's text for EEXIST, and it must be the same on each route,
  // whichever call noticed the taken name.
  EXPECT_NE(moved.error().cause().find("File exists"), std::string::npos) << moved.error().cause();
  EXPECT_EQ(read_file(dir_ / "A001.mxf"), "camera original");
  EXPECT_EQ(read_file(dir_ / "Show_A001.mxf"), "another original");
  // A plain rename replaces its target, so a taken name has to be noticed before that call is
  // reached.
  EXPECT_EQ(Calls::plain_renames, 0);
}

TEST_P(MoveNoReplace, TreatsADanglingLinkAsTaken) {
  write_file(dir_ / "A001.mxf", "camera original");
  // The link points to nothing, so a check that follows links would call the name free and the
  // move could destroy the link.
  fs::create_symlink(dir_ / "nowhere", dir_ / "Show_A001.mxf");
  EXPECT_FALSE(move_no_replace(dir_ / "A001.mxf", dir_ / "Show_A001.mxf"));
  EXPECT_EQ(read_file(dir_ / "A001.mxf"), "camera original");
  EXPECT_TRUE(fs::is_symlink(dir_ / "Show_A001.mxf"));
}

TEST_P(MoveNoReplace, OntoItsOwnPathChangesNothing) {
  write_file(dir_ / "A001.mxf", "camera original");
  // The second spelling has a "." component, so equal text is not enough to recognise the same
  // path. Without that recognition the file would be refused as its own taken target.
  for (const fs::path& same : {dir_ / "A001.mxf", dir_.path() / "." / "A001.mxf"}) {
    SCOPED_TRACE(same.string());
    EXPECT_TRUE(move_no_replace(dir_ / "A001.mxf", same));
    EXPECT_EQ(read_file(dir_ / "A001.mxf"), "camera original");
  }
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"A001.mxf"});
}

TEST_P(MoveNoReplace, MissingSourceFailsAndCreatesNothing) {
  EXPECT_FALSE(move_no_replace(dir_ / "gone.mxf", dir_ / "new.mxf"));
  // The shortcut for equal paths must still notice that there is no file, and not report a move
  // that never happened.
  EXPECT_FALSE(move_no_replace(dir_ / "gone.mxf", dir_ / "gone.mxf"));
  // An empty folder also shows that no claimed target name was left behind by the failed move.
  EXPECT_TRUE(names_in(dir_.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Routes, MoveNoReplace,
                         ::testing::Values(MoveRoute::Native, MoveRoute::NoReplaceFlagRefused,
                                           MoveRoute::NoRenameat2, MoveRoute::NoHardLinks,
                                           MoveRoute::LinksNotSupported));

TEST_F(SyscallTest, OtherRenameErrorsDoNotFallBack) {
  // Both fallbacks would work here, since the counting versions do the real calls. Zero counts
  // therefore prove that neither was tried.
  sys().renameat2 = renameat2_exdev;
  sys().link = counting_link;
  sys().rename = counting_rename;
  write_file(dir_ / "A001.mxf", "camera original");
  auto moved = move_no_replace(dir_ / "A001.mxf", dir_ / "B.mxf");
  ASSERT_FALSE(moved);
  EXPECT_NE(moved.error().cause().find("cross-device"), std::string::npos) << moved.error().cause();
  EXPECT_EQ(Calls::links + Calls::plain_renames, 0);
  EXPECT_EQ(read_file(dir_ / "A001.mxf"), "camera original");
}

// --- copy_exclusive ---------------------------------------------------------------------

enum class CopyRoute { Native, SendfileOnly, ReadWriteOnly, FastCopyStopsEarly };

// Runs the same copy tests with different kernel copy calls refused, so that each fallback has to
// produce the same file.
class CopyExclusive : public SyscallTest, public ::testing::WithParamInterface<CopyRoute> {
 protected:
  void SetUp() override {
    switch (GetParam()) {
      case CopyRoute::Native:
        break;
      case CopyRoute::SendfileOnly:
        // A refused copy_file_range leaves sendfile in place. The next case refuses both, so the
        // bytes must go through read and write.
        sys().copy_file_range = cfr_exdev;
        break;
      case CopyRoute::ReadWriteOnly:
        sys().copy_file_range = cfr_einval;
        sys().sendfile = sendfile_einval;
        break;
      case CopyRoute::FastCopyStopsEarly:
        // A copy that took this zero for the end of the file would leave a non-empty source with
        // an empty target.
        sys().copy_file_range = cfr_zero;
        break;
    }
  }
};

TEST_P(CopyExclusive, CopiesContentsAndPermissions) {
  // The sizes are 0, 1 and 3145735 bytes: nothing to copy, the least there can be, and a length
  // that is no round multiple of a buffer.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{(3 << 20) + 7}}) {
    SCOPED_TRACE(size);
    const std::string data = pattern_bytes(size);
    const fs::path from = dir_ / ("src" + std::to_string(size) + ".mxf");
    const fs::path to = dir_ / ("dst" + std::to_string(size) + ".mxf");
    write_file(from, data);
    // This is mode 0640, set explicitly so that the comparison below does not rest on the mode new
    // files happen to get.
    fs::permissions(from, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(copy_exclusive(from, to));
    EXPECT_EQ(read_file(to), data);
    EXPECT_EQ(read_file(from), data);
    EXPECT_EQ(fs::status(to).permissions(), fs::status(from).permissions());
  }
}

TEST_P(CopyExclusive, NeverTouchesAnExistingTarget) {
  write_file(dir_ / "A001.mxf", "camera original");
  write_file(dir_ / "Show_A001.mxf", "another original");
  auto copied = copy_exclusive(dir_ / "A001.mxf", dir_ / "Show_A001.mxf");
  ASSERT_FALSE(copied);
  EXPECT_NE(copied.error().cause().find("File exists"), std::string::npos);
  EXPECT_EQ(read_file(dir_ / "Show_A001.mxf"), "another original");
}

TEST_P(CopyExclusive, OntoItsOwnPathKeepsTheFile) {
  write_file(dir_ / "A001.mxf", "camera original");
  // Success here means nothing was done: opening the target for writing with truncation would
  // empty the only copy of the data.
  EXPECT_TRUE(copy_exclusive(dir_ / "A001.mxf", dir_.path() / "." / "A001.mxf"));
  EXPECT_EQ(read_file(dir_ / "A001.mxf"), "camera original");
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"A001.mxf"});
}

INSTANTIATE_TEST_SUITE_P(Routes, CopyExclusive,
                         ::testing::Values(CopyRoute::Native, CopyRoute::SendfileOnly,
                                           CopyRoute::ReadWriteOnly,
                                           CopyRoute::FastCopyStopsEarly));

TEST_F(SyscallTest, FailedCopyRemovesItsPartialTarget) {
  // The source must be large enough to need a second write, because the disk-full case lets the
  // first one through.
  const std::string data = pattern_bytes(1 << 20);
  write_file(dir_ / "A001.mxf", data);
  struct Case {
    const char* name;
    bool fail_write;
    bool fail_fsync;
    const char* reason;
  } cases[] = {{"disk full after the first block", true, false, "No space left"},
               {"flush fails", false, true, "Input/output error"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both fast calls are refused so that the bytes pass through the replaced write. Otherwise the
    // disk-full case would never be reached.
    sys().copy_file_range = cfr_einval;
    sys().sendfile = sendfile_einval;
    // The real call is put back where a case does not fail it, so the flush case gets past its
    // writes.
    sys().write = c.fail_write ? write_then_enospc : fs_seam::real_syscalls().write;
    sys().fsync = c.fail_fsync ? fsync_eio : fs_seam::real_syscalls().fsync;
    // Set again for each case because the write replacement uses the count up.
    Calls::writes_before_failure = 1;
    auto copied = copy_exclusive(dir_ / "A001.mxf", dir_ / "copy.mxf");
    ASSERT_FALSE(copied);
    EXPECT_NE(copied.error().cause().find(c.reason), std::string::npos) << copied.error().cause();
    // The listing also covers hidden names, so a partial copy left under a temporary name would
    // fail here too.
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"A001.mxf"});
    EXPECT_EQ(read_file(dir_ / "A001.mxf"), data);
  }
}

// Writes what it is given with its first byte changed: storage that corrupts a copy.
ssize_t write_flipping_first_byte(int fd, const void* buf, std::size_t n) {
  // The caller's buffer is const and may be used for hashing, so the change is made in a private
  // copy.
  std::string changed(static_cast<const char*>(buf), n);
  // Starting at 0, the first write is altered and the count turns negative, so later writes land
  // unchanged. The XOR value is not zero, so the byte is sure to differ.
  if (Calls::writes_before_failure-- == 0 && n > 0) {
    changed[0] = static_cast<char>(changed[0] ^ 0x5a);
  }
  return ::write(fd, changed.data(), n);
}

TEST_F(SyscallTest, VerifiedCopyHashesWhatItReadAndWhatLanded) {
  // That is 4194309 bytes, two full lots of 2 MiB and a tail of five, so the hash has to cover a
  // short last piece.
  const std::string data = pattern_bytes((1 << 21) * 2 + 5);
  write_file(dir_ / "A001.mxf", data);
  std::vector<CopyStage> stages;
  auto hash = copy_verified(dir_ / "A001.mxf", dir_ / "copy.mxf",
                            [&](CopyStage s) { stages.push_back(s); });
  ASSERT_TRUE(hash) << hash.error().display();
  EXPECT_EQ(read_file(dir_ / "copy.mxf"), data);
  // Hashing the finished file separately shows that the returned value describes what is on disk.
  auto again = xxh64_of_file(dir_ / "copy.mxf");
  ASSERT_TRUE(again);
  EXPECT_EQ(*hash, *again);
  // Each stage is reported once, and reading back starts after the copying.
  EXPECT_EQ(stages, (std::vector<CopyStage>{CopyStage::Copying, CopyStage::Verifying}));
}

TEST_F(SyscallTest, VerifiedCopyThatLandsDifferentlyIsRemovedAndSaysSo) {
  const std::string data = pattern_bytes(3 << 20);
  write_file(dir_ / "A001.mxf", data);
  // The write reports full success, so nothing but reading the copy back can reveal the damage.
  // The fast copy calls stay in place, so the test also needs verified copies to go through write.
  sys().write = write_flipping_first_byte;
  Calls::writes_before_failure = 0;  // the first block lands changed
  auto hash = copy_verified(dir_ / "A001.mxf", dir_ / "copy.mxf");
  ASSERT_FALSE(hash);
  EXPECT_NE(hash.error().cause().find("verification failed"), std::string::npos)
      << hash.error().cause();
  EXPECT_NE(hash.error().cause().find("the copy was removed"), std::string::npos);
  // The damaged copy must be gone under its final name and under any temporary one.
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"A001.mxf"});
  EXPECT_EQ(read_file(dir_ / "A001.mxf"), data);
}

TEST_F(SyscallTest, VerifiedCopyNeverTouchesAnExistingTarget) {
  write_file(dir_ / "A001.mxf", "new");
  write_file(dir_ / "copy.mxf", "already here");
  EXPECT_FALSE(copy_verified(dir_ / "A001.mxf", dir_ / "copy.mxf"));
  EXPECT_EQ(read_file(dir_ / "copy.mxf"), "already here");
  // Onto itself: nothing is written, the hash is the file's.
  auto self = copy_verified(dir_ / "A001.mxf", dir_ / "A001.mxf");
  ASSERT_TRUE(self);
  EXPECT_EQ(*self, *xxh64_of_file(dir_ / "A001.mxf"));
  EXPECT_EQ(read_file(dir_ / "A001.mxf"), "new");
}

TEST_F(SyscallTest, CopyRefusesAFolder) {
  fs::create_directory(dir_ / "CLIP.mxf");
  EXPECT_FALSE(copy_exclusive(dir_ / "CLIP.mxf", dir_ / "copy.mxf"));
  EXPECT_FALSE(exists_no_follow(dir_ / "copy.mxf"));
}

// Opening a pipe for reading normally blocks until someone opens it for writing, so a careless
// open would hang the whole run.
TEST_F(SyscallTest, CopyRefusesAPipeWithoutWaitingForAWriter) {
  const fs::path fifo = dir_ / "CLIP.mxf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::promise<bool> promise;
  std::future<bool> future = promise.get_future();
  // The copy runs on its own thread so that the wait can be limited. The promise carries back
  // whether it succeeded.
  std::thread copier(
      [&] { promise.set_value(copy_exclusive(fifo, dir_ / "copy.mxf").has_value()); });
  // A failure is recorded without leaving the test, because destroying a thread that has not been
  // joined would end the process.
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the copy waits for a writer on the pipe";
    // Let the blocked copy go: a writer that opens and closes at once gives it an end.
    ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
  }
  copier.join();
  EXPECT_FALSE(future.get());
  EXPECT_FALSE(exists_no_follow(dir_ / "copy.mxf"));
}

// Shared by the lambdas below, which capture nothing and so convert to the plain function pointers
// held in the table of cases.
int fchmod_with(int err) {
  errno = err;
  return -1;
}

TEST_F(SyscallTest, FileSystemsWithoutModesStillCopy) {
  const std::string data = pattern_bytes(70000);
  write_file(dir_ / "A001.mxf", data);
  // The first three errors mean that modes cannot be set there, which must not cost the user the
  // copy. EIO is a real fault, so the copy fails and leaves nothing.
  struct Case {
    const char* name;
    int (*fchmod)(int, mode_t);
    bool copies;
  } cases[] = {
      {"not implemented (FAT through FUSE)", [](int, mode_t) { return fchmod_with(ENOSYS); }, true},
      {"not permitted", [](int, mode_t) { return fchmod_with(EPERM); }, true},
      {"not supported", [](int, mode_t) { return fchmod_with(ENOTSUP); }, true},
      {"a real failure", [](int, mode_t) { return fchmod_with(EIO); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sys().fchmod = c.fchmod;
    std::error_code ignored;
    // The copy of the round before must go first, since copy_exclusive refuses a taken name. On
    // the first round there is nothing to remove.
    fs::remove(dir_ / "copy.mxf", ignored);
    auto copied = copy_exclusive(dir_ / "A001.mxf", dir_ / "copy.mxf");
    EXPECT_EQ(copied.has_value(), c.copies);
    if (c.copies) {
      EXPECT_EQ(read_file(dir_ / "copy.mxf"), data);
      EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"A001.mxf", "copy.mxf"}));
    } else {
      EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"A001.mxf"});
    }
  }
}

// What sits under the final name while the bytes are written.
struct SeenDuringCopy {
  static inline fs::path target;
  static inline bool target_seen = false;
  static inline std::vector<std::string> names;
};
ssize_t watching_write(int fd, const void* buf, std::size_t n) {
  // Once seen, the flag stays set, so a target that appears during just one of the writes is still
  // caught. The listing, in contrast, is replaced by each write.
  SeenDuringCopy::target_seen = SeenDuringCopy::target_seen || exists_no_follow(SeenDuringCopy::target);
  SeenDuringCopy::names = names_in(SeenDuringCopy::target.parent_path());
  return ::write(fd, buf, n);
}

TEST_F(SyscallTest, ACopyIsWrittenUnderAHiddenNameAndOnlyThenGetsItsOwn) {
  for (bool with_links : {true, false}) {
    SCOPED_TRACE(with_links ? "no-replace rename" : "no hard links, no no-replace rename");
    // Each round starts from the real calls, so it carries just its own replacements.
    sys() = fs_seam::real_syscalls();
    if (!with_links) {
      sys().renameat2 = renameat2_einval;
      sys().link = link_eperm;
    }
    // With the fast calls refused, the watching write is sure to run and can look at the folder.
    sys().copy_file_range = cfr_einval;
    sys().sendfile = sendfile_einval;
    sys().write = watching_write;
    const std::string data = pattern_bytes(3 << 17);
    write_file(dir_ / "A001.mxf", data);
    SeenDuringCopy::target = dir_ / "Show_A001.mxf";
    // The flag is sticky, so a sighting in the first round would otherwise count against the
    // second.
    SeenDuringCopy::target_seen = false;
    ASSERT_TRUE(copy_exclusive(dir_ / "A001.mxf", SeenDuringCopy::target));
    EXPECT_FALSE(SeenDuringCopy::target_seen);
    // The listing from the last write should hold the source and one temporary. The dot sorts
    // before "A", so the temporary comes first.
    ASSERT_EQ(SeenDuringCopy::names.size(), 2u);
    EXPECT_EQ(SeenDuringCopy::names[0].rfind(".Show_A001.mxf.quillo-part-", 0), 0u)
        << SeenDuringCopy::names[0];
    EXPECT_EQ(read_file(SeenDuringCopy::target), data);
    EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"A001.mxf", "Show_A001.mxf"}));
    // The next round copies to the same name, which must be free again.
    fs::remove(SeenDuringCopy::target);
  }
}

TEST_F(SyscallTest, AbandonedTemporariesAreRemovedButLiveOnesKept) {
  // The two part files have names of the same shape. What sets the second apart is the lock taken
  // on it below, the sign that a copy is still running.
  write_file(dir_ / ".Show_A001.mxf.quillo-part-999999-0", "half a copy");
  write_file(dir_ / ".Show_A002.mxf.quillo-part-999999-1", "a copy in progress");
  write_file(dir_ / ".keep.mxf", "not ours");
  write_file(dir_ / "empty.mxf", "");
  write_file(dir_ / "full.mxf", "camera original");
  write_file(dir_ / "held.mxf", "");
  // A flock belongs to the open file, not to the process, so these locks also hold against another
  // open made by this same process.
  int live = ::open((dir_ / ".Show_A002.mxf.quillo-part-999999-1").c_str(), O_RDONLY);
  int held = ::open((dir_ / "held.mxf").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // The count covers the unlocked part file alone: the locked one and the unrelated hidden file
  // stay.
  EXPECT_EQ(remove_abandoned_copies(dir_.path()), 1u);
  // A placeholder counts as abandoned when it is empty and unlocked. The next three calls miss one
  // condition each: content, a held lock, and a file that is not there.
  EXPECT_TRUE(remove_abandoned_placeholder(dir_ / "empty.mxf"));
  EXPECT_FALSE(remove_abandoned_placeholder(dir_ / "full.mxf"));
  EXPECT_FALSE(remove_abandoned_placeholder(dir_ / "held.mxf"));
  EXPECT_FALSE(remove_abandoned_placeholder(dir_ / "missing.mxf"));
  ::close(live);
  ::close(held);
  EXPECT_EQ(names_in(dir_.path()),
            (std::vector<std::string>{".Show_A002.mxf.quillo-part-999999-1", ".keep.mxf",
                                      "full.mxf", "held.mxf"}));
}

// Two runs racing for the same names where neither no-replace renames nor hard links exist:
// each target goes to one of them, and no file is ever lost.
TEST_F(SyscallTest, RacingMovesWithoutHardLinksNeverReplaceEachOther) {
  // The table is changed before the threads start, and both then just read it.
  sys().renameat2 = renameat2_einval;
  sys().link = link_eperm;
  constexpr int kFiles = 300;
  for (int i = 0; i < kFiles; ++i) {
    // The contents name the side and the number, so a file in the target folder tells which run
    // put it there. "a7" in 7.mxf means that side a won that name.
    write_file(dir_ / "a" / (std::to_string(i) + ".mxf"), "a" + std::to_string(i));
    write_file(dir_ / "b" / (std::to_string(i) + ".mxf"), "b" + std::to_string(i));
  }
  fs::create_directory(dir_ / "out");
  auto run = [&](const char* side) {
    // Both sides go through the names in the same order, so they keep meeting at the same target.
    for (int i = 0; i < kFiles; ++i) {
      (void)move_no_replace(dir_ / side / (std::to_string(i) + ".mxf"),
                            dir_ / "out" / (std::to_string(i) + ".mxf"));
    }
  };
  std::thread a(run, "a");
  std::thread b(run, "b");
  a.join();
  b.join();
  for (int i = 0; i < kFiles; ++i) {
    SCOPED_TRACE(i);
    const std::string name = std::to_string(i) + ".mxf";
    const std::string placed = read_file(dir_ / "out" / name);
    // Text from neither side would mean an empty placeholder or mixed contents was left under the
    // final name.
    ASSERT_TRUE(placed == "a" + std::to_string(i) || placed == "b" + std::to_string(i)) << placed;
    const char* loser = placed[0] == 'a' ? "b" : "a";
    // The losing file must still be whole under its old name, while the winner's old name must be
    // gone.
    EXPECT_EQ(read_file(dir_ / loser / name), loser + std::to_string(i));
    EXPECT_FALSE(exists_no_follow(dir_ / (placed[0] == 'a' ? "a" : "b") / name));
  }
}

// --- write_file_atomic ------------------------------------------------------------------

TEST_F(SyscallTest, AtomicWriteReplacesAndLeavesNothingElse) {
  const fs::path target = dir_ / "rollback.quillo";
  ASSERT_TRUE(write_file_atomic(target, "first"));
  ASSERT_TRUE(write_file_atomic(target, "second, longer"));
  EXPECT_EQ(read_file(target), "second, longer");
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"rollback.quillo"});
}

TEST_F(SyscallTest, FailedAtomicWriteKeepsTheOldFile) {
  const fs::path target = dir_ / "rollback.quillo";
  write_file(target, "old history");
  struct Case {
    const char* name;
    // Each case breaks one step of the write: storing the bytes, flushing them, or putting the new
    // file in place.
    void (*inject)(fs_seam::Syscalls&);
  } cases[] = {
      {"disk full", [](fs_seam::Syscalls& s) { s.write = write_then_enospc; }},
      {"flush fails", [](fs_seam::Syscalls& s) { s.fsync = fsync_eio; }},
      {"rename fails", [](fs_seam::Syscalls& s) { s.rename = rename_exdev; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sys() = fs_seam::real_syscalls();
    c.inject(sys());
    // At 0 the very first write fails, so not a byte of the new text is stored. The other cases do
    // not use the count.
    Calls::writes_before_failure = 0;
    EXPECT_FALSE(write_file_atomic(target, std::string(1000, 'x')));
    EXPECT_EQ(read_file(target), "old history");
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"rollback.quillo"});
  }
}

// The temporary name a write used last, taken from its rename.
struct SeenRename {
  static inline std::string from;
};
int remembering_rename(const char* a, const char* b) {
  // A write that succeeds renames its temporary over the target, so the first argument is the
  // temporary's full path.
  SeenRename::from = a;
  return ::rename(a, b);
}

TEST_F(SyscallTest, LeftoverTemporariesOfAnEarlierProcessDoNotBlockTheWrite) {
  const fs::path target = dir_ / "rollback.quillo";
  sys().rename = remembering_rename;
  ASSERT_TRUE(write_file_atomic(target, "first"));
  // An earlier process with our process id was killed during its writes and left its
  // temporaries behind, under the names our next writes would pick.
  const std::string used = fs::path(SeenRename::from).filename().string();
  const std::size_t dash = used.rfind('-');
  // Without this stop, npos + 1 would wrap to 0 and the whole name would be parsed as a number.
  ASSERT_NE(dash, std::string::npos) << used;
  // The number after the last dash rises with each write. If the first name ended in 4, the
  // leftovers made below end in 5, 6 and 7, and the next write has to get past all three.
  const unsigned long next = std::stoul(used.substr(dash + 1)) + 1;
  std::vector<std::string> names{"rollback.quillo"};
  for (unsigned long n = next; n < next + 3; ++n) {
    names.push_back(used.substr(0, dash + 1) + std::to_string(n));
    write_file(dir_ / names.back(), "half a history");
  }
  auto written = write_file_atomic(target, "second");
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(read_file(target), "second");
  // The listing comes in text order, in which 10 stands before 9, so the expected names cannot
  // stay in the order they were made.
  std::sort(names.begin(), names.end());
  // The leftovers are still there: the write steps around them and does not delete them.
  EXPECT_EQ(names_in(dir_.path()), names);
}

TEST_F(SyscallTest, AtomicWriteOverAFolderFailsCleanly) {
  // Writing a file inside makes the target name a folder that is not empty, which a file cannot be
  // renamed over.
  write_file(dir_ / "rollback.quillo" / "inside", "x");
  EXPECT_FALSE(write_file_atomic(dir_ / "rollback.quillo", "history"));
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"rollback.quillo"});
  EXPECT_EQ(read_file(dir_ / "rollback.quillo" / "inside"), "x");
}

// A real full disk: a small memory file system (needs the right to mount).
TEST(AtomicWriteOnFullDisk, KeepsTheOldFile) {
  ScratchFolder dir;
  // Mounted over the scratch folder itself, so its paths now lead to a file system of 64 KiB.
  if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a small file system here";
  }
  const fs::path target = dir / "rollback.quillo";
  ASSERT_TRUE(write_file_atomic(target, "old history"));
  // The text is 262144 bytes, four times what the file system can hold, so the write has to run
  // out of space.
  auto written = write_file_atomic(target, std::string(256 * 1024, 'x'));
  EXPECT_FALSE(written);
  EXPECT_EQ(read_file(target), "old history");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"rollback.quillo"});
  ::umount2(dir.path().c_str(), MNT_DETACH);
}

// A FAT or exFAT image through FUSE, as a camera card may be mounted: no no-replace rename
// and no hard links, so moves take the placeholder route for real.
using FuseCardOps = testing::FuseCard;

TEST_P(FuseCardOps, MovesWithoutEverReplacing) {
  write_file(card_ / "A001.MXF", "camera original");
  write_file(card_ / "TAKEN.MXF", "another original");
  // The refusal is tested first, while the source is still in place for the successful move that
  // follows.
  auto refused = move_no_replace(card_ / "A001.MXF", card_ / "TAKEN.MXF");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().cause().find("File exists"), std::string::npos);
  EXPECT_EQ(read_file(card_ / "TAKEN.MXF"), "another original");

  // The names here keep to eight upper-case characters and a three-letter extension, which FAT can
  // store without a long name.
  auto moved = move_no_replace(card_ / "A001.MXF", card_ / "SHOW_A01.MXF");
  ASSERT_TRUE(moved) << moved.error().display();
  EXPECT_EQ(read_file(card_ / "SHOW_A01.MXF"), "camera original");
  EXPECT_FALSE(exists_no_follow(card_ / "A001.MXF"));
}

TEST_P(FuseCardOps, CopiesAndReplacesAtomically) {
  const std::string data = pattern_bytes((1 << 20) + 3);
  write_file(card_ / "A001.MXF", data);
  // The copy goes from the card to the scratch folder and then back onto the taken name, so both
  // directions are covered.
  ASSERT_TRUE(copy_exclusive(card_ / "A001.MXF", dir_ / "copy.mxf"));
  EXPECT_EQ(read_file(dir_ / "copy.mxf"), data);
  EXPECT_FALSE(copy_exclusive(dir_ / "copy.mxf", card_ / "A001.MXF"));
  EXPECT_EQ(read_file(card_ / "A001.MXF"), data);

  ASSERT_TRUE(write_file_atomic(card_ / "HISTORY.TXT", "one"));
  // The second write has to replace the first one's file, which must work without a no-replace
  // rename.
  ASSERT_TRUE(write_file_atomic(card_ / "HISTORY.TXT", "two"));
  EXPECT_EQ(read_file(card_ / "HISTORY.TXT"), "two");
}

INSTANTIATE_TEST_SUITE_P(Formats, FuseCardOps,
                         ::testing::Values(testing::CardFormat::Fat, testing::CardFormat::ExFat),
                         [](const auto& info) { return testing::card_format_name(info.param); });

}  // namespace
}  // namespace core
