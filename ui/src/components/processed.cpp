/*
 * Draws the column that shows running and finished jobs as cards, with the project's history of
 * runs above them. On each render the jobs whose state earns a card are picked out, and each card
 * the list asks for is flattened into a comparable value and drawn through a memo. Clicks on a
 * card start a rollback or a new analysis through the bundled signals. Two maps from job id to job
 * revision record which rollbacks are running or waiting for confirmation, and a mark lapses as
 * soon as the job's revision moves on. The history is loaded by an effect once its section is
 * open.
 */
#include "ui/components/processed.hpp"

#include "components/view_support.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>

#include "ui/analysis_work.hpp"
#include "ui/run_work.hpp"
#include "ui/text.hpp"
#include "webui/virtual_list.hpp"

namespace ui {

namespace {

using webui::el;
using webui::Node;

// However many files a run renamed, a card lists at most this many of them.
constexpr std::size_t kSucceededRowCap = 50;

// Only the state's kind decides, so a job that goes back to Analyzing or Ready loses its card even
// if it still holds a report. As there is no default case, a compiler that warns about unhandled
// enumerators can point here when a kind is added.
bool has_card(const JobState& state) {
  switch (state.kind()) {
    case JobState::Kind::Processing:
    case JobState::Kind::Done:
    case JobState::Kind::RolledBack:
    case JobState::Kind::DoneWithErrors:
    case JobState::Kind::RolledBackWithErrors:
    case JobState::Kind::Failed:
      return true;
    case JobState::Kind::Analyzing:
    case JobState::Kind::Ready:
    case JobState::Kind::RollbackFound:
      return false;
  }
  return false;
}

// Copies everything the card body needs out of the job, so the result can be compared with the
// previous render's and drawn without touching the job again. Succeeded files are cut down to
// their names, while failed ones keep the full source path. The succeeded list is copied whole,
// because the card's counts need its real size.
ProcessedItem make_item(const Job& job) {
  ProcessedItem item;
  const Chip chip = job.state.chip();
  item.job_id = job.id;
  item.title = job.title();
  item.chip_class = std::string(chip.css_class);
  item.chip_label = chip.text;
  item.processing = job.state.kind() == JobState::Kind::Processing;
  if (item.processing) {
    item.done = job.state.done();
    item.total = job.state.total();
  }
  if (job.report) {
    for (const auto& [source, target] : job.report->succeeded) {
      item.succeeded.emplace_back(path_text(source.filename()), path_text(target.filename()));
    }
    for (const auto& [source, error] : job.report->failed) {
      item.failed.emplace_back(path_text(source), error);
    }
    item.discrepancies = job.report->discrepancies;
    item.history_file = path_text(job.report->history_file);
    item.operation = job.report->operation;
    // The folders are read from the first succeeded pair; without this check, front() would be
    // called on an empty list when nothing succeeded.
    if (!job.report->succeeded.empty()) {
      item.source_folder = path_text(job.report->succeeded.front().first.parent_path());
      item.target_folder = path_text(job.report->succeeded.front().second.parent_path());
    }
    if (job.report->report_file) {
      item.report_file = path_text(*job.report->report_file);
    }
    item.notes = job.report->notes;
  }
  if (job.state.kind() == JobState::Kind::Failed) {
    item.error = job.state.message();
  }
  // Retry needs recorded failures to select from, so a Failed job without a report, or with no
  // failed files in it, does not get the button. Neither does a rollback that ended with errors.
  item.retry = job.report && !job.report->failed.empty() &&
               (job.state.kind() == JobState::Kind::DoneWithErrors ||
                job.state.kind() == JobState::Kind::Failed);
  // A message equal to the error is dropped, or the card would show the same text twice.
  if (job.message != item.error) {
    item.message = job.message;
  }
  return item;
}

// A mark counts only for the revision it was made at. With {7: 3} in the map, job 7 is pending at
// revision 3 and no longer at revision 4, so stale marks do no harm and need not be removed.
// Serves both the pending and the confirming map.
bool rollback_pending(const std::map<std::uint64_t, std::uint64_t>& pending, std::uint64_t id,
                      std::uint64_t revision) {
  auto it = pending.find(id);
  return it != pending.end() && it->second == revision;
}

Node toggle(bool collapsed, std::function<void()> on_click) {
  return el("button")
      .cls("collapse-toggle")
      .title(collapsed ? "Expand" : "Collapse")
      .on_click(std::move(on_click))(collapsed ? "▸" : "▾");
}

// One folder can have several runs, so the key adds the creation time to the folder. The row shows
// just the last part of the path and leaves the full one to the tooltip.
Node history_entry(const ProcessedHistoryEntry& entry) {
  return el("div")
      .cls("history-entry")
      .key(entry.folder + "|" + entry.created_utc)(
          el("div").cls("history-entry-main")(
              el("span").cls("path").title(entry.folder)(
                  path_text(std::filesystem::path(entry.folder).filename())),
              el("span").cls("chip").cls(history_status_chip(entry.status).css_class)(
                  history_status_chip(entry.status).text)),
          el("div").cls("history-entry-meta")(history_entry_meta(entry)));
}

// Null when no history is loaded or when the loaded one belongs to another project, so a project
// switch does not show the old list under the new name. The pointer leads into `state` and is good
// only while that history stays in place.
const ProjectHistory* current_history(const AppState& state) {
  // The default project's runs are recorded under its key and shown like any other's.
  if (state.project_history && state.project_history->project == state.project_key()) {
    return &*state.project_history;
  }
  return nullptr;
}

// The run count is shown even when the section is collapsed, provided the current project's
// history is there; the rows are built only when it is open.
Node history_section(const AppState& s, webui::Signal<bool> collapsed) {
  const ProjectHistory* history = current_history(s);
  const bool is_collapsed = collapsed.get();
  Node count;
  if (history) {
    count = el("span").cls("summary-line")(count_of(history->entries.size(), "run", "runs"));
  }
  Node list;
  if (!is_collapsed) {
    std::vector<Node> rows;
    // While a load is under way its line replaces all entries, including those already held.
    if (s.history_loading) {
      rows.push_back(el("div").cls("summary-line")("Loading…"));
    } else {
      // A missing history and an empty one read the same to the user.
      if (!history || history->entries.empty()) {
        rows.push_back(el("div").cls("summary-line")("No processed runs for this project."));
      }
      if (history) {
        for (const auto& entry : history->entries) {
          rows.push_back(history_entry(entry));
        }
      }
    }
    list = el("div").cls("history-list")(std::move(rows));
  }
  return el("div").cls("history-section")(
      el("div").cls("processed-header history-header")(
          el("div").cls("job-title")("History"), std::move(count),
          toggle(is_collapsed, [collapsed] { collapsed.set(!collapsed.get()); })),
      std::move(list));
}

// Successes stop at the cap, but failures are listed in full because each carries its own error.
// With 120 succeeded files there are 50 rows and then "… and 70 more".
Node result_rows(const ProcessedItem& item) {
  std::vector<Node> rows;
  for (std::size_t i = 0; i < item.succeeded.size() && i < kSucceededRowCap; ++i) {
    const auto& [source, target] = item.succeeded[i];
    rows.push_back(el("div").cls("result-row")(
        el("span").cls("mark ok")("✓"),
        el("span").cls("path")(visible_controls(source) + " ", el("span").cls("arrow")("→"),
                               " " + target)));
  }
  if (item.succeeded.size() > kSucceededRowCap) {
    rows.push_back(el("div").cls("summary-line")(
        "… and " + std::to_string(item.succeeded.size() - kSucceededRowCap) + " more"));
  }
  for (const auto& [source, error] : item.failed) {
    rows.push_back(el("div").cls("result-row")(el("span").cls("mark err")("✗"),
                                               el("span").cls("path")(visible_controls(source) + ": " +
                                                                      error)));
  }
  return el("div").style("margin-top: 6px;")(std::move(rows));
}

// Jobs whose Rollback was pressed, with the job revision at that moment: the button stays
// disabled until the result arrives (which changes the job), so a second press cannot start a
// second rollback of the same history file while the first is still running. The same shape
// holds the copy runs whose Rollback asks for a second confirmation.
using PendingRollbacks = std::map<std::uint64_t, std::uint64_t>;

// Copied by value into the click handlers, which run after the render that made them has returned
// and so must not refer to its locals.
struct CardSignals {
  view::StateSignal state;
  EventSender sender;
  webui::Signal<PendingRollbacks> pending;
  webui::Signal<PendingRollbacks> confirming;
};

// Starts the rollback at most once for a job revision. The pending mark is set before the state is
// touched, and the confirmation mark is erased, so the question goes away as soon as the rollback
// begins.
void begin_rollback(const CardSignals& c, std::uint64_t id, std::uint64_t revision,
                    const std::filesystem::path& file) {
  if (rollback_pending(c.pending.get(), id, revision)) {
    return;
  }
  c.confirming.update([&](PendingRollbacks& p) { p.erase(id); });
  c.pending.update([&](PendingRollbacks& p) { p[id] = revision; });
  std::vector<std::filesystem::path> paths;
  c.state.update([&](AppState& s) {
    if (Job* job = s.find_job(id)) {
      // Copied here because the job pointer is to be used only inside the update, while the
      // rollback starts after it.
      paths = job->paths;
      clear_outcome(*job);
      // The job changed: the pending mark follows it, or the button would come back.
      c.pending.update([&](PendingRollbacks& p) { p[id] = job->revision; });
    }
  });
  start_rollback(c.sender, id, file, std::move(paths));
}

// The job's folders analysed again, the job shown with the packages of its failed files
// selected, so that Process finishes them.
void retry_failed(const CardSignals& c, std::uint64_t id) {
  // Also tells whether the update went through: it stays empty when the job is gone or is being
  // processed, and then no analysis starts.
  std::vector<std::filesystem::path> paths;
  c.state.update([&](AppState& s) {
    Job* job = s.find_job(id);
    if (job == nullptr || job->state.kind() == JobState::Kind::Processing) {
      return;
    }
    // The new revision makes rollback marks set on this job lapse, and a Process click still
    // waiting on the old revision is dropped by process_selected_job.
    ++job->revision;
    // With this flag set, the failures in the job's report narrow the next plan to the packages
    // they belong to; see failed_names and retry_plan.
    job->retrying = true;
    // Process waits for the new look at the disk.
    job->analysed_after_run = false;
    s.selected_job = id;
    paths = job->paths;
  });
  if (!paths.empty()) {
    start_analysis_after_run(c.sender, id, std::move(paths));
  }
}

// Rollback, or for a copy run the question that comes before it: undoing a copy run
// deletes the copies.
Node rollback_actions(const ProcessedItem& item, const CardSignals& c, std::uint64_t revision) {
  // The item must have a history file, since it is dereferenced without a check; card_body tests
  // for it before calling. Id and path are copied into locals for the handlers to capture.
  const std::uint64_t id = item.job_id;
  const std::filesystem::path file = *item.history_file;
  const bool waiting = rollback_pending(c.pending.get(), id, revision);
  if (rollback_pending(c.confirming.get(), id, revision)) {
    const std::string copies = count_of(item.succeeded.size(), "copy", "copies");
    return el("div").cls("result-actions rollback-confirm")(
        el("div").cls("banner red").key("question")(
            "Rollback deletes " + copies + " in " + item.target_folder + "; the originals in " +
            item.source_folder + " stay."),
        el("button")
            .cls("btn danger")
            .key("confirm")
            .on_click([c, id, revision, file] {
              // Asked again at the moment of the click: the first press erases the mark in
              // begin_rollback, so another press on the same button finds none and does nothing.
              if (rollback_pending(c.confirming.get(), id, revision)) {
                begin_rollback(c, id, revision, file);
              }
            })("Delete " + copies),
        el("button")
            .cls("btn")
            .key("cancel")
            .on_click([c, id] { c.confirming.update([&](PendingRollbacks& p) { p.erase(id); }); })(
                "Cancel"));
  }
  const bool copy = item.operation == core::Operation::Copy;
  return el("div").cls("result-actions")(
      el("button")
          .cls("btn danger")
          .key("rollback")
          .disabled(waiting)
          .on_click([c, id, revision, file, copy] {
            // Only a copy run goes through the question, by setting the confirming mark that makes
            // the next render draw it. Other operations start their rollback at once.
            if (!copy) {
              begin_rollback(c, id, revision, file);
            } else if (!rollback_pending(c.confirming.get(), id, revision)) {
              c.confirming.update([&](PendingRollbacks& p) { p[id] = revision; });
            }
          })("Rollback"));
}

// Adds each section only when the item has data for it, so the same function serves a running job,
// a failed one and a finished one. The fragment places the sections directly in the card, with no
// wrapper element.
Node card_body(const ProcessedItem& item, const CardSignals& signals, std::uint64_t revision) {
  std::vector<Node> out;
  if (item.processing) {
    out.push_back(el("div").cls("progress-track")(
        el("div").cls("progress-fill").style(progress_fill_style(item.done, item.total))()));
    out.push_back(el("div").cls("summary-line")(std::to_string(item.done) + " / " +
                                                std::to_string(item.total) + " files"));
  }
  if (item.error) {
    out.push_back(el("div").cls("banner red").style("margin-top: 8px;")(*item.error));
  }
  // The counts use the full lists, so they can be higher than the number of rows drawn below them.
  if (!item.succeeded.empty() || !item.failed.empty()) {
    out.push_back(el("div").cls("summary-line")(
        el("b")(std::to_string(item.succeeded.size())), " succeeded · ",
        el("b")(std::to_string(item.failed.size())), " failed"));
    out.push_back(result_rows(item));
  }
  if (!item.discrepancies.empty()) {
    std::vector<Node> lines;
    for (const auto& d : item.discrepancies) {
      lines.push_back(el("li")(d));
    }
    out.push_back(
        el("div")
            .cls("banner amber")
            .style("margin-top: 8px;")(el("div").cls("banner-title")("Verification discrepancies"),
                                       el("ul")(std::move(lines))));
  }
  if (!item.notes.empty()) {
    std::vector<Node> lines;
    for (const auto& n : item.notes) {
      lines.push_back(el("li")(n));
    }
    out.push_back(el("div").cls("banner amber").style("margin-top: 8px;")(el("ul")(std::move(lines))));
  }
  if (item.message) {
    out.push_back(el("div").cls("summary-line")(*item.message));
  }
  if (item.report_file) {
    const std::filesystem::path folder = std::filesystem::path(*item.report_file).parent_path();
    out.push_back(el("div").cls("rollback-path report-path")(
        "Report: " + *item.report_file, " ",
        el("button")
            .cls("btn open-report-folder")
            .title("Show the folder that holds the report in the file manager")
            .on_click([folder] { webui::Runtime::current().platform().open_folder(folder); })(
                "Open folder")));
  }
  // The path stays visible even when no rollback is offered, since offers_rollback also looks at
  // the state of the job.
  if (item.history_file) {
    out.push_back(el("div").cls("rollback-path")("Rollback file: " + *item.history_file));
    if (offers_rollback(item)) {
      out.push_back(rollback_actions(item, signals, revision));
    }
  }
  if (item.retry) {
    const std::uint64_t id = item.job_id;
    out.push_back(el("div").cls("result-actions retry-actions")(
        el("button")
            .cls("btn retry-failed")
            .key("retry")
            .title("Analyse the job's folders again and select the packages that failed")
            .on_click([signals, id] { retry_failed(signals, id); })("Retry failed")));
  }
  return webui::fragment(std::move(out));
}

// The item's chip class styles both the card and its chip. A collapsed card keeps title, toggle
// and chip, and its body is not built at all.
Node card(const ProcessedItem& item, bool collapsed,
          webui::Signal<std::set<std::uint64_t>> collapsed_cards, const CardSignals& signals,
          std::uint64_t revision) {
  const std::uint64_t id = item.job_id;
  return el("div")
      .cls("job-card")
      .cls(item.chip_class)
      .key(std::to_string(id))(
          el("div").cls("processed-header")(el("div").cls("job-title")(item.title),
                                            toggle(collapsed,
                                                   [collapsed_cards, id] {
                                                     collapsed_cards.update([id](auto& set) {
                                                       // The set holds the ids of closed cards. erase
                                                       // returns 0 when the id was absent, meaning that the
                                                       // card was open, and then the id is added to close
                                                       // it.
                                                       if (!set.erase(id)) {
                                                         set.insert(id);
                                                       }
                                                     });
                                                   })),
          el("span").cls("chip").cls(item.chip_class)(item.chip_label),
          collapsed ? Node{} : card_body(item, signals, revision));
}

}  // namespace

// Keeps the order of the jobs in the state. ProcessedColumn applies the same has_card test itself
// but builds an item only for the cards its list asks for, so the two must stay in step.
std::vector<ProcessedItem> processed_items(const AppState& state) {
  std::vector<ProcessedItem> items;
  for (const Job& job : state.jobs) {
    if (has_card(job.state)) {
      items.push_back(make_item(job));
    }
  }
  return items;
}

// Rounds to the nearest whole percent: 2 of 3 gives 67%. A total of zero, as at the start of a run
// when process_selected_job sets processing(0, 0), gives 0% instead of a division by zero.
std::string progress_fill_style(std::uint64_t done, std::uint64_t total) {
  long long percent = 0;
  if (total != 0) {
    percent = std::llround(static_cast<double>(done) * 100.0 / static_cast<double>(total));
  }
  return "width: " + std::to_string(percent) + "%;";
}

std::string history_entry_meta(const ProcessedHistoryEntry& entry) {
  std::string text = local_time_text(entry.created_utc) + " · " + entry.operation + " · " +
                     count_of(entry.entries, "file", "files");
  // The split is added only when something failed: with 3 done and 2 failed the line ends in " · 3
  // succeeded · 2 failed", otherwise the file count stands alone.
  if (entry.failed != 0) {
    text += " · " + std::to_string(entry.done) + " succeeded · " + std::to_string(entry.failed) +
            " failed";
  }
  return text;
}

// Matches the status strings of the history exactly, including case; a status not listed here is
// shown as Failed. Both outcomes with errors share the "partial" class and differ only in their
// text.
Chip history_status_chip(const std::string& status) {
  if (status == "Done") {
    return {"done", "Done"};
  }
  if (status == "RolledBack") {
    return {"rolledback", "Rolled back"};
  }
  if (status == "DoneWithErrors") {
    return {"partial", "Done with errors"};
  }
  if (status == "RolledBackWithErrors") {
    return {"partial", "Rolled back with errors"};
  }
  return {"failed", "Failed"};
}

// Decides by the chip's class text, which make_item takes from JobState::chip(), so renaming the
// "done" or "partial" class there would take the Rollback button away.
bool offers_rollback(const ProcessedItem& item) {
  return item.history_file && (item.chip_class == "done" || item.chip_class == "partial");
}

// A history already loaded for the current project counts even if it has no entries, so an empty
// project is not loaded again and again. A collapsed section is left until it is opened.
bool history_load_due(const AppState& state, bool collapsed) {
  if (collapsed || state.history_loading) {
    return false;
  }
  return !state.project_history || state.project_history->project != state.project_key();
}

namespace {

// A card's height before the page measured it: title and chip, then what the body shows.
int card_estimate(const Job& job, bool collapsed) {
  // An open Done card with 2 succeeded and 1 failed file, no discrepancies and no message comes to
  // 236: 74 for head and spacing, 22 + 3 * 26 = 100 for the counts and rows, and 22 + 40 = 62 for
  // what follows.
  constexpr int kHead = 64, kLine = 22, kRow = 26, kSpacing = 10;
  int h = kHead + kSpacing;
  if (collapsed) {
    return h;
  }
  if (job.state.kind() == JobState::Kind::Processing) {
    h += 16 + kLine;
  }
  if (job.state.kind() == JobState::Kind::Failed) {
    h += 2 * kLine;
  }
  if (job.report) {
    // Uses the same cap as result_rows, so a run of thousands of files is not estimated far taller
    // than the card it draws.
    const std::size_t rows =
        std::min(job.report->succeeded.size(), kSucceededRowCap) + job.report->failed.size();
    h += kLine + kRow * static_cast<int>(rows) +
         kLine * static_cast<int>(job.report->discrepancies.size());
    h += kLine + (job.state.kind() == JobState::Kind::Done ? 40 : 0);
  }
  return job.message ? h + kLine : h;
}

// Everything a card shows; while it is unchanged (another job's progress, scrolling), the
// card is not rendered again.
struct CardProps {
  ProcessedItem item;
  std::uint64_t revision = 0;
  // Only compared, not handed to card(): a changed outcome is enough to have the card drawn again.
  std::optional<JobOutcome> outcome;
  bool collapsed = false;
  // These two marks are not handed to card() either; rollback_actions reads them from the signals.
  // They are held here so that setting or clearing a mark makes the props differ, or the memo
  // would keep the old buttons.
  bool waiting = false;
  bool confirming = false;
  // Compares field by field, so a new field that the card depends on takes part as soon as it is
  // added to the struct.
  bool operator==(const CardProps&) const = default;
};

}  // namespace

Node ProcessedColumn() {
  view::StateSignal state = view::use_state_signal();
  EventSender sender = view::use_event_sender();
  // The history starts collapsed, so nothing is loaded for it until the user opens the section.
  auto collapsed = webui::use_signal(true);
  auto collapsed_cards = webui::use_signal(std::set<std::uint64_t>{});
  auto pending = webui::use_signal(PendingRollbacks{});
  auto confirming = webui::use_signal(PendingRollbacks{});
  const CardSignals signals{state, sender, pending, confirming};
  webui::VirtualList& list = webui::use_virtual_list();
  // The jobs that had a card at the last render: a card that appears is scrolled into view
  // (the result of a run the user just started), one that only comes back into the window
  // is not.
  auto& seen = webui::use_hook([] { return std::set<std::uint64_t>{}; });

  // Re-checked after every render in which the flag or the state changed.
  webui::use_effect(
      [state, sender, collapsed] {
        // Carries the key out of the inner block, which ends the read of the state before the
        // update below begins.
        std::optional<std::string> project;
        {
          auto ref = state.read();
          if (history_load_due(*ref, collapsed.get())) {
            project = ref->project_key();
          }
        }
        if (project) {
          // Set before the load starts: this update changes the state and so brings the effect
          // round again, and history_load_due must then find the flag or it would start a second
          // load.
          state.update([](AppState& s) { s.history_loading = true; });
          load_project_history(sender, *project);
        }
      },
      state.version(), collapsed.version());

  auto ref = state.read();
  const AppState& s = *ref;
  // Points into the state's own jobs, so the pointers must not outlive this read of the state. The
  // positions in this vector are also the list's row indices.
  std::vector<const Job*> carded;
  for (const Job& job : s.jobs) {
    if (has_card(job.state)) {
      carded.push_back(&job);
    }
  }
  const std::set<std::uint64_t>& closed = collapsed_cards.get();
  const PendingRollbacks& waiting = pending.get();
  std::vector<Node> body;
  body.push_back(history_section(s, collapsed));
  if (carded.empty()) {
    body.push_back(el("div").cls("processed-empty")(
        "Nothing processed yet.\nAnalyse a job, then hit Process — progress and results land "
        "here."));
  }
  auto is_closed = [&](const Job& job) { return closed.count(job.id) != 0; };
  const PendingRollbacks& asking = confirming.get();
  std::set<std::uint64_t> now_seen;
  for (std::size_t i = 0; i < carded.size(); ++i) {
    now_seen.insert(carded[i]->id);
    // `seen` is empty only at the first render, so cards already there when the column appears do
    // not scroll. Later, with 4 in `seen` and cards for jobs 4 and 9, job 9 is new and row 1 is
    // scrolled to.
    if (!seen.count(carded[i]->id) && !seen.empty()) {
      list.scroll_to(i, webui::VirtualList::Align::Nearest);
    }
  }
  // Replaced, not merged: a job that loses its card, for instance while it is analysed again,
  // counts as new when the card returns.
  seen = std::move(now_seen);
  if (seen.empty()) {
    seen.insert(~std::uint64_t{0});  // no card yet: the first one is new too
  }
  // Rows are keyed by job id, not by position, so a card keeps its identity when one before it
  // comes or goes.
  body.push_back(list.render(webui::VirtualItems{
      carded.size(), [&](std::size_t i) { return std::to_string(carded[i]->id); },
      [&](std::size_t i) { return card_estimate(*carded[i], is_closed(*carded[i])); },
      [&](std::size_t i) {
        const Job* job = carded[i];
        // The item is rebuilt for each row the list asks for; what the memo saves is the call to
        // card(). The callback below draws from the props alone and does not hold on to the job
        // pointer.
        CardProps props{make_item(*job), job->revision, job->outcome, is_closed(*job),
                        rollback_pending(waiting, job->id, job->revision),
                        rollback_pending(asking, job->id, job->revision)};
        return webui::memo(std::to_string(job->id), std::move(props),
                           [collapsed_cards, signals](const CardProps& p) {
                             return card(p.item, p.collapsed, collapsed_cards, signals,
                                         p.revision);
                           });
      }}));
  // The tabindex lets the scrolling area take keyboard focus, and the list needs the scroll events
  // of this same element to know which rows are in view.
  return el("div").cls("column")(el("div").cls("column-header")(el("h2")("Processed")),
                                 el("div")
                                     .cls("column-body")
                                     .attr("tabindex", "0")
                                     .on_scroll(list.scroll_handler())(std::move(body)));
}

}  // namespace ui
