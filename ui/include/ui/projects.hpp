// The project operations: what ties the window's settings and current project to the
// memory store, and the list of a project's processed runs. They run on the UI thread and
// queue their store work on the store thread (see store_queue.hpp), waiting for a read only
// briefly; load_project_history reads on a thread of the sender's Workers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ui/job_events.hpp"
#include "ui/state.hpp"

namespace ui {

void persist_settings(const AppState& state);
void persist_settings_as(const AppState& state, const std::string& project);
// Remembers `folder` as one of the project's processed folders.
void record_project_folder(const std::string& project, const std::filesystem::path& folder);
void set_current_project(AppState& state, const std::optional<std::string>& project);
void apply_project_memory(AppState& state, const std::string& project);
void refresh_project_list(AppState& state);
void switch_project(AppState& state, const std::optional<std::string>& project);
void create_project(AppState& state);

// `current` where it differs from `shown`, else `stored`: the user's changes on top of the
// stored settings.
Settings merge_changes(const Settings& shown, const Settings& current, const Settings& stored);

// Reads the project's processed runs on another thread; they come as HistoryLoaded.
void load_project_history(const EventSender& sender, std::string project);
// The processed-column entries of these folders' histories, newest first.
std::vector<ProcessedHistoryEntry> build_history_entries(
    const std::vector<std::filesystem::path>& folders);

}  // namespace ui
