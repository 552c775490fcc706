// The history text as written: exact texts, round trips, what cannot be written.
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
using testing::names_in;
using testing::read_file;
using testing::run_of;
using testing::save_ok;
using testing::ScratchFolder;

// --- The file format --------------------------------------------------------------------

constexpr const char* kHistoryText = R"json({
  "runs": [
    {
      "created_utc": "2025-01-15T10:20:30Z",
      "operation": "copy",
      "entries": [
        {
          "original_path": "/card/A001C003.mxf",
          "new_path": "/dest/Show_A001_V01.mxf",
          "status": "Done",
          "xxh64": "0ea03b369a463d9d"
        },
        {
          "original_path": "/card/Café \"2\".mxf",
          "new_path": "/dest/Café \"2\"_A01.mxf",
          "status": "Failed",
          "error": "IO error: No space left on device"
        }
      ]
    },
    {
      "created_utc": "2025-01-16T08:00:00Z",
      "operation": "move",
      "entries": []
    }
  ]
})json";

// entry() takes no hash, so it is set afterwards. The expected text has an "xxh64" key only for
// the entry made here, which shows that an unset hash leaves no key behind.
RollbackEntry verified_entry(fs::path original, fs::path renamed, std::string xxh64) {
  RollbackEntry e = entry(std::move(original), std::move(renamed), EntryStatus::Done);
  e.xxh64 = std::move(xxh64);
  return e;
}

// Must agree value by value with kHistoryText above; change both together. The first run has one
// entry with a hash and one with an error, the second has no entries at all and must be written as
// an empty array on one line.
RollbackHistory format_history() {
  return {
      {run_of("copy", {verified_entry("/card/A001C003.mxf", "/dest/Show_A001_V01.mxf",
                                      "0ea03b369a463d9d"),
                       entry("/card/Café \"2\".mxf", "/dest/Café \"2\"_A01.mxf",
                             EntryStatus::Failed, "IO error: No space left on device")}),
       run_of("move", {}, "2025-01-16T08:00:00Z")}};
}

// Writer and reader are each compared with the fixed text, not only with each other, so a mistake
// that both share cannot cancel out.
TEST(HistoryFormat, WritesTheExactTextAndReadsItBack) {
  auto text = rollback::history_to_text(format_history());
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(*text, kHistoryText);
  auto back = rollback::history_from_text(kHistoryText);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, format_history());
}

TEST(HistoryFormat, TheAddedFieldsRoundTripAndOlderReadersFindTheirKeysUnchanged) {
  RollbackEntry e = entry("/card/A.mxf", "/card/SHOW_A01.mxf", EntryStatus::Done);
  // The size is above 4294967295, the largest 32-bit value, so it would not survive being narrowed
  // on the way out or in.
  e.size = 123456789012ull;
  e.file_package_umid = "urn:smpte:umid:060a2b34.01010105.01010f20.13000000.aabbccdd.00112233.44556677.8899aabb";
  RollbackRecord run = run_of("move", {e});
  run.run_id = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
  run.history_folder = "/card";
  run.source_folder = "/card";
  auto text = rollback::history_to_text({{run}});
  ASSERT_TRUE(text.has_value());
  auto back = rollback::history_from_text(*text);
  ASSERT_TRUE(back.has_value()) << back.error().display();
  EXPECT_EQ(*back, RollbackHistory{{run}});
  // Today's keys keep their names, order and texts; the new ones only add to them.
  const std::string& t = *text;
  // Each find gives the position of the key, so a smaller position means that the key is written
  // earlier. The number is searched without quotes, because the size has to be a JSON number.
  EXPECT_LT(t.find("\"created_utc\""), t.find("\"operation\""));
  EXPECT_LT(t.find("\"operation\""), t.find("\"entries\""));
  EXPECT_LT(t.find("\"status\": \"Done\""), t.find("\"size\": 123456789012"));
  EXPECT_NE(t.find("\"run_id\": \"0f1e2d3c4b5a69788796a5b4c3d2e1f0\""), std::string::npos);
}

// A single run is the object itself, without the "runs" array around it, and its indent starts at
// zero. Entries without an error have no "error" key, and the run's unset fields leave no keys
// either.
TEST(HistoryFormat, PerRunFormIsTheBareRunObject) {
  RollbackRecord run = run_of("move", {entry("/m/a.mxf", "/m/b.mxf", EntryStatus::RolledBack),
                                       entry("/m/c.mxf", "/m/d.mxf", EntryStatus::Planned)});
  const char* expected = R"json({
  "created_utc": "2025-01-15T10:20:30Z",
  "operation": "move",
  "entries": [
    {
      "original_path": "/m/a.mxf",
      "new_path": "/m/b.mxf",
      "status": "RolledBack"
    },
    {
      "original_path": "/m/c.mxf",
      "new_path": "/m/d.mxf",
      "status": "Planned"
    }
  ]
})json";
  auto text = rollback::run_to_text(run);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, expected);
  auto back = rollback::run_from_text(expected);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, run);
}

TEST(HistoryFormat, AnErrorTextThatIsNotUtf8IsStillWritten) {
  RollbackRecord run =
      run_of("move", {entry("/m/a.mxf", "/m/b.mxf", EntryStatus::Failed, "cannot read \xff\xfe")});
  auto text = rollback::run_to_text(run);
  ASSERT_TRUE(text) << text.error().display();
  auto back = rollback::run_from_text(*text);
  ASSERT_TRUE(back);
  // Neither 0xFF nor 0xFE can occur in UTF-8. Each is replaced by U+FFFD, the three bytes EF BF
  // BD, so the two bad bytes come back as six and the text does not round trip exactly.
  EXPECT_EQ(back->entries[0].error, "cannot read \xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(HistoryFormat, InvalidUtf8PathFailsBeforeAnythingIsWritten) {
  ScratchFolder dir;
  save_ok(dir.path(), {{run_of("move", {})}});
  const std::string before = read_file(dir / "rollback.quillo");
  // A path gets no such replacement as an error text does, since a changed path would name another
  // file. The append fails instead.
  auto appended = rollback::append_run(dir.path(), {{dir / "A\xff.mxf", dir / "Show_A01.mxf"}},
                                       Operation::Move);
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().kind(), ErrorKind::Json);
  EXPECT_EQ(appended.error().display(),
            "JSON parsing error: path contains invalid UTF-8 characters");
  EXPECT_EQ(read_file(dir / "rollback.quillo"), before);
  // The complete listing also shows that no temporary file is left beside the history.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"rollback.quillo"});
}

}  // namespace
}  // namespace core
