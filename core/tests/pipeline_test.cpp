/*
 * Drives the way from collecting media files through planning, conflict checks and execution to
 * rollback, on real files in throwaway folders. A typical run test copies a fixture folder, turns
 * its collected files into a plan with rename_plan, executes the plan, then compares the files on
 * disk with the history saved in rollback.quillo. Later tests kill a run in a child process and
 * start the quillo-scan tool as a separate program. Two things reach beyond a single test and must
 * be put back: the after_append hook and the process's open-file limit.
 */
#include "core/pipeline.hpp"

#include "pipeline_seam.hpp"
#include <sys/resource.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/config.hpp"
#include "core/grouping.hpp"
#include "core/naming.hpp"
#include "core/rollback.hpp"

namespace core {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const fs::path kFixtures = fs::path(QUILLO_FIXTURES_DIR) / "mxf";

// Owns one folder and deletes it with all its contents at the end of the scope. Copying is off
// because two owners would both delete the same folder. If the folder cannot be made, the test is
// marked as failed and path() stays empty.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quillo-pipeline-XXXXXX").string();
    // mkdtemp replaces the X characters inside the buffer it is given, so it needs the string's
    // own writable memory. The pointer it returns leads into that buffer, which is why the name is
    // copied to path_ before pattern goes away.
    char* made = ::mkdtemp(pattern.data());
    if (made == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
      return;
    }
    path_ = made;
  }
  ~TempDir() {
    // With an error code, remove_all reports a failed deletion instead of throwing, which would
    // end the whole test program from inside a destructor. It removes symbolic links themselves
    // and does not follow them.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_file(const fs::path& p, const std::string& contents) {
  // An output stream does not create missing folders, so they are made first. An existing file is
  // emptied and rewritten, which tests use to put foreign contents in place.
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << contents;
}

// A file that cannot be opened reads as empty text. Comparing the result with non-empty text
// therefore also proves that the file is there.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A copy of one fixture folder inside `into`.
fs::path copy_fixture(const std::string& name, const fs::path& into) {
  fs::path target = into / name;
  // Runs rename files, so they work on a copy and the fixtures stay as they are. Copying the same
  // fixture twice into one folder throws, because existing files are not overwritten.
  fs::copy(kFixtures / name, target, fs::copy_options::recursive);
  return target;
}

// An analysed file as the analysis would give it; only the path matters to processing.
MxfFile file_at(const fs::path& p, const std::string& package = "PKG") {
  MxfFile f;
  f.path = p;
  f.file_name = p.filename().string();
  f.metadata.package_name = package;
  // A name that yields no track is no error here: the track keeps its default value.
  auto track = parse_track_from_filename(f.file_name);
  if (track) {
    f.track = *track;
  }
  return f;
}

// Every .mxf file directly in `folder`, by name, with its contents.
std::map<std::string, std::string> mxf_contents(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    // The comparison is exact, so .MXF is left out, and so is rollback.quillo. That is why the
    // maps taken before a run and after its rollback can be equal although a history file has
    // appeared in the folder.
    if (e.path().extension() == ".mxf") {
      out[e.path().filename().string()] = read_file(e.path());
    }
  }
  return out;
}

// One item per collected file of `folder`, each renamed to renamed_<n>.mxf in `target_dir`.
std::vector<PlanItem> rename_plan(const fs::path& folder, const fs::path& target_dir,
                                  const std::string& stem = "renamed_") {
  std::vector<PlanItem> plan;
  for (const fs::path& p : collect_mxf_files(folder)) {
    // The size is read before the item is added, so numbering starts at 0: the first collected
    // file becomes renamed_0.mxf, the twelfth renamed_11.mxf. The numbers follow the sorted order
    // of collect_mxf_files, so tests can tell which file plan[i] is.
    plan.push_back({file_at(p), target_dir / (stem + std::to_string(plan.size()) + ".mxf")});
  }
  return plan;
}

// A history that cannot be loaded fails the test with the loader's text and comes back empty. A
// caller that goes on with runs.at(0) then gets an exception instead of reading past the end.
RollbackHistory history_of(const fs::path& folder) {
  auto h = rollback::load_history(folder);
  EXPECT_TRUE(h.has_value()) << (h ? "" : h.error().display());
  return h ? *h : RollbackHistory{};
}

std::vector<EntryStatus> statuses(const RollbackRecord& run) {
  std::vector<EntryStatus> out;
  for (const auto& e : run.entries) {
    out.push_back(e.status);
  }
  return out;
}

// --- Collecting ---------------------------------------------------------------------------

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
  // None of these may be listed: a folder that merely has the extension, a link to a file, and
  // links to folders inside and outside the root. Following linked_sub would list e.Mxf a second
  // time, and a plan made from that list would try to rename one file twice.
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

// A root that is itself an .mxf file gives a list of just that file, which is how a single dropped
// file is handled. Other files, missing paths and links give an empty list rather than an error,
// even when the link leads to a file that would be accepted under its own name.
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
      {"link", {}},
      {"link.mxf", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    EXPECT_EQ(collect_mxf_files(tmp.path() / c.root), c.expected);
  }
}

// Lowers the open-file limit for one scope, so that opening folders fails part-way through a
// walk, as it does for a folder that vanishes or cannot be read while the walk goes on.
class FewFreeFileDescriptors {
 public:
  explicit FewFreeFileDescriptors(int free) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    // Descriptor numbers must stay below the limit, so what counts is the highest number in use
    // and not how many are open. The listing needs a descriptor too, and that one shows up among
    // the entries.
    int highest = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::stoi(e.path().filename().string()));
    }
    // Descriptors below the highest one may be free too; they count against `free`.
    int open_count = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) {
      ++open_count;
    }
    // With 0, 1 and 2 open, the listing takes 3, so highest is 3 and four entries are counted. For
    // free = 2 the limit becomes 3 + 1 + 2 = 6, and 6 - (4 - 1) = 3 descriptors are available: 3,
    // 4 and 5.
    const int limit = highest + 1 + free;
    available_ = limit - (open_count - 1);  // the listing's own descriptor is closed again
    rlimit lowered = saved_;
    // Only the soft limit is lowered. The hard limit stays as saved, so the destructor can raise
    // the soft one again without special rights.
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

// The three branches all have a file near the root and another one far down. The walk may lose the
// deep files when descriptors run out, but it has to carry on with the next branch, so the three
// top.mxf files must be found.
TEST(CollectMxfFiles, AFolderThatCannotBeOpenedSkipsOnlyThatFolder) {
  TempDir tmp;
  const fs::path root = tmp.path() / "media";
  std::vector<fs::path> expected;
  std::vector<fs::path> deep_folders;
  {
    // This first object is used just for its count. With 3 descriptors available the branches get
    // 6 levels. Its scope ends before the tree is made, so creating the folders and files runs
    // under the normal limit.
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
    // The limit is low for the walk alone and is restored before the checks below run.
    FewFreeFileDescriptors few(2);
    found = collect_mxf_files(root);
  }
  for (const fs::path& p : expected) {
    // Whether a deep.mxf is found depends on how many descriptors the walk holds at a time, so the
    // test demands the top files and leaves the deep ones open.
    EXPECT_THAT(found, ::testing::Contains(p));
  }
  EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
}

// --- Planning -----------------------------------------------------------------------------

NamingEngine engine_with(NamingConfig config) {
  // The engine is read even after the check has failed, so the config passed in must be one that
  // create accepts.
  auto engine = NamingEngine::create(std::move(config));
  EXPECT_TRUE(engine.has_value());
  return *engine;
}

TEST(BuildPlan, TargetFolderIsTheSourceFolderInPlaceElseTheDestination) {
  const NamingEngine engine = engine_with(NamingConfig{});
  FileGroup one{"CLIP_ONE",
                Resolution::HiRes,
                {file_at("/m/a/CLIP_ONE.V01.AAAAAAAA.mxf", "CLIP_ONE"),
                 file_at("/m/b/CLIP_ONE.A01.BBBBBBBB.mxf", "CLIP_ONE")}};
  FileGroup two{
      "CLIP_TWO", Resolution::LoRes, {file_at("/m/c/CLIP_TWO.V01.CCCCCCCC.mxf", "CLIP_TWO")}};

  // The destination is given here although it must have no effect: with in_place set, the two
  // files of the first group go to /m/a and /m/b, the folders they came from, even though they
  // belong together.
  auto in_place = build_plan({one, two}, engine, fs::path("/ignored"), true);
  ASSERT_TRUE(in_place.has_value());
  auto to_dest = build_plan({one, two}, engine, fs::path("/dest"), false);
  ASSERT_TRUE(to_dest.has_value());
  ASSERT_EQ(in_place->size(), 3u);
  ASSERT_EQ(to_dest->size(), 3u);

  // The plan lists groups in the order given and files in their order within the group. Item 1 is
  // thus the second file of the first group, and item 2 the first file of the second group.
  const std::vector<std::pair<const FileGroup*, std::size_t>> order = {
      {&one, 0}, {&one, 1}, {&two, 0}};
  for (std::size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& [group, k] = order[i];
    const MxfFile& source = group->files[k];
    // The expected name comes from the same engine, so this test checks folders and order, not the
    // naming itself.
    auto name = engine.generate_filename(source, group->resolution);
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ((*in_place)[i].file, source);
    EXPECT_EQ((*in_place)[i].target, source.path.parent_path() / *name);
    EXPECT_EQ((*to_dest)[i].file, source);
    EXPECT_EQ((*to_dest)[i].target, fs::path("/dest") / *name);
  }
}

TEST(BuildPlan, Failures) {
  // This path is a bare file name. It has no parent folder, so an in-place plan has nowhere to put
  // the target.
  FileGroup bare{"P", Resolution::HiRes, {file_at("P.V01.AAAAAAAA.mxf", "P")}};
  FileGroup fine{"P", Resolution::HiRes, {file_at("/m/P.V01.AAAAAAAA.mxf", "P")}};
  // An engine can still be made from this config, as engine_with demands. The missing pattern
  // comes to light when build_plan asks for a name.
  NamingConfig no_pattern;
  no_pattern.mode = "variables";
  struct Case {
    const char* name;
    FileGroup group;
    NamingConfig config;
    std::optional<fs::path> destination;
    bool in_place;
    std::string display;
  } cases[] = {
      {"no destination", fine, NamingConfig{}, std::nullopt, false,
       "Invalid naming pattern: Destination required unless in-place"},
      {"no parent", bare, NamingConfig{}, std::nullopt, true,
       "Invalid naming pattern: No parent folder for P.V01.AAAAAAAA.mxf"},
      {"engine failure", fine, no_pattern, fs::path("/d"), false,
       "Invalid naming pattern: Pattern required for variables mode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the "no parent" case the first group could be planned on its own, yet the whole call
    // fails. One item without a target means no plan at all, not a shorter one.
    auto plan = build_plan({fine, c.group}, engine_with(c.config), c.destination, c.in_place);
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error().kind(), ErrorKind::InvalidPattern);
    EXPECT_EQ(plan.error().display(), c.display);
  }
}

// A target conflicts when something other than its own source already has that name, or when an
// earlier item has claimed it. Paths are compared after dot components are resolved, while the
// message shows the target as the plan spells it.
TEST(CheckConflicts, ExistingAndDuplicateTargets) {
  TempDir tmp;
  const fs::path d = tmp.path();
  write_file(d / "own.mxf", "own");
  write_file(d / "other.mxf", "other");
  // The link leads to a file that does not exist. A check that follows links would call this name
  // free, but the name is taken, so it has to be reported as an existing target.
  fs::create_symlink(d / "gone.mxf", d / "dangling.mxf");
  const std::string T = d.string();
  // The first item to claim a new name causes no message and each later one adds a line, so three
  // items onto new.mxf give two lines. Two items onto the existing other.mxf give three: one
  // "target exists" for each, plus one "duplicate target" for the second.
  struct Case {
    const char* name;
    std::vector<std::pair<fs::path, fs::path>> items;
    std::vector<std::string> expected;
  } cases[] = {
      {"own name", {{d / "own.mxf", d / "own.mxf"}}, {}},
      {"own name through a dot component", {{d / "own.mxf", d / "." / "own.mxf"}}, {}},
      {"onto another file",
       {{d / "own.mxf", d / "other.mxf"}},
       {"target exists: " + T + "/other.mxf"}},
      {"onto a dangling link",
       {{d / "own.mxf", d / "dangling.mxf"}},
       {"target exists: " + T + "/dangling.mxf"}},
      {"three onto one new name",
       {{d / "a.mxf", d / "new.mxf"}, {d / "b.mxf", d / "new.mxf"}, {d / "c.mxf", d / "new.mxf"}},
       {"duplicate target: " + T + "/new.mxf", "duplicate target: " + T + "/new.mxf"}},
      {"same target spelled differently",
       {{d / "a.mxf", d / "new.mxf"}, {d / "b.mxf", d / "." / "new.mxf"}},
       {"duplicate target: " + T + "/./new.mxf"}},
      {"both texts for one item",
       {{d / "a.mxf", d / "other.mxf"}, {d / "b.mxf", d / "other.mxf"}},
       {"target exists: " + T + "/other.mxf", "target exists: " + T + "/other.mxf",
        "duplicate target: " + T + "/other.mxf"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PlanItem> plan;
    for (const auto& [source, target] : c.items) {
      // Sources such as a.mxf are never created in this test, so the check must not complain about
      // a missing source. That shows up later, when the item is carried out.
      plan.push_back({file_at(source), target});
    }
    EXPECT_EQ(check_conflicts(plan), c.expected);
  }
}

// --- One operation ------------------------------------------------------------------------

TEST(ExecuteFileOperation, NeverReplacesAnExistingTarget) {
  // A plain POSIX rename replaces an existing target without a word, so move needs this check as
  // much as copy does. Both files are read back, because a refused operation must leave the source
  // as well as the target alone.
  for (const char* op : {"copy", "move"}) {
    SCOPED_TRACE(op);
    TempDir tmp;
    write_file(tmp.path() / "src.mxf", "new");
    write_file(tmp.path() / "dst.mxf", "precious");
    auto done = execute_file_operation(tmp.path() / "src.mxf", tmp.path() / "dst.mxf", op);
    ASSERT_FALSE(done.has_value());
    EXPECT_THAT(done.error().display(), HasSubstr("File exists"));
    EXPECT_EQ(read_file(tmp.path() / "dst.mxf"), "precious");
    EXPECT_EQ(read_file(tmp.path() / "src.mxf"), "new");
  }
}

TEST(ExecuteFileOperation, CopyKeepsTheSourceMoveTakesIt) {
  struct Case {
    const char* op;
    bool source_remains;
  } cases[] = {{"copy", true}, {"move", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    TempDir tmp;
    write_file(tmp.path() / "src.mxf", "essence bytes");
    ASSERT_TRUE(execute_file_operation(tmp.path() / "src.mxf", tmp.path() / "dst.mxf", c.op));
    EXPECT_EQ(read_file(tmp.path() / "dst.mxf"), "essence bytes");
    EXPECT_EQ(fs::exists(tmp.path() / "src.mxf"), c.source_remains);
    // Onto its own path: success, and the file is as it was.
    ASSERT_TRUE(execute_file_operation(tmp.path() / "dst.mxf", tmp.path() / "." / "dst.mxf", c.op));
    // Opening the target for writing first would have emptied the file, since source and target
    // are the same one here. Comparing the contents catches that, while a check for existence
    // would not.
    EXPECT_EQ(read_file(tmp.path() / "dst.mxf"), "essence bytes");
  }
}

TEST(ExecuteFileOperation, RefusesOtherOperations) {
  TempDir tmp;
  write_file(tmp.path() / "src.mxf", "x");
  // The operation is passed as text, so an unknown word can get this far. It must come back as an
  // error before either path is touched.
  auto done = execute_file_operation(tmp.path() / "src.mxf", tmp.path() / "dst.mxf", "rename");
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().display(), "File operation failed: Invalid operation: rename");
  EXPECT_TRUE(fs::exists(tmp.path() / "src.mxf"));
  EXPECT_FALSE(fs::exists(tmp.path() / "dst.mxf"));
}

// --- Runs -----------------------------------------------------------------------------------

TEST(ExecutePlan, RunsRecordVerifyAndRollBack) {
  struct Case {
    const char* name;
    std::string operation;
    bool to_destination;
  } cases[] = {
      {"rename in place", "move", false},
      {"copy to a destination", "copy", true},
      {"move to a destination", "move", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path card = copy_fixture("card_A", tmp.path());
    const fs::path dest = tmp.path() / "dest";
    fs::create_directories(dest);
    // The history lies in the folder that receives the new names: the card itself for a rename in
    // place, otherwise the destination. The same folder therefore serves as the target folder of
    // the plan and as the place of the history.
    const fs::path history_folder = c.to_destination ? dest : card;
    const auto before = mxf_contents(card);
    // The rollback message further down names this number, so a changed fixture should stop the
    // test here and not there.
    ASSERT_EQ(before.size(), 12u);
    const std::vector<PlanItem> plan = rename_plan(card, history_folder);
    ASSERT_TRUE(check_conflicts(plan).empty());

    std::vector<std::size_t> indices;
    // Progress counts from 1, hence the -1 when looking up the plan item. The callback is called
    // once per item, so twelve items give the indices 1 to 12.
    auto report = execute_plan(plan, c.operation, history_folder, [&](const FileProgress& p) {
      EXPECT_EQ(p.total, plan.size());
      EXPECT_EQ(p.source, plan[p.index - 1].file.path);
      EXPECT_FALSE(p.error.has_value());
      indices.push_back(p.index);
    });
    ASSERT_TRUE(report.has_value()) << report.error().display();
    EXPECT_EQ(indices.size(), plan.size());
    EXPECT_EQ(indices.front(), 1u);
    EXPECT_EQ(indices.back(), plan.size());
    EXPECT_EQ(report->history_file, history_folder / "rollback.quillo");
    EXPECT_EQ(report->operation, c.operation);
    EXPECT_EQ(report->succeeded.size(), plan.size());
    EXPECT_TRUE(report->failed.empty());
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(report->discrepancies.empty()) << report->discrepancies.front();

    for (const PlanItem& item : plan) {
      // The saved contents are keyed by old file name, so this follows each file from its old name
      // to its new one and would notice two files that had been swapped.
      EXPECT_EQ(read_file(item.target), before.at(item.file.path.filename().string()));
      EXPECT_EQ(fs::exists(item.file.path), c.operation == "copy");
    }
    RollbackHistory h = history_of(history_folder);
    ASSERT_EQ(h.runs.size(), 1u);
    EXPECT_EQ(h.runs[0].operation, c.operation);
    EXPECT_EQ(h.runs[0].count_status(EntryStatus::Done), plan.size());

    // Undoing a move brings the file back, and undoing a copy removes the copy. In all three cases
    // the card must end up as it began, with none of the targets left.
    auto message = run_rollback(report->history_file);
    ASSERT_TRUE(message.has_value()) << message.error();
    EXPECT_EQ(*message, "Rollback complete: 12 restored, 0 failed");
    EXPECT_EQ(mxf_contents(card), before);
    for (const PlanItem& item : plan) {
      EXPECT_FALSE(fs::exists(item.target));
    }
    // A rolled back run stays in the history with its entries marked, so a later rollback can tell
    // that there is nothing left to undo in it.
    EXPECT_EQ(history_of(history_folder).runs[0].count_status(EntryStatus::RolledBack),
              plan.size());
  }
}

TEST(ExecutePlan, FailingItemsAreRecordedAndTheRunGoesOn) {
  TempDir tmp;
  const fs::path card = copy_fixture("card_A", tmp.path());
  std::vector<PlanItem> plan = rename_plan(card, card);
  ASSERT_GE(plan.size(), 4u);
  // Item 2's source vanishes and item 3's target appears after planning.
  fs::remove(plan[1].file.path);
  write_file(plan[2].target, "someone else's file");

  auto report = execute_plan(plan, "move", card, {});
  // Failed items do not make the call itself fail. They are listed in the report with their source
  // path and reason, and the other ten of the twelve files are still renamed.
  ASSERT_TRUE(report.has_value()) << report.error().display();
  ASSERT_EQ(report->failed.size(), 2u);
  EXPECT_EQ(report->failed[0].first, plan[1].file.path);
  EXPECT_EQ(report->failed[1].first, plan[2].file.path);
  EXPECT_THAT(report->failed[1].second, HasSubstr("File exists"));
  EXPECT_EQ(report->succeeded.size(), plan.size() - 2);
  EXPECT_EQ(report->succeeded.front(), std::make_pair(plan[0].file.path, plan[0].target));
  EXPECT_EQ(read_file(plan[2].target), "someone else's file");
  EXPECT_TRUE(fs::exists(plan[2].file.path));
  // Entries marked Failed are no discrepancy, although the target of the third item exists:
  // nothing was claimed for them that the disk could contradict.
  EXPECT_TRUE(report->discrepancies.empty());

  RollbackRecord run = history_of(card).runs.at(0);
  EXPECT_EQ(run.entries[0].status, EntryStatus::Done);
  EXPECT_EQ(run.entries[1].status, EntryStatus::Failed);
  EXPECT_EQ(run.entries[2].status, EntryStatus::Failed);
  EXPECT_EQ(run.entries[2].error, report->failed[1].second);
  EXPECT_EQ(run.count_status(EntryStatus::Done), plan.size() - 2);

  auto message = run_rollback(report->history_file);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(*message,
            "Rollback complete: " + std::to_string(plan.size() - 2) + " restored, 0 failed");
  // The third entry is Failed, so the rollback leaves the file at its target alone. Treating it
  // like a Done entry would move someone else's file to the source's name.
  EXPECT_EQ(read_file(plan[2].target), "someone else's file");
  for (std::size_t i = 0; i < plan.size(); ++i) {
    // Only the file deleted before the run is missing. The third item's source is there because it
    // was never moved, the others because they were brought back.
    EXPECT_EQ(fs::exists(plan[i].file.path), i != 1) << i;
  }
}

TEST(ExecutePlan, EveryItemFailingOrNoItemsStillRecordsTheRun) {
  TempDir tmp;
  const fs::path d = tmp.path();
  std::vector<PlanItem> missing = {{file_at(d / "a.V01.AAAAAAAA.mxf"), d / "x.mxf"},
                                   {file_at(d / "b.A01.BBBBBBBB.mxf"), d / "y.mxf"}};
  // Neither source exists, so both items fail, yet the call succeeds and the attempt is recorded.
  // Passing an empty callback is allowed and simply means that no progress is reported.
  auto report = execute_plan(missing, "copy", d, {});
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->succeeded.empty());
  EXPECT_EQ(report->failed.size(), 2u);
  EXPECT_THAT(statuses(history_of(d).runs.at(0)),
              ElementsAre(EntryStatus::Failed, EntryStatus::Failed));

  auto empty = execute_plan({}, "move", d, {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->succeeded.empty() && empty->failed.empty() && empty->discrepancies.empty());
  RollbackHistory h = history_of(d);
  // Runs are added at the end, so index 0 is the older one. The plan without items has been
  // recorded as a run without entries.
  ASSERT_EQ(h.runs.size(), 2u);
  EXPECT_TRUE(h.runs[1].entries.empty());
  EXPECT_EQ(h.runs[1].operation, "move");
}

TEST(ExecutePlan, OtherOperationsTouchNothing) {
  TempDir tmp;
  const fs::path card = copy_fixture("card_A", tmp.path());
  const auto before = mxf_contents(card);
  // The operation is checked before anything else is done: no file is renamed and no history is
  // started, so the folder does not even gain a rollback.quillo.
  auto report = execute_plan(rename_plan(card, card), "rename", card, {});
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().display(),
            "Invalid naming pattern: Invalid operation: rename (expected copy or move)");
  EXPECT_EQ(mxf_contents(card), before);
  EXPECT_FALSE(fs::exists(card / "rollback.quillo"));
}

TEST(ExecutePlan, OwnNameAndRepeatedItems) {
  TempDir tmp;
  const fs::path d = tmp.path();
  write_file(d / "same.V01.AAAAAAAA.mxf", "same");
  write_file(d / "a.V01.AAAAAAAA.mxf", "a");
  write_file(d / "b.V01.BBBBBBBB.mxf", "b");
  std::vector<PlanItem> plan = {
      {file_at(d / "same.V01.AAAAAAAA.mxf"), d / "same.V01.AAAAAAAA.mxf"},
      // One file listed twice (overlapping dropped folders): the second finds it gone.
      {file_at(d / "a.V01.AAAAAAAA.mxf"), d / "A.mxf"},
      {file_at(d / "a.V01.AAAAAAAA.mxf"), d / "A.mxf"},
      // Two files onto one target: the second must not replace the first.
      {file_at(d / "b.V01.BBBBBBBB.mxf"), d / "A.mxf"},
  };
  auto report = execute_plan(plan, "move", d, {});
  ASSERT_TRUE(report.has_value());
  // The two successes are the file that keeps its name and the first move onto A.mxf. The third
  // item finds its source gone, and the fourth finds A.mxf taken and leaves b where it is.
  EXPECT_EQ(report->succeeded.size(), 2u);
  EXPECT_EQ(read_file(d / "same.V01.AAAAAAAA.mxf"), "same");
  EXPECT_EQ(read_file(d / "A.mxf"), "a");
  EXPECT_EQ(read_file(d / "b.V01.BBBBBBBB.mxf"), "b");
  EXPECT_THAT(
      statuses(history_of(d).runs.at(0)),
      ElementsAre(EntryStatus::Done, EntryStatus::Done, EntryStatus::Failed, EntryStatus::Failed));
  // For a finished move an original that still exists would normally be reported. When source and
  // target are the same path that is the right result, so the first entry must not count as a
  // discrepancy.
  EXPECT_TRUE(report->discrepancies.empty()) << report->discrepancies.front();
}

// Source and target are one file here, so undoing the copy in the usual way, by deleting the
// target, would destroy the only one there is. The rollback has to recognise such an entry and
// leave the file in place.
TEST(ExecutePlan, RunOntoItsOwnNamesRollsBackWithoutLoss) {
  for (const char* op : {"copy", "move"}) {
    SCOPED_TRACE(op);
    TempDir tmp;
    const fs::path d = tmp.path();
    write_file(d / "KEEP_V01.mxf", "only copy");
    std::vector<PlanItem> plan = {{file_at(d / "KEEP_V01.mxf"), d / "KEEP_V01.mxf"}};
    ASSERT_TRUE(check_conflicts(plan).empty());
    auto report = execute_plan(plan, op, d, {});
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->succeeded.size(), 1u);
    EXPECT_TRUE(report->discrepancies.empty());
    ASSERT_TRUE(run_rollback(report->history_file).has_value());
    EXPECT_EQ(read_file(d / "KEEP_V01.mxf"), "only copy");
  }
}

TEST(ExecutePlan, ReportsWhatVerificationFinds) {
  TempDir tmp;
  const fs::path card = copy_fixture("card_A", tmp.path());
  std::vector<PlanItem> plan = rename_plan(card, card);
  // Another program undoes the first rename while the run goes on.
  auto report = execute_plan(plan, "move", card, [&](const FileProgress& p) {
    // The callback comes after the item is finished, so at index 2 the first rename is long done
    // and marked so. Reversing it now leaves the entry claiming something that no longer holds.
    if (p.index == 2) {
      fs::rename(plan[0].target, plan[0].file.path);
    }
  });
  ASSERT_TRUE(report.has_value());
  const std::string original = plan[0].file.path.string();
  const std::string renamed = plan[0].target.string();
  // A single entry gives two lines, because two separate facts are wrong: the new name is missing
  // and the old one is still there.
  EXPECT_THAT(report->discrepancies,
              ElementsAre(original + " marked Done but " + renamed + " does not exist",
                          renamed + " marked Done but original " + original + " still exists"));
}

TEST(ExecutePlan, MergesOlderPerRunFiles) {
  TempDir tmp;
  const fs::path card = copy_fixture("card_A", tmp.path());
  // The paths in this older record exist nowhere on disk. Merging has to carry the record over
  // unchanged and must not depend on its files.
  RollbackRecord old_run{"2025-01-01T08:00:00Z",
                         "move",
                         {{card / "x.mxf", card / "y.mxf", EntryStatus::RolledBack, std::nullopt}}};
  ASSERT_TRUE(rollback::save(card / "rollback-20250101.quillo", old_run));

  auto report = execute_plan(rename_plan(card, card), "move", card, {});
  ASSERT_TRUE(report.has_value());
  auto files = rollback::find_in_folder(card);
  ASSERT_TRUE(files.has_value());
  EXPECT_THAT(*files, ElementsAre(card / "rollback.quillo"));
  RollbackHistory h = history_of(card);
  // The older run comes first, which keeps the history in order of time, and the separate file is
  // gone once its record has been taken over.
  ASSERT_EQ(h.runs.size(), 2u);
  EXPECT_EQ(h.runs[0], old_run);
  EXPECT_EQ(h.runs[1].count_status(EntryStatus::Done), 12u);
}

TEST(ExecutePlan, DroppedFileKeepsItsHistoryInItsFolder) {
  TempDir tmp;
  const fs::path card = copy_fixture("card_A", tmp.path());
  const fs::path dropped = collect_mxf_files(card).front();
  std::vector<PlanItem> plan = {{file_at(dropped), card / "renamed.mxf"}};
  // The third argument is a file this time, so the history goes to the folder that holds it. The
  // run then renames that very file, which means that later steps cannot rely on the dropped path
  // any more.
  auto report = execute_plan(plan, "move", dropped, {});
  ASSERT_TRUE(report.has_value()) << report.error().display();
  EXPECT_EQ(report->history_file, card / "rollback.quillo");
  EXPECT_TRUE(fs::exists(card / "renamed.mxf"));
  auto message = run_rollback(report->history_file);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(*message, "Rollback complete: 1 restored, 0 failed");
  EXPECT_TRUE(fs::exists(dropped));
}

TEST(RunRollback, OutcomeListsTheEntriesThatCouldNotBeUndone) {
  TempDir tmp;
  const fs::path card = copy_fixture("card_A", tmp.path());
  const std::vector<fs::path> files = collect_mxf_files(card);
  ASSERT_GE(files.size(), 2u);
  std::vector<PlanItem> plan = {{file_at(files[0]), card / "one.mxf"},
                                {file_at(files[1]), card / "two.mxf"}};
  auto report = execute_plan(plan, "move", card, {});
  ASSERT_TRUE(report.has_value()) << report.error().display();
  // Someone put a file where the second original was: that entry cannot go back.
  write_file(files[1], "someone else's file");
  // One entry that cannot go back does not stop the rollback or turn it into an error. The first
  // file is restored, and the second is counted and explained in failures.
  auto outcome = run_rollback_outcome(report->history_file);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->message, "Rollback complete: 1 restored, 1 failed");
  EXPECT_EQ(outcome->restored, 1u);
  EXPECT_EQ(outcome->failed, 1u);
  ASSERT_EQ(outcome->failures.size(), 1u);
  // The text starts with the new name, two.mxf, because that is where the file still is and where
  // the user will find it.
  EXPECT_THAT(outcome->failures[0], StartsWith((card / "two.mxf").string() + ": "));
  // A history that cannot be read is an error of the whole call, unlike an entry that cannot be
  // undone.
  EXPECT_EQ(run_rollback_outcome(tmp.path() / "none" / "rollback.quillo").has_value(), false);
}

// The hook outlives the test that sets it and would act on the runs of later tests. TearDown also
// runs when an assertion has left the test body early, so the hook is cleared in that case too.
class ExecutePlanSeam : public ::testing::Test {
 protected:
  void TearDown() override { pipeline_seam::after_append() = nullptr; }
};

// Once a run has been written to the history it must still be found there before the first file is
// moved. Otherwise files would get new names with no record from which to bring them back.
TEST_F(ExecutePlanSeam, HistoryChangedBeforeTheRunStartsTouchesNoFile) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    std::string text;
  } cases[] = {
      {"history removed", [](const fs::path& f) { fs::remove(f / "rollback.quillo"); },
       "no longer holds this run"},
      {"history emptied",
       [](const fs::path& f) { write_file(f / "rollback.quillo", "{\"runs\": []}"); },
       "no longer holds this run"},
      {"history damaged", [](const fs::path& f) { write_file(f / "rollback.quillo", "{"); },
       "JSON parsing error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path card = copy_fixture("card_A", tmp.path());
    const auto before = mxf_contents(card);
    // The hook changes the history file between the moment the run is added to it and the first
    // rename. It is set after the fixture is copied and receives the folder of the history.
    pipeline_seam::after_append() = c.change;
    auto report = execute_plan(rename_plan(card, card), "move", card, {});
    ASSERT_FALSE(report.has_value());
    EXPECT_THAT(report.error().display(), HasSubstr(c.text));
    EXPECT_EQ(mxf_contents(card), before);
  }
}

TEST(ExecutePlan, OutcomesReachTheHistoryWhileTheRunGoesOn) {
  TempDir tmp;
  const fs::path card = copy_fixture("card_A", tmp.path());
  std::vector<PlanItem> plan = rename_plan(card, card);
  std::vector<EntryStatus> seen_at_third;
  auto report = execute_plan(plan, "move", card, [&](const FileProgress& p) {
    // The pause makes more than a second pass between the first and the second save point, so the
    // test does not depend on how fast the disk is.
    if (p.index == 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
    // The history is read from disk in the middle of the run, as another program would see it
    // after a crash at this point.
    if (p.index == 3) {
      seen_at_third = statuses(history_of(card).runs.at(0));
    }
  });
  ASSERT_TRUE(report.has_value());
  // A second had passed by the end of item 2: its outcome and item 1's were saved.
  ASSERT_EQ(seen_at_third.size(), plan.size());
  // The third item's status is left unchecked, because whether it has been written by the time of
  // its callback is not settled. The last item has not been started, so it must still be Planned.
  EXPECT_EQ(seen_at_third[0], EntryStatus::Done);
  EXPECT_EQ(seen_at_third[1], EntryStatus::Done);
  EXPECT_EQ(seen_at_third.back(), EntryStatus::Planned);
}

// Two writers meet on one history here. If the run saved its own list as a whole, it would set the
// first entry back to Done although the file has returned to its old name. Its later saves must
// keep what the other job has written.
TEST(ExecutePlan, ARollbackDuringTheRunIsNotUndoneByItsLaterSaves) {
  TempDir tmp;
  const fs::path folder = tmp.path();
  write_file(folder / "a.mxf", "clip a");
  write_file(folder / "b.mxf", "clip b");
  std::vector<PlanItem> plan = rename_plan(folder, folder);
  ASSERT_EQ(plan.size(), 2u);
  // Left empty unless the callback gets through. A failed ASSERT inside a lambda leaves just the
  // lambda, so the check after the run is what stops the test.
  std::optional<std::size_t> restored_meanwhile;
  // Another job rolls the folder back while this run is between its two items.
  auto report = execute_plan(plan, "move", folder, [&](const FileProgress& p) {
    if (p.index == 1) {
      auto undone = rollback::execute_from(folder, 0);
      ASSERT_TRUE(undone.has_value()) << undone.error().display();
      restored_meanwhile = undone->size();
    }
  });
  ASSERT_TRUE(report.has_value()) << report.error().display();
  ASSERT_EQ(restored_meanwhile, 1u);
  EXPECT_TRUE(report->discrepancies.empty()) << report->discrepancies.front();
  // a.mxf went to renamed_0.mxf and came back during the run, while b.mxf was moved afterwards and
  // stays at renamed_1.mxf.
  EXPECT_EQ(read_file(folder / "a.mxf"), "clip a");
  EXPECT_EQ(read_file(folder / "renamed_1.mxf"), "clip b");
  EXPECT_EQ(statuses(history_of(folder).runs.at(0)),
            (std::vector<EntryStatus>{EntryStatus::RolledBack, EntryStatus::Done}));
  // The record still tells the truth, so rolling back again restores the rest cleanly.
  auto again = rollback::execute_from(folder, 0);
  ASSERT_TRUE(again.has_value());
  // The entry already rolled back is passed over, so there is one result and not two.
  ASSERT_EQ(again->size(), 1u);
  EXPECT_TRUE((*again)[0].succeeded()) << *(*again)[0].error;
  EXPECT_EQ(mxf_contents(folder),
            (std::map<std::string, std::string>{{"a.mxf", "clip a"}, {"b.mxf", "clip b"}}));
}

// --- Rollback ---------------------------------------------------------------------------

// Two in-place runs: a_i -> first_i, then first_i -> second_i.
struct TwoRuns {
  TempDir tmp;
  fs::path card;
  std::map<std::string, std::string> originals;

  // GoogleTest's ASSERT macros cannot be used in a constructor because they return from the
  // function, so a failed run is noted with EXPECT.
  TwoRuns() {
    card = copy_fixture("card_A", tmp.path());
    originals = mxf_contents(card);
    std::vector<PlanItem> first = rename_plan(card, card, "first_");
    EXPECT_TRUE(execute_plan(first, "move", card, {}).has_value());
    // The names made by the first run are sorted as text: first_0, first_1, first_10, first_11,
    // first_2. So second_2.mxf comes from first_10.mxf, and the rollback has to follow the
    // recorded pairs, as the numbers do not match.
    std::vector<PlanItem> second = rename_plan(card, card, "second_");
    EXPECT_TRUE(execute_plan(second, "move", card, {}).has_value());
  }

  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& [name, contents] : mxf_contents(card)) {
      out.insert(name);
    }
    return out;
  }
};

// A choice names a folder and the oldest run to undo there; newer runs are undone with it. The two
// blocks start from fresh folders because a rollback uses up the runs it undoes.
TEST(RollbackChoices, FromTheOldestOrTheNewestRun) {
  {
    TwoRuns runs;
    EXPECT_EQ(rollback_choices({{runs.card, 1}}), "Rollback complete: 12 restored, 0 failed");
    for (const auto& name : runs.names()) {
      EXPECT_THAT(name, StartsWith("first_"));
    }
  }
  {
    TwoRuns runs;
    // Starting at run 0 takes the 12 files back twice, from second to first and from first to the
    // original names, so 24 entries are counted for 12 files.
    EXPECT_EQ(rollback_choices({{runs.card, 0}}), "Rollback complete: 24 restored, 0 failed");
    EXPECT_EQ(mxf_contents(runs.card), runs.originals);
  }
}

TEST(RollbackChoices, Messages) {
  TwoRuns runs;
  TempDir broken;
  write_file(broken.path() / "rollback.quillo", "not json");
  EXPECT_EQ(rollback_choices({}), "No rollback — keeping current names");
  // A folder listed without a run means that its names are kept, which gives the same message as
  // an empty list.
  EXPECT_EQ(rollback_choices({{runs.card, std::nullopt}}), "No rollback — keeping current names");
  // A point past the last run undoes nothing.
  EXPECT_EQ(rollback_choices({{runs.card, 2}}), "No rollback — keeping current names");
  // One folder that fails decides the message even though the other choice is valid. Only the
  // start is compared, since the parser's own wording follows it.
  EXPECT_THAT(rollback_choices({{runs.card, 1}, {broken.path(), 0}}),
              StartsWith("Rollback failed: " + broken.path().string() + ": JSON parsing error: "));
  auto missing = run_rollback(broken.path() / "nothing.quillo");
  ASSERT_FALSE(missing.has_value());
  // The error of run_rollback is already finished text, so it is compared directly and not through
  // display().
  EXPECT_THAT(missing.error(), StartsWith("IO error: "));
}

TEST(RollbackChoices, DialogThreadRollsBackThenAnalyses) {
  TwoRuns runs;
  std::vector<std::string> events;
  Analysis analysis = run_rollback_dialog(
      {{runs.card, 0}}, {runs.card}, [&](RollbackOutcome outcome) { events.push_back(outcome.message); },
      [&](std::size_t done, std::size_t total) {
        events.push_back(std::to_string(done) + "/" + std::to_string(total));
      });
  // One outcome and twelve progress steps make 13 events. The outcome must come first: the
  // analysis has to look at the restored names, not at those the rollback is about to take away.
  ASSERT_EQ(events.size(), 13u);
  EXPECT_EQ(events[0], "Rollback complete: 24 restored, 0 failed");
  EXPECT_EQ(events[1], "1/12");
  EXPECT_EQ(events[12], "12/12");
  // A file that cannot be analysed goes to errors, so the two lists together must account for all
  // 12 files.
  EXPECT_EQ(analysis.files.size() + analysis.errors.size(), 12u);
}

// The history is an ordinary file that anyone can edit, so a rollback must not act on whatever
// paths it finds there. An entry is refused when its new path lies outside the folder of the
// history or when one of its two names is not an .mxf file.
TEST(RunRollback, TamperedHistoryTouchesNothingOutsideItsFolder) {
  struct Case {
    const char* name;
    const char* operation;
    // Relative to the folder holding the history; "../" leads out of it.
    const char* original;
    const char* renamed;
  } cases[] = {
      {"move back from outside", "move", "in.mxf", "../outside/victim.mxf"},
      {"copy outside deleted", "copy", "in.mxf", "../outside/victim.mxf"},
      {"not an mxf file", "move", "in.mxf", "victim.txt"},
      {"not an mxf original", "move", "victim.conf", "victim.mxf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path folder = tmp.path() / "media";
    // Resolving the dots gives an absolute path beside the media folder with no ".." left in it.
    // The entry thus looks ordinary, and searching the text for ".." would not reveal that it
    // leads outside.
    const fs::path renamed = (folder / c.renamed).lexically_normal();
    write_file(renamed, "must stay");
    fs::create_directories(folder);
    RollbackRecord run{"2025-01-15T10:20:30Z",
                       c.operation,
                       {{folder / c.original, renamed, EntryStatus::Done, std::nullopt}}};
    ASSERT_TRUE(rollback::save_history(folder, RollbackHistory{{run}}));
    auto message = run_rollback(folder / "rollback.quillo");
    // The refusal concerns the entry and not the call, so the rollback still succeeds and counts
    // one failure.
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(*message, "Rollback complete: 0 restored, 1 failed");
    EXPECT_EQ(read_file(renamed), "must stay");
    // The old name must not appear either, which shows that the file was neither moved nor copied
    // there.
    EXPECT_FALSE(fs::exists(folder / c.original));
  }
}

// --- Interrupted run --------------------------------------------------------------------

constexpr std::size_t kKillFiles = 2000;
// At a millisecond or more per item, 1300 items take over 1.3 seconds, which is longer than the
// second after which outcomes are saved. It has to stay well below kKillFiles, so that hundreds of
// items are still waiting when the kill comes.
constexpr std::size_t kKillAfter = 1300;
// The child gets nothing but a test filter on its command line, so the folder and the two pipe
// ends reach it through the environment.
constexpr const char* kChildDirEnv = "QUILLO_KILL_CHILD_DIR";
constexpr const char* kChildFdEnv = "QUILLO_KILL_CHILD_FD";
constexpr const char* kChildAckEnv = "QUILLO_KILL_CHILD_ACK_FD";

std::string kill_name(std::size_t i) {
  // Number 255 gives CLIP_0255.V01.000000FF.mxf. The number appears twice, so names are unique,
  // and the zeros keep text order the same as number order.
  char buf[64];
  std::snprintf(buf, sizeof buf, "CLIP_%04zu.V01.%08zX.mxf", i, i);
  return buf;
}

std::vector<PlanItem> kill_plan(const fs::path& folder) {
  // The parent creates the files and the child builds this plan in a process of its own, so the
  // names may depend on nothing but the number. The folder itself is not read.
  std::vector<PlanItem> plan;
  for (std::size_t i = 0; i < kKillFiles; ++i) {
    plan.push_back(
        {file_at(folder / kill_name(i)), folder / ("renamed_" + std::to_string(i) + ".mxf")});
  }
  return plan;
}

// Run by the kill test in a child process of its own; skipped in a normal test run. After
// each item it reports the item and waits for the parent's go-ahead, and it takes at least a
// millisecond per item, so more than a second has passed when the parent kills it.
TEST(PipelineKillChild, MovesUntilKilled) {
  const char* dir = std::getenv(kChildDirEnv);
  const char* fd_text = std::getenv(kChildFdEnv);
  const char* ack_text = std::getenv(kChildAckEnv);
  if (dir == nullptr || fd_text == nullptr || ack_text == nullptr) {
    GTEST_SKIP() << "helper of PipelineKill";
  }
  // These numbers are valid here because descriptors made by pipe stay open across execl.
  const int fd = std::atoi(fd_text);
  const int ack = std::atoi(ack_text);
  auto report = execute_plan(kill_plan(dir), "move", dir, [&](const FileProgress& p) {
    // The four bytes are written in one call, and a pipe keeps such a small write in one piece, so
    // the parent never sees half a number.
    std::uint32_t index = static_cast<std::uint32_t>(p.index);
    ASSERT_EQ(::write(fd, &index, sizeof index), static_cast<ssize_t>(sizeof index));
    char go = 0;
    // The read blocks until the parent answers. The child therefore cannot run ahead to the end of
    // the plan before the parent decides to kill it.
    ASSERT_EQ(::read(ack, &go, 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  EXPECT_TRUE(report.has_value());
}

TEST(PipelineKill, KilledRunLeavesAHistoryThatRestoresEveryFile) {
  TempDir tmp;
  const fs::path folder = tmp.path() / "card";
  const std::string sample = read_file(kFixtures / "not_mxf" / "truncated.mxf");
  for (std::size_t i = 0; i < kKillFiles; ++i) {
    // The number at the end makes the contents of every file different, so a file restored under
    // the wrong name would be noticed. Moving does not look inside the files, so a truncated
    // sample will do.
    write_file(folder / kill_name(i), sample + std::to_string(i));
  }
  // One pipe carries the numbers of finished items to the parent, the other carries the go-ahead
  // back to the child.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  int ack_fds[2];
  ASSERT_EQ(::pipe(ack_fds), 0);

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // Both sides close the pipe ends they do not use. If the parent kept the writing end of the
  // first pipe, it would see no end of data after the child had died. The child then starts this
  // same program again with a filter for one test; _exit is reached only when that fails, and it
  // skips the clean-up that belongs to the parent.
  if (pid == 0) {
    ::close(pipe_fds[0]);
    ::close(ack_fds[1]);
    // The child prints a test report of its own, which must not end up in the middle of the
    // parent's.
    int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    ::setenv(kChildDirEnv, folder.c_str(), 1);
    ::setenv(kChildFdEnv, std::to_string(pipe_fds[1]).c_str(), 1);
    ::setenv(kChildAckEnv, std::to_string(ack_fds[0]).c_str(), 1);
    ::execl("/proc/self/exe", "core_tests", "--gtest_filter=PipelineKillChild.MovesUntilKilled",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  ::close(ack_fds[0]);
  std::uint32_t last = 0;
  while (last < kKillAfter) {
    pollfd pfd{pipe_fds[0], POLLIN, 0};
    // The time limit keeps a stuck child from blocking the test for good. A child that has ended
    // wakes poll as well, and the read below then returns too few bytes and leaves the loop.
    if (::poll(&pfd, 1, 15000) <= 0) {
      break;
    }
    std::uint32_t index = 0;
    if (::read(pipe_fds[0], &index, sizeof index) != static_cast<ssize_t>(sizeof index)) {
      break;
    }
    last = index;
    // The last go-ahead lets the child start one more item, and the kill lands in it.
    if (::write(ack_fds[1], "g", 1) != 1) {
      break;
    }
  }
  ::kill(pid, SIGKILL);
  // The child is killed and waited for before the first assertion that could leave the test, so no
  // process or open pipe is left behind when the test fails.
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(pipe_fds[0]);
  ::close(ack_fds[1]);
  ASSERT_GE(last, kKillAfter) << "the child stopped early";
  // Makes sure that the kill ended the child. Had it finished by itself, the rest would be
  // checking a complete run.
  ASSERT_TRUE(WIFSIGNALED(status));

  RollbackHistory h = history_of(folder);
  ASSERT_EQ(h.runs.size(), 1u);
  const RollbackRecord& run = h.runs[0];
  ASSERT_EQ(run.entries.size(), kKillFiles);
  const std::size_t done = run.count_status(EntryStatus::Done);
  // More than a second went by before the kill, so outcomes were saved, and every entry
  // the history calls Done is truly done.
  EXPECT_GT(done, 0u);
  // The number of Done entries may be lower than the number of files moved, as items finished
  // since the last save still stand as Planned.
  EXPECT_LT(done, kKillFiles);
  for (const auto& e : run.entries) {
    if (e.status == EntryStatus::Done) {
      EXPECT_TRUE(fs::exists(e.new_path)) << e.new_path;
      EXPECT_FALSE(fs::exists(e.original_path)) << e.original_path;
    }
  }

  // The rollback must therefore also bring back files that were moved but not yet marked.
  // Restoring only the Done entries would leave the most recent ones under their new names, and
  // the checks below would miss them.
  auto results = rollback::execute_from(folder, 0);
  ASSERT_TRUE(results.has_value()) << results.error().display();
  std::map<std::string, std::string> after = mxf_contents(folder);
  ASSERT_EQ(after.size(), kKillFiles);
  for (std::size_t i = 0; i < kKillFiles; ++i) {
    auto it = after.find(kill_name(i));
    ASSERT_NE(it, after.end()) << kill_name(i) << " was not restored";
    EXPECT_EQ(it->second, sample + std::to_string(i));
  }
}

// --- quillo-scan ------------------------------------------------------------------------

struct ScanOutput {
  // Stays -1 when the tool could not be started or did not end by itself, so it cannot be mistaken
  // for one of the tool's own results.
  int status = -1;
  std::string out;
};

ScanOutput run_scan(const std::vector<std::string>& args) {
  std::string command = std::string(QUILLO_TOOLS_DIR) + "/quillo-scan";
  for (const auto& a : args) {
    // The command goes through a shell. Single quotes keep spaces, braces and double quotes
    // together as one argument, as long as the argument holds no single quote itself.
    command += " '" + a + "'";
  }
  // Messages on standard error are dropped, so the text collected here is the tool's standard
  // output and can be parsed as it is.
  command += " 2>/dev/null";
  ScanOutput result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return result;
  }
  char buf[4096];
  std::size_t n = 0;
  // Reads to the end before pclose waits for the tool, which could otherwise be stuck writing to a
  // full pipe.
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) {
    result.out.append(buf, n);
  }
  int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Every file below `root` with its contents: the tool must leave all of them as they were.
std::map<fs::path, std::string> tree(const fs::path& root) {
  std::map<fs::path, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Folders get a marker instead of contents, so an empty folder that was added or removed would
    // also make the comparison fail.
    out[e.path()] = e.is_regular_file() ? read_file(e.path()) : "<dir>";
  }
  return out;
}

TEST(QuilloScan, DescribesTheCardAndChangesNothing) {
  ASSERT_TRUE(fs::exists(fs::path(QUILLO_TOOLS_DIR) / "quillo-scan")) << "build quillo-scan first";
  TempDir tmp;
  const fs::path card = copy_fixture("card_A", tmp.path());
  const fs::path dest = tmp.path() / "out";
  fs::create_directories(dest);
  // Taken after the destination has been created and compared once after all three calls, so a
  // change made by any of them is caught.
  const auto before = tree(tmp.path());
  std::set<std::string> collected;
  for (const auto& p : collect_mxf_files(card)) {
    collected.insert(p.string());
  }
  struct Case {
    const char* name;
    std::vector<std::string> args;
    fs::path target_folder;
    const char* operation;
  } cases[] = {
      {"in place", {card.string()}, card, "move"},
      {"copy to a folder", {"--destination", dest.string(), "--copy", card.string()}, dest, "copy"},
      {"move to a folder", {"--move", "--destination", dest.string(), card.string()}, dest, "move"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScanOutput scan = run_scan(c.args);
    // Both values are accepted at this point, because the right one depends on the conflicts. The
    // last check of the loop settles it.
    ASSERT_TRUE(scan.status == 0 || scan.status == 1) << scan.status;
    // With exceptions turned off, invalid JSON gives a discarded value, so the test can show the
    // tool's output instead of ending with a parser error.
    auto doc = nlohmann::json::parse(scan.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << scan.out;
    EXPECT_EQ(doc["folders"], nlohmann::json::array({card.string()}));
    EXPECT_EQ(doc["settings"]["operation"], c.operation);
    EXPECT_EQ(doc["settings"]["in_place"], c.target_folder == card);

    std::set<std::string> reported;
    for (const auto& f : doc["files"]) {
      const std::string path = f["path"];
      reported.insert(path);
      // Each clip's files carry its name in their headers.
      const std::string clip = fs::path(path).filename().string().substr(
          0, fs::path(path).filename().string().find('.'));
      // Searching backwards from position 0 can match nowhere but at the start, so this asks
      // whether the package name begins with the clip, the part of the file name before its first
      // dot.
      EXPECT_EQ(f["package_name"].get<std::string>().rfind(clip, 0), 0u) << path;
      // A codec must be given exactly for the files with .V01. in their path and be null for the
      // rest.
      EXPECT_EQ(f["codec"].is_null(), path.find(".V01.") == std::string::npos) << path;
    }
    for (const auto& e : doc["errors"]) {
      reported.insert(e["path"].get<std::string>());
    }
    // Files that could not be analysed are included, so this shows that no collected file has been
    // dropped silently.
    EXPECT_EQ(reported, collected);

    std::set<std::string> grouped;
    std::set<std::string> names;
    for (const auto& g : doc["groups"]) {
      names.insert(g["name"].get<std::string>());
      for (const auto& p : g["files"]) {
        EXPECT_TRUE(grouped.insert(p.get<std::string>()).second) << p << " in two groups";
      }
    }
    // Names are gathered in a set, so groups that share a name count once.
    EXPECT_EQ(names.size(), 4u);
    EXPECT_TRUE(doc["essence_gaps"].empty());

    ASSERT_TRUE(doc["plan_error"].is_null()) << doc["plan_error"];
    std::set<std::string> sources;
    std::set<std::string> targets;
    std::vector<std::string> duplicates;
    for (const auto& item : doc["plan"]) {
      const fs::path target = item["target"].get<std::string>();
      sources.insert(item["source"].get<std::string>());
      EXPECT_EQ(target.parent_path(), c.target_folder);
      EXPECT_EQ(item["new_name"], target.filename().string());
      // Works out the expected conflicts from the plan alone: the first item with a target claims
      // it and later ones are duplicates, with the same wording as check_conflicts.
      if (!targets.insert(target.string()).second) {
        duplicates.push_back("duplicate target: " + target.string());
      }
    }
    EXPECT_EQ(sources, grouped);
    // The lists must match exactly, so an unexpected "target exists" would fail here too. Files
    // that keep their own name must not be reported.
    EXPECT_EQ(doc["conflicts"].get<std::vector<std::string>>(), duplicates);
    EXPECT_EQ(scan.status, duplicates.empty() ? 0 : 1);
  }
  EXPECT_EQ(tree(tmp.path()), before);
}

TEST(QuilloScan, BadOptionsGiveUsageAndStatusTwo) {
  TempDir tmp;
  const std::string d = tmp.path().string();
  // The rows are no arguments, an unknown option, an option without its value, --copy without a
  // destination, two operations at once, and a convention that is not valid JSON. In all of them
  // standard output stays empty, so a caller that parses it never receives half a document.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--bogus", d},
      {"--mode"},
      {"--copy", d},
      {"--destination", d, "--copy", "--move", d},
      {"--convention", "{not json", d},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ScanOutput scan = run_scan(args);
    EXPECT_EQ(scan.status, 2);
    EXPECT_EQ(scan.out, "");
  }
  // Settings the engine refuses are no usage error: the document says why there is no plan.
  const fs::path card = copy_fixture("card_A", tmp.path());
  ScanOutput bad_mode = run_scan({"--mode", "sideways", card.string()});
  EXPECT_EQ(bad_mode.status, 1);
  auto doc = nlohmann::json::parse(bad_mode.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded());
  EXPECT_EQ(doc["plan_error"], "Invalid naming pattern: Invalid naming mode: sideways");
  EXPECT_TRUE(doc["plan"].empty());
}

}  // namespace
}  // namespace core
