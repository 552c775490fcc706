/*
 * Checks how projects are switched and created, under which key their settings are stored, and how
 * the rollback histories of several folders become one list. The settings tests change an AppState
 * through the project functions and then read the result back from the store that `flushed_store`
 * returns. Each of them holds a ScopedMemoryDb from its first line on, before the store is used.
 * The history test needs no store: it saves rollback files to temporary folders and reads them
 * back as entries.
 */
#include "ui/projects.hpp"

#include "test_support.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/store/memory.hpp"
#include "core/history/rollback.hpp"

namespace ui {
namespace {

using testing::flushed_store;
using testing::ScopedMemoryDb;
using testing::stored_settings;
using testing::TempDir;

TEST(ProjectsTest, SwitchingToProjectWithoutSettingsTakesFourFieldsFromDefault) {
  ScopedMemoryDb db;
  {
    auto store = core::MemoryStore::open();
    ASSERT_TRUE(store);
    // Stores Move for the default project, while the state below holds Copy; the difference shows
    // which side each field comes from after the switch.
    ASSERT_TRUE(store->save("_default",
                            stored_settings(core::NamingMode::Variables, core::Operation::Move)));
  }
  AppState state;
  state.settings.operation = core::Operation::Copy;
  state.settings.in_place = true;
  state.settings.slash.mode = core::SlashMode::Left;
  state.project_dialog = ProjectDialog{};
  switch_project(state, std::string("New Show"));
  EXPECT_FALSE(state.project_dialog);
  EXPECT_EQ(state.current_project, "New Show");
  // Mode, pattern, prefix and convention are the four fields taken from the stored defaults.
  // Operation, in-place and slash mode stay as they were in the state.
  EXPECT_EQ(state.settings.mode, core::NamingMode::Variables);
  EXPECT_EQ(state.settings.pattern, "{camera}_variables");
  EXPECT_EQ(state.settings.prefix, "P-variables");
  ASSERT_TRUE(state.settings.convention);
  EXPECT_EQ(state.settings.operation, core::Operation::Copy);
  EXPECT_TRUE(state.settings.in_place);
  EXPECT_EQ(state.settings.slash.mode, core::SlashMode::Left);
  auto store = flushed_store();
  EXPECT_EQ(store->last_project().value(), "New Show");
}

TEST(ProjectsTest, CreateProjectTrimsAndIgnoresBlankNames) {
  ScopedMemoryDb db;
  AppState state;
  state.project_dialog = ProjectDialog{};
  state.project_dialog->new_name = "   ";
  create_project(state);
  // A name of blanks alone changes nothing: the dialog stays open for another try and no project
  // is selected.
  EXPECT_TRUE(state.project_dialog);
  EXPECT_FALSE(state.current_project);

  state.project_dialog->new_name = "  Show A \t";
  state.settings.prefix = "NOW";
  create_project(state);
  EXPECT_FALSE(state.project_dialog);
  EXPECT_EQ(state.current_project, "Show A");
  auto store = flushed_store();
  auto saved = store->get("Show A");
  // Two layers are tested: the outer one says that the read worked, the inner one that the project
  // has a record. Both must hold before the prefix is read.
  ASSERT_TRUE(saved && *saved);
  EXPECT_EQ((*saved)->prefix, "");  // the fallback defaults applied on switching
}

TEST(ProjectsTest, PersistSettingsUsesTheProjectKey) {
  ScopedMemoryDb db;
  AppState state;
  state.settings.prefix = "DEF";
  // No project is selected yet, so this save goes to "_default"; the next one goes to "Show" and
  // must not overwrite it.
  persist_settings(state);
  state.current_project = "Show";
  state.settings.prefix = "SHOW";
  persist_settings(state);
  auto store = flushed_store();
  EXPECT_EQ(store->get("_default").value()->prefix, "DEF");
  EXPECT_EQ(store->get("Show").value()->prefix, "SHOW");
}

TEST(ProjectsTest, HistoryEntriesInterleaveByTimeWithStatuses) {
  TempDir a;
  TempDir b;
  // Builds a run from its time and the statuses of its entries. The paths are the same throughout,
  // as just the statuses decide the result.
  auto run = [](const char* time, std::vector<core::EntryStatus> statuses) {
    core::RollbackRecord r;
    r.created_utc = time;
    r.operation = "move";
    for (auto s : statuses) {
      r.entries.push_back({"/x/a.mxf", "/x/b.mxf", s, std::nullopt});
    }
    return r;
  };
  using S = core::EntryStatus;
  // The days alternate between the folders, 1 and 3 here and 2, 4, 5 and 6 in the other, so
  // listing one folder after the other would give the wrong order.
  core::RollbackHistory ha{{run("2025-01-01T10:00:00Z", {S::Done, S::Done}),
                            run("2025-01-03T10:00:00Z", {S::RolledBack})}};
  core::RollbackHistory hb{
      {run("2025-01-02T10:00:00Z", {S::Done, S::Failed}), run("2025-01-04T10:00:00Z", {}),
       run("2025-01-05T10:00:00Z", {S::Failed, S::Failed}),
       run("2025-01-06T10:00:00Z", {S::RolledBack, S::Done})}};
  ASSERT_TRUE(core::rollback::save_history(a.path(), ha));
  ASSERT_TRUE(core::rollback::save_history(b.path(), hb));
  // The missing folder adds nothing and does not spoil the rest: 2 runs and 4 runs make the 6
  // entries, newest first.
  auto entries = build_history_entries({a.path(), b.path(), a.path() / "missing"});
  ASSERT_EQ(entries.size(), 6u);
  // A run with some failed items, or rolled back only in part, is not Done; every item
  // failed is Failed.
  EXPECT_EQ(entries[0].status, "RolledBackWithErrors");
  EXPECT_EQ(entries[1].status, "Failed");
  // The run of 4 January has no entries at all and is listed as RolledBack. The time is checked as
  // well because the next entry has the same status.
  EXPECT_EQ(entries[2].created_utc, "2025-01-04T10:00:00Z");
  EXPECT_EQ(entries[2].status, "RolledBack");
  EXPECT_EQ(entries[3].status, "RolledBack");
  EXPECT_EQ(entries[3].folder, a.path().string());
  // One Done and one Failed entry make DoneWithErrors, with the failure counted separately.
  EXPECT_EQ(entries[4].status, "DoneWithErrors");
  EXPECT_EQ(entries[4].failed, 1u);
  EXPECT_EQ(entries[5].status, "Done");
  EXPECT_EQ(entries[5].done, 2u);
}

}  // namespace
}  // namespace ui
