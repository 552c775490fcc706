#include "ui/startup.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/store/memory.hpp"
#include "ui/projects.hpp"
#include "ui/store_queue.hpp"

namespace ui {
namespace {

// How long start-up waits for another program's lock on the memory store before it opens
// with the defaults and reads the store later.
constexpr std::chrono::milliseconds kStartupBusyWait{200};

// What the memory store says the window opens with: the last project, when it still exists,
// and the settings to show (its own, else the default project's).
struct StartupMemory {
  std::optional<std::string> project;
  std::optional<Settings> settings;
  // The default project's.
  std::optional<Settings> defaults;
};

// Fails only when the database is locked; other failures read as nothing stored.
core::Result<StartupMemory> read_startup(const core::MemoryStore& store) {
  StartupMemory memory;
  auto stored = store.get(std::string(kDefaultProject));
  if (!stored && core::is_busy(stored.error())) {
    return core::fail(stored.error());
  }
  if (stored && *stored) {
    memory.defaults = **stored;
    memory.settings = std::move(**stored);
  }
  auto last = store.last_project();
  if (!last && core::is_busy(last.error())) {
    return core::fail(last.error());
  }
  if (!last || !*last) {
    return memory;
  }
  auto projects = store.list_projects();
  auto folders = store.list_folders(**last);
  for (const core::Error* error : {projects ? nullptr : &projects.error(),
                                   folders ? nullptr : &folders.error()}) {
    if (error && core::is_busy(*error)) {
      return core::fail(*error);
    }
  }
  const bool listed =
      projects && std::find(projects->begin(), projects->end(), **last) != projects->end();
  if (!listed && !(folders && !folders->empty())) {
    return memory;
  }
  auto own = store.get(**last);
  if (!own && core::is_busy(own.error())) {
    return core::fail(own.error());
  }
  memory.project = **last;
  if (own && *own) {
    memory.settings = std::move(**own);
  }
  return memory;
}

void apply_startup(AppState& state, const StartupMemory& memory) {
  state.current_project = memory.project;
  if (memory.settings) {
    apply_memory(state.settings, *memory.settings);
  }
}

// `current` where it differs from `shown`, else `stored`: the user's changes on top of the

// The start-up read on the store thread, tried again while the lock is held.
StateUpdate late_startup_read(core::Result<core::MemoryStore>& first) {
  const auto give_up = std::chrono::steady_clock::now() + kStoreRetryFor;
  core::Result<core::MemoryStore> store = std::move(first);
  for (;;) {
    core::Result<StartupMemory> memory =
        store ? read_startup(*store) : core::Result<StartupMemory>(core::fail(store.error()));
    if (memory || !core::is_busy(memory.error())) {
      return [memory = memory ? std::move(*memory) : StartupMemory{}](AppState& s) {
        if (!s.settings_pending) {
          return;
        }
        const Settings shown = std::move(*s.settings_pending);
        s.settings_pending.reset();
        if (s.current_project) {
          // The user chose a project meanwhile; its own settings are on their way.
          return;
        }
        if (s.settings != shown) {
          // Changed meanwhile, and saved to the default project on top of what it stores:
          // stay there and show what it now stores.
          s.settings = merge_changes(shown, s.settings, memory.defaults.value_or(shown));
          return;
        }
        apply_startup(s, memory);
      };
    }
    if (std::chrono::steady_clock::now() >= give_up) {
      return [text = "Remembered settings not read: " + memory.error().display()](AppState& s) {
        s.store_error = text;
      };
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    store = core::MemoryStore::open();
  }
}

}  // namespace

AppState initial_state() {
  AppState state;
  // After any write still queued; a lock another program holds is waited for only briefly.
  flush_store();
  auto store = core::MemoryStore::open(kStartupBusyWait);
  core::Result<StartupMemory> memory =
      store ? read_startup(*store) : core::Result<StartupMemory>(core::fail(store.error()));
  if (memory) {
    apply_startup(state, *memory);
  } else if (core::is_busy(memory.error())) {
    state.settings_pending = state.settings;
    store_read_later(late_startup_read);
  }
  return state;
}

}  // namespace ui
