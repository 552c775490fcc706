// The chain of custody through runs and rollbacks, judged by the reference ascmhl tool: the
// folder's ASC MHL history describes the folder after every run and every rollback, and a
// card's own history is checked while the card is read.
#include "core/history/ascmhl.hpp"
#include "core/history/rollback.hpp"
#include "core/plan/collect.hpp"
#include "core/run/execute.hpp"

#include "disk/fs_ops_seam.hpp"
#include "reference_ascmhl.hpp"
#include "scratch_folder.hpp"
#include "tool_run.hpp"

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace core {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ScratchFolder;
using testing::flip_one_byte;
using testing::ToolRun;

const fs::path kFixtures = fs::path(QUILLO_FIXTURES_DIR) / "mxf";

ToolRun ascmhl(std::vector<std::string> args, const fs::path& folder) {
  return testing::run_ascmhl(std::move(args), folder);
}

// What the field's tools ask of a folder with a history: `diff` finds no file missing or
// new, and (when `create`) neither does a verifying `create`, which adds a generation.
void expect_true_history(const fs::path& folder, bool create, const std::string& when) {
  SCOPED_TRACE(when);
  ToolRun diff = ascmhl({"diff"}, folder);
  EXPECT_EQ(diff.status, 0) << diff.out;
  EXPECT_THAT(diff.out, Not(HasSubstr("missing")));
  EXPECT_THAT(diff.out, Not(HasSubstr("new file")));
  if (create) {
    ToolRun check = ascmhl({"create", "-h", "xxh64"}, folder);
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_THAT(check.out, Not(HasSubstr("missing")));
    EXPECT_THAT(check.out, Not(HasSubstr("new file")));
  }
}

struct Media {
  std::vector<MxfFile> files;

  // One item per file, named `<prefix><name>` in `dir` (beside the file when empty).
  Plan plan(const std::string& prefix, const fs::path& dir = {}) const {
    Plan p;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const fs::path at = dir.empty() ? files[i].path.parent_path() : dir;
      p.items.push_back({i, at / (prefix + files[i].path.filename().string())});
    }
    return p;
  }
};

Media analysed(const fs::path& folder) {
  Analysis analysis = run_analysis({folder}, {});
  EXPECT_TRUE(analysis.errors.empty());
  return Media{std::move(analysis.files)};
}

fs::path fixture_copy(const fs::path& into, const std::string& fixture) {
  const fs::path folder = into / fixture;
  fs::copy(kFixtures / fixture, folder, fs::copy_options::recursive);
  return folder;
}

std::size_t generation_count(const fs::path& root) {
  auto generations = ascmhl::read_generations(root);
  EXPECT_TRUE(generations) << generations.error().display();
  return generations ? generations->size() : 0;
}

void run_ok(const Plan& plan, const Media& media, Operation op, const fs::path& folder) {
  auto report = execute_plan(plan, media.files, op, folder, {});
  ASSERT_TRUE(report) << report.error().display();
  ASSERT_TRUE(report->failed.empty()) << report->failed.front().second;
  ASSERT_TRUE(report->notes.empty()) << report->notes.front();
}

void roll_back_ok(const fs::path& folder, std::size_t first) {
  auto report = rollback::roll_back_folder(folder, first);
  ASSERT_TRUE(report) << report.error().display();
  ASSERT_FALSE(report->save_error) << report->save_error->display();
  for (const UndoResult& r : report->results) {
    ASSERT_TRUE(r.succeeded()) << *r.error;
  }
  EXPECT_TRUE(report->notes.empty()) << report->notes.front();
}

// Renames in place and moves into a folder inside the card, each rolled back, then done
// again under the same names and rolled back again, verified by the reference tool at
// every step (including its own verifying generations in between).
TEST(Custody, RenamesAndTheirRollbacksKeepTheCardsHistoryTrue) {
  QUILLO_NEED_REFERENCE_ASCMHL();
  for (bool into_subfolder : {false, true}) {
    SCOPED_TRACE(into_subfolder ? "moved into a folder of the card" : "renamed in place");
    ScratchFolder tmp;
    const fs::path card = fixture_copy(tmp.path(), "reel_proxy");
    ASSERT_EQ(ascmhl({"create", "-h", "xxh64"}, card).status, 0);
    const Media media = analysed(card);
    const Plan plan = media.plan("R_", into_subfolder ? card / "clips" : fs::path());
    if (into_subfolder) {
      fs::create_directory(card / "clips");
    }
    for (int round = 0; round < 2; ++round) {
      run_ok(plan, media, Operation::Move, card);
      expect_true_history(card, round == 1, "after the run");
      roll_back_ok(card, 0);
      for (const MxfFile& f : media.files) {
        EXPECT_TRUE(fs::exists(f.path)) << f.path;
      }
      expect_true_history(card, round == 1, "after the rollback");
    }
    // The generation of the names put back records where they were.
    auto generations = ascmhl::read_generations(card);
    ASSERT_TRUE(generations);
    ASSERT_FALSE(generations->empty());
  }
}

// Two runs renaming one after the other: rolling back the later one, then the earlier;
// and, on a second card, both at once.
TEST(Custody, RollbackToAnEarlierPointOverSeveralRuns) {
  QUILLO_NEED_REFERENCE_ASCMHL();
  for (bool one_go : {false, true}) {
    SCOPED_TRACE(one_go ? "both runs at once" : "one run at a time");
    ScratchFolder tmp;
    const fs::path card = fixture_copy(tmp.path(), "reel_HiRes");
    ASSERT_EQ(ascmhl({"create", "-h", "xxh64"}, card).status, 0);
    Media media = analysed(card);
    run_ok(media.plan("A_"), media, Operation::Move, card);
    expect_true_history(card, false, "after the first run");
    Media renamed = analysed(card);
    run_ok(renamed.plan("B_"), renamed, Operation::Move, card);
    expect_true_history(card, false, "after the second run");
    if (!one_go) {
      roll_back_ok(card, 1);
      for (const MxfFile& f : renamed.files) {
        EXPECT_TRUE(fs::exists(f.path)) << f.path;
      }
      expect_true_history(card, false, "after rolling back the second run");
    }
    roll_back_ok(card, 0);
    for (const MxfFile& f : media.files) {
      EXPECT_TRUE(fs::exists(f.path)) << f.path;
    }
    expect_true_history(card, true, "after rolling back to the start");
  }
}

// Copies into a destination: the generation the run started goes with its copies when it
// is the newest; behind a later generation, one is added that says the copies are gone.
TEST(Custody, CopyRollbacksTakeTheirGenerationAlong) {
  QUILLO_NEED_REFERENCE_ASCMHL();
  ScratchFolder tmp;
  const fs::path dest = tmp / "DEST";
  fs::create_directory(dest);
  const Media first = analysed(fixture_copy(tmp.path(), "reel_proxy"));
  const Media second = analysed(fixture_copy(tmp.path(), "reel_HiRes"));
  run_ok(first.plan("", dest), first, Operation::Copy, dest);
  expect_true_history(dest, false, "after the first copy");
  run_ok(second.plan("", dest), second, Operation::Copy, dest);
  expect_true_history(dest, false, "after the second copy");
  ASSERT_EQ(generation_count(dest), 2u);

  roll_back_ok(dest, 1);
  EXPECT_EQ(generation_count(dest), 1u);
  expect_true_history(dest, false, "after rolling back the second copy");
  roll_back_ok(dest, 0);
  // Nothing the history could describe is left: it goes as the run brought it.
  EXPECT_FALSE(fs::exists(dest / "ascmhl"));

  // A copy verified afterwards by another tool: its generation stays, a new one says so.
  run_ok(first.plan("", dest), first, Operation::Copy, dest);
  expect_true_history(dest, true, "after the copy, verified");
  const std::size_t before = generation_count(dest);
  roll_back_ok(dest, 2);
  EXPECT_EQ(generation_count(dest), before + 1);
  expect_true_history(dest, true, "after rolling back the verified copy");
}

// A move out of a card with a history, rolled back: the card's history follows both.
TEST(Custody, MovesOutOfTheCardAndBack) {
  QUILLO_NEED_REFERENCE_ASCMHL();
  ScratchFolder tmp;
  const fs::path card = fixture_copy(tmp.path(), "card_A");
  ASSERT_EQ(ascmhl({"create", "-h", "xxh64"}, card).status, 0);
  const fs::path out = tmp / "OUT";
  fs::create_directory(out);
  const Media media = analysed(card);
  run_ok(media.plan("M_", out), media, Operation::Move, out);
  // The card's history says the files left.
  expect_true_history(card, false, "after moving out");
  roll_back_ok(out, 0);
  expect_true_history(card, true, "after moving out and back");
}

// The card's own history is checked while it is copied, in the format it recorded.
TEST(Custody, ACardsChangedFileFailsItsItem) {
  QUILLO_NEED_REFERENCE_ASCMHL();
  for (const char* format : {"xxh64", "md5", "xxh128"}) {
    SCOPED_TRACE(format);
    ScratchFolder tmp;
    const fs::path card = fixture_copy(tmp.path(), "reel_proxy");
    const Media media = analysed(card);
    // One file left out of the card's history, one changed after it was written.
    const std::string unlisted = media.files[2].path.filename().string();
    ASSERT_EQ(ascmhl({"create", "-h", format, "-i", unlisted}, card).status, 0);
    flip_one_byte(media.files[0].path);
    const fs::path dest = tmp / "DEST";
    fs::create_directory(dest);
    const Plan plan = media.plan("", dest);

    auto report = execute_plan(plan, media.files, Operation::Copy, dest, {});
    ASSERT_TRUE(report) << report.error().display();
    ASSERT_EQ(report->failed.size(), 1u) << report->failed[1].second;
    EXPECT_EQ(report->failed[0].first, media.files[0].path);
    const std::string& why = report->failed[0].second;
    EXPECT_THAT(why, HasSubstr(media.files[0].path.filename().string() +
                               " differs from the card's ASC MHL (recorded " + format));
    EXPECT_FALSE(fs::exists(plan.items[0].target));
    EXPECT_EQ(report->succeeded.size(), media.files.size() - 1);
    EXPECT_THAT(report->notes, ::testing::Contains("1 file is not in the card's MHL"));
    // The card's history goes on at the destination, the unlisted file new there.
    EXPECT_EQ(generation_count(dest), 2u);
    expect_true_history(dest, true, "at the destination");
  }
}

// The destination takes the card's history on and appends the hand-over; a second card into
// the same destination appends to the destination's own history.
TEST(Custody, TheDestinationContinuesTheCardsChain) {
  QUILLO_NEED_REFERENCE_ASCMHL();
  ScratchFolder tmp;
  const fs::path card = fixture_copy(tmp.path(), "card_A");
  ASSERT_EQ(ascmhl({"create", "-h", "xxh64"}, card).status, 0);
  const Media media = analysed(card);
  // One file changed after the card's history was written: its copy fails, the card's
  // record of it is not carried as if it were here.
  flip_one_byte(media.files[3].path);
  const fs::path dest = tmp / "DEST";
  fs::create_directory(dest);
  auto report = execute_plan(media.plan("D_", dest), media.files, Operation::Copy, dest, {});
  ASSERT_TRUE(report) << report.error().display();
  ASSERT_EQ(report->failed.size(), 1u);

  auto generations = ascmhl::read_generations(dest);
  ASSERT_TRUE(generations) << generations.error().display();
  ASSERT_EQ(generations->size(), 2u);
  EXPECT_FALSE((*generations)[0].ours()) << "the card's own generation, carried";
  EXPECT_TRUE((*generations)[1].ours());
  EXPECT_EQ((*generations)[1].process, "transfer");
  ToolRun info = ascmhl({"info"}, dest);
  EXPECT_EQ(info.status, 0) << info.out;
  EXPECT_THAT(info.out, HasSubstr("Generation 2"));
  expect_true_history(dest, false, "after the transfer");

  // A second card: the destination's own history goes on.
  const Media other = analysed(fixture_copy(tmp.path(), "reel_proxy"));
  run_ok(other.plan("", dest), other, Operation::Copy, dest);
  EXPECT_EQ(generation_count(dest), 3u);
  expect_true_history(dest, false, "after a second card");
  roll_back_ok(dest, 1);
  expect_true_history(dest, false, "after rolling the second card back");
  roll_back_ok(dest, 0);
  EXPECT_FALSE(fs::exists(dest / "ascmhl")) << "nothing left that the history describes";
}

// --- Several destinations from one read ------------------------------------------------------

std::vector<CopyDestination> destinations_for(const Media& media,
                                              const std::vector<fs::path>& dirs) {
  std::vector<CopyDestination> out;
  for (const fs::path& d : dirs) {
    fs::create_directories(d);
    out.push_back({media.plan("", d), d});
  }
  return out;
}

TEST(Custody, SeveralDestinationsEachGetVerifiedCopiesAndRollBackAlone) {
  ScratchFolder tmp;
  const fs::path card = fixture_copy(tmp.path(), "reel_proxy");
  const Media media = analysed(card);
  const auto dests = destinations_for(media, {tmp / "WORK", tmp / "BACKUP"});
  std::vector<std::pair<std::size_t, std::size_t>> heard;  // (destination, item)
  auto reports = execute_copies(dests, media.files, [&](std::size_t d, const FileProgress& p) {
    heard.emplace_back(d, p.index);
  });
  ASSERT_EQ(reports.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(reports[k]) << reports[k].error().display();
    EXPECT_EQ(reports[k]->succeeded.size(), media.files.size());
    EXPECT_EQ(reports[k]->history_file.parent_path(), dests[k].history_folder);
    ASSERT_EQ(reports[k]->mhl_generations.size(), 1u);
    for (std::size_t i = 0; i < media.files.size(); ++i) {
      EXPECT_EQ(testing::read_file(dests[k].plan.items[i].target),
                testing::read_file(media.files[i].path));
    }
  }
  EXPECT_EQ(heard.size(), 2 * media.files.size());
  if (testing::reference_ascmhl_usable()) {
    expect_true_history(tmp / "WORK", false, "work drive");
    expect_true_history(tmp / "BACKUP", true, "backup drive");
  }
  // Rolled back on one drive, the other keeps its copies.
  roll_back_ok(tmp / "WORK", 0);
  for (std::size_t i = 0; i < media.files.size(); ++i) {
    EXPECT_FALSE(fs::exists(dests[0].plan.items[i].target));
    EXPECT_TRUE(fs::exists(dests[1].plan.items[i].target));
  }
}

// Storage on which every write into a folder named FULL fails as a full disk does.
class FullDisk {
 public:
  FullDisk() : saved_(fs_seam::syscalls()) {
    fs_seam::syscalls().write = [](int fd, const void* buf, std::size_t n) -> ssize_t {
      char link[4096];
      const ssize_t len = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link,
                                     sizeof link - 1);
      const std::string path(link, len > 0 ? static_cast<std::size_t>(len) : 0);
      if (path.find("/FULL/") != std::string::npos) {
        errno = ENOSPC;
        return -1;
      }
      return ::write(fd, buf, n);
    };
  }
  ~FullDisk() { fs_seam::syscalls() = saved_; }

 private:
  fs_seam::Syscalls saved_;
};

// A tmpfs too small for the card, where the system allows mounting one.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(const fs::path& at) : at_(at) {
    fs::create_directories(at);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=600k") == 0;
  }
  ~SmallTmpfs() {
    if (mounted_) {
      ::umount(at_.c_str());
    }
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

void expect_full_one_fails_other_completes(const Media& media,
                                           const std::vector<CopyDestination>& dests) {
  auto reports = execute_copies(dests, media.files);
  ASSERT_EQ(reports.size(), 2u);
  ASSERT_TRUE(reports[0]) << reports[0].error().display();
  EXPECT_EQ(reports[0]->succeeded.size(), media.files.size());
  EXPECT_TRUE(reports[0]->failed.empty());
  for (std::size_t i = 0; i < media.files.size(); ++i) {
    EXPECT_EQ(testing::read_file(dests[0].plan.items[i].target),
              testing::read_file(media.files[i].path));
  }
  // The full one: its failed copies are gone, and what it holds is whole.
  ASSERT_TRUE(reports[1]) << reports[1].error().display();
  ASSERT_FALSE(reports[1]->failed.empty());
  EXPECT_THAT(reports[1]->failed[0].second, HasSubstr("No space left on device"));
  for (const auto& [source, target] : reports[1]->succeeded) {
    EXPECT_EQ(testing::read_file(target), testing::read_file(source));
  }
  for (std::size_t i = 0; i < media.files.size(); ++i) {
    const bool done = std::any_of(
        reports[1]->succeeded.begin(), reports[1]->succeeded.end(),
        [&](const auto& s) { return s.second == dests[1].plan.items[i].target; });
    EXPECT_EQ(fs::exists(dests[1].plan.items[i].target), done) << i;
  }
}

TEST(Custody, AFullDestinationFailsItsCopiesOnly) {
  ScratchFolder tmp;
  const Media media = analysed(fixture_copy(tmp.path(), "reel_proxy"));
  // The history of the full one is written before the copies start, so it is kept off the
  // failing folder: its copies go into FULL below it.
  auto dests = destinations_for(media, {tmp / "WORK", tmp / "BACKUP" / "FULL"});
  dests[1].history_folder = tmp / "BACKUP";
  FullDisk full;
  expect_full_one_fails_other_completes(media, dests);
}

TEST(Custody, AFullTmpfsDestinationFailsItsCopiesOnly) {
  ScratchFolder tmp;
  const Media media = analysed(fixture_copy(tmp.path(), "reel_proxy"));
  SmallTmpfs small(tmp / "SMALL");
  if (!small.mounted()) {
    GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  }
  const auto dests = destinations_for(media, {tmp / "WORK", tmp / "SMALL"});
  expect_full_one_fails_other_completes(media, dests);
}

}  // namespace
}  // namespace core
