// The processed column: the current project's recorded runs (loaded on demand) and one card
// per job that is being or has been processed, with progress, results and Rollback. Views
// run on the UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/state.hpp"
#include "webui/node.hpp"

namespace ui {

// One card of the column.
struct ProcessedItem {
  std::uint64_t job_id = 0;
  std::string title;
  std::string chip_class;
  std::string chip_label;
  bool processing = false;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  // (source file name, target file name)
  std::vector<std::pair<std::string, std::string>> succeeded;
  // (source path, error text)
  std::vector<std::pair<std::string, std::string>> failed;
  std::vector<std::string> discrepancies;
  std::optional<std::string> history_file;
  // What the run did (Move without a report): a copy run's rollback deletes the copies.
  core::Operation operation = core::Operation::Move;
  // The folder the run's originals came from (of its first item), and where they went.
  std::string source_folder;
  std::string target_folder;
  // The run's CSV report, and what went wrong after its files were done.
  std::optional<std::string> report_file;
  std::vector<std::string> notes;
  std::optional<std::string> error;
  std::optional<std::string> message;
  // The last run left failed files that "Retry failed" can finish (not once rolled back).
  bool retry = false;

  bool operator==(const ProcessedItem&) const = default;
};

// The cards, in job order: jobs that are Processing, Done, RolledBack or Failed.
std::vector<ProcessedItem> processed_items(const AppState& state);

// "width: 33%;" for 1 of 3; "width: 0%;" while the total is 0.
std::string progress_fill_style(std::uint64_t done, std::uint64_t total);

// "{created} · {operation} · {n} files", with the counts only when something failed; the
// time in local time.
std::string history_entry_meta(const ProcessedHistoryEntry& entry);
// The chip of a recorded run's status: ("rolledback", "Rolled back") for "RolledBack".
Chip history_status_chip(const std::string& status);
// Whether a card offers Rollback: a run that left files renamed, copied or moved.
bool offers_rollback(const ProcessedItem& item);

// True when the expanded history section should load the current project's runs now.
bool history_load_due(const AppState& state, bool collapsed);

// Reads the state signal and the event sender from App's context.
webui::Node ProcessedColumn();

}  // namespace ui
