/*
 * Exercises the settings store on real SQLite files, from finding and opening the database through
 * upgrading an older one to saving, renaming and concurrent use. The fixture points the database
 * variable and HOME into a scratch folder before a test body runs, so open() lands there. Tests
 * reach the data two ways: through the store, and through RawDb, which plants rows or reads the
 * stored text without going through the store. Several reopen the store between steps, so what
 * they read has to come from the file.
 */
#include "core/store/memory.hpp"

#include "scratch_folder.hpp"

#include <stdlib.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace core {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

// Sets or clears an environment variable for one test and puts it back afterwards.
class EnvOverride {
 public:
  // The old value is copied before set() runs, because the pointer from getenv may not outlive a
  // change to the environment. With no value given the variable is removed, which is different
  // from setting it to empty.
  EnvOverride(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    set(value);
  }
  // Without an old value the variable is removed again. Overrides nest: one made inside a test
  // body goes first and restores the fixture's value, then the fixture restores the original.
  ~EnvOverride() { set(old_); }
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

// Plain SQL on a database file, for setting up and inspecting what the store sees.
class RawDb {
 public:
  explicit RawDb(const fs::path& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    // Waits up to 5 seconds for a lock held by another connection before giving up with a busy
    // error.
    sqlite3_busy_timeout(db_, 5000);
  }
  ~RawDb() { sqlite3_close(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  void exec(const std::string& sql) {
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
        << (err ? err : "") << " in " << sql;
    // sqlite3_exec allocates the message, so SQLite has to free it; on success it is null and this
    // does nothing.
    sqlite3_free(err);
  }
  // The first column of every row.
  std::vector<std::string> column(const std::string& sql, int col = 0) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(stmt, col);
      // The text is copied because SQLite's pointer lasts only until the next step. SQL NULL
      // becomes "<null>", so tests can tell it from an empty string.
      out.push_back(text ? reinterpret_cast<const char*>(text) : "<null>");
    }
    // A statement left open would keep sqlite3_close from closing the connection.
    sqlite3_finalize(stmt);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Leaves destination unset, because the store does not keep it and a round trip would otherwise
// not compare equal. The hash is md5 so that it differs from xxh64, which an unknown stored value
// reads as.
Settings sample_settings() {
  Settings s;
  s.mode = NamingMode::Variables;
  s.pattern = "{project}_{camera}";
  s.prefix = "SHOW";
  s.res_marker = true;
  s.in_place = false;
  s.operation = Operation::Copy;
  s.slash = {SlashMode::Left, " - "};
  s.convention =
      NameConvention{U'_', {SegmentRole::Project, SegmentRole::Camera, SegmentRole::Take}};
  s.slash_remembered = true;
  s.set_aside_avid_databases = true;
  s.mhl_hash = "md5";
  return s;
}

class MemoryStoreTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so dir_ has to stay declared before db_path_ and
  // both overrides. The config folder is not created here, so open() must make it. At the end the
  // variables are restored first and the folder is removed last.
  MemoryStoreTest()
      : db_path_(dir_ / "config" / "quillo.db"),
        db_env_("QUILLO_MEMORY_DB", db_path_.string()),
        home_env_("HOME", (dir_ / "home").string()) {}

  MemoryStore open() {
    auto store = MemoryStore::open();
    EXPECT_TRUE(store) << store.error().display();
    // ASSERT macros work only in functions that return void, so a failed open ends the test
    // program here instead of moving from a missing value.
    if (!store) {
      std::abort();
    }
    return std::move(*store);
  }

  ScratchFolder dir_;
  fs::path db_path_;
  EnvOverride db_env_;
  EnvOverride home_env_;
};

// The database variable wins over HOME, and without either the path starts at the current folder.
// A nullopt in a case means the variable is unset while the path is asked for.
TEST(DatabasePath, FollowsTheEnvironment) {
  struct Case {
    std::optional<std::string> db, home;
    fs::path expected;
  } cases[] = {
      {"/tmp/x/quillo.db", "/home/ed", "/tmp/x/quillo.db"},
      {std::nullopt, "/home/ed", "/home/ed/.config/Corvanti/Quillo/quillo.db"},
      {std::nullopt, std::nullopt, "./.config/Corvanti/Quillo/quillo.db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.string());
    EnvOverride db("QUILLO_MEMORY_DB", c.db);
    EnvOverride home("HOME", c.home);
    EXPECT_EQ(database_path(), c.expected);
  }
}

TEST_F(MemoryStoreTest, OpenCreatesTheMissingFolderAndLeavesTheOlderLocationAlone) {
  const fs::path older = dir_ / "home" / ".config" / "quillo" / "quillo.db";
  fs::create_directories(older.parent_path());
  ASSERT_TRUE(MemoryStore::open_at(older));
  open();
  EXPECT_TRUE(fs::exists(db_path_));
  EXPECT_TRUE(fs::exists(older));
}

TEST_F(MemoryStoreTest, OpenMovesTheDatabaseFromTheOlderLocation) {
  // Hides the fixture's explicit path for this test, so that the location is worked out from HOME,
  // which still lies in the scratch folder.
  EnvOverride no_db("QUILLO_MEMORY_DB", std::nullopt);
  const fs::path older = dir_ / "home" / ".config" / "quillo" / "quillo.db";
  const fs::path newer = dir_ / "home" / ".config" / "Corvanti" / "Quillo" / "quillo.db";
  fs::create_directories(older.parent_path());
  {
    // This store goes out of scope before open() looks for the file, so the database is not moved
    // while the test still holds it.
    auto old_store = MemoryStore::open_at(older);
    ASSERT_TRUE(old_store);
    ASSERT_TRUE(old_store->save("Show", sample_settings()));
  }
  auto got = open().get("Show");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, sample_settings());
  EXPECT_FALSE(fs::exists(older));
  EXPECT_TRUE(fs::exists(newer));
}

TEST_F(MemoryStoreTest, OpenNeverMovesOverAnExistingDatabase) {
  EnvOverride no_db("QUILLO_MEMORY_DB", std::nullopt);
  const fs::path older = dir_ / "home" / ".config" / "quillo" / "quillo.db";
  const fs::path newer = dir_ / "home" / ".config" / "Corvanti" / "Quillo" / "quillo.db";
  fs::create_directories(older.parent_path());
  fs::create_directories(newer.parent_path());
  ASSERT_TRUE(MemoryStore::open_at(newer)->save("New", sample_settings()));
  ASSERT_TRUE(MemoryStore::open_at(older)->save("Old", sample_settings()));
  // Only "New" is listed, so the file already at the newer place was opened, neither replaced by
  // the older one nor merged with it.
  auto projects = open().list_projects();
  ASSERT_TRUE(projects);
  EXPECT_EQ(*projects, std::vector<std::string>{"New"});
  EXPECT_TRUE(fs::exists(older));
}

TEST_F(MemoryStoreTest, OpenFailsWithAnIoErrorWhenTheFolderCannotBeMade) {
  // A plain file stands where the parent folder should be, so that folder cannot be created.
  testing::write_file(dir_ / "blocker", "a file where a folder should be");
  EnvOverride db("QUILLO_MEMORY_DB", (dir_ / "blocker" / "quillo.db").string());
  auto store = MemoryStore::open();
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind(), ErrorKind::Io);
}

TEST_F(MemoryStoreTest, NewDatabaseGetsTheFullSchema) {
  open();
  RawDb raw(db_path_);
  // Column 1 of table_info is the column's name. The list is compared in order, so a change to the
  // table's layout has to be matched here.
  EXPECT_EQ(raw.column("PRAGMA table_info(projects)", 1),
            (std::vector<std::string>{"project", "mode", "pattern", "prefix", "res_marker",
                                      "in_place", "operation", "slash_mode", "slash_separator",
                                      "convention", "slash_remembered",
                                      "set_aside_avid_databases", "mhl_hash"}));
  EXPECT_EQ(raw.column("PRAGMA table_info(project_folders)", 1),
            (std::vector<std::string>{"project", "folder"}));
  EXPECT_EQ(raw.column("PRAGMA table_info(app_state)", 1),
            (std::vector<std::string>{"key", "value"}));
  // SQLite itself names the indexes behind primary keys and unique constraints sqlite_autoindex,
  // so leaving those out keeps only the ones created explicitly.
  EXPECT_EQ(raw.column("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE "
                       "'sqlite_autoindex%'"),
            std::vector<std::string>{"idx_project_folders_project"});
}

TEST_F(MemoryStoreTest, OlderDatabaseGainsTheNewColumnsAndKeepsItsRows) {
  fs::create_directories(db_path_.parent_path());
  {
    RawDb raw(db_path_);
    raw.exec(
        "CREATE TABLE projects (project TEXT PRIMARY KEY, mode TEXT NOT NULL, pattern TEXT NOT "
        "NULL, prefix TEXT NOT NULL, res_marker INTEGER NOT NULL, in_place INTEGER NOT NULL, "
        "operation TEXT NOT NULL, slash_mode TEXT NOT NULL, slash_separator TEXT NOT NULL)");
    raw.exec(
        "INSERT INTO projects VALUES ('Show', 'package_name', '', 'P', 1, 1, 'move', 'right', "
        "'/')");
  }
  // The first pass upgrades the table; the second opens it already upgraded and must not try to
  // add the columns again.
  for (int reopen = 0; reopen < 2; ++reopen) {
    SCOPED_TRACE(reopen);
    auto got = open().get("Show");
    ASSERT_TRUE(got) << got.error().display();
    ASSERT_TRUE(*got);
    const Settings expected{.mode = NamingMode::PackageName,
                            .pattern = "",
                            .prefix = "P",
                            .res_marker = true,
                            .in_place = true,
                            .operation = Operation::Move,
                            .slash = {SlashMode::Right, "/"},
                            .convention = std::nullopt,
                            .slash_remembered = false};
    EXPECT_EQ(**got, expected);
  }
  // Nine columns were created above and four are added: convention, slash_remembered,
  // set_aside_avid_databases and mhl_hash, so 9 + 4 = 13.
  EXPECT_EQ(RawDb(db_path_).column("PRAGMA table_info(projects)", 1).size(), 13u);
}

TEST_F(MemoryStoreTest, SettingsRoundTripAndSaveReplacesAllTen) {
  MemoryStore store = open();
  // The result has two levels: the call succeeds, and the value inside it is empty when the
  // project has no settings.
  auto none = store.get("Show");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  ASSERT_TRUE(store.save("Show", sample_settings()));
  EXPECT_EQ(*store.get("Show"), sample_settings());
  // The choices are stored as their texts.
  EXPECT_EQ(RawDb(db_path_).column("SELECT mode || ' ' || operation || ' ' || slash_mode FROM "
                                   "projects"),
            std::vector<std::string>{"variables copy left"});

  // The convention goes from a value to none, so save must write NULL over the old JSON and not
  // skip the field.
  const Settings changed{.mode = NamingMode::PackageName,
                         .pattern = "p2",
                         .prefix = "",
                         .res_marker = false,
                         .in_place = true,
                         .operation = Operation::Move,
                         .slash = {SlashMode::Combine, "+"},
                         .convention = std::nullopt,
                         .slash_remembered = false};
  ASSERT_TRUE(store.save("Show", changed));
  EXPECT_EQ(*store.get("Show"), changed);
  EXPECT_EQ(*store.list_projects(), std::vector<std::string>{"Show"});
  EXPECT_EQ(RawDb(db_path_).column("SELECT convention FROM projects"),
            std::vector<std::string>{"<null>"});
}

TEST_F(MemoryStoreTest, EveryChoiceIsStoredAsItsTextAndReadsBack) {
  struct Case {
    NamingMode mode;
    Operation operation;
    SlashMode slash_mode;
    const char* stored;
  } cases[] = {
      {NamingMode::PackageName, Operation::Copy, SlashMode::Combine, "package_name copy combine"},
      {NamingMode::Variables, Operation::Move, SlashMode::Left, "variables move left"},
      {NamingMode::PackageName, Operation::Move, SlashMode::Right, "package_name move right"},
      {NamingMode::Variables, Operation::Copy, SlashMode::Right, "variables copy right"},
  };
  MemoryStore store = open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    Settings s = sample_settings();
    s.mode = c.mode;
    s.operation = c.operation;
    s.slash.mode = c.slash_mode;
    // Set here and reset before the comparison, which shows that a destination is accepted by save
    // but does not come back from get.
    s.destination = "/not/remembered";
    ASSERT_TRUE(store.save("Show", s));
    EXPECT_EQ(RawDb(db_path_).column("SELECT mode || ' ' || operation || ' ' || slash_mode FROM "
                                     "projects"),
              std::vector<std::string>{c.stored});
    s.destination.reset();
    EXPECT_EQ(*store.get("Show"), s);
  }
}

TEST_F(MemoryStoreTest, AChoiceStoredAsAnotherTextIsRefusedAndLeftAsItIs) {
  struct Case {
    const char* column;
    const char* text;
    const char* display;
  } cases[] = {
      {"mode", "Variables", "Invalid naming pattern: Invalid naming mode: Variables"},
      {"operation", "rename",
       "Invalid naming pattern: Invalid operation: rename (expected copy or move)"},
      {"slash_mode", "both",
       "Invalid naming pattern: Invalid slash_mode: both (expected combine, left, or right)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    // Saving again rewrites the whole row, so the bad text from the case before is gone and each
    // error comes from its own column.
    ASSERT_TRUE(open().save("Show", sample_settings()));
    const std::string select = std::string("SELECT ") + c.column + " FROM projects";
    RawDb(db_path_).exec(std::string("UPDATE projects SET ") + c.column + " = '" + c.text + "'");
    auto got = open().get("Show");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), ErrorKind::InvalidPattern);
    EXPECT_EQ(got.error().display(), c.display);
    EXPECT_EQ(RawDb(db_path_).column(select), std::vector<std::string>{c.text});
  }
}

TEST_F(MemoryStoreTest, AnMhlHashThisBuildDoesNotKnowReadsAsTheDefault) {
  ASSERT_TRUE(open().save("Show", sample_settings()));
  EXPECT_EQ((*open().get("Show"))->mhl_hash, "md5");
  RawDb(db_path_).exec("UPDATE projects SET mhl_hash = 'sha256'");
  auto got = open().get("Show");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->mhl_hash, "xxh64");
  // The fallback applies to the settings handed out; the row keeps sha256, so reading with this
  // build does not lose the choice.
  EXPECT_EQ(RawDb(db_path_).column("SELECT mhl_hash FROM projects"),
            std::vector<std::string>{"sha256"});
}

TEST_F(MemoryStoreTest, StoresTheConventionAsCompactJson) {
  ASSERT_TRUE(open().save("Show", sample_settings()));
  EXPECT_EQ(
      RawDb(db_path_).column("SELECT convention FROM projects"),
      std::vector<std::string>{R"({"delimiter":"_","segments":["Project","Camera","Take"]})"});
}

TEST_F(MemoryStoreTest, AConventionEditedIntoSomethingElseReadsAsNone) {
  ASSERT_TRUE(open().save("Show", sample_settings()));
  // The four texts fail at different points: no JSON at all, an object without the expected keys,
  // a delimiter of two characters, and a segment name that is not accepted. In each case only the
  // convention is dropped and the prefix still reads back.
  for (const char* text : {"not json", "{}", R"({"delimiter":"__","segments":["Project"]})",
                           R"({"delimiter":"_","segments":["Scene"]})"}) {
    SCOPED_TRACE(text);
    {
      RawDb raw(db_path_);
      raw.exec(std::string("UPDATE projects SET convention = '") + text + "'");
    }
    auto got = open().get("Show");
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_FALSE((*got)->convention);
    EXPECT_EQ((*got)->prefix, "SHOW");
  }
}

TEST_F(MemoryStoreTest, NamesGoInAsParametersNeverAsSql) {
  MemoryStore store = open();
  // Pasted into SQL text, the quote in this name would end the string early and the rest would be
  // read as SQL. Bound as a parameter it is plain data, so it must come back unchanged and the
  // table must still be there.
  const std::string hostile = "O'Brien\"); DROP TABLE projects; --";
  ASSERT_TRUE(store.save(hostile, sample_settings()));
  ASSERT_TRUE(store.record_folder(hostile, "/media/it's/here"));
  ASSERT_TRUE(store.set_last_project(hostile));
  EXPECT_EQ(*store.list_projects(), std::vector<std::string>{hostile});
  EXPECT_EQ(*store.list_folders(hostile), std::vector<fs::path>{"/media/it's/here"});
  EXPECT_EQ(*store.last_project(), hostile);
  EXPECT_TRUE(*store.rename(hostile, "Show"));
  EXPECT_TRUE(*store.get("Show"));
}

TEST_F(MemoryStoreTest, ListProjectsPutsTheDefaultFirst) {
  MemoryStore store = open();
  // Plain byte order would give A, B, _default, a, because the underscore sorts between capitals
  // and small letters. The expected lists therefore show both the byte order and the special place
  // of "_default".
  for (const char* name : {"B", "_default", "a", "A"}) {
    ASSERT_TRUE(store.save(name, sample_settings()));
  }
  EXPECT_EQ(*store.list_projects(), (std::vector<std::string>{"_default", "A", "B", "a"}));
  ASSERT_TRUE(*store.remove("_default"));
  EXPECT_EQ(*store.list_projects(), (std::vector<std::string>{"A", "B", "a"}));
}

TEST_F(MemoryStoreTest, RenameRules) {
  MemoryStore store = open();
  ASSERT_TRUE(store.save("A", sample_settings()));
  Settings other = sample_settings();
  other.prefix = "OTHER";
  ASSERT_TRUE(store.save("B", other));
  ASSERT_TRUE(store.set_last_project("A"));

  // Renaming to the same name counts as success, while a name already taken or an unknown project
  // gives false without an error. The checks after these calls show that nothing was changed by
  // them.
  EXPECT_TRUE(*store.rename("A", "A"));
  EXPECT_FALSE(*store.rename("A", "B"));
  EXPECT_FALSE(*store.rename("Nobody", "C"));
  EXPECT_EQ(*store.list_projects(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ((*store.get("B"))->prefix, "OTHER");
  EXPECT_EQ(*store.last_project(), "A");

  ASSERT_TRUE(store.record_folder("A", "/m/one"));
  ASSERT_TRUE(store.record_folder("A", "/m/both"));
  ASSERT_TRUE(store.record_folder("C", "/m/both"));  // folders of a project with no settings
  // C has a folder but no settings, so the name counts as free. Settings and the last project
  // follow the rename, and so does /m/one; /m/both is already recorded for C, so A's own entry for
  // it cannot move.
  EXPECT_TRUE(*store.rename("A", "C"));
  EXPECT_EQ(*store.list_projects(), (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(*store.get("C"), sample_settings());
  EXPECT_EQ(*store.last_project(), "C");
  auto moved = *store.list_folders("C");
  std::sort(moved.begin(), moved.end());
  EXPECT_EQ(moved, (std::vector<fs::path>{"/m/both", "/m/one"}));
  // The pair that already existed under the new name stays with the old one.
  EXPECT_EQ(*store.list_folders("A"), std::vector<fs::path>{"/m/both"});
}

TEST_F(MemoryStoreTest, RemoveClearsFoldersAndTheLastProject) {
  MemoryStore store = open();
  ASSERT_TRUE(store.save("A", sample_settings()));
  ASSERT_TRUE(store.save("B", sample_settings()));
  ASSERT_TRUE(store.record_folder("A", "/m/a"));
  ASSERT_TRUE(store.record_folder("B", "/m/b"));
  ASSERT_TRUE(store.set_last_project("A"));

  EXPECT_FALSE(*store.remove("Nobody"));
  EXPECT_TRUE(*store.remove("A"));
  EXPECT_FALSE(*store.get("A"));
  EXPECT_TRUE(store.list_folders("A")->empty());
  EXPECT_FALSE(*store.last_project());
  EXPECT_EQ(*store.list_folders("B"), std::vector<fs::path>{"/m/b"});

  ASSERT_TRUE(store.set_last_project("B"));
  // A second removal finds nothing and returns false, and it must not clear a last project that
  // names another one.
  EXPECT_TRUE(*store.remove("A") == false);
  EXPECT_EQ(*store.last_project(), "B");
}

TEST_F(MemoryStoreTest, FoldersAreKeptOncePerProjectAsText) {
  MemoryStore store = open();
  ASSERT_TRUE(store.record_folder("A", "/m/card"));
  ASSERT_TRUE(store.record_folder("A", "/m/card"));
  ASSERT_TRUE(store.record_folder("B", "/m/card"));
  // The byte 0xff is not valid UTF-8, so it comes back as the replacement character U+FFFD, whose
  // bytes are EF BF BD. The folder read back is then not the same path as the one recorded.
  ASSERT_TRUE(store.record_folder("A", "/m/bad\xff name"));
  auto folders = *store.list_folders("A");
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<fs::path>{"/m/bad\xEF\xBF\xBD name", "/m/card"}));
  EXPECT_EQ(store.list_folders("B")->size(), 1u);
}

TEST_F(MemoryStoreTest, LastProjectIsSetReplacedAndCleared) {
  MemoryStore store = open();
  EXPECT_FALSE(*store.last_project());
  ASSERT_TRUE(store.set_last_project("A"));
  ASSERT_TRUE(store.set_last_project("B"));
  // Read through a second store, so the value must have reached the file.
  EXPECT_EQ(*open().last_project(), "B");
  ASSERT_TRUE(store.set_last_project(std::nullopt));
  EXPECT_FALSE(*store.last_project());
}

// One connection holds the write lock for a moment; another store's save waits for it
// instead of failing as busy.
TEST_F(MemoryStoreTest, SaveWaitsForAnotherConnectionsWrite) {
  MemoryStore store = open();
  std::promise<void> locked;
  std::thread holder([&] {
    RawDb raw(db_path_);
    // Takes the write lock at once instead of at the first write. The promise is set only after
    // that, so the save below cannot get in first.
    raw.exec("BEGIN IMMEDIATE");
    raw.exec("INSERT INTO app_state (key, value) VALUES ('other', 'writer')");
    locked.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    raw.exec("COMMIT");
  });
  locked.get_future().wait();
  auto saved = store.save("Show", sample_settings());
  // Joined before the assertion, because a failed ASSERT returns at once and destroying a thread
  // that is still joinable ends the program.
  holder.join();
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_TRUE(*open().get("Show"));
  EXPECT_EQ(RawDb(db_path_).column("SELECT value FROM app_state WHERE key = 'other'"),
            std::vector<std::string>{"writer"});
}

// Another program in the middle of a write must not keep a set-up database from opening and
// being read: the open takes no write lock once the schema is there.
TEST_F(MemoryStoreTest, OpeningASetUpDatabaseTakesNoWriteLock) {
  ASSERT_TRUE(open().save("Show", sample_settings()));
  RawDb writer(db_path_);
  writer.exec("BEGIN IMMEDIATE");
  writer.exec("INSERT INTO app_state (key, value) VALUES ('other', 'writer')");
  // The writer's transaction stays open until the COMMIT at the end, so both the open and the read
  // have to work while the lock is held.
  auto store = MemoryStore::open_at(db_path_);
  ASSERT_TRUE(store) << store.error().display();
  auto got = store->get("Show");
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_TRUE(got->has_value());
  writer.exec("COMMIT");
}

TEST_F(MemoryStoreTest, SeveralFirstOpensAtOnceAllSucceed) {
  fs::create_directories(db_path_.parent_path());
  std::vector<std::future<std::string>> opened;
  for (int i = 0; i < 6; ++i) {
    // The async policy is given because the default may put off each call until get(), which would
    // run the opens one after another. Each task returns its error as text, empty on success, so
    // the checks happen on the main thread.
    opened.push_back(std::async(std::launch::async, [this, i]() -> std::string {
      auto store = MemoryStore::open_at(db_path_.parent_path() / "fresh.db");
      if (!store) {
        return store.error().display();
      }
      auto saved = store->save("P" + std::to_string(i), sample_settings());
      return saved ? "" : saved.error().display();
    }));
  }
  for (auto& f : opened) {
    EXPECT_EQ(f.get(), "");
  }
  auto store = MemoryStore::open_at(db_path_.parent_path() / "fresh.db");
  ASSERT_TRUE(store);
  // The six tasks saved under different names, P0 to P5, so a count of six means no save was lost.
  EXPECT_EQ(store->list_projects()->size(), 6u);
}

}  // namespace
}  // namespace core
