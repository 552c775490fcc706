#include "core/run/execute.hpp"

#include "utf8_check.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <system_error>

#include "core/disk/fs_ops.hpp"
#include "core/history/rollback.hpp"
#include "core/disk/xxh64.hpp"
#include "core/history/ascmhl_card.hpp"
#include "core/plan/companions.hpp"
#include "run/run_extras.hpp"
#include "run/whole_packages.hpp"

namespace core {

namespace {

namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;

// Outcomes reach the history at least this often while a run goes on.
constexpr auto kSaveInterval = std::chrono::seconds(1);

using utf8_check::text_of;

// --- The run's record in the history ------------------------------------------------------

// Writes the outcomes gathered so far into the folder's history, leaving the runs of other
// jobs as they are on disk.
class RunRecorder {
 public:
  RunRecorder(fs::path folder, RollbackRecord run)
      : folder_(std::move(folder)), run_(std::move(run)) {}

  RollbackRecord& run() { return run_; }

  Result<fs::path> save() {
    auto saved = rollback::record_run(folder_, run_);
    // Stamped after the save, so that a slow save never makes every item save again.
    last_save_ = Clock::now();
    if (saved) {
      saved_done_ = run_.count_status(EntryStatus::Done);
      saved_failed_ = run_.count_status(EntryStatus::Failed);
    }
    return saved;
  }

  // What the history file holds of this run after its last successful save (the appended
  // run, every item Planned, before the first).
  std::string on_disk() const {
    const std::size_t total = run_.entries.size();
    return (folder_ / kHistoryFileName).string() + " holds this run as last saved: " +
           std::to_string(saved_done_) + " of " + std::to_string(total) + " item(s) done, " +
           std::to_string(saved_failed_) + " failed, " +
           std::to_string(total - saved_done_ - saved_failed_) +
           " still planned; a rollback of it also undoes the planned items that were carried out";
  }

  // A save when the last one is a second old; its failure waits for the next or final one.
  void save_if_due() {
    if (Clock::now() - last_save_ >= kSaveInterval) {
      (void)save();
    }
  }

 private:
  fs::path folder_;
  RollbackRecord run_;
  Clock::time_point last_save_ = Clock::now();
  std::size_t saved_done_ = 0;
  std::size_t saved_failed_ = 0;
};

// The run as it goes into the history: every item Planned, with what identifies its file.
RollbackRecord planned_run(const Plan& plan, std::span<const MxfFile> files, Operation operation,
                           const fs::path& folder) {
  rollback::PathPairs pairs;
  pairs.reserve(plan.items.size());
  for (const PlanItem& item : plan.items) {
    pairs.emplace_back(files[item.source].path, item.target);
  }
  for (const PlanItem& item : plan.items) {
    if (item.companion) {
      pairs.emplace_back(*item.companion, companion_target(item.target));
    }
  }
  RollbackRecord run = rollback::new_run(folder, pairs, operation);
  for (std::size_t i = 0; i < run.entries.size(); ++i) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(run.entries[i].original_path, ec);
    if (!ec) {
      run.entries[i].size = static_cast<std::uint64_t>(size);
    }
    if (i < plan.items.size()) {
      run.entries[i].file_package_umid = files[plan.items[i].source].metadata.file_package_id;
    } else {
      run.entries[i].companion = true;
    }
  }
  return run;
}

// The macOS companions of a run's files: each follows its file once that is done, into
// the entry planned for it after the items'.
class CompanionCarrier {
 public:
  CompanionCarrier(const Plan& plan, Operation operation) : operation_(operation) {
    std::size_t next = plan.items.size();
    entry_of_.reserve(plan.items.size());
    for (const PlanItem& item : plan.items) {
      entry_of_.push_back(item.companion ? next++ : kNone);
    }
  }

  // After item `i` settled: its companion follows it, or is marked as left behind.
  void follow(std::size_t i, bool item_done, RollbackRecord& run,
              ExecutionReport& report) {
    if (entry_of_[i] == kNone) {
      return;
    }
    RollbackEntry& entry = run.entries[entry_of_[i]];
    if (!item_done) {
      entry.status = EntryStatus::Failed;
      entry.error = "not carried: its media file failed";
      return;
    }
    if (same_path(entry.original_path, entry.new_path)) {
      // Its file kept its name: so does the companion, and nothing was carried.
      entry.status = EntryStatus::Done;
      entry.error.reset();
      return;
    }
    auto carried = carry(entry);
    if (carried) {
      entry.status = EntryStatus::Done;
      entry.error.reset();
      ++report.companions_carried;
      in_place_ = in_place_ && entry.new_path.parent_path() == entry.original_path.parent_path();
    } else {
      entry.status = EntryStatus::Failed;
      entry.error = carried.error().display();
      report.notes.push_back("macOS companion " + text_of(entry.original_path) +
                             " did not follow its media: " + carried.error().display());
    }
  }

  // "12 macOS companion files renamed with their media"; empty when none went.
  std::string text(std::size_t carried) const {
    if (carried == 0) {
      return {};
    }
    const char* how = operation_ == Operation::Copy ? "copied" : in_place_ ? "renamed" : "moved";
    return std::to_string(carried) + " macOS companion " + (carried == 1 ? "file " : "files ") +
           how + " with " + (carried == 1 ? "its" : "their") + " media";
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  Result<void> carry(RollbackEntry& entry) const {
    if (operation_ != Operation::Copy) {
      return move_no_replace(entry.original_path, entry.new_path);
    }
    auto hash = copy_verified(entry.original_path, entry.new_path);
    if (!hash) {
      return fail(hash.error());
    }
    entry.xxh64 = xxh64_hex(*hash);
    return {};
  }

  Operation operation_;
  std::vector<std::size_t> entry_of_;  // item -> its companion's entry, or kNone
  bool in_place_ = true;
};

// What an earlier copy into these folders, killed or closed, left half written.
void clear_abandoned_copies(const Plan& plan) {
  std::set<fs::path> folders;
  for (const PlanItem& item : plan.items) {
    folders.insert(item.target.parent_path());
  }
  for (const fs::path& folder : folders) {
    (void)remove_abandoned_copies(folder);
  }
}

std::string counts_text(const ExecutionReport& report) {
  return std::to_string(report.succeeded.size()) + " done, " + std::to_string(report.failed.size()) +
         " failed";
}

}  // namespace

Result<void> execute_file_operation(const fs::path& source, const fs::path& target,
                                    Operation operation) {
  switch (operation) {
    case Operation::Copy:
      return copy_exclusive(source, target);
    case Operation::Move:
      return move_no_replace(source, target);
  }
  return move_no_replace(source, target);
}

fs::path history_folder_for(const fs::path& path) {
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st) || fs::is_directory(st)) {
    return path;
  }
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

namespace {

// One run of a plan: its record in the history, the report, and what the ASC MHL
// generations need. Steps in the order execute_plan takes them.
class PlanRun {
 public:
  PlanRun(const Plan& plan, std::span<const MxfFile> files, Operation operation,
          const fs::path& folder, RollbackRecord held, const ProgressCallback& on_progress,
          const RunOptions& options)
      : plan_(plan),
        files_(files),
        folder_(folder),
        recorder_(folder, std::move(held)),
        on_progress_(on_progress),
        options_(options),
        total_(plan.items.size()),
        companions_(plan, operation),
        packages_(plan, files, operation) {
    report_.operation = operation;
    mhl_.format = options.mhl_hash;
    mhl_.read.resize(total_);
    mhl_.cards.resize(total_);
  }

  ExecutionReport& report() { return report_; }

  void move_items(const std::atomic<bool>* stop);
  void copy_items(const std::atomic<bool>* stop);
  Result<ExecutionReport> finish();

  // The steps of copy_items, for a copy to several destinations from one read.
  const fs::path& source(std::size_t i) const { return files_[plan_.items[i].source].path; }
  const fs::path& target(std::size_t i) const { return plan_.items[i].target; }
  void tell_stage(std::size_t i, std::string_view stage) const;
  void take_copy(std::size_t i, const std::optional<ascmhl::CardRecord>& card,
                 Result<PendingCopy> copy);
  // True when item i's package is held back (the item failed here, nothing started).
  bool held_back(std::size_t i);
  // The run stopped before item `next` (or ended there).
  void stopped_before(std::size_t next);
  void settle_verified();
  void note_card_coverage(const ascmhl::CardHistories& cards);
  HashFormat mhl_format() const { return mhl_.format; }

 private:
  void settle(std::size_t i, Result<void> done);
  void start_copy(std::size_t i, const ascmhl::CardHistories& cards);

  const Plan& plan_;
  std::span<const MxfFile> files_;
  fs::path folder_;
  RunRecorder recorder_;
  const ProgressCallback& on_progress_;
  const RunOptions& options_;
  const std::size_t total_;
  ExecutionReport report_;
  run_extras::MhlInputs mhl_;
  CompanionCarrier companions_;
  // Looked at just before the run: a package whose files changed since the analysis is held
  // back whole.
  whole_packages::Guard packages_;
  // The copy being synced and read back while the next one is copied.
  std::future<Result<std::uint64_t>> verifying_;
  std::size_t verifying_index_ = 0;
};

// Records item i's outcome and tells the caller; called in plan order.
void PlanRun::settle(std::size_t i, Result<void> done) {
  done = packages_.settle(i, std::move(done), recorder_.run(), folder_, report_);
  FileProgress progress{source(i), plan_.items[i].target, std::nullopt, i + 1, total_};
  RollbackEntry& entry = recorder_.run().entries[i];
  if (done) {
    report_.succeeded.emplace_back(progress.source, progress.target);
    entry.status = EntryStatus::Done;
    entry.error.reset();
  } else {
    progress.error = done.error().display();
    report_.failed.emplace_back(progress.source, *progress.error);
    // By position: a plan that lists one file twice must not mark the first entry failed.
    entry.status = EntryStatus::Failed;
    entry.error = progress.error;
  }
  companions_.follow(i, done.has_value(), recorder_.run(), report_);
  recorder_.save_if_due();
  if (on_progress_) {
    on_progress_(progress);
  }
}

void PlanRun::tell_stage(std::size_t i, std::string_view stage) const {
  if (options_.on_stage) {
    options_.on_stage(i + 1, total_, stage);
  }
}

bool PlanRun::held_back(std::size_t i) {
  auto why = packages_.held_back(i);
  if (!why) {
    return false;
  }
  settle_verified();
  settle(i, fail(Error::file_operation(std::move(*why))));
  return true;
}

void PlanRun::stopped_before(std::size_t next) {
  settle_verified();
  packages_.stop_before(next, recorder_.run(), folder_, report_);
}

void PlanRun::move_items(const std::atomic<bool>* stop) {
  std::size_t next = 0;
  for (; next < total_; ++next) {
    if (stop && stop->load()) {
      break;  // the rest stays Planned
    }
    if (!held_back(next)) {
      settle(next, execute_file_operation(source(next), target(next), report_.operation));
    }
  }
  stopped_before(next);
}

void PlanRun::settle_verified() {
  if (!verifying_.valid()) {
    return;
  }
  auto hash = verifying_.get();
  if (hash) {
    recorder_.run().entries[verifying_index_].xxh64 = xxh64_hex(*hash);
  }
  settle(verifying_index_, hash ? Result<void>() : fail(hash.error()));
}

// Copies item i into its hidden temporary, hashing the source as the card's history and the
// destination's want it, and hands the copy to its verification. False when the item failed
// (settled here): an unreadable source, or one that differs from the card's record, whose
// copy is removed before it ever had its name.
void PlanRun::start_copy(std::size_t i, const ascmhl::CardHistories& cards) {
  const std::optional<ascmhl::CardRecord> card = cards.find(source(i));
  const std::vector<HashFormat> formats = ascmhl::formats_to_read(card, mhl_.format);
  tell_stage(i, "copying");
  take_copy(i, card, PendingCopy::start(source(i), target(i), formats));
}

// Item i's copy, written: the one before it settled, and this one failed (an unreadable
// source, or one that differs from the card's record, whose copy goes before it ever had its
// name) or handed to its verification.
void PlanRun::take_copy(std::size_t i, const std::optional<ascmhl::CardRecord>& card,
                        Result<PendingCopy> copy) {
  settle_verified();
  if (!copy) {
    settle(i, fail(copy.error()));
    return;
  }
  if (auto differs = ascmhl::card_mismatch(source(i), card, copy->source_hashes())) {
    settle(i, fail(Error::file_operation(*differs + "; the copy was removed")));
    return;
  }
  mhl_.read[i] = copy->source_hashes();
  mhl_.cards[i] = card;
  tell_stage(i, "verifying");
  verifying_ = std::async(std::launch::async,
                          [copy = std::move(*copy)]() mutable { return copy.finish(); });
  verifying_index_ = i;
}

// Copies overlap: while one copy is synced and read back on a thread of its own, the
// storage is already writing the next. Each is put in place by its own verification and
// settled, in plan order, once that is over.
void PlanRun::copy_items(const std::atomic<bool>* stop) {
  std::vector<fs::path> sources;
  sources.reserve(total_);
  for (std::size_t i = 0; i < total_; ++i) {
    sources.push_back(source(i));
  }
  const ascmhl::CardHistories cards = ascmhl::CardHistories::load(sources);
  std::size_t next = 0;
  for (; next < total_; ++next) {
    if (stop && stop->load()) {
      break;  // the rest stays Planned
    }
    if (!held_back(next)) {
      start_copy(next, cards);
    }
  }
  stopped_before(next);
  note_card_coverage(cards);
}

void PlanRun::note_card_coverage(const ascmhl::CardHistories& cards) {
  report_.notes.insert(report_.notes.end(), cards.trouble().begin(), cards.trouble().end());
  std::size_t unlisted = 0;
  for (std::size_t i = 0; i < total_; ++i) {
    if (mhl_.cards[i] && !mhl_.cards[i]->recorded) {
      ++unlisted;
    }
  }
  if (auto note = ascmhl::unlisted_note(unlisted)) {
    report_.notes.push_back(*note);
  }
}

// After the items: the Avid databases set aside when asked, the history saved and
// verified, the CSV report and the ASC MHL generations written.
Result<ExecutionReport> PlanRun::finish() {
  if (options_.set_aside_avid_databases) {
    run_extras::set_aside_databases(recorder_.run(), folder_, recorder_.run(), report_);
  }
  auto saved = recorder_.save();
  if (!saved) {
    // The outcomes also wait in this process's memory for the folder's next save, but a
    // tool that exits now cannot promise that: say what the disk holds, and leave the report
    // of where each file went when there is room for it.
    run_extras::write_report(plan_, files_, recorder_.run(), folder_, report_);
    const std::string report_text =
        report_.report_file ? "the report of this run is " + report_.report_file->string()
                            : "the report of this run could not be written either" +
                                  (report_.notes.empty() ? std::string()
                                                         : " (" + report_.notes.back() + ")");
    return fail(Error(saved.error().kind(),
                      counts_text(report_) + ", but the rename history was not saved: " +
                          saved.error().cause() + ". " + recorder_.on_disk() + "; " +
                          report_text));
  }
  report_.history_file = *saved;
  report_.companions_text = companions_.text(report_.companions_carried);
  report_.discrepancies = rollback::verify(recorder_.run());
  run_extras::write_report(plan_, files_, recorder_.run(), folder_, report_);
  run_extras::write_mhl_generations(recorder_.run(), folder_, mhl_, report_);
  return report_;
}

// The run appended to the history (every entry Planned) and read back: the history must
// still hold it as written before any file is touched.
Result<RollbackRecord> begin_run(const Plan& plan, std::span<const MxfFile> files,
                                 Operation operation, const fs::path& folder,
                                 fs::path& history_file, const RunOptions& options) {
  const RollbackRecord run = planned_run(plan, files, operation, folder);
  auto written = rollback::append_record(folder, run);
  if (!written) {
    return fail(written.error());
  }
  history_file = *written;
  if (options.after_history_append) {
    options.after_history_append(folder);
  }
  auto held = rollback::load_run(folder, run.run_id);
  if (!held) {
    return fail(held.error());
  }
  if (!*held || (*held)->entries.size() != run.entries.size() ||
      (*held)->count_status(EntryStatus::Planned) != run.entries.size()) {
    return fail(Error::io("the rename history in " + text_of(folder) +
                          " no longer holds this run (was it removed or changed by another "
                          "program?); no file was touched"));
  }
  return std::move(**held);
}

}  // namespace

Result<ExecutionReport> execute_plan(const Plan& plan, std::span<const MxfFile> files,
                                     Operation operation, const fs::path& history_folder,
                                     const ProgressCallback& on_progress,
                                     const std::atomic<bool>* stop,
                                     const RunOptions& options) {
  const fs::path folder = history_folder_for(history_folder);
  fs::path history_file;
  auto held = begin_run(plan, files, operation, folder, history_file, options);
  if (!held) {
    return fail(held.error());
  }
  PlanRun run(plan, files, operation, folder, std::move(*held), on_progress, options);
  run.report().history_file = history_file;
  if (operation == Operation::Copy) {
    clear_abandoned_copies(plan);
    run.copy_items(stop);
  } else {
    run.move_items(stop);
  }
  return run.finish();
}

namespace {

// Several destinations' runs of one copy, each source read once for all of them.
class CopyToMany {
 public:
  CopyToMany(std::span<const CopyDestination> destinations, std::span<const MxfFile> files,
             const DestinationProgress& on_progress, const RunOptions& options)
      : destinations_(destinations), files_(files), results_(destinations.size()) {
    for (std::size_t k = 0; k < destinations.size(); ++k) {
      tell_.push_back([&on_progress, k](const FileProgress& p) {
        if (on_progress) {
          on_progress(k, p);
        }
      });
      // The first destination tells the stages: one read, one "copying" per item.
      options_.push_back(options);
      if (k > 0) {
        options_.back().on_stage = nullptr;
      }
    }
  }

  void begin();
  void copy_items(const std::atomic<bool>* stop);
  std::vector<Result<ExecutionReport>> finish();

 private:
  void copy_item(std::size_t i, const std::optional<ascmhl::CardRecord>& card, PlanRun& first);

  std::span<const CopyDestination> destinations_;
  std::span<const MxfFile> files_;
  std::vector<ProgressCallback> tell_;
  std::vector<RunOptions> options_;
  std::vector<std::unique_ptr<PlanRun>> runs_;  // null where the run could not begin
  std::vector<std::optional<Result<ExecutionReport>>> results_;
};

void CopyToMany::begin() {
  for (std::size_t k = 0; k < destinations_.size(); ++k) {
    const CopyDestination& d = destinations_[k];
    const fs::path folder = history_folder_for(d.history_folder);
    fs::path history_file;
    auto held = begin_run(d.plan, files_, Operation::Copy, folder, history_file, options_[k]);
    if (!held) {
      results_[k] = fail(held.error());
      runs_.emplace_back();
      continue;
    }
    runs_.push_back(std::make_unique<PlanRun>(d.plan, files_, Operation::Copy, folder,
                                              std::move(*held), tell_[k], options_[k]));
    runs_.back()->report().history_file = history_file;
    clear_abandoned_copies(d.plan);
  }
}

void CopyToMany::copy_items(const std::atomic<bool>* stop) {
  PlanRun* first = nullptr;
  for (const auto& run : runs_) {
    first = first != nullptr ? first : run.get();
  }
  if (first == nullptr) {
    return;
  }
  std::vector<fs::path> sources;
  const std::size_t total = destinations_.front().plan.items.size();
  for (std::size_t i = 0; i < total; ++i) {
    sources.push_back(first->source(i));
  }
  const ascmhl::CardHistories cards = ascmhl::CardHistories::load(sources);
  std::size_t next = 0;
  for (; next < total; ++next) {
    if (stop && stop->load()) {
      break;  // the rest stays Planned everywhere
    }
    copy_item(next, cards.find(sources[next]), *first);
  }
  for (const auto& run : runs_) {
    if (run) {
      run->stopped_before(next);
      run->note_card_coverage(cards);
    }
  }
}

// Item i read once for the destinations whose run takes it (its package not held back).
void CopyToMany::copy_item(std::size_t i, const std::optional<ascmhl::CardRecord>& card,
                           PlanRun& first) {
  std::vector<PlanRun*> taking;
  std::vector<HashFormat> formats;
  std::vector<fs::path> targets;
  for (const auto& run : runs_) {
    if (!run || run->held_back(i)) {
      continue;
    }
    for (HashFormat f : ascmhl::formats_to_read(card, run->mhl_format())) {
      if (std::find(formats.begin(), formats.end(), f) == formats.end()) {
        formats.push_back(f);
      }
    }
    taking.push_back(run.get());
    targets.push_back(run->target(i));
  }
  if (taking.empty()) {
    return;
  }
  first.tell_stage(i, "copying");
  auto copies = PendingCopy::start_many(first.source(i), targets, formats);
  for (std::size_t k = 0; k < taking.size(); ++k) {
    taking[k]->take_copy(i, card, std::move(copies[k]));
  }
}

std::vector<Result<ExecutionReport>> CopyToMany::finish() {
  std::vector<Result<ExecutionReport>> reports;
  for (std::size_t k = 0; k < runs_.size(); ++k) {
    reports.push_back(runs_[k] ? runs_[k]->finish() : std::move(*results_[k]));
  }
  return reports;
}

}  // namespace

std::vector<Result<ExecutionReport>> execute_copies(std::span<const CopyDestination> destinations,
                                                    std::span<const MxfFile> files,
                                                    const DestinationProgress& on_progress,
                                                    const std::atomic<bool>* stop,
                                                    const RunOptions& options) {
  for (const CopyDestination& d : destinations) {
    bool same = d.plan.items.size() == destinations.front().plan.items.size();
    for (std::size_t i = 0; same && i < d.plan.items.size(); ++i) {
      same = d.plan.items[i].source == destinations.front().plan.items[i].source;
    }
    if (!same) {
      std::vector<Result<ExecutionReport>> refused;
      for (std::size_t k = 0; k < destinations.size(); ++k) {
        refused.push_back(fail(Error::io(
            "the destinations' plans do not copy the same files in the same order; nothing "
            "was copied")));
      }
      return refused;
    }
  }
  CopyToMany copy(destinations, files, on_progress, options);
  copy.begin();
  copy.copy_items(stop);
  return copy.finish();
}

}  // namespace core
