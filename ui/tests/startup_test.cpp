/*
 * Checks which settings and project the window starts with, by pointing QUILLO_MEMORY_DB at a
 * prepared path and calling initial_state(). A store that cannot be opened gives plain defaults,
 * and a remembered project counts only while settings are saved under its name.
 */
#include "ui/startup.hpp"

#include "test_support.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/store/memory.hpp"
#include "core/history/rollback.hpp"

namespace ui {
namespace {

using testing::ScopedMemoryDb;
using testing::stored_settings;
using testing::TempDir;

TEST(StartupTest, InitialStateWithoutStoreUsesDefaults) {
  TempDir dir;
  // A folder where the database file should be cannot be opened as a database.
  std::filesystem::create_directories(dir / "quillo.db");
  setenv("QUILLO_MEMORY_DB", (dir / "quillo.db").c_str(), 1);
  AppState state = initial_state();
  // Cleared by hand, as no ScopedMemoryDb does it here; later tests in this process would
  // otherwise inherit a path that cannot be opened.
  unsetenv("QUILLO_MEMORY_DB");
  EXPECT_EQ(state.settings, Settings{});
  EXPECT_FALSE(state.current_project);
}

TEST(StartupTest, InitialStateRestoresLastProjectOnlyWhenItExists) {
  ScopedMemoryDb db;
  {
    auto store = core::MemoryStore::open();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->save("_default",
                            stored_settings(core::NamingMode::Variables, core::Operation::Move)));
    ASSERT_TRUE(
        store->save("Show", stored_settings(core::NamingMode::PackageName, core::Operation::Copy)));
    ASSERT_TRUE(store->set_last_project(std::string("Show")));
  }
  AppState state = initial_state();
  EXPECT_EQ(state.current_project, "Show");
  EXPECT_EQ(state.settings.mode, core::NamingMode::PackageName);

  {
    auto store = core::MemoryStore::open();
    ASSERT_TRUE(store);
    // Nothing was saved under "Deleted", so the remembered name matches no project and start-up
    // falls back to "_default".
    ASSERT_TRUE(store->set_last_project(std::string("Deleted")));
  }
  AppState fresh = initial_state();
  EXPECT_FALSE(fresh.current_project);
  EXPECT_EQ(fresh.settings.mode, core::NamingMode::Variables);  // the stored "_default" settings
}
}  // namespace
}  // namespace ui
