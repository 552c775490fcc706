/*
 * Ties the current project to what the store remembers of it: its settings, its folders and,
 * through those, the history of its runs. Writes are handed over with the message to use on
 * failure; reads come back as an update to AppState, which has to test whether it still applies.
 * set_current_project changes the state at once and lets the remembered settings arrive later.
 * While settings_pending holds a value the stored settings are unknown, so a save merges with them
 * instead of replacing them.
 */
#include "ui/projects.hpp"

#include <algorithm>
#include <utility>

#include "core/store/memory.hpp"
#include "core/history/rollback.hpp"
#include "ui/store_queue.hpp"
#include "ui/text.hpp"
#include "ui/workers.hpp"

namespace ui {
namespace {

// Rolled back entries count before failed ones: 3 of 5 rolled back gives "RolledBackWithErrors"
// whatever happened to the other 2. With none rolled back, 5 failed of 5 gives "Failed", 2 of 5
// "DoneWithErrors".
std::string status_of(const core::RollbackRecord& run) {
  const std::size_t rolled_back = run.count_status(core::EntryStatus::RolledBack);
  const std::size_t failed = run.count_status(core::EntryStatus::Failed);
  if (rolled_back == run.entries.size()) {
    return "RolledBack";
  }
  if (rolled_back != 0) {
    return "RolledBackWithErrors";
  }
  if (failed == run.entries.size()) {
    return "Failed";
  }
  return failed != 0 ? "DoneWithErrors" : "Done";
}

}  // namespace

// A field that is equal in `shown` and `current` was not touched, so the stored value wins;
// otherwise the user's value does. With prefix "A" shown and "B" stored, a current "A" gives "B"
// and a current "C" gives "C". A field that is not passed to keep_stored comes from `current`.
Settings merge_changes(const Settings& shown, const Settings& current, const Settings& stored) {
  Settings merged = current;
  auto keep_stored = [&](auto field) {
    if (current.*field == shown.*field) {
      merged.*field = stored.*field;
    }
  };
  keep_stored(&Settings::mode);
  keep_stored(&Settings::pattern);
  keep_stored(&Settings::prefix);
  keep_stored(&Settings::res_marker);
  keep_stored(&Settings::in_place);
  keep_stored(&Settings::operation);
  keep_stored(&Settings::slash);
  keep_stored(&Settings::convention);
  keep_stored(&Settings::slash_remembered);
  keep_stored(&Settings::set_aside_avid_databases);
  keep_stored(&Settings::mhl_hash);
  return merged;
}

// Only the listing of folders happens inside the store call; the histories are read afterwards on
// this worker, so the store does not wait for them. If the store or the listing fails, the list
// stays empty and HistoryLoaded is sent all the same.
void load_project_history(const EventSender& sender, std::string project) {
  sender.workers().start(WorkKind::Reading, [sender, project = std::move(project)] {
    std::vector<std::filesystem::path> folders;
    // Through the store thread, so that the folder a run just recorded is listed.
    store_call([&](core::Result<core::MemoryStore>& store) {
      if (store) {
        if (auto listed = store->list_folders(project)) {
          folders = std::move(*listed);
        }
      }
    });
    sender(HistoryLoaded{project, build_history_entries(folders)});
  });
}

std::vector<ProcessedHistoryEntry> build_history_entries(
    const std::vector<std::filesystem::path>& folders) {
  std::vector<ProcessedHistoryEntry> entries;
  for (const auto& folder : folders) {
    auto history = core::rollback::load_history(folder);
    // A folder whose history cannot be loaded is passed over, so that it does not cost the others
    // their entries.
    if (!history) {
      continue;
    }
    for (const auto& run : history->runs) {
      ProcessedHistoryEntry entry;
      entry.folder = folder.string();
      entry.created_utc = run.created_utc;
      entry.operation = run.operation;
      entry.entries = run.entries.size();
      entry.done = run.count_status(core::EntryStatus::Done);
      entry.failed = run.count_status(core::EntryStatus::Failed);
      entry.status = status_of(run);
      entries.push_back(std::move(entry));
    }
  }
  // Latest first. The sort is stable, so runs with equal times keep the order in which folders and
  // runs were read.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.created_utc > b.created_utc; });
  return entries;
}

void persist_settings(const AppState& state) {
  persist_settings_as(state, state.project_key());
}

void persist_settings_as(const AppState& state, const std::string& project) {
  if (state.settings_pending) {
    // The stored settings are not known yet: only what the user changed is saved over them.
    store_write("settings\n" + project, "Settings not saved",
                [project, shown = *state.settings_pending,
                 settings = state.settings](core::MemoryStore& store) -> core::Result<void> {
                  auto stored = store.get(project);
                  // A failed read fails the save as well, because saving unmerged could overwrite
                  // stored values the user never saw. When nothing is stored yet, the current
                  // settings are saved whole.
                  if (!stored) {
                    return core::fail(stored.error());
                  }
                  return store.save(project, *stored ? merge_changes(shown, settings, **stored)
                                                     : settings);
                });
    return;
  }
  store_write("settings\n" + project, "Settings not saved",
              [project, settings = state.settings](core::MemoryStore& store) {
                return store.save(project, settings);
              });
}

void record_project_folder(const std::string& project, const std::filesystem::path& folder) {
  store_write({}, "Folder not remembered for the project", [project, folder](core::MemoryStore& store) {
    return store.record_folder(project, folder);
  });
}

void set_current_project(AppState& state, const std::optional<std::string>& project) {
  if (project == state.current_project) {
    return;
  }
  // Must be set before apply_project_memory is called, whose answer is dropped unless it is for
  // the project then current. The history is cleared because it belongs to the project being left.
  state.current_project = project;
  state.project_history.reset();
  if (project) {
    apply_project_memory(state, *project);
  }
  store_write("last project", "Current project not remembered",
              [project](core::MemoryStore& store) { return store.set_last_project(project); });
}

void apply_project_memory(AppState& state, const std::string& project) {
  store_read(state, [project](core::Result<core::MemoryStore>& store) -> StateUpdate {
    if (!store) {
      return {};
    }
    auto own = store->get(project);
    std::optional<Settings> fallback;
    // The default project is consulted only when this one has no settings of its own or they could
    // not be read.
    if (!(own && *own)) {
      if (auto stored = store->get(std::string(kDefaultProject)); stored && *stored) {
        fallback = std::move(**stored);
      }
    }
    return [project, own = own ? std::move(*own) : std::nullopt,
            fallback = std::move(fallback)](AppState& s) {
      // A late answer for a project the user already left changes nothing.
      if (s.project_key() != project) {
        return;
      }
      if (own) {
        apply_memory(s.settings, *own);
        return;
      }
      Settings defaults;
      if (fallback) {
        apply_memory(defaults, *fallback);
      }
      // Without settings of its own, the project takes just these four from the default project,
      // or from a fresh Settings when that has none either. The other settings stay as they are in
      // the state.
      s.settings.mode = defaults.mode;
      s.settings.pattern = defaults.pattern;
      s.settings.prefix = defaults.prefix;
      s.settings.convention = defaults.convention;
    };
  });
}

void refresh_project_list(AppState& state) {
  store_read(state, [](core::Result<core::MemoryStore>& store) -> StateUpdate {
    std::vector<std::string> projects;
    if (store) {
      if (auto listed = store->list_projects()) {
        projects = std::move(*listed);
      }
    }
    return [projects = std::move(projects)](AppState& s) {
      // The dialog may have been closed before the answer arrives; the list is then dropped.
      if (s.project_dialog) {
        s.project_dialog->projects = projects;
      }
    };
  });
}

void switch_project(AppState& state, const std::optional<std::string>& project) {
  state.project_dialog.reset();
  set_current_project(state, project);
}

void create_project(AppState& state) {
  if (!state.project_dialog) {
    return;
  }
  std::string name = trim_white_space(state.project_dialog->new_name);
  // A name made of white space alone is treated as no name, and the dialog stays open.
  if (name.empty()) {
    return;
  }
  state.project_dialog.reset();
  set_current_project(state, name);
  persist_settings_as(state, name);
}


}  // namespace ui
