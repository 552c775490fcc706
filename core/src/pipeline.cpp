/*
 * Takes MXF files from discovery to renamed or copied files, and back again. run_analysis walks
 * the given paths and reads each file's metadata, build_plan pairs files with names from the
 * naming engine, and execute_plan carries the plan out. execute_plan does not call the conflict
 * checks; a caller who wants collisions reported beforehand runs check_plan first. The whole run
 * goes into the history as Planned before a file is touched, and outcomes are merged in later, so
 * an interrupted run still leaves its paths on record. The rollback functions undo runs from that
 * history.
 */
#include "core/pipeline.hpp"

#include "utf8_check.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <iterator>
#include <system_error>
#include <unordered_map>

#include "core/fs_ops.hpp"
#include "core/mxf/parser.hpp"
#include "core/rollback.hpp"
#include "run_extras.hpp"
#include "core/xxh64.hpp"

namespace core {

namespace pipeline_seam {

// The hook is created on first use and starts empty. Callers set it through the returned
// reference, and execute_plan calls it between appending the run and loading the history again.
std::function<void(const std::filesystem::path&)>& after_append() {
  static std::function<void(const std::filesystem::path&)> hook;
  return hook;
}

}  // namespace pipeline_seam

namespace {

namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;

// Outcomes reach the history at least this often while a run goes on.
constexpr auto kSaveInterval = std::chrono::seconds(1);

// Used for messages only. Keys and comparisons work on native() instead, since this text need not
// hold the path's exact bytes.
std::string text_of(const fs::path& p) {
  return utf8_check::lossy(p.native());
}

bool has_mxf_extension(const fs::path& p) {
  std::string ext = utf8_check::lossy(p.extension().native());
  // Folds ASCII letters only, whatever the locale, so ".MXF" and ".Mxf" match. A file named just
  // ".mxf" does not, because the standard library sees no extension in it.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; });
  return ext == ".mxf";
}

// The caller decides about links by the status it passes: with one from symlink_status, a link to
// an MXF file is not a regular file and is left out.
bool is_regular_mxf(const fs::file_status& status, const fs::path& p) {
  return fs::is_regular_file(status) && has_mxf_extension(p);
}

// The working folder as text; relative paths are keys relative to it.
std::string working_folder() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? std::string() : cwd.native();
}

// The comparison key of a path: absolute (against `cwd`), "." and empty components dropped,
// ".." taking back the component before it, no trailing separator. Works on the text so that
// plans of thousands of files stay cheap to check.
std::string path_key(const fs::path& p, const std::string& cwd) {
  const std::string& raw = p.native();
  std::string joined;
  if (raw.empty() || raw.front() != '/') {
    joined.reserve(cwd.size() + 1 + raw.size());
    joined.append(cwd).push_back('/');
  }
  joined.append(raw);
  std::string key;
  key.reserve(joined.size());
  std::size_t i = 0;
  while (i < joined.size()) {
    std::size_t end = joined.find('/', i);
    if (end == std::string::npos) {
      end = joined.size();
    }
    std::string_view part(joined.data() + i, end - i);
    if (part == "..") {
      // Going up from the top stays at the top: "/a/../../b" shrinks from "/a" to nothing, stays
      // at nothing and ends as "/b".
      std::size_t cut = key.rfind('/');
      key.resize(cut == std::string::npos ? 0 : cut);
    } else if (!part.empty() && part != ".") {
      key.push_back('/');
      key.append(part);
    }
    i = end + 1;
  }
  return key.empty() ? std::string("/") : key;
}

// Whether anything, a dangling symbolic link included, is at `p`; a failing query says no.
bool something_at(const fs::path& p) {
  std::error_code ec;
  fs::file_status st = fs::symlink_status(p, ec);
  return !ec && fs::exists(st);
}

std::string count_text(std::size_t restored, std::size_t failed) {
  return "Rollback complete: " + std::to_string(restored) + " restored, " + std::to_string(failed) +
         " failed";
}

// --- The run's record in the history ------------------------------------------------------

bool same_entries(const RollbackRecord& a, const RollbackRecord& b) {
  // Compares paths by position and ignores status, hash and error. Those change while a run goes
  // on, whereas its paths identify it from start to end.
  if (a.entries.size() != b.entries.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    if (a.entries[i].original_path != b.entries[i].original_path ||
        a.entries[i].new_path != b.entries[i].new_path) {
      return false;
    }
  }
  return true;
}

// The freshly appended run: the newest run with our operation and paths, all still Planned.
// Other jobs may have appended runs after it, so the search goes back from the end.
std::optional<std::size_t> find_appended(const RollbackHistory& history,
                                         const RollbackRecord& planned) {
  // Counting from size() down to 1 and using i - 1 as the index keeps the unsigned counter from
  // wrapping, also for an empty history.
  for (std::size_t i = history.runs.size(); i > 0; --i) {
    const RollbackRecord& run = history.runs[i - 1];
    // The Planned test tells this run from an earlier one with the same paths that already has
    // outcomes. A run without entries passes it as 0 == 0.
    if (run.operation == planned.operation && same_entries(run, planned) &&
        run.count_status(EntryStatus::Planned) == run.entries.size()) {
      return i - 1;
    }
  }
  return std::nullopt;
}

// Writes the outcomes gathered so far into the folder's history, leaving the runs of other
// jobs as they are on disk.
class RunRecorder {
 public:
  // Expects the record as loaded from the history, because merge_into finds it on disk again by
  // its created_utc.
  RunRecorder(fs::path folder, RollbackRecord run) : folder_(std::move(folder)), run_(run) {}

  // Outcomes written through this reference stay in memory until the next save.
  RollbackRecord& run() { return run_; }

  Result<fs::path> save() {
    // Set before the write, so a failed save also waits a full interval before save_if_due tries
    // again.
    last_save_ = Clock::now();
    return rollback::update_history(folder_, [this](RollbackHistory& h) { merge_into(h); });
  }

  // A save when the last one is a second old; its failure waits for the next or final one.
  void save_if_due() {
    if (Clock::now() - last_save_ >= kSaveInterval) {
      (void)save();
    }
  }

 private:
  // Merges into the history that update_history hands over, not into a copy kept from the start of
  // the run, so runs that others added meanwhile survive.
  void merge_into(RollbackHistory& history) {
    for (std::size_t i = history.runs.size(); i > 0; --i) {
      RollbackRecord& candidate = history.runs[i - 1];
      if (candidate.created_utc == run_.created_utc && candidate.operation == run_.operation &&
          same_entries(candidate, run_)) {
        // A rollback by another job meanwhile moved the file back after we moved it; its
        // record is the newer truth and must not be overwritten with our Done.
        for (std::size_t e = 0; e < run_.entries.size(); ++e) {
          // The index is valid for both records because same_entries has already required equal
          // entry counts.
          if (candidate.entries[e].status == EntryStatus::RolledBack) {
            run_.entries[e] = candidate.entries[e];
          }
        }
        // Only the entries and set_aside are replaced; the other fields of the stored record stay
        // as they were on disk.
        candidate.entries = run_.entries;
        candidate.set_aside = run_.set_aside;
        return;
      }
    }
    // Someone removed the record while files were changing: put it back, so that what was
    // done can still be rolled back.
    history.runs.push_back(run_);
  }

  fs::path folder_;
  RollbackRecord run_;
  // Starts with the recorder, so the first interim save comes a full interval into the run at the
  // earliest.
  Clock::time_point last_save_ = Clock::now();
};

std::string what_text(const std::exception& e) {
  return std::string("unexpected failure: ") + e.what();
}

}  // namespace

std::vector<fs::path> collect_mxf_files(const fs::path& root) {
  std::vector<fs::path> found;
  std::error_code ec;
  // Links are not followed here or in the walk below, so a link back to a parent folder cannot
  // make the walk endless.
  fs::file_status root_status = fs::symlink_status(root, ec);
  if (ec) {
    return found;
  }
  if (!fs::is_directory(root_status)) {
    if (is_regular_mxf(root_status, root)) {
      found.push_back(root);
    }
    return found;
  }
  // One folder open at a time, each listed to its end (or its first error) before its
  // subfolders: a recursive iterator ends the whole walk at the first folder it cannot
  // open or read, which would silently drop every file after it.
  std::vector<fs::path> pending{root};
  while (!pending.empty()) {
    fs::path folder = std::move(pending.back());
    pending.pop_back();
    std::vector<fs::path> subfolders;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    // The error_code forms are needed because the plain constructor and ++ throw. An error ends
    // this folder's loop only.
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      std::error_code st_ec;
      fs::file_status st = it->symlink_status(st_ec);
      if (st_ec) {
        continue;  // vanished meanwhile
      }
      if (fs::is_directory(st)) {
        subfolders.push_back(it->path());
      } else if (is_regular_mxf(st, it->path())) {
        found.push_back(it->path());
      }
    }
    ec.clear();  // an unreadable folder is skipped; what it gave so far is kept
    std::move(subfolders.begin(), subfolders.end(), std::back_inserter(pending));
  }
  // Directory iteration has no defined order; sorting gives the same list for the same files each
  // time.
  std::sort(found.begin(), found.end());
  return found;
}

namespace {

// The target of one file: the folder the plan puts it in joined with its new name.
Result<fs::path> target_of(const MxfFile& file, Resolution resolution, const NamingEngine& engine,
                           const std::optional<fs::path>& destination, bool in_place) {
  auto name = engine.generate_filename(file, resolution);
  if (!name) {
    return fail(name.error());
  }
  // In-place wins over a given destination, which is then not looked at.
  if (in_place) {
    // A bare name such as "a.mxf" has no parent path and is refused, although it could be opened
    // relative to the working folder.
    if (!file.path.has_parent_path()) {
      return fail(Error::invalid_pattern("No parent folder for " + text_of(file.path)));
    }
    return file.path.parent_path() / *name;
  }
  if (!destination) {
    return fail(Error::invalid_pattern("Destination required unless in-place"));
  }
  return *destination / *name;
}

}  // namespace

// Gives one target per file, group after group and in file order within each. The first file that
// cannot be named fails the whole call, so a caller gets a complete list or none.
Result<std::vector<fs::path>> plan_targets(std::span<const FileGroup> groups,
                                           const NamingEngine& engine,
                                           const std::optional<fs::path>& destination,
                                           bool in_place) {
  std::vector<fs::path> targets;
  for (const FileGroup& group : groups) {
    for (const MxfFile& file : group.files) {
      auto target = target_of(file, group.resolution, engine, destination, in_place);
      if (!target) {
        return fail(target.error());
      }
      targets.push_back(std::move(*target));
    }
  }
  return targets;
}

// The same for a single group that refers to its files by pointer. The pointers must not be null
// and must stay valid during the call.
Result<std::vector<fs::path>> plan_targets(const FileGroupRef& group, const NamingEngine& engine,
                                           const std::optional<fs::path>& destination,
                                           bool in_place) {
  std::vector<fs::path> targets;
  targets.reserve(group.files.size());
  for (const MxfFile* file : group.files) {
    auto target = target_of(*file, group.resolution, engine, destination, in_place);
    if (!target) {
      return fail(target.error());
    }
    targets.push_back(std::move(*target));
  }
  return targets;
}

Result<std::vector<PlanItem>> build_plan(std::span<const FileGroup> groups,
                                         const NamingEngine& engine,
                                         const std::optional<fs::path>& destination,
                                         bool in_place) {
  auto targets = plan_targets(groups, engine, destination, in_place);
  if (!targets) {
    return fail(targets.error());
  }
  std::vector<PlanItem> plan;
  plan.reserve(targets->size());
  std::size_t at = 0;
  // Walks groups and files in the same nested order as plan_targets, which is what makes the
  // running index pick the right target for each file.
  for (const FileGroup& group : groups) {
    for (const MxfFile& file : group.files) {
      plan.push_back({file, std::move((*targets)[at++])});
    }
  }
  return plan;
}

// sources[i] must be the non-null source of targets[i], so both lists need the same length.
// occupied and target_uses are answered by that same index, while conflicts is a flat list in
// which one target can appear twice: once as existing and once as duplicate.
PlanCheck check_targets(const std::vector<fs::path>& targets,
                        const std::vector<const fs::path*>& sources) {
  PlanCheck check;
  check.occupied.resize(targets.size());
  check.target_uses.resize(targets.size());
  std::vector<std::string> keys;
  keys.reserve(targets.size());
  std::unordered_map<std::string, std::size_t> uses;
  uses.reserve(targets.size());
  const std::string cwd = working_folder();
  for (std::size_t i = 0; i < targets.size(); ++i) {
    keys.push_back(path_key(targets[i], cwd));
    // A file that keeps its own name does not block itself, even when source and target are
    // spelled differently. A target held by another file of the same plan does count as occupied,
    // although that file may be due to move away.
    check.occupied[i] = something_at(targets[i]) && keys[i] != path_key(*sources[i], cwd);
    if (check.occupied[i]) {
      check.conflicts.push_back("target exists: " + text_of(targets[i]));
    }
    // The first use of a target is not reported, only the later ones: three files aimed at one
    // target give two messages.
    if (++uses[keys[i]] > 1) {
      check.conflicts.push_back("duplicate target: " + text_of(targets[i]));
    }
  }
  // Needs its own loop, as the counts are final only after the last target. In the case of three
  // files on one target, each of them gets 3 here, the first included.
  for (std::size_t i = 0; i < targets.size(); ++i) {
    check.target_uses[i] = uses[keys[i]];
  }
  return check;
}

// The source pointers point into the plan's own items, so they are good for the duration of this
// call and nothing is kept afterwards.
PlanCheck check_plan(const std::vector<PlanItem>& plan) {
  std::vector<fs::path> targets;
  std::vector<const fs::path*> sources;
  targets.reserve(plan.size());
  sources.reserve(plan.size());
  for (const PlanItem& item : plan) {
    targets.push_back(item.target);
    sources.push_back(&item.file.path);
  }
  return check_targets(targets, sources);
}

std::vector<std::string> check_conflicts(const std::vector<PlanItem>& plan) {
  return check_plan(plan).conflicts;
}

// The operation must be exactly "copy" or "move"; other spellings are an error. execute_plan comes
// here only for moves, since its copies need the hash that copy_verified returns.
Result<void> execute_file_operation(const fs::path& source, const fs::path& target,
                                    std::string_view operation) {
  if (operation == "copy") {
    return copy_exclusive(source, target);
  }
  if (operation == "move") {
    return move_no_replace(source, target);
  }
  return fail(Error::file_operation("Invalid operation: " + std::string(operation)));
}

// A file gives the folder it lies in: "/media/a.mxf" gives "/media", and a bare "a.mxf" gives ".".
// A folder, a path that does not exist and one that cannot be queried come back unchanged.
// fs::status follows links, so a link to a folder counts as a folder.
fs::path history_folder_for(const fs::path& path) {
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st) || fs::is_directory(st)) {
    return path;
  }
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// An error returned before the file loop means that no file of the plan was touched. An error from
// the final save comes after the loop, when files may already have been moved or copied. The
// failure of a single file is not an error of the run: it goes into report.failed and the loop
// goes on.
Result<ExecutionReport> execute_plan(const std::vector<PlanItem>& plan, std::string_view operation,
                                     const fs::path& history_folder,
                                     const ProgressCallback& on_progress,
                                     const RunOptions& options) {
  // Checked before anything is written, so a wrong operation leaves no run in the history.
  if (operation != "copy" && operation != "move") {
    return fail(Error::invalid_pattern("Invalid operation: " + std::string(operation) +
                                       " (expected copy or move)"));
  }
  const fs::path folder = history_folder_for(history_folder);
  rollback::PathPairs pairs;
  pairs.reserve(plan.size());
  for (const PlanItem& item : plan) {
    pairs.emplace_back(item.file.path, item.target);
  }
  auto written = rollback::append_run(folder, pairs, operation);
  if (!written) {
    return fail(written.error());
  }
  if (pipeline_seam::after_append()) {
    pipeline_seam::after_append()(folder);
  }
  // append_run gives back only where the history was written. The stored record is loaded again
  // because its created_utc is needed to find the run at each later save.
  auto history = rollback::load_history(folder);
  if (!history) {
    return fail(history.error());
  }
  RollbackRecord planned;
  planned.operation = std::string(operation);
  for (const auto& [original, renamed] : pairs) {
    planned.entries.push_back({original, renamed, EntryStatus::Planned, std::nullopt});
  }
  // Another job may have appended in between, so the run is searched for by content and not taken
  // to be the last one.
  std::optional<std::size_t> index = find_appended(*history, planned);
  if (!index) {
    return fail(Error::io("the rename history in " + text_of(folder) +
                          " no longer holds this run (was it removed or changed by another "
                          "program?); no file was touched"));
  }

  ExecutionReport report;
  report.history_file = *written;
  report.operation = std::string(operation);
  RunRecorder recorder(folder, history->runs[*index]);
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const PlanItem& item = plan[i];
    FileProgress progress{item.file.path, item.target, std::nullopt, i + 1, plan.size()};
    // Entry i belongs to plan item i: find_appended accepted the record only after comparing the
    // paths at each position.
    RollbackEntry& entry = recorder.run().entries[i];
    // Starts out as success; the copy branch sets it only when copying fails.
    Result<void> done;
    if (operation == "copy") {
      auto hash = copy_verified(item.file.path, item.target, [&](CopyStage stage) {
        if (options.on_stage) {
          options.on_stage(i + 1, plan.size(),
                   stage == CopyStage::Copying ? "copying" : "verifying");
        }
      });
      if (hash) {
        // The hash goes into the history entry, so it is on record for copies only.
        entry.xxh64 = xxh64_hex(*hash);
      } else {
        done = fail(hash.error());
      }
    } else {
      done = execute_file_operation(item.file.path, item.target, operation);
    }
    if (done) {
      report.succeeded.emplace_back(item.file.path, item.target);
      entry.status = EntryStatus::Done;
      entry.error.reset();
    } else {
      progress.error = done.error().display();
      report.failed.emplace_back(item.file.path, *progress.error);
      // By position: a plan that lists one file twice must not mark the first entry failed.
      entry.status = EntryStatus::Failed;
      entry.error = progress.error;
    }
    recorder.save_if_due();
    if (on_progress) {
      on_progress(progress);
    }
  }
  // Must come before the final save, because merge_into is what carries the record's set_aside to
  // disk.
  if (options.set_aside_avid_databases) {
    run_extras::set_aside_databases(recorder.run(), folder, recorder.run(), report);
  }
  // Unlike the interim saves, this one must succeed: without it the history could still show
  // finished files as Planned.
  auto saved = recorder.save();
  if (!saved) {
    return fail(saved.error());
  }
  report.history_file = *saved;
  // These steps follow the save because merging may have turned entries into RolledBack. They
  // therefore see the same outcomes as the history on disk.
  report.discrepancies = rollback::verify(recorder.run());
  run_extras::write_report(plan, recorder.run(), folder, report);
  run_extras::write_mhl_generations(recorder.run(), folder, report);
  return report;
}

// All paths are listed before the first file is read, so progress has a fixed total. Files are not
// deduplicated: a folder given together with its parent has its files read twice.
Analysis run_analysis(const std::vector<fs::path>& paths, const CountCallback& on_progress) {
  std::vector<fs::path> files;
  for (const fs::path& p : paths) {
    std::vector<fs::path> found = collect_mxf_files(p);
    files.insert(files.end(), std::make_move_iterator(found.begin()),
                 std::make_move_iterator(found.end()));
  }
  Analysis analysis;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // A placeholder to give the result a value before the try block; both the normal path and the
    // handler replace it.
    Result<MxfFile> file = fail(Error::mxf_parse("not read"));
    try {
      file = extract_metadata_native(files[i]);
    } catch (const std::exception& e) {
      // An exception while reading costs only the file at hand, which joins the errors while the
      // loop continues.
      file = fail(Error::mxf_parse(what_text(e)));
    }
    if (file) {
      analysis.files.push_back(std::move(*file));
    } else {
      analysis.errors.emplace_back(files[i], file.error().display());
    }
    if (on_progress) {
      on_progress(i + 1, files.size());
    }
  }
  return analysis;
}

// Wraps execute_plan for callers that want plain counts and text: progress is cut down to index
// and total, and both returned errors and standard exceptions arrive as a message.
tl::expected<ExecutionReport, std::string> run_processing(const std::vector<PlanItem>& plan,
                                                          std::string_view operation,
                                                          const fs::path& history_folder,
                                                          const CountCallback& on_progress,
                                                          const RunOptions& options) {
  try {
    auto report = execute_plan(
        plan, operation, history_folder,
        [&](const FileProgress& p) {
          if (on_progress) {
            on_progress(p.index, p.total);
          }
        },
        options);
    if (!report) {
      return tl::unexpected(report.error().display());
    }
    return std::move(*report);
  } catch (const std::exception& e) {
    return tl::unexpected(what_text(e));
  }
}

// Success here means that the rollback ran, not that each file came back. With five results of
// which four succeeded, the text says 4 restored and 1 failed.
tl::expected<std::string, std::string> run_rollback(const fs::path& history_file) {
  try {
    auto results = rollback::execute(history_file);
    if (!results) {
      return tl::unexpected(results.error().display());
    }
    std::size_t restored = 0;
    for (const UndoResult& r : *results) {
      restored += r.succeeded() ? 1 : 0;
    }
    return count_text(restored, results->size() - restored);
  } catch (const std::exception& e) {
    return tl::unexpected(what_text(e));
  }
}

std::string rollback_choices(const std::vector<RollbackChoice>& choices) {
  std::size_t restored = 0;
  std::size_t failed = 0;
  std::optional<std::string> first_failure;
  for (const RollbackChoice& choice : choices) {
    // A choice without a first run means that this folder keeps its current names.
    if (!choice.first_run) {
      continue;
    }
    Result<std::vector<UndoResult>> results = fail(Error::io("not rolled back"));
    try {
      results = rollback::execute_from(choice.folder, *choice.first_run);
    } catch (const std::exception& e) {
      results = fail(Error::io(what_text(e)));
    }
    if (!results) {
      // A folder whose rollback fails as a whole counts as one failure, however many files it has,
      // and the remaining folders are still tried.
      ++failed;
      if (!first_failure) {
        first_failure = text_of(choice.folder) + ": " + results.error().display();
      }
      continue;
    }
    for (const UndoResult& r : *results) {
      (r.succeeded() ? restored : failed) += 1;
    }
  }
  // A whole-folder failure takes precedence over the counts, so the message then leaves out what
  // other folders restored. Files that failed one by one appear only in the counts.
  if (first_failure) {
    return "Rollback failed: " + *first_failure;
  }
  // Also reached when the chosen rollbacks returned no results at all.
  if (restored == 0 && failed == 0) {
    return "No rollback — keeping current names";
  }
  return count_text(restored, failed);
}

Analysis run_rollback_dialog(const std::vector<RollbackChoice>& choices,
                             const std::vector<fs::path>& paths,
                             const std::function<void(std::string)>& on_rolled_back,
                             const CountCallback& on_progress) {
  // The rollback has to finish before the analysis, since it moves files and the analysis must
  // list them where they end up. Its message is handed over first, so the caller can show it while
  // files are still being read.
  std::string message = rollback_choices(choices);
  if (on_rolled_back) {
    on_rolled_back(std::move(message));
  }
  return run_analysis(paths, on_progress);
}

}  // namespace core
