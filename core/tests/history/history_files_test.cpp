// Finding and reading a folder's history files.
#include "core/history/rollback.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "history/history_files.hpp"
#include "history_helpers.hpp"
#include "scratch_folder.hpp"

namespace core {
namespace {

namespace fs = std::filesystem;
using testing::entry;
using testing::load_ok;
using testing::names_in;
using testing::read_file;
using testing::run_of;
using testing::save_ok;
using testing::ScratchFolder;
using testing::write_file;

// --- Finding, loading and saving --------------------------------------------------------

TEST(HistoryFiles, FindsTheSingleAndTheOlderPerRunFilesOnly) {
  // Three of the ten names count: rollback.quillo itself, and names that start with "rollback-"
  // and end in ".quillo", even with nothing in between. Case matters, a further suffix rules a
  // name out, and subfolders are not searched.
  ScratchFolder dir;
  for (const char* name :
       {"rollback.quillo", "rollback-20250101.quillo", "rollback-.quillo", "Rollback.quillo",
        "rollback-1.quillo.bak", "rollback.quillo.tmp", "xrollback-1.quillo", "rollback_1.quillo",
        "sub/rollback.quillo", "A001.mxf"}) {
    write_file(dir / name, "{}");
  }
  auto found = rollback::find_in_folder(dir.path());
  ASSERT_TRUE(found);
  // The order is part of the result. In byte order '-' comes before '.', which puts the per-run
  // files ahead of rollback.quillo, and '.' comes before '2', which puts "rollback-.quillo" first.
  EXPECT_EQ(*found,
            (std::vector<fs::path>{dir / "rollback-.quillo", dir / "rollback-20250101.quillo",
                                   dir / "rollback.quillo"}));
  // A folder that cannot be listed is an error, unlike a folder that merely holds no history, so a
  // mistyped path is not taken for an empty one.
  auto missing = rollback::find_in_folder(dir / "no such folder");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
}

// Covers the change from one file per run to a single file: the load joins both kinds into one
// list, and the save writes that list to rollback.quillo and takes the per-run file away.
TEST(HistoryFiles, OlderPerRunFilesLoadFirstAndMergeOnSave) {
  ScratchFolder dir;
  RollbackRecord older =
      run_of("copy", {entry("/c/a.mxf", "/d/a.mxf", EntryStatus::Done)}, "2025-01-01T00:00:00Z");
  RollbackRecord newer1 = run_of("move", {}, "2025-02-01T00:00:00Z");
  RollbackRecord newer2 = run_of("move", {}, "2025-03-01T00:00:00Z");
  // `save` writes a file holding a single run, the per-run form, whereas the next line writes the
  // form with a "runs" array.
  ASSERT_TRUE(rollback::save(dir / "rollback-20250101.quillo", older));
  write_file(dir / "rollback.quillo", *rollback::history_to_text({{newer1, newer2}}));

  RollbackHistory loaded = load_ok(dir.path());
  EXPECT_EQ(loaded, (RollbackHistory{{older, newer1, newer2}}));

  // If the per-run file stayed behind, the next load would return `older` twice, once from each
  // file.
  save_ok(dir.path(), loaded);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"rollback.quillo"});
  EXPECT_EQ(load_ok(dir.path()), loaded);
}

// No history file is a normal state: the load succeeds with zero runs.
TEST(HistoryFiles, AFolderWithoutHistoryIsEmpty) {
  ScratchFolder dir;
  EXPECT_TRUE(load_ok(dir.path()).runs.empty());
}

// One unreadable file must fail the whole load, not be skipped. An append merges the per-run files
// into one, so going on without the damaged file could lose the runs it held.
TEST(HistoryFiles, OneDamagedFileFailsTheLoadAndAppendingChangesNothing) {
  ScratchFolder dir;
  save_ok(dir.path(), {{run_of("move", {})}});
  // The text ends after a key and its colon, so it is incomplete JSON.
  write_file(dir / "rollback-2024.quillo", "{\"created_utc\": ");
  const std::string before = read_file(dir / "rollback.quillo");
  auto loaded = rollback::load_history(dir.path());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), ErrorKind::Json);
  // The message has to name the damaged file, since a folder can hold several.
  EXPECT_NE(loaded.error().cause().find("rollback-2024.quillo"), std::string::npos);
  EXPECT_FALSE(rollback::append_run(dir.path(), {{dir / "a.mxf", dir / "b.mxf"}}, Operation::Move));
  EXPECT_EQ(read_file(dir / "rollback.quillo"), before);
  EXPECT_EQ(read_file(dir / "rollback-2024.quillo"), "{\"created_utc\": ");
}

// Every way into the history is tried with a folder in the file's place: loading, appending,
// rolling back by folder and rolling back by file. Each must return an Io error and leave both the
// media file and the odd folder alone.
TEST(HistoryFiles, AHistoryNameHeldByAFolderIsAnIoErrorNotACrash) {
  for (const char* name : {"rollback.quillo", "rollback-2024.quillo"}) {
    SCOPED_TRACE(name);
    ScratchFolder dir;
    write_file(dir / "A.mxf", "the only copy");
    fs::create_directory(dir / name);
    auto loaded = rollback::load_history(dir.path());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind(), ErrorKind::Io);
    EXPECT_NE(loaded.error().cause().find(name), std::string::npos) << loaded.error().cause();
    auto appended =
        rollback::append_run(dir.path(), {{dir / "A.mxf", dir / "B.mxf"}}, Operation::Move);
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().kind(), ErrorKind::Io);
    auto from = rollback::execute_from(dir.path(), 0);
    ASSERT_FALSE(from);
    EXPECT_EQ(from.error().kind(), ErrorKind::Io);
    // `execute` takes the path of the history file itself, whereas `execute_from` takes the folder
    // and finds the files in it.
    auto whole = rollback::execute(dir / name);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().kind(), ErrorKind::Io);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"A.mxf", name}));
  }
}

// The size limit must hold on all four ways into the history, for the single file and for a
// per-run file alike.
TEST(HistoryFiles, AHistoryBeyondTheLargestIsRefusedBeforeItIsRead) {
  for (const char* name : {"rollback.quillo", "rollback-2024.quillo"}) {
    SCOPED_TRACE(name);
    ScratchFolder dir;
    write_file(dir / "SHOW_A.mxf", "the only copy");
    // Sparse: as large as a tampered history, without the disk space.
    write_file(dir / name, "{\"runs\": [");
    // `truncate` extends the file to one byte over the limit, the smallest size to be refused.
    // With the 64 MiB named in the message that is 67108865 bytes.
    ASSERT_EQ(::truncate((dir / name).c_str(), static_cast<off_t>(kMaxHistoryBytes + 1)), 0);
    std::vector<Error> errors;
    auto loaded = rollback::load_history(dir.path());
    ASSERT_FALSE(loaded);
    errors.push_back(loaded.error());
    auto from = rollback::execute_from(dir.path(), 0);
    ASSERT_FALSE(from);
    errors.push_back(from.error());
    auto whole = rollback::execute(dir / name);
    ASSERT_FALSE(whole);
    errors.push_back(whole.error());
    auto appended =
        rollback::append_run(dir.path(), {{dir / "A.mxf", dir / "SHOW_A.mxf"}}, Operation::Move);
    ASSERT_FALSE(appended);
    errors.push_back(appended.error());
    // The text was incomplete JSON too, so an Io error that states the size shows that the limit
    // was applied before any parsing.
    for (const Error& e : errors) {
      EXPECT_EQ(e.kind(), ErrorKind::Io);
      EXPECT_NE(e.cause().find(std::to_string(kMaxHistoryBytes + 1) +
                               " bytes, more than the 64 MiB a rename history may hold"),
                std::string::npos)
          << e.cause();
      EXPECT_NE(e.cause().find(name), std::string::npos) << e.cause();
    }
    // An unchanged size shows that the refused append did not replace the history with a new,
    // small one.
    EXPECT_EQ(fs::file_size(dir / name), kMaxHistoryBytes + 1);
    EXPECT_EQ(read_file(dir / "SHOW_A.mxf"), "the only copy");
  }
}

TEST(HistoryFiles, AHistoryNameHeldByAPipeIsAnIoErrorNotAHang) {
  ScratchFolder dir;
  const fs::path fifo = dir / "rollback.quillo";
  // Opening a pipe for reading normally blocks until someone opens it for writing, and nobody does
  // here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::promise<Result<RollbackHistory>> promise;
  std::future<Result<RollbackHistory>> future = promise.get_future();
  // The load runs on its own thread so that a hang shows up as a failed wait after ten seconds,
  // not as a test that never ends.
  std::thread loader([&] { promise.set_value(rollback::load_history(dir.path())); });
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "reading the history waits for a writer on the pipe";
    // Let the blocked reader go: a writer that opens and closes at once gives it an end.
    ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
  }
  // The join comes after the blocked reader has been released, or it would wait forever. It cannot
  // be left out either: destroying a joinable thread ends the program.
  loader.join();
  auto loaded = future.get();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), ErrorKind::Io);
}

// A process id that was in use a moment ago and no longer is.
pid_t gone_pid() {
  // The child ends at once through `_exit`, which skips the exit handlers and buffered output it
  // inherited from the test process.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::_exit(0);
  }
  // The child has to be waited for. Until then it remains as a zombie and its id still counts as
  // in use.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// A temporary's name carries the id of the process writing it, then a counter: with id 4321,
// .rollback.quillo.tmp-4321-17. It may go only if the whole name has that form and no such process
// exists.
TEST(HistoryFiles, TemporariesOfGoneWritersAreRemovedAndNothingElse) {
  ScratchFolder dir;
  const std::string gone = std::to_string(gone_pid());
  const std::string self = std::to_string(::getpid());
  // A second process that stays alive is needed to show that another writer's file is spared, not
  // only this process's own.
  const pid_t live = ::fork();
  // A failed fork must end the test here: with -1 as the id, the `kill` below would signal every
  // process this user may signal.
  ASSERT_GE(live, 0);
  if (live == 0) {
    // `pause` returns after a handled signal, so it is repeated. The child must never leave this
    // block, or it would run the rest of the test a second time.
    for (;;) {
      ::pause();
    }
  }
  const std::string alive = std::to_string(live);
  struct Case {
    std::string name;
    bool removed;
  };
  // The ids at the edges matter: "-1" is no process id, and the twenty-digit number is too large
  // for 64 bits. Neither may be taken for a writer that is gone.
  const std::vector<Case> cases = {
      {".rollback.quillo.tmp-" + gone + "-0", true},
      {".rollback.quillo.tmp-" + gone + "-17", true},
      {".rollback-20250101.quillo.tmp-" + gone + "-2", true},
      // A live writer, this process or another, is never robbed of its file.
      {".rollback.quillo.tmp-" + self + "-0", false},
      {".rollback.quillo.tmp-" + alive + "-0", false},
      // Not ours: other files' temporaries, odd tails, no leading dot, media.
      {".A001.mxf.tmp-" + gone + "-0", false},
      {".Rollback.quillo.tmp-" + gone + "-0", false},
      {".rollback.quillo.tmp-" + gone, false},
      {".rollback.quillo.tmp-" + gone + "-", false},
      {".rollback.quillo.tmp--1-0", false},
      {".rollback.quillo.tmp-" + gone + "-0-1", false},
      {".rollback.quillo.tmp-x" + gone + "-0", false},
      {"rollback.quillo.tmp-" + gone + "-0", false},
      {".rollback.quillo.tmp-99999999999999999999-0", false},
      {"A001.mxf", false},
  };
  for (const auto& c : cases) {
    write_file(dir / c.name, "{\n  \"runs\": [");
  }
  // A folder by a temporary's name is not a file to remove.
  fs::create_directory(dir / (".rollback.quillo.tmp-" + gone + "-9"));

  // The clean-up runs before the child is killed, since its file is spared only while it lives.
  const std::size_t removed = rollback::remove_stale_temporaries(dir.path());
  ::kill(live, SIGKILL);
  int status = 0;
  ::waitpid(live, &status, 0);
  // Three cases are marked for removal. The folder with a temporary's name must not be counted
  // either.
  EXPECT_EQ(removed, 3u);
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
  }
  EXPECT_TRUE(fs::is_directory(dir / (".rollback.quillo.tmp-" + gone + "-9")));
}

// Removing leftovers is no separate chore for the caller: each of these four operations does it on
// the way and still succeeds.
TEST(HistoryFiles, LoadingAppendingAndRollingBackClearAKilledWritersTemporary) {
  const std::string stale = ".rollback.quillo.tmp-" + std::to_string(gone_pid()) + "-0";
  using Step = std::function<bool(const fs::path&)>;
  const std::vector<std::pair<const char*, Step>> steps = {
      {"load", [](const fs::path& d) { return rollback::load_history(d).has_value(); }},
      {"append",
       [](const fs::path& d) {
         return rollback::append_run(d, {{d / "a.mxf", d / "b.mxf"}}, Operation::Move)
             .has_value();
       }},
      {"roll back folder",
       [](const fs::path& d) { return rollback::execute_from(d, 0).has_value(); }},
      {"roll back file",
       [](const fs::path& d) { return rollback::execute(d / "rollback.quillo").has_value(); }},
  };
  // Each step gets a fresh folder, because the first one to run would otherwise clear the leftover
  // for all the others.
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    ScratchFolder dir;
    // A valid history with one empty run lets both rollbacks succeed with nothing to do, so the
    // result depends only on how the leftover is treated.
    save_ok(dir.path(), {{run_of("move", {})}});
    write_file(dir / stale, "{\n  \"runs\": [");
    EXPECT_TRUE(step(dir.path()));
    EXPECT_FALSE(fs::exists(dir / stale));
  }
}

}  // namespace
}  // namespace core
