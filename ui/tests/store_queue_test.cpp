#include "ui/store_queue.hpp"

#include "test_support.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/store/memory.hpp"
#include "ui/dialogs.hpp"
#include "ui/worker.hpp"

namespace ui {
namespace {

using testing::flushed_store;
using testing::ScopedMemoryDb;

// Another program's connection to the database.
class OtherProgram {
 public:
  explicit OtherProgram(const std::filesystem::path& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
  }
  ~OtherProgram() { sqlite3_close(db_); }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

  void exec(const char* sql) {
    EXPECT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_) << " in " << sql;
  }

 private:
  sqlite3* db_ = nullptr;
};

// The window's event task: the events the store thread sends, applied on this thread.
class Window {
 public:
  Window() {
    set_store_sender([inbox = inbox_](JobEvent e) {
      std::lock_guard lock(inbox->mutex);
      inbox->events.push_back(std::move(e));
    });
  }
  ~Window() { set_store_sender({}); }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Applies what arrived; the number of events.
  std::size_t apply(AppState& state) {
    std::vector<JobEvent> events;
    {
      std::lock_guard lock(inbox_->mutex);
      events.swap(inbox_->events);
    }
    for (JobEvent& e : events) {
      EXPECT_TRUE(std::holds_alternative<StoreUpdate>(e));
      apply_event(state, std::move(e));
    }
    return events.size();
  }

 private:
  struct Inbox {
    std::mutex mutex;
    std::vector<JobEvent> events;
  };
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
};

void set_up_database() {
  auto store = core::MemoryStore::open();
  ASSERT_TRUE(store) << store.error().display();
  core::Settings other;
  other.prefix = "OTHER";
  ASSERT_TRUE(store->save("Other", other));
}

// Another program holds an exclusive lock: settings changes and a project switch return
// without waiting for it, in the order made, and land once the lock is released.
TEST(StoreQueueTest, ControllersDoNotWaitForAnotherProgramsLock) {
  ScopedMemoryDb db;
  set_up_database();
  Window window;
  AppState state;
  OtherProgram other(db.path());
  other.exec("BEGIN EXCLUSIVE");

  for (const char* prefix : {"A", "B", "LAST"}) {
    state.settings.prefix = prefix;
    slash_setting_changed(state);  // a settings change: persists the settings
  }
  // A read cannot be answered while the lock is held: the switch returns without it.
  switch_project(state, std::string("Other"));
  EXPECT_EQ(state.current_project, "Other");
  EXPECT_EQ(state.settings.prefix, "LAST") << "the stored settings cannot have been read yet";

  other.exec("COMMIT");
  flush_store();
  EXPECT_EQ(window.apply(state), 1u) << "the project's settings, late";
  EXPECT_EQ(state.settings.prefix, "OTHER");
  EXPECT_FALSE(state.store_error);

  auto store = flushed_store();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->get("_default").value()->prefix, "LAST");
  EXPECT_EQ(store->last_project().value(), "Other");
}

// Another program holds an exclusive lock while the window opens: start-up returns with the
// defaults before the lock is released, and the stored settings and last project arrive once
// it is; a change made meanwhile lands on top of the stored settings instead of over them.
TEST(StoreQueueTest, StartUpDoesNotWaitForAnotherProgramsLock) {
  struct Case {
    const char* name;
    bool change_meanwhile;
  };
  for (const Case& c : {Case{"untouched", false}, Case{"changed meanwhile", true}}) {
    SCOPED_TRACE(c.name);
    ScopedMemoryDb db;
    set_up_database();
    {
      auto store = core::MemoryStore::open();
      ASSERT_TRUE(store);
      core::Settings stored;
      stored.prefix = "DEF";
      stored.pattern = "{prefix}_{track}";
      stored.in_place = false;
      ASSERT_TRUE(store->save("_default", stored));
      ASSERT_TRUE(store->set_last_project(std::string("Other")));
    }

    // The other program keeps the lock until told to let go, or for longer than start-up
    // would wait with the store's ordinary patience (then the read would succeed after it).
    std::mutex mutex;
    std::condition_variable changed;
    bool locked = false;
    bool let_go = false;
    bool released = false;
    std::thread holder([&] {
      OtherProgram other(db.path());
      other.exec("BEGIN EXCLUSIVE");
      std::unique_lock lock(mutex);
      locked = true;
      changed.notify_all();
      changed.wait_for(lock, std::chrono::seconds(3), [&] { return let_go; });
      other.exec("COMMIT");
      released = true;
    });
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return locked; });
    }

    AppState state = initial_state();
    {
      std::lock_guard lock(mutex);
      EXPECT_FALSE(released) << "start-up waited for the lock";
    }
    EXPECT_EQ(state.current_project, std::nullopt);
    EXPECT_EQ(state.settings, core::Settings{});
    Window window;  // set after the state is made, as the window does
    if (c.change_meanwhile) {
      state.settings.res_marker = false;
      persist_settings(state);
    }
    {
      std::lock_guard lock(mutex);
      let_go = true;
      changed.notify_all();
    }
    holder.join();
    flush_store();
    EXPECT_EQ(window.apply(state), 1u) << "the stored settings, late";
    EXPECT_FALSE(state.settings_pending);
    EXPECT_FALSE(state.store_error);

    auto store = flushed_store();
    ASSERT_TRUE(store);
    auto stored = store->get("_default").value();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->prefix, "DEF");
    EXPECT_EQ(stored->pattern, "{prefix}_{track}");
    EXPECT_FALSE(stored->in_place);
    if (c.change_meanwhile) {
      EXPECT_FALSE(stored->res_marker) << "the change is saved";
      // Stays on the default project it was changed in, showing what that now stores.
      EXPECT_EQ(state.current_project, std::nullopt);
      EXPECT_EQ(state.settings, *stored);
    } else {
      EXPECT_TRUE(stored->res_marker);
      EXPECT_EQ(state.current_project, "Other");
      EXPECT_EQ(state.settings.prefix, "OTHER");
    }

    // Once they have arrived, a change is saved as it stands.
    state.settings.prefix = "NEXT";
    persist_settings(state);
    EXPECT_EQ(flushed_store()->get(state.project_key()).value()->prefix, "NEXT");
  }
}

// A write that cannot land is shown, and the text goes once a later write lands.
TEST(StoreQueueTest, AFailedWriteIsShownUntilALaterOneLands) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "quillo.db");  // a folder: no database opens
  setenv("QUILLO_MEMORY_DB", (dir / "quillo.db").c_str(), 1);
  Window window;
  AppState state;
  state.current_project = "Show";
  persist_settings(state);
  flush_store();
  window.apply(state);
  ASSERT_TRUE(state.store_error);
  EXPECT_EQ(state.store_error->rfind("Settings not saved: Project memory database error: ", 0), 0u)
      << *state.store_error;

  setenv("QUILLO_MEMORY_DB", (dir / "good.db").c_str(), 1);
  persist_settings(state);
  flush_store();
  window.apply(state);
  EXPECT_FALSE(state.store_error);
  EXPECT_TRUE(flushed_store()->get("Show").value());
  unsetenv("QUILLO_MEMORY_DB");
}

// Three window processes write at once while another program holds the lock for longer
// than one attempt waits: every operation lands, none is reported failed.
TEST(StoreQueueTest, ThreeWriterProcessesLoseNoOperation) {
  ScopedMemoryDb db;
  set_up_database();
  constexpr int kWriters = 3;
  constexpr int kOperations = 150;
  // The writers start once the lock is held; they are forked before this process opens its
  // connection, which a child must not inherit.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(go[1]);
      char byte = 0;
      if (::read(go[0], &byte, 1) != 1) {
        ::_exit(2);
      }
      Window window;
      AppState state;
      for (int i = 0; i < kOperations; ++i) {
        const std::string project = "W" + std::to_string(w) + "-" + std::to_string(i);
        state.settings.prefix = project;
        persist_settings_as(state, project);
        record_project_folder("W" + std::to_string(w), "/m/" + std::to_string(i));
      }
      flush_store();
      window.apply(state);
      ::_exit(state.store_error ? 1 : 0);
    }
    writers.push_back(pid);
  }
  ::close(go[0]);
  OtherProgram other(db.path());
  other.exec("BEGIN EXCLUSIVE");
  const char start[kWriters] = {};
  ASSERT_EQ(::write(go[1], start, kWriters), kWriters);
  ::close(go[1]);
  // Longer than one attempt's busy wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(6000));
  other.exec("COMMIT");
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer saw a failure";
  }
  auto store = flushed_store();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->list_projects()->size(), 1u + kWriters * kOperations);
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(store->list_folders("W" + std::to_string(w))->size(),
              static_cast<std::size_t>(kOperations));
    const std::string last = "W" + std::to_string(w) + "-" + std::to_string(kOperations - 1);
    EXPECT_EQ(store->get(last).value()->prefix, last);
  }
}

}  // namespace
}  // namespace ui
