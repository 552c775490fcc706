// The jobs column: the drop zone (drops and the folder picker create jobs through add_job)
// and one card per job. Views run on the UI thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ui/state.hpp"
#include "ui/worker.hpp"
#include "webui/node.hpp"
#include "webui/signal.hpp"

namespace ui {

// Selects the job; its view is checked against the disk again.
void select_job(AppState& state, std::uint64_t job_id);

// "JOB:007 · A001": the id zero-padded to at least three digits, then the job's title.
std::string job_card_title(const Job& job);
// "12 files", or "12 files · 2 folders" for a job of several folders.
std::string job_card_summary(const Job& job);
// A job being processed cannot be removed.
bool job_removable(const Job& job);
// Takes the job out of the list (never one being processed); a removed selected job leaves
// nothing selected.
void remove_job(AppState& state, std::uint64_t job_id);

// One job per dropped, picked or named path, in the order given, each made by add_job.
void add_jobs(webui::Signal<AppState> state, const EventSender& sender,
              const std::vector<std::filesystem::path>& paths);

// Reads the state signal and the event sender from App's context.
webui::Node SourcesColumn();

}  // namespace ui
