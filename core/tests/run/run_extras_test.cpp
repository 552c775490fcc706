// What a run leaves besides the renamed files: verified copies with their hashes in the
// history, the ASC MHL generations (checked with the reference ascmhl tool), the CSV report
// and the Avid media databases set aside and back.
#include "core/history/ascmhl.hpp"
#include "core/history/avid_media.hpp"
#include "core/plan/collect.hpp"
#include "core/run/execute.hpp"
#include "core/history/rollback.hpp"
#include "core/history/run_report.hpp"
#include "core/disk/xxh64.hpp"

#include "disk/fs_ops_seam.hpp"
#include "reference_ascmhl.hpp"
#include "scratch_folder.hpp"
#include "tool_run.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace core {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::names_but_reports;
using testing::ScratchFolder;
using testing::flip_one_byte;
using testing::read_file;
using testing::write_file;

// Tests never touch this folder directly: card() copies a fixture into a scratch folder first, so
// renames and flipped bytes stay off the shared files.
const fs::path kFixtures = fs::path(QUILLO_FIXTURES_DIR) / "mxf";

using testing::run_program;
using testing::ToolRun;

ToolRun ascmhl(std::vector<std::string> args, const fs::path& folder) {
  return testing::run_ascmhl(std::move(args), folder);
}

// A copy of a fixture folder, analysed, with one plan item per file: renamed `<n>_<name>` in
// `target_dir` (or beside the file when empty).
struct Card {
  fs::path folder;
  std::vector<MxfFile> files;
  Plan plan;

  // The index is that of a plan item, and the file is found through the item's source. That keeps
  // file(i), target(i) and entry i of the recorded run about the same clip, even for a plan that
  // lists files in another order.
  const MxfFile& file(std::size_t i) const { return files[plan.items[i].source]; }
  const fs::path& target(std::size_t i) const { return plan.items[i].target; }
  std::size_t size() const { return plan.items.size(); }
};

// One item per file, renamed `<n>_<name>` in `target_dir` (or beside the file when empty).
Plan plan_for(const std::vector<MxfFile>& files, const fs::path& target_dir, const char* prefix) {
  Plan plan;
  for (std::size_t i = 0; i < files.size(); ++i) {
    fs::path dir = target_dir.empty() ? files[i].path.parent_path() : target_dir;
    // The number goes between prefix and old name: with prefix "R_", file 0 named a.mxf becomes
    // R_0_a.mxf, and with an empty prefix 0_a.mxf. It also keeps targets distinct when files of
    // the same name from different subfolders go to one target_dir.
    plan.items.push_back({i, dir / (prefix + std::to_string(i) + "_" + files[i].file_name)});
  }
  return plan;
}

// Copies the fixture, analyses the copy and plans from the result, so every source path points
// into `into`. Leaving out target_dir plans a rename in place.
Card card(const fs::path& into, const std::string& fixture, const fs::path& target_dir = {}) {
  Card c;
  c.folder = into / fixture;
  fs::copy(kFixtures / fixture, c.folder, fs::copy_options::recursive);
  Analysis analysis = run_analysis({c.folder}, {});
  // EXPECT rather than ASSERT, because the fatal form returns without a value and so cannot be
  // used in a function that returns a Card.
  EXPECT_TRUE(analysis.errors.empty());
  c.files = std::move(analysis.files);
  // Must plan from c.files: the analysis gave up its vector in the move above.
  c.plan = plan_for(c.files, target_dir, "");
  return c;
}

// The fixture `fixture`, each file planned for a copy into `dest`, a new folder.
Card card_to_copy(const fs::path& into, const std::string& fixture, const fs::path& dest) {
  // Made here, ahead of the run, so that a test can also put a file in the way at a target before
  // it calls execute_plan. Only the last folder is created; its parent must exist.
  fs::create_directory(dest);
  return card(into, fixture, dest);
}

TEST(VerifiedCopyRun, RecordsEachCopysHashAndTellsItsPhases) {
  ScratchFolder tmp;
  Card c = card_to_copy(tmp.path(), "reel_HiRes", tmp / "dest");
  std::vector<std::string> stages;
  // Both callbacks append to this one log, which is what lets the order of a stage and a finished
  // item be compared. The vectors have no lock, so the test relies on the callbacks not running at
  // the same time.
  std::vector<std::string> heard;  // stages and finished items, in the order they came
  std::vector<std::size_t> finished;
  RunOptions options;
  options.on_stage = [&](std::size_t index, std::size_t total, std::string_view stage) {
    stages.push_back(std::to_string(index) + "/" + std::to_string(total) + " " +
                     std::string(stage));
    heard.push_back(std::string(stage) + " " + std::to_string(index));
  };
  auto report = execute_plan(
      c.plan, c.files, Operation::Copy, tmp / "dest",
      [&](const FileProgress& p) {
        // Only a verified copy is done, and it is under its name by then.
        EXPECT_TRUE(fs::exists(p.target)) << p.target;
        finished.push_back(p.index);
        heard.push_back("done " + std::to_string(p.index));
      },
      nullptr, options);
  ASSERT_TRUE(report) << report.error().display();
  ASSERT_EQ(report->succeeded.size(), c.size());
  ASSERT_GE(c.size(), 2u);
  EXPECT_EQ(stages.front(), "1/" + std::to_string(c.size()) + " copying");
  // The first item is told as verifying before the second is told as copying. Indexes count from
  // 1, so with two items the log of stages opens with "1/2 copying", "1/2 verifying".
  EXPECT_EQ(stages[1], "1/" + std::to_string(c.size()) + " verifying");
  EXPECT_EQ(stages.size(), 2 * c.size());
  // Copies overlap, yet each item is told in plan order, after its own verification began.
  std::vector<std::size_t> in_order(c.size());
  for (std::size_t i = 0; i < c.size(); ++i) {
    in_order[i] = i + 1;
    // Gives the position of an event in the log, or heard.size() if it never came. The three
    // checks below therefore also catch a missing event: a lost "copying" is not less than
    // "verifying", and a lost "done" fails the last bound.
    auto at = [&](const std::string& what) {
      return std::find(heard.begin(), heard.end(), what + " " + std::to_string(i + 1)) -
             heard.begin();
    };
    EXPECT_LT(at("copying"), at("verifying")) << i;
    EXPECT_LT(at("verifying"), at("done")) << i;
    EXPECT_LT(at("done"), static_cast<std::ptrdiff_t>(heard.size())) << i;
  }
  EXPECT_EQ(finished, in_order);

  auto history = rollback::load_history(tmp / "dest");
  ASSERT_TRUE(history);
  const RollbackRecord& run = history->runs.back();
  for (std::size_t i = 0; i < c.size(); ++i) {
    ASSERT_TRUE(run.entries[i].xxh64) << i;
    // The expected hash is computed afresh from the original, so a recorded hash taken from
    // different bytes would not match.
    EXPECT_EQ(*run.entries[i].xxh64, xxh64_hex(*xxh64_of_file(c.file(i).path)));
  }
}

// Storage that changes the first byte written to the copy of one file, whose hidden
// temporary name holds `name`.
class CorruptingStorage {
 public:
  // The current table is saved before its write entry is replaced. The searched text is "/." +
  // name + ".", so for 1_a.mxf it matches a path holding /.1_a.mxf. with more after it, but not
  // the final /1_a.mxf. Name and flag are static, which lets the lambda reach them without
  // captures but allows just one instance at a time.
  explicit CorruptingStorage(const std::string& name) : saved_(fs_seam::syscalls()) {
    victim() = "/." + name + ".";
    fs_seam::syscalls().write = [](int fd, const void* buf, std::size_t n) -> ssize_t {
      char link[4096];
      // write() is given only a descriptor, so the path is read back from /proc. readlink adds no
      // terminating null, hence the explicit length; on failure the path is empty, matches
      // nothing, and the write goes through unchanged.
      const ssize_t len = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link,
                                     sizeof link - 1);
      const std::string path(link, len > 0 ? static_cast<std::size_t>(len) : 0);
      // The order of the tests matters: exchange(true) runs last, so only a non-empty write to the
      // chosen file uses up the single strike. Being atomic, it lets one write alone be changed
      // even if several threads write at once.
      if (n == 0 || path.find(victim()) == std::string::npos || done().exchange(true)) {
        return ::write(fd, buf, n);
      }
      std::string changed(static_cast<const char*>(buf), n);
      // XOR with a non-zero value always changes the byte, and the length stays the same, so the
      // damage shows in the content and not in the size.
      changed[0] = static_cast<char>(changed[0] ^ 0x5a);
      return ::write(fd, changed.data(), n);
    };
  }
  ~CorruptingStorage() {
    // Puts the real write back and clears the flag, without which a later instance would never
    // strike.
    fs_seam::syscalls() = saved_;
    done() = false;
  }
  bool struck() const { return done(); }

 private:
  static std::string& victim() {
    static std::string name;
    return name;
  }
  static std::atomic<bool>& done() {
    static std::atomic<bool> flag{false};
    return flag;
  }
  fs_seam::Syscalls saved_;
};

TEST(VerifiedCopyRun, ACopyThatLandsChangedFailsAloneAndIsRemoved) {
  ScratchFolder tmp;
  const fs::path dest = tmp / "dest";
  Card c = card_to_copy(tmp.path(), "reel_HiRes", dest);
  ASSERT_GE(c.size(), 3u);
  // Declared outside the inner block so that the report outlives the storage, whose destructor
  // restores normal writes before the results are examined.
  std::optional<Result<ExecutionReport>> report;
  {
    // The second copy lands changed while the first is still being read back.
    CorruptingStorage storage(c.target(1).filename().string());
    report = execute_plan(c.plan, c.files, Operation::Copy, dest, {});
    // Has to be asked inside the block, since the destructor resets the flag. It proves that the
    // failure below comes from the changed byte and that the temporary name was matched.
    EXPECT_TRUE(storage.struck());
  }
  ASSERT_TRUE(*report) << report->error().display();
  ASSERT_EQ((*report)->failed.size(), 1u);
  EXPECT_EQ((*report)->failed[0].first, c.file(1).path);
  EXPECT_THAT((*report)->failed[0].second, HasSubstr("verification failed"));
  EXPECT_THAT((*report)->failed[0].second, HasSubstr("the copy was removed"));
  EXPECT_EQ((*report)->succeeded.size(), c.size() - 1);

  // Neither the failed copy nor its temporary is left; the others are whole.
  std::vector<std::string> expected{"rollback.quillo"};
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (i != 1) {
      expected.push_back(c.target(i).filename().string());
      EXPECT_EQ(read_file(c.target(i)), read_file(c.file(i).path)) << i;
    }
  }
  // Plan order is not name order: from ten items on, 10_ sorts before 2_, and rollback.quillo,
  // pushed first, sorts after names that begin with a digit.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_but_reports(dest), expected);

  auto history = rollback::load_history(dest);
  ASSERT_TRUE(history);
  const RollbackRecord& run = history->runs.back();
  for (std::size_t i = 0; i < c.size(); ++i) {
    const RollbackEntry& e = run.entries[i];
    if (i == 1) {
      EXPECT_EQ(e.status, EntryStatus::Failed);
      ASSERT_TRUE(e.error);
      EXPECT_THAT(*e.error, HasSubstr("verification failed"));
      // A failed item keeps no hash, so a hash in the history stands for a copy that passed
      // verification.
      EXPECT_FALSE(e.xxh64);
    } else {
      EXPECT_EQ(e.status, EntryStatus::Done) << i;
      ASSERT_TRUE(e.xxh64) << i;
      EXPECT_EQ(*e.xxh64, xxh64_hex(*xxh64_of_file(c.file(i).path))) << i;
    }
  }
}

// Raises the stop flag from the progress callback of the first item. How many more items finish
// depends on how far the copying has got, so the test fixes only the bounds: at least one done and
// at least one not begun.
TEST(VerifiedCopyRun, StoppedRunFinishesTheCopiesItBeganAndLeavesNoTemporary) {
  ScratchFolder tmp;
  const fs::path dest = tmp / "dest";
  Card c = card_to_copy(tmp.path(), "reel_HiRes", dest);
  ASSERT_GE(c.size(), 4u);
  std::atomic<bool> stop{false};
  auto report = execute_plan(
      c.plan, c.files, Operation::Copy, dest,
      [&](const FileProgress& p) {
        if (p.index == 1) {
          stop = true;  // the second copy is already written by now
        }
      },
      &stop);
  // Being stopped is not an error: the run still returns a report, and the items it did not reach
  // count as neither failed nor succeeded.
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_TRUE(report->failed.empty());
  const std::size_t done = report->succeeded.size();
  EXPECT_GE(done, 1u);
  EXPECT_LT(done, c.size());

  auto history = rollback::load_history(dest);
  ASSERT_TRUE(history);
  const RollbackRecord& run = history->runs.back();
  std::vector<std::string> expected{"rollback.quillo"};
  for (std::size_t i = 0; i < c.size(); ++i) {
    // Items finish in plan order, so the number of successes also marks the split: with 2 done out
    // of 4, entries 0 and 1 are Done and entries 2 and 3 are still Planned.
    if (i < done) {
      EXPECT_EQ(run.entries[i].status, EntryStatus::Done) << i;
      EXPECT_EQ(read_file(c.target(i)), read_file(c.file(i).path)) << i;
      expected.push_back(c.target(i).filename().string());
    } else {
      EXPECT_EQ(run.entries[i].status, EntryStatus::Planned) << i;
    }
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_but_reports(dest), expected);
}

TEST(AscMhl, CopyRunLeavesAHistoryTheReferenceToolVerifies) {
  QUILLO_NEED_REFERENCE_ASCMHL();
  ScratchFolder tmp;
  const fs::path dest = tmp / "DEST";
  Card c = card_to_copy(tmp.path(), "card_A", dest);
  auto report = execute_plan(c.plan, c.files, Operation::Copy, dest, {});
  ASSERT_TRUE(report) << report.error().display();
  // The streamed message is evaluated only when the check fails, that is when notes is not empty,
  // so front() has an element to return.
  EXPECT_TRUE(report->notes.empty()) << report->notes.front();
  ASSERT_EQ(report->mhl_generations.size(), 1u);
  EXPECT_TRUE(fs::exists(dest / "ascmhl" / "ascmhl_chain.xml"));

  // diff comes first because create adds a generation of its own; here the newest one is still the
  // one the run wrote.
  ToolRun diff = ascmhl({"diff"}, dest);
  EXPECT_EQ(diff.status, 0) << diff.out;
  EXPECT_THAT(diff.out, ::testing::Not(HasSubstr("missing")));
  ToolRun check = ascmhl({"create", "-h", "xxh64"}, dest);
  EXPECT_EQ(check.status, 0) << check.out;

  // One changed byte in one copy: the reference tool must notice.
  flip_one_byte(c.target(1));
  // The same command passed just above, so a non-zero status here can only come from the flipped
  // byte.
  ToolRun broken = ascmhl({"create", "-h", "xxh64"}, dest);
  EXPECT_NE(broken.status, 0) << broken.out;
}

TEST(AscMhl, InPlaceRenameInAFolderWithHistoryRecordsPreviousPaths) {
  QUILLO_NEED_REFERENCE_ASCMHL();
  ScratchFolder tmp;
  Card c = card(tmp.path(), "reel_proxy");
  // The folder arrives with a history made by another tool.
  ToolRun first = ascmhl({"create", "-h", "xxh64"}, c.folder);
  ASSERT_EQ(first.status, 0) << first.out;
  // Asked about a path below the card, the lookup must find the history kept in the folder above
  // it.
  ASSERT_TRUE(ascmhl::history_root_for(c.folder / "sub"));

  auto report = execute_plan(c.plan, c.files, Operation::Move, c.folder, {});
  ASSERT_TRUE(report) << report.error().display();
  // Unlike in the copy test, this check can fail while notes is empty, so the message tests for
  // that before it takes the first note.
  ASSERT_EQ(report->mhl_generations.size(), 1u) << (report->notes.empty() ? "" : report->notes[0]);
  const std::string mhl = read_file(report->mhl_generations[0]);
  EXPECT_THAT(mhl, HasSubstr("<previousPath>" + c.file(0).file_name + "</previousPath>"));
  EXPECT_THAT(mhl, HasSubstr("action=\"verified\""));

  // The files now have other names than in the first generation. A clean diff shows that the
  // reference tool follows the recorded previous paths instead of reporting the old names as
  // missing.
  ToolRun diff = ascmhl({"diff"}, c.folder);
  EXPECT_EQ(diff.status, 0) << diff.out;
  ToolRun check = ascmhl({"create", "-h", "xxh64"}, c.folder);
  EXPECT_EQ(check.status, 0) << check.out;
}

// Length, prefix and inequality would still pass with a wrong alphabet or digit order; the full
// expected id at the end pins those down.
TEST(AscMhl, C4IdsHaveTheFormatsShape) {
  const std::string a = ascmhl::c4_id("");
  const std::string b = ascmhl::c4_id("a");
  EXPECT_EQ(a.size(), 90u);
  EXPECT_EQ(a.substr(0, 2), "c4");
  EXPECT_NE(a, b);
  // The C4 id of the empty text, as published with the id's definition.
  EXPECT_EQ(a,
            "c459dsjfscH38cYeXXYogktxf4Cd9ibshE3BHUo6a58hBXmRQdZrAkZzsWcbWtDg5oQstpDuni4Hirj75GEmTc1sFT");
}

TEST(RunReport, OneRowPerItemBesideTheHistory) {
  ScratchFolder tmp;
  const fs::path dest = tmp / "dest";
  Card c = card_to_copy(tmp.path(), "reel_HiRes", dest);
  // One item cannot be carried out: its target is taken.
  write_file(c.target(c.size() - 1), "in the way");
  auto report = execute_plan(c.plan, c.files, Operation::Copy, dest, {});
  // One blocked target fails that item only; the run as a whole still succeeds and still writes
  // its report.
  ASSERT_TRUE(report) << report.error().display();
  ASSERT_TRUE(report->report_file);
  EXPECT_EQ(report->report_file->parent_path(), dest);
  EXPECT_TRUE(is_run_report_name(report->report_file->filename().string()));

  const std::string csv = read_file(*report->report_file);
  std::vector<std::string> lines;
  // Each row ends in CRLF, the last one too, so the loop stops without adding an empty line: for
  // "a\r\nb\r\n", `at` goes 0, 3, 6 and two lines come out.
  for (std::size_t at = 0; at < csv.size();) {
    std::size_t end = csv.find("\r\n", at);
    lines.push_back(csv.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(lines.size(), c.size() + 1);
  EXPECT_EQ(lines[0],
            "old_path,new_path,package,track,tape_or_import_name,start_timecode,codec,"
            "resolution,size,xxh64,outcome");
  const MxfFile& first = c.file(0);
  EXPECT_THAT(lines[1], HasSubstr(c.target(0).string()));
  EXPECT_THAT(lines[1], HasSubstr("," + first.track.track_identifier() + ","));
  // The run copies, so the original is still in place and its size and hash can be read after the
  // run.
  EXPECT_THAT(lines[1], HasSubstr(std::to_string(fs::file_size(first.path))));
  EXPECT_THAT(lines[1], HasSubstr(xxh64_hex(*xxh64_of_file(first.path)) + ",Done"));
  EXPECT_THAT(lines.back(), HasSubstr("Failed: "));
}

TEST(RunReport, FieldsAreQuotedAndFormulasKeptAsText) {
  MxfFile f;
  // A leading = would make a spreadsheet evaluate the name, so an apostrophe is put in front. The
  // commas and quotes then force quoting with inner quotes doubled, which turns "x" into ""x"" in
  // the expected text.
  f.metadata.package_name = "=HYPERLINK(\"x\"),\"2\"";
  f.metadata.codec = "DNxHD";
  f.metadata.picture = PictureInfo{std::nullopt, 1920u, 1080u, std::nullopt};
  RollbackRecord run{"2025-01-15T10:20:30Z", "move", {}};
  run.entries.push_back({"/m/a,b.mxf", "/m/c.mxf", EntryStatus::Failed, "no \"space\""});
  const std::vector<MxfFile> files{f};
  const std::string text = run_report_text(Plan{{{0, "/m/c.mxf"}}}, files, run);
  EXPECT_THAT(text, HasSubstr("\"/m/a,b.mxf\",/m/c.mxf,\"'=HYPERLINK(\"\"x\"\"),\"\"2\"\"\","));
  // The three commas after 1920x1080 enclose an empty size and an empty hash, as this entry has
  // neither. The error text is quoted because of its own quotes.
  EXPECT_THAT(text, HasSubstr(",DNxHD,1920x1080,,,\"Failed: no \"\"space\"\"\"\r\n"));
  // The time loses its colons and the T becomes an underscore; the Z stays.
  EXPECT_EQ(run_report_name(run.created_utc), "quillo-report-2025-01-15_102030Z.csv");
}

// Bare digits would lose their leading zeros in a spreadsheet; separated, they stay text.
TEST(RunReport, StartTimecodesAreWrittenWithSeparators) {
  struct Case {
    std::optional<std::string> label;
    bool drop_frame;
    std::string field;
  };
  // Digits are paired from the right, and whatever is left in front is the hours: 100000000 splits
  // into 100, 00, 00 and 00. Drop frame changes only the last separator, to a semicolon.
  const Case cases[] = {
      {"01020300", false, "01:02:03:00"},
      {"00100002", true, "00:10:00;02"},
      {"100000000", false, "100:00:00:00"},  // hours are not reduced to a day
      {std::nullopt, false, ""},
      {"0102", false, "0102"},  // no label of ours: kept as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label.value_or("(none)"));
    MxfFile f;
    f.metadata.package_name = "Clip";
    f.metadata.source_name = "A001";
    f.metadata.codec = "DNxHD";
    f.metadata.start_timecode = c.label;
    f.metadata.start_timecode_drop_frame = c.drop_frame;
    RollbackRecord run{"2025-01-15T10:20:30Z", "move", {}};
    run.entries.push_back({"/m/a.mxf", "/m/c.mxf", EntryStatus::Done, std::nullopt});
    const std::vector<MxfFile> files{f};
    const std::string text = run_report_text(Plan{{{0, "/m/c.mxf"}}}, files, run);
    // Skips the header row, so the match can only come from the item's own row.
    const std::string row = text.substr(text.find("\r\n") + 2);
    // The columns on either side are where they were.
    EXPECT_THAT(row, HasSubstr(",A001," + c.field + ",DNxHD,")) << row;
  }
}

TEST(RunReport, TwoRunsInOneSecondKeepBothReports) {
  ScratchFolder tmp;
  RollbackRecord run{"2025-01-15T10:20:30Z", "move", {}};
  // The name is built from created_utc, which is the same for both calls. The second report must
  // take the suffix -2 instead of replacing the first.
  auto a = write_run_report(tmp.path(), {}, {}, run);
  auto b = write_run_report(tmp.path(), {}, {}, run);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(b->filename(), "quillo-report-2025-01-15_102030Z-2.csv");
}

// --- Avid media databases ------------------------------------------------------------------

struct AvidFolder {
  fs::path root;   // the dropped folder
  fs::path media;  // …/Avid MediaFiles/MXF/1
  Card c;
};

AvidFolder avid_folder(const fs::path& into) {
  AvidFolder a;
  a.root = into / "Avid MediaFiles";
  fs::create_directories(a.root / "MXF");
  a.c = card(a.root / "MXF", "reel_proxy");
  a.media = a.root / "MXF" / "1";
  // Renaming the folder to 1 makes every path in the Card stale, so the Card is dropped and the
  // analysis and plan are made again from the root. The databases are written after that, so the
  // plan cannot include them.
  fs::rename(a.c.folder, a.media);
  a.c = Card{};
  a.c.files = run_analysis({a.root}, {}).files;
  a.c.plan = plan_for(a.c.files, {}, "R_");
  write_file(a.media / "msmMMOB.mdb", "media database");
  write_file(a.media / "msmFMID.pmr", "file ids");
  return a;
}

TEST(AvidMedia, FindsTheFoldersHoldingTheDatabases) {
  ScratchFolder tmp;
  AvidFolder a = avid_folder(tmp.path());
  // The same folder given twice, once spelled with a trailing dot, is listed once, and the root is
  // not listed because it holds no database itself. The removals below show that either of the two
  // files is enough to count.
  EXPECT_EQ(avid_database_folders({a.media, a.root, a.media / "."}),
            std::vector<fs::path>{a.media});
  fs::remove(a.media / "msmMMOB.mdb");
  EXPECT_EQ(avid_database_folders({a.media}), std::vector<fs::path>{a.media});
  fs::remove(a.media / "msmFMID.pmr");
  EXPECT_TRUE(avid_database_folders({a.media}).empty());
}

TEST(AvidMedia, SetAsideAfterASuccessfulRunAndBackByItsRollback) {
  ScratchFolder tmp;
  AvidFolder a = avid_folder(tmp.path());
  RunOptions options;
  options.set_aside_avid_databases = true;
  auto report = execute_plan(a.c.plan, a.c.files, Operation::Move, a.root, {}, nullptr, options);
  ASSERT_TRUE(report) << report.error().display();
  ASSERT_TRUE(report->failed.empty());
  EXPECT_FALSE(fs::exists(a.media / "msmMMOB.mdb"));
  EXPECT_FALSE(fs::exists(a.media / "msmFMID.pmr"));
  auto history = rollback::load_history(a.root);
  ASSERT_TRUE(history);
  const RollbackRecord& run = history->runs.back();
  ASSERT_EQ(run.set_aside.size(), 2u);
  // The folder is derived from the run's recorded time, so a rollback can find it again from the
  // history, which lies in a.root and not beside the databases.
  const fs::path aside = set_aside_folder(a.media, run.created_utc);
  EXPECT_EQ(read_file(aside / "msmMMOB.mdb"), "media database");
  EXPECT_EQ(read_file(aside / "msmFMID.pmr"), "file ids");

  auto undone = rollback::execute_from(a.root, history->runs.size() - 1);
  ASSERT_TRUE(undone) << undone.error().display();
  for (const UndoResult& r : *undone) {
    EXPECT_TRUE(r.succeeded()) << *r.error;
  }
  EXPECT_EQ(read_file(a.media / "msmMMOB.mdb"), "media database");
  EXPECT_EQ(read_file(a.media / "msmFMID.pmr"), "file ids");
  // The rollback also removes the folder it has emptied.
  EXPECT_FALSE(fs::exists(aside));
  for (const MxfFile& f : a.c.files) {
    EXPECT_TRUE(fs::exists(f.path)) << f.path;
  }
}

TEST(AvidMedia, NothingIsSetAsideUnlessAskedOrWhenAnItemFailed) {
  // Each case breaks one condition alone: a clean run that did not ask, and a run that asked but
  // has an item whose target is taken.
  struct Case {
    const char* name;
    bool asked;
    bool one_fails;
  } cases[] = {{"not asked", false, false}, {"an item failed", true, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ScratchFolder tmp;
    AvidFolder a = avid_folder(tmp.path());
    if (k.one_fails) {
      write_file(a.c.target(a.c.size() - 1), "in the way");
    }
    RunOptions options;
    options.set_aside_avid_databases = k.asked;
    auto report = execute_plan(a.c.plan, a.c.files, Operation::Move, a.root, {}, nullptr, options);
    ASSERT_TRUE(report);
    EXPECT_EQ(read_file(a.media / "msmMMOB.mdb"), "media database");
    EXPECT_EQ(read_file(a.media / "msmFMID.pmr"), "file ids");
  }
}

TEST(AvidMedia, ARebuiltDatabaseIsNeverOverwrittenByTheRollback) {
  ScratchFolder tmp;
  AvidFolder a = avid_folder(tmp.path());
  RunOptions options;
  options.set_aside_avid_databases = true;
  ASSERT_TRUE(execute_plan(a.c.plan, a.c.files, Operation::Move, a.root, {}, nullptr, options));
  // Only one of the two databases is rebuilt. The other name is still free, so the rollback puts
  // that file back and exactly one result is a refusal.
  write_file(a.media / "msmMMOB.mdb", "rebuilt");
  auto undone = rollback::execute_from(a.root, 0);
  ASSERT_TRUE(undone);
  std::size_t refused = 0;
  for (const UndoResult& r : *undone) {
    if (!r.succeeded()) {
      ++refused;
      EXPECT_THAT(*r.error, HasSubstr("refusing to overwrite"));
    }
  }
  EXPECT_EQ(refused, 1u);
  EXPECT_EQ(read_file(a.media / "msmMMOB.mdb"), "rebuilt");
  auto history = rollback::load_history(a.root);
  ASSERT_TRUE(history);
  const fs::path aside = set_aside_folder(a.media, history->runs.back().created_utc);
  // The refused file stays in the set-aside folder, so both the rebuilt database and the earlier
  // one are kept.
  EXPECT_EQ(read_file(aside / "msmMMOB.mdb"), "media database");
}

}  // namespace
}  // namespace core
