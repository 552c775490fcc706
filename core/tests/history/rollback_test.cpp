/*
 * Checks the rollback history from its JSON text to the files it renames or deletes. Most tests
 * build records with the small helpers at the top, put files and a history into a scratch folder,
 * call into rollback, and then compare three things: the returned results, the statuses in the
 * record and what is on disk. Paths handed to undo_runs must lie in the folder passed with them,
 * which is why the tests build them from that folder. The full-disk tests replace an entry in a
 * system call table shared by the whole process and have to put it back. Outcomes that could not
 * be saved are also kept in memory, so what load_history returns can differ from the file.
 */
#include "core/history/rollback.hpp"

#include "disk/fs_ops_seam.hpp"
#include "scratch_folder.hpp"
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace core {
namespace {

namespace fs = std::filesystem;
using rollback::PathPairs;
using testing::exists_no_follow;
using testing::names_in;
using testing::read_file;
using testing::ScratchFolder;
using testing::write_file;

// The braces fill the entry's first four fields by position, so a change in their order has to be
// followed here. Size, hash and UMID stay unset, which means that such an entry carries nothing to
// recognise its file by; tests that need this set it afterwards.
RollbackEntry entry(fs::path original, fs::path renamed, EntryStatus status,
                    std::optional<std::string> error = std::nullopt) {
  return {std::move(original), std::move(renamed), status, std::move(error)};
}

// The fixed default time makes exact text comparisons possible. Run id, history folder and source
// folder stay unset, as in a history that does not have these fields; runs that must be found
// again by id come from rollback::new_run instead.
RollbackRecord run_of(std::string operation, std::vector<RollbackEntry> entries,
                      std::string created = "2025-01-15T10:20:30Z") {
  return {std::move(created), std::move(operation), std::move(entries)};
}

// Keeps the order of the entries, so one comparison covers all of them, also those that should not
// have changed.
std::vector<EntryStatus> statuses(const RollbackRecord& run) {
  std::vector<EntryStatus> out;
  for (const auto& e : run.entries) {
    out.push_back(e.status);
  }
  return out;
}

// ASSERT macros return without a value and so need a void function; here a failure is noted with
// EXPECT and the caller goes on with an empty history. The error text is evaluated only when the
// check fails, so error() is not called on a good result.
RollbackHistory load_ok(const fs::path& folder) {
  auto h = rollback::load_history(folder);
  EXPECT_TRUE(h) << h.error().display();
  return h ? *h : RollbackHistory{};
}

// A failed ASSERT leaves only this helper. The calling test is marked as failed but continues with
// its next line.
void save_ok(const fs::path& folder, const RollbackHistory& h) {
  auto saved = rollback::save_history(folder, h);
  ASSERT_TRUE(saved) << saved.error().display();
}

// --- The file format --------------------------------------------------------------------

constexpr const char* kHistoryText = R"json({
  "runs": [
    {
      "created_utc": "2025-01-15T10:20:30Z",
      "operation": "copy",
      "entries": [
        {
          "original_path": "/card/A001C003.mxf",
          "new_path": "/dest/Show_A001_V01.mxf",
          "status": "Done",
          "xxh64": "0ea03b369a463d9d"
        },
        {
          "original_path": "/card/Café \"2\".mxf",
          "new_path": "/dest/Café \"2\"_A01.mxf",
          "status": "Failed",
          "error": "IO error: No space left on device"
        }
      ]
    },
    {
      "created_utc": "2025-01-16T08:00:00Z",
      "operation": "move",
      "entries": []
    }
  ]
})json";

// Sets the hash after the fact, as entry() has no parameter for it. It is the only entry in the
// format tests with an "xxh64" key in its text.
RollbackEntry verified_entry(fs::path original, fs::path renamed, std::string xxh64) {
  RollbackEntry e = entry(std::move(original), std::move(renamed), EntryStatus::Done);
  e.xxh64 = std::move(xxh64);
  return e;
}

// The same data as kHistoryText above, value by value, so the two must be changed together. It
// covers a hash, an error, quotes and a non-ASCII letter in paths, and a run without entries.
RollbackHistory format_history() {
  return {
      {run_of("copy", {verified_entry("/card/A001C003.mxf", "/dest/Show_A001_V01.mxf",
                                      "0ea03b369a463d9d"),
                       entry("/card/Café \"2\".mxf", "/dest/Café \"2\"_A01.mxf",
                             EntryStatus::Failed, "IO error: No space left on device")}),
       run_of("move", {}, "2025-01-16T08:00:00Z")}};
}

// The fixed text stands between writer and reader: each is held against it on its own, so an error
// made by both would still show.
TEST(HistoryFormat, WritesTheExactTextAndReadsItBack) {
  auto text = rollback::history_to_text(format_history());
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(*text, kHistoryText);
  auto back = rollback::history_from_text(kHistoryText);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, format_history());
}

TEST(HistoryFormat, TheAddedFieldsRoundTripAndOlderReadersFindTheirKeysUnchanged) {
  RollbackEntry e = entry("/card/A.mxf", "/card/SHOW_A01.mxf", EntryStatus::Done);
  // More than 32 bits can hold, so a narrowed size would come back as another number.
  e.size = 123456789012ull;
  e.file_package_umid = "urn:smpte:umid:060a2b34.01010105.01010f20.13000000.aabbccdd.00112233.44556677.8899aabb";
  RollbackRecord run = run_of("move", {e});
  run.run_id = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
  run.history_folder = "/card";
  run.source_folder = "/card";
  // The outer braces are the history, the inner ones its list of runs with a single run in it.
  auto text = rollback::history_to_text({{run}});
  ASSERT_TRUE(text.has_value());
  auto back = rollback::history_from_text(*text);
  ASSERT_TRUE(back.has_value()) << back.error().display();
  EXPECT_EQ(*back, RollbackHistory{{run}});
  // Today's keys keep their names, order and texts; the new ones only add to them.
  const std::string& t = *text;
  // Compares positions in the text: a key that is found at a smaller offset is written earlier.
  // The size must follow the status and stand there as a plain number without quotes.
  EXPECT_LT(t.find("\"created_utc\""), t.find("\"operation\""));
  EXPECT_LT(t.find("\"operation\""), t.find("\"entries\""));
  EXPECT_LT(t.find("\"status\": \"Done\""), t.find("\"size\": 123456789012"));
  EXPECT_NE(t.find("\"run_id\": \"0f1e2d3c4b5a69788796a5b4c3d2e1f0\""), std::string::npos);
}

// The form of the older per-run files: no "runs" array around the object, and no indent for the
// outermost brace. Fields that are unset, such as the error here, are left out and not written as
// null.
TEST(HistoryFormat, PerRunFormIsTheBareRunObject) {
  RollbackRecord run = run_of("move", {entry("/m/a.mxf", "/m/b.mxf", EntryStatus::RolledBack),
                                       entry("/m/c.mxf", "/m/d.mxf", EntryStatus::Planned)});
  const char* expected = R"json({
  "created_utc": "2025-01-15T10:20:30Z",
  "operation": "move",
  "entries": [
    {
      "original_path": "/m/a.mxf",
      "new_path": "/m/b.mxf",
      "status": "RolledBack"
    },
    {
      "original_path": "/m/c.mxf",
      "new_path": "/m/d.mxf",
      "status": "Planned"
    }
  ]
})json";
  auto text = rollback::run_to_text(run);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, expected);
  auto back = rollback::run_from_text(expected);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, run);
}

// In order: no text, an array cut short, an array instead of the object, "runs" that is no array,
// a run without "created_utc", an unknown status, an entry without "new_path" and a path that is a
// number. The line breaks after the colons are plain JSON whitespace and not part of the damage.
// Each has to come back as an error value.
TEST(HistoryFormat, RejectsDamagedTextAsJsonErrors) {
  const char* cases[] = {
      "",
      "{\"runs\": [",
      "[]",
      "{\"runs\": {}}",
      R"({"runs": [{"operation": "move", "entries": []}]})",
      R"({"runs": [{"created_utc": "x", "operation": "move", "entries": [{"original_path":
         "/a.mxf", "new_path": "/b.mxf", "status": "Undone"}]}]})",
      R"({"runs": [{"created_utc": "x", "operation": "move", "entries": [{"original_path":
         "/a.mxf", "status": "Done"}]}]})",
      R"({"runs": [{"created_utc": "x", "operation": "move", "entries": [{"original_path":
         "/a.mxf", "new_path": 7, "status": "Done"}]}]})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto h = rollback::history_from_text(text);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().kind(), ErrorKind::Json);
  }
}

TEST(HistoryFormat, AnErrorTextThatIsNotUtf8IsStillWritten) {
  RollbackRecord run =
      run_of("move", {entry("/m/a.mxf", "/m/b.mxf", EntryStatus::Failed, "cannot read \xff\xfe")});
  auto text = rollback::run_to_text(run);
  ASSERT_TRUE(text) << text.error().display();
  auto back = rollback::run_from_text(*text);
  ASSERT_TRUE(back);
  // The bytes FF and FE cannot be stored in JSON, so each becomes the replacement character U+FFFD
  // (EF BF BD). An error text is only read by people, so losing two bytes is better than failing
  // to save the run.
  EXPECT_EQ(back->entries[0].error, "cannot read \xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(HistoryFormat, MissingOrNullErrorMeansNone) {
  for (const char* error_part : {"", R"(, "error": null)"}) {
    // `error_part` lands inside the entry, right behind the status. What follows closes the entry,
    // the list and the run, so the empty part gives an entry with no "error" key at all.
    std::string text = std::string(R"({"created_utc": "t", "operation": "copy", "entries": [)") +
                       R"({"original_path": "/a.mxf", "new_path": "/b.mxf", "status": "Done")" +
                       error_part + "}]}";
    SCOPED_TRACE(text);
    auto run = rollback::run_from_text(text);
    ASSERT_TRUE(run);
    ASSERT_EQ(run->entries.size(), 1u);
    EXPECT_FALSE(run->entries[0].error);
  }
}

TEST(HistoryFormat, InvalidUtf8PathFailsBeforeAnythingIsWritten) {
  ScratchFolder dir;
  save_ok(dir.path(), {{run_of("move", {})}});
  const std::string before = read_file(dir / "rollback.quillo");
  // Unlike an error text, a path must come back exactly, or a rollback would look for another
  // file. The run is therefore refused as a whole.
  auto appended = rollback::append_run(dir.path(), {{dir / "A\xff.mxf", dir / "Show_A01.mxf"}},
                                       Operation::Move);
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().kind(), ErrorKind::Json);
  EXPECT_EQ(appended.error().display(),
            "JSON parsing error: path contains invalid UTF-8 characters");
  EXPECT_EQ(read_file(dir / "rollback.quillo"), before);
  // The listing has to match completely, so a temporary file left by the failed append would show
  // up here.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"rollback.quillo"});
}

// --- Finding, loading and saving --------------------------------------------------------

TEST(HistoryFiles, FindsTheSingleAndTheOlderPerRunFilesOnly) {
  // Files are chosen by name alone: "{}" is no usable history, and the search still succeeds. The
  // name must match from first to last letter and in case, and subfolders are not searched.
  ScratchFolder dir;
  for (const char* name :
       {"rollback.quillo", "rollback-20250101.quillo", "rollback-.quillo", "Rollback.quillo",
        "rollback-1.quillo.bak", "rollback.quillo.tmp", "xrollback-1.quillo", "rollback_1.quillo",
        "sub/rollback.quillo", "A001.mxf"}) {
    write_file(dir / name, "{}");
  }
  auto found = rollback::find_in_folder(dir.path());
  ASSERT_TRUE(found);
  // In sorted order '-' (0x2D) comes before '.' (0x2E), which puts the per-run files in front of
  // the single file.
  EXPECT_EQ(*found,
            (std::vector<fs::path>{dir / "rollback-.quillo", dir / "rollback-20250101.quillo",
                                   dir / "rollback.quillo"}));
  // A folder that cannot be listed is an error, unlike a folder that merely has no history in it.
  auto missing = rollback::find_in_folder(dir / "no such folder");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
}

TEST(HistoryFiles, OlderPerRunFilesLoadFirstAndMergeOnSave) {
  ScratchFolder dir;
  RollbackRecord older =
      run_of("copy", {entry("/c/a.mxf", "/d/a.mxf", EntryStatus::Done)}, "2025-01-01T00:00:00Z");
  RollbackRecord newer1 = run_of("move", {}, "2025-02-01T00:00:00Z");
  RollbackRecord newer2 = run_of("move", {}, "2025-03-01T00:00:00Z");
  ASSERT_TRUE(rollback::save(dir / "rollback-20250101.quillo", older));
  // Written straight to disk. Going through save_ok would already merge the per-run file and
  // remove it before the load under test.
  write_file(dir / "rollback.quillo", *rollback::history_to_text({{newer1, newer2}}));

  RollbackHistory loaded = load_ok(dir.path());
  EXPECT_EQ(loaded, (RollbackHistory{{older, newer1, newer2}}));

  save_ok(dir.path(), loaded);
  // After the save the older run lives in the single file only. If its own file stayed, the next
  // load would return that run twice.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"rollback.quillo"});
  EXPECT_EQ(load_ok(dir.path()), loaded);
}

TEST(HistoryFiles, AFolderWithoutHistoryIsEmpty) {
  ScratchFolder dir;
  EXPECT_TRUE(load_ok(dir.path()).runs.empty());
}

// One file that cannot be read stops the whole load. If appending went on with the rest, the merge
// would write a history without the damaged file's run.
TEST(HistoryFiles, OneDamagedFileFailsTheLoadAndAppendingChangesNothing) {
  ScratchFolder dir;
  save_ok(dir.path(), {{run_of("move", {})}});
  write_file(dir / "rollback-2024.quillo", "{\"created_utc\": ");
  const std::string before = read_file(dir / "rollback.quillo");
  auto loaded = rollback::load_history(dir.path());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), ErrorKind::Json);
  // With several history files in a folder, the message has to say which one is damaged.
  EXPECT_NE(loaded.error().cause().find("rollback-2024.quillo"), std::string::npos);
  EXPECT_FALSE(rollback::append_run(dir.path(), {{dir / "a.mxf", dir / "b.mxf"}}, Operation::Move));
  EXPECT_EQ(read_file(dir / "rollback.quillo"), before);
  EXPECT_EQ(read_file(dir / "rollback-2024.quillo"), "{\"created_utc\": ");
}

// Opening a folder for reading can succeed on Linux while reading from it fails, so the error may
// come late. Load, append and both ways of rolling back have to report it, for the single name and
// for a per-run name.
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
    auto whole = rollback::execute(dir / name);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().kind(), ErrorKind::Io);
    // After four failed calls the folder still holds the clip under its old name and the oddly
    // placed folder, and nothing else.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"A.mxf", name}));
  }
}

TEST(HistoryFiles, AHistoryNameHeldByAPipeIsAnIoErrorNotAHang) {
  ScratchFolder dir;
  const fs::path fifo = dir / "rollback.quillo";
  // Opening a pipe for reading normally blocks until some writer opens it, and no writer ever
  // comes here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::promise<Result<RollbackHistory>> promise;
  std::future<Result<RollbackHistory>> future = promise.get_future();
  // The load runs in its own thread so that a blocked call fails the test after ten seconds and
  // does not hang the whole test program.
  std::thread loader([&] { promise.set_value(rollback::load_history(dir.path())); });
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "reading the history waits for a writer on the pipe";
    // Let the blocked reader go: a writer that opens and closes at once gives it an end.
    ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
  }
  // A thread has to be joined before its object is destroyed, or the program is terminated. The
  // branch above has freed a blocked reader by now, so the join can end.
  loader.join();
  auto loaded = future.get();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), ErrorKind::Io);
}

// The older run from the per-run file takes index 0 and the appended one index 1. The written path
// is that of the single file, also when the folder held only a per-run file before.
TEST(HistoryFiles, AppendRunRecordsPlannedEntriesAndMergesOlderFiles) {
  ScratchFolder dir;
  ASSERT_TRUE(rollback::save(dir / "rollback-1.quillo", run_of("copy", {})));
  const PathPairs items = {{dir / "A.mxf", dir / "Show_A.mxf"},
                           {dir / "B.mxf", dir / "Show_B.mxf"}};
  auto written = rollback::append_run(dir.path(), items, Operation::Move);
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(*written, dir / "rollback.quillo");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"rollback.quillo"});
  RollbackHistory h = load_ok(dir.path());
  ASSERT_EQ(h.runs.size(), 2u);
  const RollbackRecord& run = h.runs[1];
  EXPECT_EQ(run.operation, "move");
  // Both entries are written as Planned before any file is touched; neither A.mxf nor B.mxf exists
  // in this folder. Whole entries are compared, so an error text that should not be there would
  // fail the test too.
  EXPECT_EQ(run.entries, (std::vector<RollbackEntry>{
                             entry(dir / "A.mxf", dir / "Show_A.mxf", EntryStatus::Planned),
                             entry(dir / "B.mxf", dir / "Show_B.mxf", EntryStatus::Planned)}));
  // "%Y-%m-%dT%H:%M:%SZ"
  ASSERT_EQ(run.created_utc.size(), 20u);
  EXPECT_EQ(run.created_utc[4], '-');
  EXPECT_EQ(run.created_utc[10], 'T');
  EXPECT_EQ(run.created_utc[19], 'Z');
}

// Only the exact lower-case text counts as a copy. This matters for the undo, which deletes files
// of a copy run but renames those of a move run: an unknown word leads to the kind that deletes
// nothing. The text itself is saved again as it was read.
TEST(HistoryFiles, AnOperationTextIsKeptAsReadAndAnythingButCopyIsAMove) {
  const struct {
    const char* text;
    Operation done_as;
  } cases[] = {{"copy", Operation::Copy},
               {"move", Operation::Move},
               {"Copy", Operation::Move},
               {"rename", Operation::Move},
               {"", Operation::Move}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ScratchFolder dir;
    save_ok(dir.path(), RollbackHistory{{run_of(c.text, {})}});
    RollbackHistory h = load_ok(dir.path());
    ASSERT_EQ(h.runs.size(), 1u);
    EXPECT_EQ(h.runs[0].operation, c.text);
    EXPECT_EQ(h.runs[0].done_as(), c.done_as);
  }
}

// The run is recorded even though it has nothing to do, and its list is written as an empty array,
// so the reader finds the key it needs.
TEST(HistoryFiles, AnEmptyPlanAppendsARunWithNoEntries) {
  ScratchFolder dir;
  ASSERT_TRUE(rollback::append_run(dir.path(), {}, Operation::Copy));
  EXPECT_NE(read_file(dir / "rollback.quillo").find("\"entries\": []"), std::string::npos);
  RollbackHistory h = load_ok(dir.path());
  ASSERT_EQ(h.runs.size(), 1u);
  EXPECT_TRUE(h.runs[0].entries.empty());
}

// Each append reads the history, adds a run and writes it back. Were two threads to do this at the
// same time, the later write would drop the other's run, so the count of 4 * 15 = 60 runs shows
// that the appends take turns.
TEST(HistoryFiles, ConcurrentAppendsToOneFolderKeepEveryRun) {
  ScratchFolder dir;
  constexpr int kThreads = 4;
  constexpr int kRunsEach = 15;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRunsEach; ++i) {
        // Each thread and round has its own name. Original and new path are the same, which is
        // harmless because appending only records the pair.
        fs::path name = dir / ("T" + std::to_string(t) + "_" + std::to_string(i) + ".mxf");
        if (!rollback::append_run(dir.path(), {{name, name}}, Operation::Move)) {
          // The threads share this counter, hence the atomic; gtest checks stay in the main
          // thread, after the joins.
          ++failures;
        }
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(load_ok(dir.path()).runs.size(), std::size_t{kThreads * kRunsEach});
}

// --- Saving one run among many -----------------------------------------------------------

RollbackRecord older_run(const fs::path& dir, const std::string& tag, std::size_t n) {
  PathPairs pairs;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string name = tag + std::to_string(i);
    pairs.emplace_back(dir / "card" / (name + ".mxf"), dir / ("SHOW_" + name + "_V01.mxf"));
  }
  RollbackRecord run = rollback::new_run(dir, pairs, Operation::Copy);
  // Marks the entries as finished without creating any file: the size of 4096 is only a recorded
  // number, for tests that deal with the text of the history.
  for (auto& e : run.entries) {
    e.status = EntryStatus::Done;
    e.size = 4096;
  }
  return run;
}

// On failure the empty string is returned, and the test goes on after the failure is noted.
std::string text_of(const RollbackHistory& h) {
  auto text = rollback::history_to_text(h);
  EXPECT_TRUE(text) << text.error().display();
  return text ? *text : std::string();
}

TEST(SavingOneRun, TheOtherRunsKeepTheirBytesAndTheFileStaysInItsOneForm) {
  // Zero older runs is the case of its own: the array is then empty and the added run needs no
  // comma before it.
  for (std::size_t older_runs : {0u, 1u, 3u}) {
    SCOPED_TRACE(older_runs);
    ScratchFolder dir;
    RollbackHistory expected;
    for (std::size_t r = 0; r < older_runs; ++r) {
      expected.runs.push_back(older_run(dir.path(), "R" + std::to_string(r) + "_", 3));
    }
    save_ok(dir.path(), expected);
    const std::string before = read_file(dir / "rollback.quillo");
    // The older runs' text: everything before the closing of the array.
    const std::string older_text = before.substr(0, before.rfind(older_runs ? "\n  ]" : "]"));

    RollbackRecord run = rollback::new_run(
        dir.path(), {{dir / "A.mxf", dir / "SHOW_A.mxf"}, {dir / "B.mxf", dir / "SHOW_B.mxf"}},
        Operation::Move);
    // The run goes in once as Planned and is then saved again after each file, as a real operation
    // would do. Both record_run calls must replace this run and not add another.
    ASSERT_TRUE(rollback::append_record(dir.path(), run));
    run.entries[0].status = EntryStatus::Done;
    ASSERT_TRUE(rollback::record_run(dir.path(), run));
    run.entries[1].status = EntryStatus::Failed;
    run.entries[1].error = "IO error: No space left on device";
    ASSERT_TRUE(rollback::record_run(dir.path(), run));

    const std::string after = read_file(dir / "rollback.quillo");
    EXPECT_EQ(after.compare(0, older_text.size(), older_text), 0);
    expected.runs.push_back(run);
    EXPECT_EQ(load_ok(dir.path()), expected);
    // Three partial saves have to end in the same bytes as writing the whole history once, so the
    // file never shows which way it was saved.
    EXPECT_EQ(after, text_of(expected));
  }
}

TEST(SavingOneRun, WhatAnotherProgramWroteMeanwhileIsKept) {
  struct Case {
    const char* what;
    // Changes the history on disk behind this process's back.
    std::function<void(const fs::path&, RollbackHistory&)> change;
  };
  const std::vector<Case> cases = {
      {"rolled back an entry of this run and added a run",
       [](const fs::path& dir, RollbackHistory& h) {
         // The entry was rolled back elsewhere while this process still believes it is only
         // planned. Recording it as Done later must not undo that.
         h.runs.back().entries[0].status = EntryStatus::RolledBack;
         h.runs.push_back(older_run(dir, "X", 1));
       }},
      {"changed one character of an older run (same size)",
       [](const fs::path&, RollbackHistory& h) {
         std::string p = h.runs.front().entries[0].new_path.string();
         // Five from the end is the character just before ".mxf": SHOW_R0_V01.mxf becomes
         // SHOW_R0_V0Z.mxf. The choice of Y for a Z makes sure it really changes. As the file
         // keeps its size, a look at the size alone would not notice the change.
         p[p.size() - 5] = p[p.size() - 5] == 'Z' ? 'Y' : 'Z';
         h.runs.front().entries[0].new_path = p;
       }},
      {"removed the older runs", [](const fs::path&, RollbackHistory& h) {
         // The run being saved moves from index 1 to index 0, so a place remembered from the
         // append is no longer right; the run has to be found by its id.
         h.runs.erase(h.runs.begin());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder dir;
    RollbackHistory expected{{older_run(dir.path(), "R", 2)}};
    save_ok(dir.path(), expected);
    RollbackRecord run = rollback::new_run(
        dir.path(), {{dir / "A.mxf", dir / "SHOW_A.mxf"}, {dir / "B.mxf", dir / "SHOW_B.mxf"}},
        Operation::Move);
    ASSERT_TRUE(rollback::append_record(dir.path(), run));
    expected.runs.push_back(run);
    c.change(dir.path(), expected);
    // Written past the rollback functions, so this process gets no notice that the file it last
    // saved is now different.
    write_file(dir / "rollback.quillo", text_of(expected));

    for (auto& e : run.entries) {
      e.status = EntryStatus::Done;
    }
    ASSERT_TRUE(rollback::record_run(dir.path(), run));
    for (auto& held : expected.runs) {
      if (held.run_id == run.run_id) {
        for (auto& e : held.entries) {
          // This is the merge rule: RolledBack on disk wins over Done from this process, and any
          // other entry takes the new status. In the first case entry 0 stays RolledBack and entry
          // 1 becomes Done.
          e.status = e.status == EntryStatus::RolledBack ? e.status : EntryStatus::Done;
        }
        // `run` was set to Done throughout before the save, so in the first case this holds only
        // because record_run also writes the merged statuses back into the caller's record.
        EXPECT_EQ(run, held);
      }
    }
    EXPECT_EQ(load_ok(dir.path()), expected);

    auto found = rollback::load_run(dir.path(), run.run_id);
    ASSERT_TRUE(found) << found.error().display();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ(**found, run);
  }
}

// Three outcomes are kept apart: the run, success with an empty optional for an id the history
// does not hold, and an error when the history cannot be read. Hence the two dereferences, first
// of the result and then of the optional.
TEST(SavingOneRun, LoadRunReadsTheRunAsTheHistoryHoldsIt) {
  ScratchFolder dir;
  RollbackRecord run = older_run(dir.path(), "A", 2);
  ASSERT_TRUE(rollback::append_record(dir.path(), run));
  auto found = rollback::load_run(dir.path(), run.run_id);
  ASSERT_TRUE(found) << found.error().display();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ(**found, run);
  auto unknown = rollback::load_run(dir.path(), "no-such-run");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->has_value());
  // Damaged behind this process's back: the error, not the run remembered from before.
  write_file(dir / "rollback.quillo", "{\"runs\": [");
  auto damaged = rollback::load_run(dir.path(), run.run_id);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().kind(), ErrorKind::Json);
}

// A rollback of the last run of a large history rewrites that run only: the older runs keep
// their bytes as read, also what a later version added to them, whichever call rolls back.
TEST(SavingARollback, TheOtherRunsKeepTheirBytesAsRead) {
  struct Case {
    const char* what;
    std::function<std::string(std::string)> layout;
  };
  const std::vector<Case> cases = {
      {"as this program writes it", [](std::string text) { return text; }},
      {"with a field a later version added to every run",
       [](std::string text) {
         // Only the older runs are copies, so only they get the field; the last run is a move and
         // stays as written. The brackets in the note sit inside a string, where a search for the
         // end of a run must not stop.
         const std::string field = "\"operation\": \"copy\"";
         for (auto at = text.find(field); at != std::string::npos; at = text.find(field, at + 1)) {
           text.insert(at + field.size(), ", \"added_later\": {\"note\": \"a ] and a }\"}");
         }
         return text;
       }},
  };
  for (const auto& c : cases) {
    // Both entry points have to save in the same way: one takes the path of the history file, the
    // other a folder and the index of the first run to undo.
    for (bool whole_file : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (whole_file ? ", whole file" : ", from the last run"));
      ScratchFolder dir;
      RollbackHistory history;
      for (std::size_t r = 0; r < 30; ++r) {
        history.runs.push_back(older_run(dir.path(), "R" + std::to_string(r) + "_", 200));
        for (auto& e : history.runs.back().entries) {
          // Entries already rolled back are not undone again, so even the whole-file call leaves
          // these 30 runs of 200 entries alone and reports only the two of the last run.
          e.status = EntryStatus::RolledBack;
        }
      }
      RollbackRecord last = rollback::new_run(
          dir.path(), {{dir / "A.mxf", dir / "SHOW_A.mxf"}, {dir / "B.mxf", dir / "SHOW_B.mxf"}},
          Operation::Move);
      for (auto& e : last.entries) {
        e.status = EntryStatus::Done;
        write_file(e.new_path, "clip");
      }
      history.runs.push_back(last);
      const std::string before = c.layout(text_of(history));
      write_file(dir / "rollback.quillo", before);
      // The last comma in front of the last run's id. All the text before it has to stay the same;
      // behind it the statuses change.
      const std::size_t older_end = before.rfind(',', before.find(last.run_id));

      auto report = whole_file ? rollback::roll_back_file(dir / "rollback.quillo")
                               : rollback::roll_back_folder(dir.path(), 30);
      ASSERT_TRUE(report) << report.error().display();
      EXPECT_FALSE(report->save_error);
      ASSERT_EQ(report->results.size(), 2u);
      EXPECT_TRUE(exists_no_follow(dir / "A.mxf") && exists_no_follow(dir / "B.mxf"));

      const std::string after = read_file(dir / "rollback.quillo");
      EXPECT_EQ(after.compare(0, older_end, before, 0, older_end), 0);
      for (auto& e : history.runs.back().entries) {
        e.status = EntryStatus::RolledBack;
      }
      // Compares the parsed runs, in which the added field does not appear. Together with the byte
      // comparison this shows that the old text is kept and the last run updated.
      EXPECT_EQ(load_ok(dir.path()), history);
    }
  }
}

// --- Recording and verifying ------------------------------------------------------------

TEST(RecordResult, MarksTheFirstMatchingEntryOnly) {
  // The last two entries are equal on purpose, so only their position tells which one was marked.
  RollbackRecord run = run_of("move", {entry("/m/a.mxf", "/m/x.mxf", EntryStatus::Planned),
                                       entry("/m/b.mxf", "/m/y.mxf", EntryStatus::Planned),
                                       entry("/m/b.mxf", "/m/y.mxf", EntryStatus::Planned)});
  rollback::record_result(run, "/m/./b.mxf", "/m/y.mxf", "IO error: Permission denied");
  EXPECT_EQ(statuses(run), (std::vector<EntryStatus>{EntryStatus::Planned, EntryStatus::Failed,
                                                     EntryStatus::Planned}));
  EXPECT_EQ(run.entries[1].error, "IO error: Permission denied");

  // The same pair hits entry 1 again although it has already failed, since the first match is
  // taken whatever its status. Success also clears the error of the earlier attempt.
  rollback::record_result(run, "/m/b.mxf", "/m/y.mxf", std::nullopt);
  EXPECT_EQ(run.entries[1].status, EntryStatus::Done);
  EXPECT_FALSE(run.entries[1].error);

  RollbackRecord unchanged = run;
  // Both paths exist in the run, but in different entries. A result is recorded only where
  // original and new path match in the same entry; otherwise the run stays as it is.
  rollback::record_result(unchanged, "/m/a.mxf", "/m/y.mxf", std::nullopt);
  EXPECT_EQ(unchanged, run);
  EXPECT_EQ(run.count_status(EntryStatus::Planned), 2u);
  EXPECT_EQ(run.count_status(EntryStatus::Done), 1u);
  EXPECT_EQ(run.count_status(EntryStatus::RolledBack), 0u);
}

TEST(RecordResult, MatchesPathsComponentByComponent) {
  struct Case {
    fs::path recorded;
    bool matches;
  } cases[] = {{"/m/b.mxf", true},      {"/m/./b.mxf", true}, {"/m/x/../b.mxf", true},
               {"/m/b.mxf/.", true},    {"/m//b.mxf", true},  {"/m/xb.mxf", false},
               {"/m/b.mxf.bak", false}, {"/n/b.mxf", false},  {"b.mxf", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recorded.string());
    RollbackRecord run = run_of("move", {entry("/m/a.mxf", c.recorded, EntryStatus::Planned)});
    rollback::record_result(run, "/m/a.mxf", "/m/b.mxf", std::nullopt);
    EXPECT_EQ(run.entries[0].status, c.matches ? EntryStatus::Done : EntryStatus::Planned);
  }
}

TEST(Verify, ReportsEachDiscrepancyInEntryOrder) {
  ScratchFolder dir;
  const fs::path a = dir / "a.mxf", b = dir / "b.mxf", c = dir / "c.mxf", d = dir / "d.mxf",
                 e = dir / "e.mxf", same = dir / "same.mxf";
  write_file(a, "manually renamed back");  // a -> b was undone by hand
  write_file(d, "moved");                  // c -> d is fine
  write_file(same, "renamed onto its own name");
  // One entry for each situation. Only two of the six cause messages: the planned one gives one,
  // and a to b gives two, since the new file is missing and the original is back. The entry
  // renamed onto its own name is no discrepancy although its original exists, and Failed and
  // RolledBack entries are not checked.
  RollbackRecord move =
      run_of("move", {entry(e, dir / "f.mxf", EntryStatus::Planned), entry(a, b, EntryStatus::Done),
                      entry(c, d, EntryStatus::Done), entry(same, same, EntryStatus::Done),
                      entry(dir / "g.mxf", dir / "h.mxf", EntryStatus::Failed),
                      entry(dir / "i.mxf", dir / "j.mxf", EntryStatus::RolledBack)});
  EXPECT_EQ(rollback::verify(move),
            (std::vector<std::string>{
                e.string() + " was never processed (still Planned)",
                a.string() + " marked Done but " + b.string() + " does not exist",
                b.string() + " marked Done but original " + a.string() + " still exists"}));

  write_file(b, "the copy");
  // After a copy the original is expected to be there still, so the same pair a and b that is a
  // discrepancy for a move is fine here.
  RollbackRecord copy = run_of("copy", {entry(a, b, EntryStatus::Done)});
  EXPECT_TRUE(rollback::verify(copy).empty());
}

// --- Rolling back -----------------------------------------------------------------------

TEST(Undo, MoveRunGoesBackLastEntryFirst) {
  ScratchFolder dir;
  write_file(dir / "B.mxf", "clip one");
  write_file(dir / "D.mxf", "clip two");
  std::vector<RollbackRecord> runs = {
      run_of("move", {entry(dir / "A.mxf", dir / "B.mxf", EntryStatus::Done),
                      entry(dir / "C.mxf", dir / "D.mxf", EntryStatus::Done, "stale text")})};
  // The second argument is the index of the first run to undo; that run and the later ones are
  // undone. The runs are changed in place, and the results come in the order of the undoing, so
  // results[0] belongs to the last entry, C.mxf.
  auto results = rollback::undo_runs(runs, 0, dir.path());
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].entry.original_path, dir / "C.mxf");
  EXPECT_EQ(results[1].entry.original_path, dir / "A.mxf");
  for (const auto& r : results) {
    EXPECT_TRUE(r.succeeded()) << *r.error;
    EXPECT_EQ(r.entry.status, EntryStatus::RolledBack);
    EXPECT_FALSE(r.entry.error);
  }
  EXPECT_EQ(statuses(runs[0]),
            (std::vector<EntryStatus>{EntryStatus::RolledBack, EntryStatus::RolledBack}));
  // An error text left from an earlier attempt must not stay on an entry that has now been rolled
  // back.
  EXPECT_FALSE(runs[0].entries[1].error);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"A.mxf", "C.mxf"}));
  EXPECT_EQ(read_file(dir / "A.mxf"), "clip one");
}

TEST(Undo, MoveRefusesToOverwriteAndSucceedsOnceTheObstacleIsGone) {
  ScratchFolder dir;
  write_file(dir / "B.mxf", "renamed original");
  write_file(dir / "A.mxf", "a new file with the old name");
  std::vector<RollbackRecord> runs = {
      run_of("move", {entry(dir / "A.mxf", dir / "B.mxf", EntryStatus::Done)})};

  auto first = rollback::undo_runs(runs, 0, dir.path());
  ASSERT_EQ(first.size(), 1u);
  const std::string refusal =
      "original " + (dir / "A.mxf").string() + " already exists, refusing to overwrite";
  // The refusal is both returned and stored in the entry. The status remains Done, and that is
  // what makes the second attempt below pick up the entry again.
  EXPECT_EQ(first[0].error, refusal);
  EXPECT_EQ(runs[0].entries[0].status, EntryStatus::Done);
  EXPECT_EQ(runs[0].entries[0].error, refusal);
  EXPECT_EQ(read_file(dir / "A.mxf"), "a new file with the old name");
  EXPECT_EQ(read_file(dir / "B.mxf"), "renamed original");

  fs::remove(dir / "A.mxf");
  auto second = rollback::undo_runs(runs, 0, dir.path());
  ASSERT_EQ(second.size(), 1u);
  EXPECT_TRUE(second[0].succeeded());
  EXPECT_EQ(read_file(dir / "A.mxf"), "renamed original");
  EXPECT_EQ(runs[0].entries[0].status, EntryStatus::RolledBack);
}

TEST(Undo, CopyRunDeletesCopiesButNeverTheLastCopy) {
  ScratchFolder card;
  ScratchFolder dest;
  write_file(card / "A.mxf", "original a");
  write_file(dest / "Show_A.mxf", "original a");
  write_file(dest / "Show_B.mxf", "original b");  // its original has since been deleted
  // Undone from the back, so results[0] is the entry for Show_B.mxf, which is kept because its
  // original is missing, and results[1] the one for Show_A.mxf, which is deleted. One refusal does
  // not stop the other entries.
  std::vector<RollbackRecord> runs = {
      run_of("copy", {entry(card / "A.mxf", dest / "Show_A.mxf", EntryStatus::Done),
                      entry(card / "B.mxf", dest / "Show_B.mxf", EntryStatus::Done)})};
  auto results = rollback::undo_runs(runs, 0, dest.path());
  ASSERT_EQ(results.size(), 2u);
  EXPECT_FALSE(results[0].succeeded());
  EXPECT_NE(results[0].error->find("does not exist, refusing to delete"), std::string::npos);
  EXPECT_TRUE(results[1].succeeded());
  EXPECT_EQ(names_in(dest.path()), std::vector<std::string>{"Show_B.mxf"});
  EXPECT_EQ(read_file(card / "A.mxf"), "original a");
  EXPECT_EQ(statuses(runs[0]),
            (std::vector<EntryStatus>{EntryStatus::RolledBack, EntryStatus::Done}));
}

TEST(Undo, CopyRunKeepsACopyWhoseOriginalNameNowHoldsAnotherFile) {
  ScratchFolder card;
  ScratchFolder dest;
  // The names match but the contents do not: the original of "the old clip" no longer exists, so
  // deleting the copy would lose the clip.
  write_file(card / "A.mxf", "a new clip shot after the card was formatted");
  write_file(dest / "Show_A.mxf", "the old clip");
  std::vector<RollbackRecord> runs = {
      run_of("copy", {entry(card / "A.mxf", dest / "Show_A.mxf", EntryStatus::Done)})};
  auto results = rollback::undo_runs(runs, 0, dest.path());
  ASSERT_EQ(results.size(), 1u);
  ASSERT_FALSE(results[0].succeeded());
  EXPECT_NE(results[0].error->find("differs from"), std::string::npos) << *results[0].error;
  EXPECT_EQ(read_file(dest / "Show_A.mxf"), "the old clip");
}

TEST(Undo, CopyRunKeepsACopyWhoseOriginalNameHoldsOtherDataOfTheSameSize) {
  // Audio tracks of clips of one length have the same size; only the bytes tell them apart.
  struct Case {
    const char* name;
    std::string original;
    std::string copy;
    bool deleted;
  };
  const std::string old_clip(70000, 'a');
  std::string new_clip = old_clip;
  // One byte differs at index 65537, beyond the first 64 KiB (65536 bytes), while both files keep
  // the length of 70000. The comparison has to read on to the end to see it.
  new_clip[65537] = 'b';
  for (const Case& c : {Case{"same bytes", old_clip, old_clip, true},
                        Case{"other bytes past the first block", new_clip, old_clip, false},
                        Case{"other first byte", "x" + old_clip.substr(1), old_clip, false},
                        Case{"both empty", "", "", true}}) {
    SCOPED_TRACE(c.name);
    ScratchFolder card;
    ScratchFolder dest;
    write_file(card / "A.mxf", c.original);
    write_file(dest / "Show_A.mxf", c.copy);
    std::vector<RollbackRecord> runs = {
        run_of("copy", {entry(card / "A.mxf", dest / "Show_A.mxf", EntryStatus::Done)})};
    auto results = rollback::undo_runs(runs, 0, dest.path());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].succeeded(), c.deleted) << results[0].error.value_or("");
    EXPECT_EQ(exists_no_follow(dest / "Show_A.mxf"), !c.deleted);
    // Checked with EXPECT_TRUE and ==, so that a failure does not print 70000 characters twice.
    EXPECT_TRUE(read_file(card / "A.mxf") == c.original);
    if (!c.deleted) {
      EXPECT_NE(results[0].error->find("differs from"), std::string::npos) << *results[0].error;
      EXPECT_TRUE(read_file(dest / "Show_A.mxf") == c.copy);
      EXPECT_EQ(runs[0].entries[0].status, EntryStatus::Done);
    }
  }
}

TEST(Undo, MissingNewFileFailsAndFailedEntriesAreSkipped) {
  ScratchFolder dir;
  write_file(dir / "Y.mxf", "a file whose operation failed");
  std::vector<RollbackRecord> runs = {
      run_of("move", {entry(dir / "A.mxf", dir / "B.mxf", EntryStatus::Done),
                      entry(dir / "X.mxf", dir / "Y.mxf", EntryStatus::Failed, "reason"),
                      entry(dir / "P.mxf", dir / "Q.mxf", EntryStatus::RolledBack)})};
  auto results = rollback::undo_runs(runs, 0, dir.path());
  // Three entries but one result: those marked Failed or RolledBack have nothing to undo and are
  // not reported. Y.mxf exists, yet it is not taken for a file of this run.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].error, (dir / "B.mxf").string() + " does not exist");
  EXPECT_EQ(runs[0].entries[1].status, EntryStatus::Failed);
  EXPECT_EQ(runs[0].entries[1].error, "reason");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Y.mxf"});
}

TEST(Undo, AnEntryRenamedOntoItselfIsRestoredWithoutTouchingIt) {
  for (const char* operation : {"move", "copy"}) {
    SCOPED_TRACE(operation);
    ScratchFolder dir;
    write_file(dir / "Show_A01.mxf", "the only copy");
    // The new path has an extra "." in it, so comparing the two texts would not show that they are
    // one file. A copy run would then delete the only copy, and a move run would refuse because
    // the original exists. The entry has to count as restored for both.
    std::vector<RollbackRecord> runs = {run_of(
        operation,
        {entry(dir / "Show_A01.mxf", dir.path() / "." / "Show_A01.mxf", EntryStatus::Done)})};
    auto results = rollback::undo_runs(runs, 0, dir.path());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].succeeded()) << *results[0].error;
    EXPECT_EQ(read_file(dir / "Show_A01.mxf"), "the only copy");
  }
}

TEST(Undo, InterruptedMoveRunRestoresWhatWasMoved) {
  ScratchFolder dir;
  write_file(dir / "B.mxf", "moved, then the run was cut short");
  write_file(dir / "C.mxf", "never moved");
  write_file(dir / "F.mxf", "taken name");
  write_file(dir / "E.mxf", "never moved either");
  // A planned entry gives no word on whether its file was moved, so the disk decides. A.mxf is
  // missing and B.mxf exists: it was moved and goes back. C.mxf is still there without D.mxf: it
  // was not moved. E.mxf and F.mxf both exist: F.mxf belongs to someone else.
  std::vector<RollbackRecord> runs = {
      run_of("move", {entry(dir / "A.mxf", dir / "B.mxf", EntryStatus::Planned),
                      entry(dir / "C.mxf", dir / "D.mxf", EntryStatus::Planned),
                      entry(dir / "E.mxf", dir / "F.mxf", EntryStatus::Planned)})};
  auto results = rollback::undo_runs(runs, 0, dir.path());
  // Entries that turn out not to have been carried out get no result and stay Planned, as there is
  // nothing to report as a failure.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].succeeded());
  EXPECT_EQ(results[0].entry.original_path, dir / "A.mxf");
  EXPECT_EQ(statuses(runs[0]),
            (std::vector<EntryStatus>{EntryStatus::RolledBack, EntryStatus::Planned,
                                      EntryStatus::Planned}));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"A.mxf", "C.mxf", "E.mxf", "F.mxf"}));
}

TEST(Undo, InterruptedCopyRunRemovesCompleteCopiesAndWhatAKilledCopyLeft) {
  ScratchFolder card;
  ScratchFolder dest;
  write_file(card / "A.mxf", "original");
  write_file(dest / "B.mxf", "original");  // copied before the cut
  write_file(card / "C.mxf", "original C");
  write_file(dest / "D.mxf", "another file by that name");
  write_file(card / "E.mxf", "original E");
  write_file(dest / ".F.mxf.quillo-part-4242-0", "orig");  // the copy being written
  write_file(card / "G.mxf", "original G");
  write_file(dest / "H.mxf", "");  // the name reserved just before the kill
  // B.mxf equals its original and is deleted as a finished copy; D.mxf differs from C.mxf and
  // stays. For F.mxf only a hidden part file exists and for H.mxf only an empty file, and both are
  // cleared away.
  std::vector<RollbackRecord> runs = {
      run_of("copy", {entry(card / "A.mxf", dest / "B.mxf", EntryStatus::Planned),
                      entry(card / "C.mxf", dest / "D.mxf", EntryStatus::Planned),
                      entry(card / "E.mxf", dest / "F.mxf", EntryStatus::Planned),
                      entry(card / "G.mxf", dest / "H.mxf", EntryStatus::Planned)})};
  auto results = rollback::undo_runs(runs, 0, dest.path());
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].succeeded());
  // Clearing away leftovers is not the undoing of a copy: the entries for F.mxf and H.mxf stay
  // Planned and give no result, although their remains are gone.
  EXPECT_EQ(statuses(runs[0]),
            (std::vector<EntryStatus>{EntryStatus::RolledBack, EntryStatus::Planned,
                                      EntryStatus::Planned, EntryStatus::Planned}));
  EXPECT_EQ(names_in(dest.path()), std::vector<std::string>{"D.mxf"});
  EXPECT_EQ(read_file(dest / "D.mxf"), "another file by that name");
  EXPECT_EQ(names_in(card.path()),
            (std::vector<std::string>{"A.mxf", "C.mxf", "E.mxf", "G.mxf"}));
}

// `p` followed by a NUL character and `tail`.
fs::path with_nul(const fs::path& p, const std::string& tail) {
  // The NUL is built as a string of length one. A literal "\0" would be read as a C string, end at
  // once and add nothing to the path.
  return fs::path(p.native() + std::string(1, '\0') + tail);
}

TEST(Undo, RefusesEntriesAHistoryFileMustNotReach) {
  ScratchFolder dir;
  ScratchFolder elsewhere;
  write_file(elsewhere / "victim.mxf", "not ours");
  write_file(elsewhere / "notes.txt", "not ours");
  write_file(dir / "notes.txt", "ours, but no media");
  write_file(dir / "Show.mxf", "ours");
  // Seen as text, dir/link/victim.mxf lies within the folder; only following the link shows that
  // it leads to `elsewhere`.
  fs::create_directory_symlink(elsewhere.path(), dir / "link");
  struct Case {
    const char* name;
    // `renamed` is the path that the undo would move or delete, `original` the one it would create
    // for a move. Both need checking, so the cases put the bad path on either side.
    fs::path original, renamed;
    const char* why;
  } cases[] = {
      {"new path outside", dir / "back.mxf", elsewhere / "victim.mxf", "outside the history"},
      {"escape through ..", dir / "back.mxf",
       dir / ".." / elsewhere.path().filename() / "victim.mxf", "outside the history"},
      {"parent is a link leading out", dir / "back.mxf", dir / "link" / "victim.mxf",
       "outside the history"},
      {"new path not media", dir / "back.mxf", dir / "notes.txt", "not an MXF file"},
      {"original not media", dir / "startup.sh", dir / "Show.mxf", "not an MXF file"},
      // A history is JSON, where "\u0000" is a character; the system cuts the path there.
      {"new path cut short by a NUL", dir / "back.mxf", with_nul(dir / "notes.txt", ".mxf"),
       "not a usable path"},
      {"original cut short by a NUL", with_nul(elsewhere / "startup.sh", ".mxf"), dir / "Show.mxf",
       "not a usable path"},
  };
  // The rules hold for both kinds of run, so every case is tried as a copy, where the new file
  // would be deleted, and as a move, where it would be renamed.
  for (const char* operation : {"copy", "move"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(operation) + ": " + c.name);
      std::vector<RollbackRecord> runs = {
          run_of(operation, {entry(c.original, c.renamed, EntryStatus::Done)})};
      auto results = rollback::undo_runs(runs, 0, dir.path());
      ASSERT_EQ(results.size(), 1u);
      ASSERT_FALSE(results[0].succeeded());
      EXPECT_NE(results[0].error->find(c.why), std::string::npos) << *results[0].error;
      // A refused entry stays Done, and both folders keep their contents. Since nothing changes,
      // all the cases can use the same two folders.
      EXPECT_EQ(runs[0].entries[0].status, EntryStatus::Done);
      EXPECT_EQ(names_in(elsewhere.path()), (std::vector<std::string>{"notes.txt", "victim.mxf"}));
      EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"Show.mxf", "link", "notes.txt"}));
    }
  }
}

TEST(Undo, MovesBackOnlyTheFileTheRunMoved) {
  ScratchFolder dir;
  ScratchFolder elsewhere;
  const fs::path card = dir / "card";
  write_file(card / "B.mxf", "another clip now has the new name");
  write_file(card / "D.mxf", "moved");
  write_file(card / "F.mxf", "moved too");
  fs::create_directories(card / "dir.mxf");
  write_file(card / "H.mxf", "moved as well");
  RollbackEntry replaced = entry(card / "A.mxf", card / "B.mxf", EntryStatus::Done);
  // The file at B.mxf has 33 bytes, not the 5 recorded, so it cannot be the one this run moved,
  // even though its name fits.
  replaced.size = 5;
  struct Case {
    const char* name;
    RollbackEntry entry;
    const char* why;
  } cases[] = {
      {"a different file at the new path", replaced, "is not the file this run recorded"},
      {"original outside the run's folder", entry(elsewhere / "deep" / "planted.mxf", card / "D.mxf", EntryStatus::Done),
       "lies outside the folder the run took its files from"},
      {"relative original", entry("F0.mxf", card / "F.mxf", EntryStatus::Done), "not an absolute path"},
      {"a folder named like media", entry(card / "G.mxf", card / "dir.mxf", EntryStatus::Done),
       "not a regular file"},
      {"relative new path", entry(card / "I.mxf", "H.mxf", EntryStatus::Done), "not an absolute path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RollbackRecord run = run_of("move", {c.entry});
    // Gives the originals a folder they must lie in. The path under `elsewhere` is refused because
    // of it, while the other cases fail on a rule of their own.
    run.source_folder = card;
    std::vector<RollbackRecord> runs{run};
    auto results = rollback::undo_runs(runs, 0, card);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_FALSE(results[0].succeeded());
    EXPECT_NE(results[0].error->find(c.why), std::string::npos) << *results[0].error;
  }
  // None of the five cases may have moved anything, so one listing at the end is enough.
  EXPECT_EQ(names_in(card), (std::vector<std::string>{"B.mxf", "D.mxf", "F.mxf", "H.mxf", "dir.mxf"}));
  EXPECT_FALSE(fs::exists(elsewhere / "deep"));
}

TEST(Undo, EntriesARollbackKilledBeforeItsSaveRestoredCountAsRolledBack) {
  ScratchFolder dir;
  write_file(dir / "A.mxf", "back");      // restored, the history still says Done
  write_file(dir / "C.mxf", "changed");  // something else of another size
  write_file(dir / "E.mxf", "back");      // no identity recorded: cannot tell
  RollbackEntry restored = entry(dir / "A.mxf", dir / "B.mxf", EntryStatus::Done);
  // Four bytes is the size of "back". A.mxf has it and B.mxf is missing, so the rename back must
  // already have happened and the status catches up. C.mxf holds seven bytes, so that entry
  // remains Done with an error, and the third has no size to compare.
  restored.size = 4;
  RollbackEntry other = entry(dir / "C.mxf", dir / "D.mxf", EntryStatus::Done);
  other.size = 4;
  std::vector<RollbackRecord> runs = {
      run_of("move", {restored, other, entry(dir / "E.mxf", dir / "F.mxf", EntryStatus::Done)})};
  auto results = rollback::undo_runs(runs, 0, dir.path());
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(statuses(runs[0]), (std::vector<EntryStatus>{EntryStatus::RolledBack, EntryStatus::Done,
                                                         EntryStatus::Done}));
  EXPECT_NE(runs[0].entries[1].error->find("does not exist"), std::string::npos);
}

TEST(Undo, EntriesOfACardMountedElsewhereAreRebased) {
  ScratchFolder dir;
  const fs::path now = dir / "CARD1";
  write_file(now / "clips" / "SHOW_A01.mxf", "camera original");
  RollbackRecord run = run_of("move", {entry("/media/u/CARD/clips/A001C003.mxf",
                                             "/media/u/CARD/clips/SHOW_A01.mxf", EntryStatus::Done)});
  // This copy is taken before the folders are filled in below. Without a recorded history folder
  // there is nothing to work out the new place from, so the paths are taken as they stand and lie
  // outside.
  std::vector<RollbackRecord> older{run};
  auto refused = rollback::undo_runs(older, 0, now);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].error->find("outside the history folder"), std::string::npos);
  // With the folder recorded, the part of each path behind /media/u/CARD is applied to the folder
  // the card is in now: clips/SHOW_A01.mxf is looked for under CARD1.
  run.history_folder = "/media/u/CARD";
  run.source_folder = "/media/u/CARD/clips";
  std::vector<RollbackRecord> recorded{run};
  auto results = rollback::undo_runs(recorded, 0, now);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].succeeded()) << *results[0].error;
  EXPECT_EQ(read_file(now / "clips" / "A001C003.mxf"), "camera original");
  // The record keeps the paths it was written with.
  EXPECT_EQ(recorded[0].entries[0].original_path, "/media/u/CARD/clips/A001C003.mxf");
}

// A card that fills up: history writes fail while the files can still be renamed.
class FullDisk : public ::testing::Test {
 protected:
  // Keeps a copy of the table before any test changes it. The destructor puts it back even when a
  // failed ASSERT ends the test early; otherwise later tests in the same process would also find
  // the disk full.
  FullDisk() : saved_(fs_seam::syscalls()) {}
  ~FullDisk() override { fs_seam::syscalls() = saved_; }
  void fill() {
    // Only write fails, with the code the system gives for a full disk. Renames still go through,
    // so files can be moved back while the history cannot be saved.
    fs_seam::syscalls().write = [](int, const void*, std::size_t) -> ssize_t {
      errno = ENOSPC;
      return -1;
    };
  }
  void free_space() { fs_seam::syscalls() = saved_; }

 private:
  fs_seam::Syscalls saved_;
};

TEST_F(FullDisk, ARollbackTellsItsUnsavedRecordApartAndTheOutcomesWaitInMemory) {
  ScratchFolder dir;
  write_file(dir / "B.mxf", "moved");
  save_ok(dir.path(), {{run_of("move", {entry(dir / "A.mxf", dir / "B.mxf", EntryStatus::Done)})}});
  fill();
  auto report = rollback::roll_back_folder(dir.path(), 0);
  // The call as a whole succeeds, because the file was moved back. The failed save is reported
  // separately in save_error, so a caller has to look at that too.
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->results.size(), 1u);
  EXPECT_TRUE(report->results[0].succeeded());
  ASSERT_TRUE(report->save_error.has_value());
  EXPECT_NE(report->save_error->cause().find("No space left"), std::string::npos);
  EXPECT_EQ(read_file(dir / "A.mxf"), "moved");
  // Until it can be written, the history this process reads holds the outcome.
  EXPECT_EQ(statuses(load_ok(dir.path()).runs[0]), std::vector<EntryStatus>{EntryStatus::RolledBack});
  free_space();
  RollbackHistory unrelated = load_ok(dir.path());
  // Saves the history just as it was loaded. That is enough to bring the remembered outcome to
  // disk now that writing works again.
  save_ok(dir.path(), unrelated);
  // Reads the file itself and not through load_history, which could answer from memory and hide
  // that the file was never updated.
  auto on_disk = rollback::history_from_text(read_file(dir / "rollback.quillo"));
  ASSERT_TRUE(on_disk.has_value());
  EXPECT_EQ(statuses(on_disk->runs[0]), std::vector<EntryStatus>{EntryStatus::RolledBack});
}

TEST_F(FullDisk, ARunKeepsItsOutcomesWhenTheHistoryCannotBeWritten) {
  ScratchFolder dir;
  write_file(dir / "A.mxf", "one");
  auto written =
      rollback::append_run(dir.path(), {{dir / "A.mxf", dir / "B.mxf"}}, Operation::Move);
  ASSERT_TRUE(written);
  // Loaded back to get the run with the id it was given, as append_run returns only the path of
  // the file.
  RollbackRecord run = load_ok(dir.path()).runs[0];
  ASSERT_TRUE(fs::exists(dir / "A.mxf"));
  // Stands in for the operation itself: the file is renamed by hand and the entry marked Done
  // before the disk fills up.
  fs::rename(dir / "A.mxf", dir / "B.mxf");
  run.entries[0].status = EntryStatus::Done;
  fill();
  EXPECT_FALSE(rollback::record_run(dir.path(), run));
  free_space();
  auto on_disk = rollback::history_from_text(read_file(dir / "rollback.quillo"));
  ASSERT_TRUE(on_disk.has_value());
  // The failed save has left the old file whole, with the entry still Planned. Only the history
  // loaded by this process, in the next check, knows that the rename was done.
  EXPECT_EQ(statuses(on_disk->runs[0]), std::vector<EntryStatus>{EntryStatus::Planned});
  EXPECT_EQ(statuses(load_ok(dir.path()).runs[0]), std::vector<EntryStatus>{EntryStatus::Done});
  auto report = rollback::roll_back_folder(dir.path(), 0);
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->results.size(), 1u);
  EXPECT_TRUE(report->results[0].succeeded());
  EXPECT_FALSE(report->save_error.has_value());
  EXPECT_EQ(read_file(dir / "A.mxf"), "one");
  EXPECT_EQ(statuses(load_ok(dir.path()).runs[0]), std::vector<EntryStatus>{EntryStatus::RolledBack});
}

TEST(Undo, MediaInSubfoldersAndUpperCaseExtensionsAreOurs) {
  ScratchFolder dir;
  write_file(dir / "card" / "Show_A01.MXF", "renamed in a subfolder");
  std::vector<RollbackRecord> runs = {
      run_of("move",
             {entry(dir / "card" / "A001.Mxf", dir / "card" / "Show_A01.MXF", EntryStatus::Done)})};
  auto results = rollback::undo_runs(runs, 0, dir.path());
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].succeeded()) << *results[0].error;
  EXPECT_TRUE(exists_no_follow(dir / "card" / "A001.Mxf"));
}

TEST(Undo, AFolderReachedThroughALinkStillHoldsItsFiles) {
  ScratchFolder dir;
  write_file(dir / "card" / "Show_A01.mxf", "renamed");
  fs::create_directory_symlink(dir / "card", dir / "card-link");
  std::vector<RollbackRecord> runs = {
      run_of("move",
             {entry(dir / "card" / "A001.mxf", dir / "card" / "Show_A01.mxf", EntryStatus::Done)})};
  // The history folder is named through the link while the entry uses the real path. The two must
  // be resolved before they are compared, or the file would seem to lie outside.
  auto results = rollback::undo_runs(runs, 0, dir / "card-link");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].succeeded()) << *results[0].error;
  EXPECT_TRUE(exists_no_follow(dir / "card" / "A001.mxf"));
}

// Three move runs, each renaming the previous run's result: a -> b -> c -> d.
class ChainedRuns : public ::testing::Test {
 protected:
  // Sets the folder as it is after all three renames, with only d.mxf left. Run 0 is stored in the
  // older per-run form and runs 1 and 2 in the single file, so the tests cover both forms.
  void SetUp() override {
    write_file(dir_ / "d.mxf", "the clip");
    RollbackHistory h;
    const char* names[] = {"a.mxf", "b.mxf", "c.mxf", "d.mxf"};
    for (int i = 0; i < 3; ++i) {
      h.runs.push_back(run_of("move",
                              {entry(dir_ / names[i], dir_ / names[i + 1], EntryStatus::Done)},
                              "2025-01-0" + std::to_string(i + 1) + "T00:00:00Z"));
    }
    write_file(dir_ / "rollback-0.quillo", *rollback::run_to_text(h.runs[0]));
    write_file(dir_ / "rollback.quillo", *rollback::history_to_text({{h.runs[1], h.runs[2]}}));
  }
  ScratchFolder dir_;
};

TEST_F(ChainedRuns, ExecuteFromUndoesThatRunAndEveryLaterOne) {
  struct Case {
    std::size_t first;
    const char* remaining_file;
    // The number of runs undone is 3 minus `first`, and zero from the end on: 2 gives one, 0 gives
    // all three, 3 and 9 give none without being an error.
    std::size_t undone;
  } cases[] = {{2, "c.mxf", 1}, {1, "b.mxf", 2}, {0, "a.mxf", 3}, {3, "d.mxf", 0}, {9, "d.mxf", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // Called again for every case, since the previous one has renamed d.mxf and rewritten the
    // history. The loop below then removes the name that the previous case ended with; removing a
    // name that does not exist is no error.
    SetUp();
    for (const char* name : {"a.mxf", "b.mxf", "c.mxf"}) {
      fs::remove(dir_ / name);
    }
    auto results = rollback::execute_from(dir_.path(), c.first);
    ASSERT_TRUE(results) << results.error().display();
    EXPECT_EQ(results->size(), c.undone);
    for (const auto& r : *results) {
      EXPECT_TRUE(r.succeeded()) << *r.error;
    }
    // The single file alone remains, even for the indexes past the end: the per-run file is merged
    // in without any file being undone.
    EXPECT_EQ(names_in(dir_.path()),
              (std::vector<std::string>{c.remaining_file, "rollback.quillo"}));
    RollbackHistory h = load_ok(dir_.path());
    ASSERT_EQ(h.runs.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      // Runs before the starting index have to stay Done, so that a later rollback can still undo
      // them.
      EXPECT_EQ(h.runs[i].entries[0].status,
                i >= c.first ? EntryStatus::RolledBack : EntryStatus::Done);
    }
  }
}

// The two files are rolled back one after the other, and the later runs must go first: run 0 needs
// b.mxf, which exists only after runs 1 and 2 are undone.
TEST_F(ChainedRuns, ExecuteRollsBackOneFileAndWritesItBackInItsOwnForm) {
  // The single file holds runs 1 and 2: c.mxf then b.mxf come back.
  auto results = rollback::execute(dir_ / "rollback.quillo");
  ASSERT_TRUE(results) << results.error().display();
  EXPECT_EQ(results->size(), 2u);
  EXPECT_EQ(names_in(dir_.path()),
            (std::vector<std::string>{"b.mxf", "rollback-0.quillo", "rollback.quillo"}));
  auto single = rollback::history_from_text(read_file(dir_ / "rollback.quillo"));
  ASSERT_TRUE(single);
  EXPECT_EQ(single->runs.size(), 2u);

  // The older per-run file holds run 0 and stays a bare run.
  results = rollback::execute(dir_ / "rollback-0.quillo");
  ASSERT_TRUE(results) << results.error().display();
  EXPECT_EQ(results->size(), 1u);
  EXPECT_TRUE(exists_no_follow(dir_ / "a.mxf"));
  auto run = rollback::run_from_text(read_file(dir_ / "rollback-0.quillo"));
  ASSERT_TRUE(run);
  EXPECT_EQ(run->entries[0].status, EntryStatus::RolledBack);
}

TEST(Execute, DamagedOrMissingFileFails) {
  ScratchFolder dir;
  write_file(dir / "rollback.quillo", "not json");
  auto damaged = rollback::execute(dir / "rollback.quillo");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().kind(), ErrorKind::Json);
  // The unreadable text stays on disk untouched, and the error kinds differ: Json for a file that
  // cannot be parsed, Io for one that is not there.
  EXPECT_EQ(read_file(dir / "rollback.quillo"), "not json");
  auto missing = rollback::execute(dir / "rollback-none.quillo");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace core
