// Runs, and rollbacks, killed with SIGKILL at random moments in a child process; after each
// kill a rollback must bring back every original, leave no file under a final name that
// differs from its original, and leave no copy behind. Two runs at once over the same card
// are tried the same way. QUILLO_KILL_TRIALS sets the trials per kind (a few by default, so
// that the suite stays quick; bench/kill_soak.sh runs many).
#include <sys/wait.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/run/execute.hpp"
#include "core/plan/plan.hpp"
#include "core/history/rollback.hpp"
#include "scratch_folder.hpp"

namespace core {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScratchFolder;
using testing::write_file;

constexpr std::size_t kFiles = 2000;
constexpr const char* kModeEnv = "QUILLO_KILL_MODE";
constexpr const char* kRootEnv = "QUILLO_KILL_ROOT";
constexpr const char* kFdEnv = "QUILLO_KILL_FD";

enum class Kind { InPlace, Move, Copy, Rollback };

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::InPlace:
      return "in-place";
    case Kind::Move:
      return "move";
    case Kind::Copy:
      return "copy";
    case Kind::Rollback:
      return "rollback";
  }
  return "";
}

std::string clip_name(std::size_t i) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "CLIP_%04zu.V01.%08zX.mxf", i, i);
  return buf;
}

// Contents differ per file and in size, so that a file under the wrong name shows.
std::string contents_of(std::size_t i) {
  return "OP-Atom stand-in " + std::to_string(i) + std::string(512 + (i * 37) % 3000, 'a' + i % 26);
}

struct Layout {
  fs::path card;
  fs::path target_folder;  // where the new names go; also the history folder
  Operation operation = Operation::Move;
};

Layout layout_of(Kind kind, const fs::path& root) {
  switch (kind) {
    case Kind::InPlace:
    case Kind::Rollback:
      return {root / "card", root / "card", Operation::Move};
    case Kind::Move:
      return {root / "card", root / "card" / "Renamed", Operation::Move};
    case Kind::Copy:
      return {root / "card", root / "dest", Operation::Copy};
  }
  return {};
}

// The card's files and one item per file, renamed into the target folder.
struct Work {
  std::vector<MxfFile> files;
  Plan plan;
};

Work work_of(const Layout& layout) {
  Work work;
  for (std::size_t i = 0; i < kFiles; ++i) {
    MxfFile file;
    file.path = layout.card / clip_name(i);
    file.file_name = clip_name(i);
    work.files.push_back(std::move(file));
    work.plan.items.push_back({i, layout.target_folder / ("SHOW_" + std::to_string(i) + "_V01.mxf")});
  }
  return work;
}

Result<ExecutionReport> run_work(const Layout& layout, const ProgressCallback& on_progress) {
  const Work work = work_of(layout);
  return execute_plan(work.plan, work.files, layout.operation, layout.target_folder, on_progress);
}

void make_card(const Layout& layout) {
  for (std::size_t i = 0; i < kFiles; ++i) {
    write_file(layout.card / clip_name(i), contents_of(i));
  }
  fs::create_directories(layout.target_folder);
}

// A rollback's folder already holds this many older runs, which it must leave as they are.
constexpr std::size_t kOlderRuns = 8;

// Older runs of 500 Done copies each, of files elsewhere.
RollbackHistory older_runs(const Layout& layout) {
  RollbackHistory history;
  for (std::size_t r = 0; r < kOlderRuns; ++r) {
    rollback::PathPairs pairs;
    for (std::size_t i = 0; i < 500; ++i) {
      const std::string name = std::to_string(r) + "_" + std::to_string(i) + ".mxf";
      pairs.emplace_back(layout.card.parent_path() / "elsewhere" / ("CARD_" + name),
                         layout.target_folder / ("OLD_" + name));
    }
    history.runs.push_back(rollback::new_run(layout.target_folder, pairs, Operation::Copy));
    for (auto& e : history.runs.back().entries) {
      e.status = EntryStatus::Done;
      e.size = 1048576;
    }
  }
  return history;
}

std::size_t first_to_roll_back(Kind kind) {
  return kind == Kind::Rollback ? kOlderRuns : 0;
}

void report_index(int fd, std::uint32_t index) {
  (void)!::write(fd, &index, sizeof index);
}

// The child's side: runs the plan (or the rollback) and reports each item on the pipe.
TEST(KillHarnessChildProcess, RunsUntilKilled) {
  const char* mode = std::getenv(kModeEnv);
  const char* root = std::getenv(kRootEnv);
  const char* fd_text = std::getenv(kFdEnv);
  if (mode == nullptr || root == nullptr || fd_text == nullptr) {
    GTEST_SKIP() << "helper of KillHarness";
  }
  const int fd = std::atoi(fd_text);
  const Kind kind = static_cast<Kind>(std::atoi(mode));
  const Layout layout = layout_of(kind, root);
  if (kind == Kind::Rollback) {
    report_index(fd, 0);
    (void)rollback::roll_back_folder(layout.target_folder, kOlderRuns);
    report_index(fd, 1);
    return;
  }
  (void)run_work(layout, [&](const FileProgress& p) {
    report_index(fd, static_cast<std::uint32_t>(p.index));
  });
}

struct Child {
  pid_t pid = -1;
  int progress = -1;
};

Child start_child(Kind kind, const fs::path& root) {
  int fds[2];
  if (::pipe(fds) != 0) {
    return {};
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    ::setenv(kModeEnv, std::to_string(static_cast<int>(kind)).c_str(), 1);
    ::setenv(kRootEnv, root.c_str(), 1);
    ::setenv(kFdEnv, std::to_string(fds[1]).c_str(), 1);
    ::execl("/proc/self/exe", "core_tests", "--gtest_filter=KillHarnessChildProcess.RunsUntilKilled",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}

// Reads progress until the child reports `index` (or ends); false when it ended first.
bool wait_for(const Child& child, std::uint32_t index) {
  for (;;) {
    pollfd pfd{child.progress, POLLIN, 0};
    if (::poll(&pfd, 1, 30000) <= 0) {
      return false;
    }
    std::uint32_t got = 0;
    if (::read(child.progress, &got, sizeof got) != static_cast<ssize_t>(sizeof got)) {
      return false;
    }
    if (got >= index) {
      return true;
    }
  }
}

void kill_child(const Child& child) {
  ::kill(child.pid, SIGKILL);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  ::close(child.progress);
}

// What a trial left after the final rollback.
struct Tally {
  std::size_t trials = 0;
  std::size_t lost = 0;         // originals not back under their name
  std::size_t wrong = 0;        // files whose bytes are not their original's
  std::size_t copies_left = 0;  // files under a final name or a temporary name
};

void count_leftovers(const Layout& layout, Tally& tally) {
  for (std::size_t i = 0; i < kFiles; ++i) {
    const fs::path original = layout.card / clip_name(i);
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(original, ec))) {
      ++tally.lost;
    } else if (read_file(original) != contents_of(i)) {
      ++tally.wrong;
    }
  }
  std::error_code ec;
  for (const fs::path& folder : {layout.card, layout.target_folder}) {
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      const bool ours = name.rfind("CLIP_", 0) == 0 || name == "rollback.quillo" ||
                        name == "Renamed" || name.rfind(".rollback.quillo.tmp-", 0) == 0 ||
                        testing::is_run_report(name);
      if (!ours) {
        ++tally.copies_left;
      }
    }
  }
}

std::size_t trials_per_kind() {
  const char* text = std::getenv("QUILLO_KILL_TRIALS");
  return text != nullptr && std::atoi(text) > 0 ? static_cast<std::size_t>(std::atoi(text)) : 2;
}

// One trial: a run (or a complete run and then its rollback) killed at a random moment,
// then a rollback in this process.
void kill_trial(Kind kind, std::mt19937& random, Tally& tally) {
  ScratchFolder root;
  const Layout layout = layout_of(kind, root.path());
  make_card(layout);
  std::string older_text;
  if (kind == Kind::Rollback) {
    ASSERT_TRUE(rollback::save_history(layout.target_folder, older_runs(layout)));
    older_text = read_file(layout.target_folder / kHistoryFileName);
    ASSERT_TRUE(run_work(layout, {}));
  }
  Child child = start_child(kind, root.path());
  ASSERT_GT(child.pid, 0);
  if (kind == Kind::Rollback) {
    ASSERT_TRUE(wait_for(child, 0));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 300000));
  } else {
    const std::uint32_t at = 1 + random() % (kFiles - 1);
    ASSERT_TRUE(wait_for(child, at)) << "the child stopped before item " << at;
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
  }
  kill_child(child);
  if (kind == Kind::Rollback) {
    // The killed rollback left a readable history whose older runs kept their bytes.
    auto history = rollback::load_history(layout.target_folder);
    ASSERT_TRUE(history.has_value()) << history.error().display();
    ASSERT_EQ(history->runs.size(), kOlderRuns + 1);
    const std::string text = read_file(layout.target_folder / kHistoryFileName);
    const std::size_t older_end = older_text.rfind('}', older_text.rfind(']'));
    EXPECT_EQ(text.compare(0, older_end + 1, older_text, 0, older_end + 1), 0);
  }
  auto report = rollback::roll_back_folder(layout.target_folder, first_to_roll_back(kind));
  ASSERT_TRUE(report.has_value()) << report.error().display();
  EXPECT_FALSE(report->save_error.has_value());
  for (const UndoResult& r : report->results) {
    EXPECT_TRUE(r.succeeded()) << *r.error;
  }
  ++tally.trials;
  count_leftovers(layout, tally);
}

void print_tally(const char* what, const Tally& tally) {
  std::printf("%s: %zu trials, %zu files lost, %zu files wrong, %zu copies left\n", what,
              tally.trials, tally.lost, tally.wrong, tally.copies_left);
}

class KillHarness : public ::testing::TestWithParam<Kind> {};

TEST_P(KillHarness, EveryKilledRunRollsBackToTheCard) {
  std::random_device seed;
  const unsigned s = seed();
  SCOPED_TRACE("seed " + std::to_string(s));
  std::mt19937 random(s);
  Tally tally;
  for (std::size_t t = 0; t < trials_per_kind(); ++t) {
    kill_trial(GetParam(), random, tally);
    if (HasFatalFailure()) {
      return;
    }
  }
  print_tally(kind_name(GetParam()), tally);
  EXPECT_EQ(tally.lost, 0u);
  EXPECT_EQ(tally.wrong, 0u);
  EXPECT_EQ(tally.copies_left, 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, KillHarness,
                         ::testing::Values(Kind::InPlace, Kind::Move, Kind::Copy, Kind::Rollback),
                         [](const auto& info) {
                           std::string name = kind_name(info.param);
                           return name == "in-place" ? std::string("InPlace")
                                                     : std::string(1, std::toupper(name[0])) +
                                                           name.substr(1);
                         });

// Two runs of the same plan at once, as when one card is dropped twice and both jobs are
// processed together: every target goes to one of them, each run keeps its own record, and
// one rollback of the folder undoes both.
class RaceHarness : public ::testing::TestWithParam<Kind> {};

std::size_t race_trials() {
  const char* text = std::getenv("QUILLO_RACE_TRIALS");
  return text != nullptr && std::atoi(text) > 0 ? static_cast<std::size_t>(std::atoi(text)) : 1;
}

void finish_child(const Child& child) {
  while (wait_for(child, kFiles + 1)) {
  }
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  ::close(child.progress);
}

TEST_P(RaceHarness, TwoRunsAtOnceRollBackToTheCard) {
  Tally tally;
  for (std::size_t t = 0; t < race_trials(); ++t) {
    ScratchFolder root;
    const Layout layout = layout_of(GetParam(), root.path());
    make_card(layout);
    Child first = start_child(GetParam(), root.path());
    Child second = start_child(GetParam(), root.path());
    ASSERT_GT(first.pid, 0);
    ASSERT_GT(second.pid, 0);
    finish_child(first);
    finish_child(second);
    auto history = rollback::load_history(layout.target_folder);
    ASSERT_TRUE(history.has_value()) << history.error().display();
    ASSERT_EQ(history->runs.size(), 2u);
    EXPECT_NE(history->runs[0].run_id, history->runs[1].run_id);
    EXPECT_EQ(history->runs[0].count_status(EntryStatus::Done) +
                  history->runs[1].count_status(EntryStatus::Done),
              kFiles);
    auto report = rollback::roll_back_folder(layout.target_folder, 0);
    ASSERT_TRUE(report.has_value()) << report.error().display();
    EXPECT_EQ(report->results.size(), kFiles);
    ++tally.trials;
    count_leftovers(layout, tally);
  }
  print_tally((std::string("race ") + kind_name(GetParam())).c_str(), tally);
  EXPECT_EQ(tally.lost, 0u);
  EXPECT_EQ(tally.wrong, 0u);
  EXPECT_EQ(tally.copies_left, 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RaceHarness, ::testing::Values(Kind::InPlace, Kind::Copy),
                         [](const auto& info) {
                           return info.param == Kind::Copy ? std::string("Copy")
                                                           : std::string("InPlace");
                         });

}  // namespace
}  // namespace core
