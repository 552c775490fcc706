// A history text rewritten one run at a time: the result is always the text the whole
// history would have, and a text is taken as read only when it is one the runs came from.
#include "history/history_text.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history_helpers.hpp"

namespace core {
namespace {

using rollback::HistoryText;
using testing::entry;
using testing::run_of;

// The ids run0 to run2 and the paths a0/b0 to a2/b2 differ from run to run, so a run read from the
// wrong place cannot compare equal to the expected one.
RollbackHistory three_runs() {
  RollbackHistory h;
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    RollbackRecord run = run_of("move", {entry("/m/a" + n + ".mxf", "/m/b" + n + ".mxf",
                                               EntryStatus::Done)});
    run.run_id = "run" + n;
    h.runs.push_back(run);
  }
  return h;
}

TEST(HistoryText, ReplacingOrAddingOneRunGivesTheWholeHistorysText) {
  const RollbackHistory base = three_runs();
  auto text = HistoryText::of(base);
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(text->bytes(), *rollback::history_to_text(base));
  // The loop goes one step past the last run: i = 0, 1 and 2 replace a run, i = 3 adds one at the
  // end. The same `text` serves each round, so with() has to leave the object it is called on
  // unchanged.
  for (std::size_t i = 0; i <= base.runs.size(); ++i) {
    SCOPED_TRACE(i);
    RollbackHistory changed = base;
    // This run's text is longer than the one it replaces, so the text of the runs behind it shifts
    // and their places must shift by the same amount.
    RollbackRecord run = run_of("copy", {entry("/m/new.mxf", "/m/longer new name.mxf",
                                               EntryStatus::RolledBack, "a reason")});
    run.run_id = "changed";
    if (i < changed.runs.size()) {
      changed.runs[i] = run;
    } else {
      changed.runs.push_back(run);
    }
    HistoryText next = text->with(i, *rollback::run_to_text(run), run.run_id);
    EXPECT_EQ(next.bytes(), *rollback::history_to_text(changed));
    ASSERT_EQ(next.size(), changed.runs.size());
    // Every run's place is right after the change: each reads back as its run.
    for (std::size_t k = 0; k < next.size(); ++k) {
      auto back = rollback::run_from_text(next.run_text(k));
      ASSERT_TRUE(back) << back.error().display();
      EXPECT_EQ(*back, changed.runs[k]);
    }
    EXPECT_EQ(next.find("changed"), i);
  }
  // In an empty history the added run is the first in the array, so it must come out without a
  // comma before it.
  auto empty = HistoryText::of({});
  ASSERT_TRUE(empty);
  RollbackRecord first = base.runs[0];
  EXPECT_EQ(empty->with(0, *rollback::run_to_text(first), first.run_id).bytes(),
            *rollback::history_to_text({{first}}));
}

TEST(HistoryText, AsReadKeepsAnotherLayoutAndRefusesTextTheRunsDidNotComeFrom) {
  const RollbackHistory base = three_runs();
  const std::string written = *rollback::history_to_text(base);
  // Another program's layout: on one line, with a field of its own in a run.
  std::string other = R"({"runs": [)";
  for (std::size_t i = 0; i < base.runs.size(); ++i) {
    std::string run = *rollback::run_to_text(base.runs[i]);
    if (i == 1) {
      // Position 1 is just behind the run's opening brace. The brackets and the escaped quote
      // stand inside a string, so a scan for the end of the run must not count them.
      run.insert(1, R"("added": {"note": "a ] and a } in \" quotes"},)");
    }
    other += (i ? ", " : "") + run;
  }
  other += "]}";
  for (const std::string& text : {written, other}) {
    auto as_read = HistoryText::as_read(text, base);
    ASSERT_TRUE(as_read.has_value());
    EXPECT_EQ(as_read->bytes(), text);
    ASSERT_EQ(as_read->size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
      auto back = rollback::run_from_text(as_read->run_text(k));
      ASSERT_TRUE(back) << back.error().display();
      EXPECT_EQ(*back, base.runs[k]);
    }
    // Changing the last run keeps every byte before it.
    RollbackRecord last = base.runs[2];
    last.entries[0].status = EntryStatus::RolledBack;
    HistoryText next = as_read->with(2, *rollback::run_to_text(last), last.run_id);
    const std::size_t before_last = text.find(as_read->run_text(2));
    EXPECT_EQ(next.bytes().compare(0, before_last, text, 0, before_last), 0);
    auto reread = rollback::history_from_text(next.bytes());
    ASSERT_TRUE(reread) << reread.error().display();
    EXPECT_EQ(reread->runs[2], last);
  }
  RollbackHistory two = base;
  two.runs.pop_back();
  // The first case takes the opening brace off `written` with substr(1) and puts its own in front.
  // The last one cuts 12 characters: the closing lines of the run (6), the array (4) and the
  // object (2), counted with their line breaks and indents. The text "no runs" is valid JSON and
  // fails only because `base` has three runs.
  const struct {
    const char* what;
    std::string text;
    const RollbackHistory* history;
  } refused[] = {
      {"another key beside runs", R"({"note": 1, )" + written.substr(1), &base},
      {"text after the object", written + " {}", &base},
      {"fewer runs than the parse", written, &two},
      {"no runs", "{\"runs\": []}", &base},
      {"a run cut short", written.substr(0, written.size() - 12), &base},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(HistoryText::as_read(c.text, *c.history).has_value());
  }
}

}  // namespace
}  // namespace core
