// The bridge between the window and the core: the job events background threads send, how
// each one changes the state, the start operations that launch the threads, and the
// project operations that tie the settings to the memory store. Everything here runs on
// the UI thread except the thread bodies, which see only copies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "core/pipeline.hpp"
#include "ui/state.hpp"

namespace ui {

struct AnalysisProgress {
  std::uint64_t job_id = 0;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
struct AnalysisFinished {
  std::uint64_t job_id = 0;
  tl::expected<core::Analysis, std::string> result;
};
struct ProcessingProgress {
  std::uint64_t job_id = 0;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  // "copying" or "verifying" while item `done` of a copy run is at that phase; empty once
  // item `done` is finished.
  std::string stage;
};
struct ProcessingFinished {
  std::uint64_t job_id = 0;
  tl::expected<core::ExecutionReport, std::string> result;
};
// Success and failure both carry a text.
struct RollbackFinished {
  std::uint64_t job_id = 0;
  tl::expected<std::string, std::string> result;
};
struct HistoryLoaded {
  std::string project;
  std::vector<ProcessedHistoryEntry> entries;
};

using JobEvent = std::variant<AnalysisProgress, AnalysisFinished, ProcessingProgress,
                              ProcessingFinished, RollbackFinished, HistoryLoaded>;

// A clone of the job-event sender; callable from any thread. A send after the receiver is
// gone is dropped.
using EventSender = std::function<void(JobEvent)>;

// Applies one event; the caller holds the state's write borrow.
void apply_event(AppState& state, JobEvent event);

// Defaults, then the remembered "_default" settings and the last project when it still
// exists. Never fails: store errors fall back silently.
AppState initial_state();

// Each starts one detached thread and returns at once; the state is not touched.
void start_analysis(const EventSender& sender, std::uint64_t job_id,
                    std::vector<std::filesystem::path> paths);
void start_processing(const EventSender& sender, std::uint64_t job_id,
                      std::vector<core::PlanItem> items, std::string operation,
                      std::filesystem::path history_folder, bool set_aside = false);
void start_rollback(const EventSender& sender, std::uint64_t job_id,
                    std::filesystem::path history_file);
void load_project_history(const EventSender& sender, std::string project);
// The rename-history dialog's rollback: each folder back to its selected point, then a fresh
// analysis of the job's paths.
void start_dialog_rollback(const EventSender& sender, std::uint64_t job_id,
                           std::vector<RollbackFolderView> folders,
                           std::vector<std::filesystem::path> paths);

// Starts `body` on a detached thread; stops the program with "failed to spawn thread" when
// the system refuses one.
void spawn_detached(std::function<void()> body);

// The processed-column entries of these folders' histories, newest first.
std::vector<ProcessedHistoryEntry> build_history_entries(
    const std::vector<std::filesystem::path>& folders);

void persist_settings(const AppState& state);
void persist_settings_as(const AppState& state, const std::string& project);
void set_current_project(AppState& state, const std::optional<std::string>& project);
void apply_project_memory(AppState& state, const std::string& project);
void refresh_project_list(AppState& state);
void switch_project(AppState& state, const std::optional<std::string>& project);
void create_project(AppState& state);

}  // namespace ui
