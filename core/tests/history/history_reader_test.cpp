// The history text as read: damaged shapes, absent fields.
#include "core/history/rollback.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history_helpers.hpp"
#include "scratch_folder.hpp"

namespace core {
namespace {

namespace fs = std::filesystem;
using testing::entry;
using testing::run_of;

// The first two texts are incomplete JSON. The others parse but have the wrong shape: an array at
// the top, an object for the runs, a missing time, an unknown status, and a new path that is
// absent or a number. None may be filled in with a default.
TEST(HistoryFormat, RejectsDamagedTextAsJsonErrors) {
  const char* cases[] = {
      "",
      "{\"runs\": [",
      "[]",
      "{\"runs\": {}}",
      R"({"runs": [{"operation": "move", "entries": []}]})",
      R"({"runs": [{"created_utc": "x", "operation": "move", "entries": [{"original_path":
         "/a.mxf", "new_path": "/b.mxf", "status": "Undone"}]}]})",
      R"({"runs": [{"created_utc": "x", "operation": "move", "entries": [{"original_path":
         "/a.mxf", "status": "Done"}]}]})",
      R"({"runs": [{"created_utc": "x", "operation": "move", "entries": [{"original_path":
         "/a.mxf", "new_path": 7, "status": "Done"}]}]})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto h = rollback::history_from_text(text);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().kind(), ErrorKind::Json);
  }
}

TEST(HistoryFormat, AHistoryCutShortAnywhereSaysSoAndOneWrittenWrongDoesNot) {
  RollbackRecord run = run_of("move", {entry("/c/a.mxf", "/c/SHOW_a.mxf", EntryStatus::Done),
                                       entry("/c/b.mxf", "/c/SHOW_b.mxf", EntryStatus::Failed,
                                             "gone")});
  const std::string whole = testing::text_of({{run, run}});
  // The uncut text must load, or the failures below would prove nothing about the cuts.
  ASSERT_TRUE(rollback::history_from_text(whole));
  // Prefixes of length 1, 8, 15 and so on are tried, so the cuts fall inside keys, strings and
  // punctuation alike. Length 0 is the empty text of the test above.
  for (std::size_t cut = 1; cut < whole.size(); cut += 7) {
    SCOPED_TRACE(cut);
    auto h = rollback::history_from_text(whole.substr(0, cut));
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().kind(), ErrorKind::Json);
    EXPECT_NE(h.error().cause().find("cut short"), std::string::npos) << h.error().cause();
  }
  std::string wrong = whole;
  // The first colon becomes a semicolon: the length is unchanged and the end is intact, so this is
  // a wrong character and not a missing end.
  wrong[wrong.find(':')] = ';';
  // Written wrong, also in the very last byte.
  for (const std::string& text : {wrong, whole.substr(0, whole.size() - 1) + "]"}) {
    SCOPED_TRACE(text.substr(text.size() - 20));
    auto h = rollback::history_from_text(text);
    ASSERT_FALSE(h);
    // "Cut short" would send the reader looking for an interrupted write when the text is in fact
    // complete but altered.
    EXPECT_EQ(h.error().cause().find("cut short"), std::string::npos) << h.error().cause();
  }
}

TEST(HistoryFormat, MissingOrNullErrorMeansNone) {
  for (const char* error_part : {"", R"(, "error": null)"}) {
    // The second text ends its entry with "status": "Done", "error": null, and the first stops
    // after the status.
    std::string text = std::string(R"({"created_utc": "t", "operation": "copy", "entries": [)") +
                       R"({"original_path": "/a.mxf", "new_path": "/b.mxf", "status": "Done")" +
                       error_part + "}]}";
    SCOPED_TRACE(text);
    // `run_from_text` reads one bare run, the form of a per-run file, without a surrounding "runs"
    // array.
    auto run = rollback::run_from_text(text);
    ASSERT_TRUE(run);
    ASSERT_EQ(run->entries.size(), 1u);
    EXPECT_FALSE(run->entries[0].error);
  }
}

}  // namespace
}  // namespace core
