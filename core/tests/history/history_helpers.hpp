// Small records and history round trips shared by the history's tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/history/rollback.hpp"

namespace core::testing {

namespace history_fs = std::filesystem;

// The braces fill the entry by position, and both paths have the same type, so swapping those two
// members would compile and quietly reverse every test entry.
inline RollbackEntry entry(history_fs::path original, history_fs::path renamed, EntryStatus status,
                           std::optional<std::string> error = std::nullopt) {
  return {std::move(original), std::move(renamed), status, std::move(error)};
}

// The time comes first in the record but last here, so that it can have a default. Run id, history
// folder and source folder are not set; tests that depend on them fill them in.
inline RollbackRecord run_of(std::string operation, std::vector<RollbackEntry> entries,
                             std::string created = "2025-01-15T10:20:30Z") {
  return {std::move(created), std::move(operation), std::move(entries)};
}

inline std::vector<EntryStatus> statuses(const RollbackRecord& run) {
  std::vector<EntryStatus> out;
  for (const auto& e : run.entries) {
    out.push_back(e.status);
  }
  return out;
}

// A failed load is reported without stopping the test, and the caller goes on with an empty
// history.
inline RollbackHistory load_ok(const history_fs::path& folder) {
  auto h = rollback::load_history(folder);
  EXPECT_TRUE(h) << h.error().display();
  return h ? *h : RollbackHistory{};
}

// The assertion returns from this helper only, so a test continues after a failed save. Such
// assertions need a void function.
inline void save_ok(const history_fs::path& folder, const RollbackHistory& h) {
  auto saved = rollback::save_history(folder, h);
  ASSERT_TRUE(saved) << saved.error().display();
}

// A copy run of `n` Done entries from dir/card into dir, recorded with sizes.
inline RollbackRecord older_run(const history_fs::path& dir, const std::string& tag,
                                std::size_t n) {
  rollback::PathPairs pairs;
  for (std::size_t i = 0; i < n; ++i) {
    // With tag "R0_" and i = 1 the pair is card/R0_1.mxf and SHOW_R0_1_V01.mxf.
    const std::string name = tag + std::to_string(i);
    pairs.emplace_back(dir / "card" / (name + ".mxf"), dir / ("SHOW_" + name + "_V01.mxf"));
  }
  RollbackRecord run = rollback::new_run(dir, pairs, Operation::Copy);
  for (auto& e : run.entries) {
    // The outcome is simply written into the record; no media file is created or copied.
    e.status = EntryStatus::Done;
    e.size = 4096;
  }
  return run;
}

// Gives the exact text a history is stored as, for comparing whole files; on failure it is empty.
inline std::string text_of(const RollbackHistory& h) {
  auto text = rollback::history_to_text(h);
  EXPECT_TRUE(text) << text.error().display();
  return text ? *text : std::string();
}

}  // namespace core::testing
