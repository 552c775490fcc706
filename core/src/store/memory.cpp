/*
 * Keeps each project's settings, the folders recorded for it and the name of the last project in
 * one SQLite database. Opening settles where the file lives, brings its tables up to date if
 * needed and hands the connection to a store object, whose methods all work on that one
 * connection. Queries go through a small statement wrapper that binds values and turns SQLite
 * failures into error results, and a scoped transaction covers schema setup and renaming. A caller
 * therefore gets an error, an empty answer or a value as three separate outcomes.
 */
#include "core/store/memory.hpp"

#include "utf8_check.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <string_view>
#include <system_error>
#include <utility>

#include <sqlite3.h>

#include "core/disk/content_hash.hpp"
#include "core/disk/fs_ops.hpp"

namespace core {
namespace {

namespace fs = std::filesystem;

// The tables in their first shape. IF NOT EXISTS leaves a table that is already there untouched,
// so a column added only here would never reach an existing database; new columns belong in
// kAddedColumns.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS projects (
    project TEXT PRIMARY KEY,
    mode TEXT NOT NULL,
    pattern TEXT NOT NULL,
    prefix TEXT NOT NULL,
    res_marker INTEGER NOT NULL,
    in_place INTEGER NOT NULL,
    operation TEXT NOT NULL,
    slash_mode TEXT NOT NULL,
    slash_separator TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS project_folders (
    project TEXT NOT NULL,
    folder TEXT NOT NULL,
    PRIMARY KEY (project, folder)
);
CREATE INDEX IF NOT EXISTS idx_project_folders_project ON project_folders(project);
CREATE TABLE IF NOT EXISTS app_state (
    key TEXT PRIMARY KEY,
    value TEXT
);
)sql";

// Columns added after the first release, in the order they were added.
constexpr struct {
  // Must be spelled exactly as in its ALTER statement. With a mismatch the column would look
  // absent at every open, and the second open would fail on adding a duplicate.
  std::string_view column;
  const char* statement;
} kAddedColumns[] = {
    {"convention", "ALTER TABLE projects ADD COLUMN convention TEXT;"},
    {"slash_remembered",
     "ALTER TABLE projects ADD COLUMN slash_remembered INTEGER NOT NULL DEFAULT 0;"},
    {"set_aside_avid_databases",
     "ALTER TABLE projects ADD COLUMN set_aside_avid_databases INTEGER NOT NULL DEFAULT 0;"},
    {"mhl_hash", "ALTER TABLE projects ADD COLUMN mhl_hash TEXT NOT NULL DEFAULT 'xxh64';"},
};

// Call it straight after the failing call: SQLite keeps only the message of the latest call on the
// connection, so another call in between could replace it.
Error db_error(sqlite3* db) {
  return Error::database(sqlite3_errmsg(db));
}

// Lets unique_ptr own a prepared statement; finalizing null does nothing, so a moved-from
// Statement is harmless.
struct FinalizeStmt {
  void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};

// One prepared statement; every value goes in through a bound parameter.
class Statement {
 public:
  [[nodiscard]] static Result<Statement> prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
      // On a failed prepare `raw` is null and this does nothing, so the error message read on the
      // next line is still that of the prepare.
      sqlite3_finalize(raw);
      return fail(db_error(db));
    }
    return Statement(db, raw);
  }

  [[nodiscard]] Result<void> bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite take its own copy during the call, so the caller's text may be
    // gone by the time the statement is stepped. The length is passed explicitly because a
    // string_view need not end in a null byte.
    return check(sqlite3_bind_text(stmt_.get(), index, text.data(), static_cast<int>(text.size()),
                                   SQLITE_TRANSIENT));
  }
  // Needed for overload choice: a std::string converts equally well to string_view and to
  // optional<string>, so without this exact match the call would be ambiguous.
  [[nodiscard]] Result<void> bind(int index, const std::string& text) {
    return bind(index, std::string_view(text));
  }
  // Without it a literal would bind as a bool.
  [[nodiscard]] Result<void> bind(int index, const char* text) {
    return bind(index, std::string_view(text));
  }
  [[nodiscard]] Result<void> bind(int index, bool value) {
    return check(sqlite3_bind_int(stmt_.get(), index, value ? 1 : 0));
  }
  // An empty optional is stored as SQL NULL, which keeps "no value" apart from an empty text;
  // is_null tells them apart when reading.
  [[nodiscard]] Result<void> bind(int index, const std::optional<std::string>& text) {
    return text ? bind(index, std::string_view(*text))
                : check(sqlite3_bind_null(stmt_.get(), index));
  }

  // True while there is a row to read; false when done.
  [[nodiscard]] Result<bool> step() {
    int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) {
      return true;
    }
    if (rc == SQLITE_DONE) {
      return false;
    }
    return fail(db_error(db_));
  }

  // Runs a statement that returns no rows.
  [[nodiscard]] Result<void> run() {
    // One step carries such a statement out completely. Whether a row came back is ignored; only a
    // failure matters.
    auto row = step();
    if (!row) {
      return fail(row.error());
    }
    return {};
  }

  bool is_null(int col) const { return sqlite3_column_type(stmt_.get(), col) == SQLITE_NULL; }
  bool flag(int col) const { return sqlite3_column_int64(stmt_.get(), col) != 0; }
  // The text is fetched before its byte count, since fetching may convert the value and change its
  // size. The count keeps embedded null bytes. NULL reads as an empty text, so a caller that cares
  // must ask is_null first.
  std::string text(int col) const {
    const auto* p = sqlite3_column_text(stmt_.get(), col);
    int n = sqlite3_column_bytes(stmt_.get(), col);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : "";
  }

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

  Result<void> check(int rc) {
    if (rc != SQLITE_OK) {
      return fail(db_error(db_));
    }
    return {};
  }

  // Borrowed, used only to fetch error messages; the statement itself is owned below.
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, FinalizeStmt> stmt_;
};

// Runs fixed SQL text (never anything built from input).
Result<void> exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail(db_error(db));
  }
  return {};
}

// A write transaction, taken at once so that lock waits happen at BEGIN where the busy
// timeout applies; rolled back unless committed.
class Transaction {
 public:
  [[nodiscard]] static Result<Transaction> begin(sqlite3* db) {
    // IMMEDIATE takes the write lock here. A plain BEGIN would start as a reader, and a later
    // upgrade to writer can fail at once with a busy error, without waiting for the timeout.
    if (auto r = exec(db, "BEGIN IMMEDIATE"); !r) {
      return fail(r.error());
    }
    return Transaction(db);
  }
  // The source is left with null, so only one of the two objects can roll back when begin hands
  // the transaction out through its Result.
  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction() {
    if (db_) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }

  // The handle is cleared only after a successful COMMIT. If COMMIT fails, for example because the
  // database is busy, the transaction may still be open and the destructor rolls it back.
  [[nodiscard]] Result<void> commit() {
    auto r = exec(db_, "COMMIT");
    if (r) {
      db_ = nullptr;
    }
    return r;
  }

 private:
  explicit Transaction(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// `sql` prepared, with `args` bound to ?1, ?2, ... in order.
template <typename... Args>
Result<Statement> prepare_bound(sqlite3* db, const char* sql, const Args&... args) {
  auto q = Statement::prepare(db, sql);
  if (!q) {
    return fail(q.error());
  }
  int index = 0;
  // Starts as success. The fold below runs left to right and stops binding at the first failure,
  // which is kept as the result. Three arguments go to ?1, ?2 and ?3, because the index is raised
  // before each bind and SQLite counts parameters from 1.
  Result<void> bound;
  ((bound = bound ? q->bind(++index, args) : bound), ...);
  if (!bound) {
    return fail(bound.error());
  }
  return q;
}

// Runs a statement that returns no rows.
template <typename... Args>
Result<void> run_sql(sqlite3* db, const char* sql, const Args&... args) {
  auto q = prepare_bound(db, sql, args...);
  if (!q) {
    return fail(q.error());
  }
  return q->run();
}

// The text in `column` of every row of a query.
template <typename... Args>
Result<std::vector<std::string>> column_of(sqlite3* db, const char* sql, int column,
                                           const Args&... args) {
  auto q = prepare_bound(db, sql, args...);
  if (!q) {
    return fail(q.error());
  }
  std::vector<std::string> values;
  // Leaves the loop in two ways: an error drops the values gathered so far, and the end of the
  // rows returns them. A query without rows gives an empty list, not an error.
  for (;;) {
    auto row = q->step();
    if (!row) {
      return fail(row.error());
    }
    if (!*row) {
      return values;
    }
    values.push_back(q->text(column));
  }
}

Result<std::vector<std::string>> project_columns(sqlite3* db) {
  // Each row of table_info describes one column, with its name at result position 1. A table that
  // does not exist gives no rows, hence an empty list.
  return column_of(db, "PRAGMA table_info(projects)", 1);
}

bool has_all(const std::vector<std::string>& have, std::initializer_list<std::string_view> want) {
  return std::all_of(want.begin(), want.end(), [&](std::string_view w) {
    return std::find(have.begin(), have.end(), w) != have.end();
  });
}

// Whether the tables, the index and every added column are there, asked with reads only, so
// that an open of a set-up database takes no write lock.
bool schema_complete(sqlite3* db) {
  auto objects =
      column_of(db, "SELECT name FROM sqlite_master WHERE type IN ('table', 'index')", 0);
  // If the first query failed, its error is passed along instead of running the second. Any
  // failure makes the answer false, which sends open_at to the write path, where a lasting problem
  // is reported as an error.
  auto columns = objects ? project_columns(db) : objects;
  if (!objects || !columns ||
      !has_all(*objects, {"projects", "project_folders", "idx_project_folders_project", "app_state"})) {
    return false;
  }
  return std::all_of(std::begin(kAddedColumns), std::end(kAddedColumns), [&](const auto& added) {
    return has_all(*columns, {added.column});
  });
}

// Adds the columns that are not there yet, so it can run on a database of any stage: one that has
// `convention` and `slash_remembered` gets just the other two. It must run after kSchema, since
// ALTER needs the table, and inside the caller's transaction, so that the list read here cannot go
// stale before the columns are added.
Result<void> migrate(sqlite3* db) {
  auto listed = project_columns(db);
  if (!listed) {
    return fail(listed.error());
  }
  const std::vector<std::string>& columns = *listed;
  for (const auto& added : kAddedColumns) {
    if (std::find(columns.begin(), columns.end(), added.column) == columns.end()) {
      if (auto r = exec(db, added.statement); !r) {
        return fail(r.error());
      }
    }
  }
  return {};
}

// Keeps an unset variable apart from one set to an empty text; callers that treat both alike test
// for empty themselves.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) {
    return std::nullopt;
  }
  return std::string(value);
}

// The database once lived in HOME/.config/quillo; carry it (and a journal that may hold
// its last changes) to the new place. Best effort, and never over an existing file.
void move_from_older_location(const fs::path& target) {
  auto home = env("HOME");
  if (!home) {
    return;
  }
  fs::path older = fs::path(*home) / ".config" / "quillo" / "quillo.db";
  std::error_code ec;
  if (!fs::exists(older, ec)) {
    return;
  }
  fs::create_directories(target.parent_path(), ec);
  // The database goes first. If it cannot be moved, the sidecars stay beside it, where SQLite
  // looks for them.
  if (!move_no_replace(older, target)) {
    return;
  }
  // SQLite finds these files by the database's name plus the suffix, so they must take the new
  // name along with it: `quillo.db-wal` has to sit next to `quillo.db`. Left behind, changes held
  // only there would be missing from the moved database.
  for (const char* sidecar : {"-journal", "-wal"}) {
    fs::path from = older.string() + sidecar;
    if (fs::exists(from, ec)) {
      (void)move_no_replace(from, target.string() + sidecar);
    }
  }
}

}  // namespace

// A non-empty environment override wins; an empty one counts as unset. Without HOME the path is
// relative to the current directory.
fs::path database_path() {
  if (auto explicit_path = env("QUILLO_MEMORY_DB"); explicit_path && !explicit_path->empty()) {
    return *explicit_path;
  }
  fs::path home = env("HOME").value_or(".");
  return home / ".config" / "Corvanti" / "Quillo" / "quillo.db";
}

// Goes by message text, not by result code, so it depends on db_error passing SQLite's wording on
// unchanged.
bool is_busy(const Error& error) {
  return error.kind() == ErrorKind::Database &&
         (error.cause() == sqlite3_errstr(SQLITE_BUSY) ||
          error.cause() == sqlite3_errstr(SQLITE_LOCKED));
}

// The v2 form accepts null and, if a statement is still unfinalized, puts off the real close until
// that statement is gone.
void MemoryStore::CloseDb::operator()(sqlite3* db) const noexcept {
  sqlite3_close_v2(db);
}

MemoryStore::MemoryStore(std::unique_ptr<sqlite3, CloseDb> db) : db_(std::move(db)) {}
MemoryStore::MemoryStore(MemoryStore&&) noexcept = default;
MemoryStore& MemoryStore::operator=(MemoryStore&&) noexcept = default;
MemoryStore::~MemoryStore() = default;

Result<MemoryStore> MemoryStore::open(std::chrono::milliseconds busy_wait) {
  const fs::path path = database_path();
  auto explicit_path = env("QUILLO_MEMORY_DB");
  std::error_code ec;
  // This must come before open_at, which creates a missing file: once a new database stood there,
  // the older one could no longer be moved in, as the move never replaces. An explicit path is
  // taken as given and triggers no move.
  if ((!explicit_path || explicit_path->empty()) && !fs::exists(path, ec)) {
    move_from_older_location(path);
  }
  // A bare file name has no parent, and there is then no folder to create.
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
      return fail(Error::io("cannot create " + path.parent_path().string() + ": " + ec.message()));
    }
  }
  return open_at(path, busy_wait);
}

Result<MemoryStore> MemoryStore::open_at(const fs::path& path, std::chrono::milliseconds busy_wait) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Taken into ownership before `rc` is looked at, because SQLite usually hands back a handle even
  // when opening fails, and that handle must be closed too. When there is none, the message comes
  // from `rc` instead.
  std::unique_ptr<sqlite3, CloseDb> db(raw);
  if (rc != SQLITE_OK) {
    return fail(db ? db_error(db.get()) : Error::database(sqlite3_errstr(rc)));
  }
  // Set before the first query, since even the reads of schema_complete can meet another
  // connection's lock.
  sqlite3_busy_timeout(db.get(), static_cast<int>(busy_wait.count()));
  if (schema_complete(db.get())) {
    return MemoryStore(std::move(db));
  }
  // One transaction, so two first opens cannot both add the same column.
  auto tx = Transaction::begin(db.get());
  if (!tx) {
    return fail(tx.error());
  }
  // Run even if only a column was missing; the IF NOT EXISTS clauses make it do nothing for what
  // is already there. On any failure from here on `tx` rolls back, and being declared after `db`
  // it does so before the connection closes.
  if (auto r = exec(db.get(), kSchema); !r) {
    return fail(r.error());
  }
  if (auto r = migrate(db.get()); !r) {
    return fail(r.error());
  }
  if (auto r = tx->commit(); !r) {
    return fail(r.error());
  }
  return MemoryStore(std::move(db));
}

Result<std::optional<Settings>> MemoryStore::get(const std::string& project) const {
  auto q = prepare_bound(db_.get(),
                         "SELECT mode, pattern, prefix, res_marker, in_place, operation, "
                         "slash_mode, slash_separator, convention, slash_remembered, "
                         "set_aside_avid_databases, mhl_hash FROM projects WHERE project = ?1",
                         project);
  if (!q) {
    return fail(q.error());
  }
  auto row = q->step();
  if (!row) {
    return fail(row.error());
  }
  if (!*row) {
    // An unknown project is a success holding no settings, which callers can tell from a failed
    // read.
    return std::optional<Settings>();
  }
  // Only the texts this store writes read back; another one (written by another program)
  // is refused with the reason, so that no choice is silently replaced.
  Settings s;
  // Result positions count from 0 in SELECT order: 0 is mode, 5 operation, 6 slash_mode. A column
  // inserted in the middle of the SELECT would shift every later position used below, so add new
  // ones at the end.
  if (auto read = apply_texts(s, {q->text(0), q->text(5), q->text(6)}); !read) {
    return fail(read.error());
  }
  s.pattern = q->text(1);
  s.prefix = q->text(2);
  s.res_marker = q->flag(3);
  s.in_place = q->flag(4);
  s.slash.separator = q->text(7);
  if (!q->is_null(8)) {
    if (auto convention = NameConvention::from_json(q->text(8))) {
      s.convention = std::move(*convention);
    }
  }
  s.slash_remembered = q->flag(9);
  s.set_aside_avid_databases = q->flag(10);
  // A format this build does not know (an edited or newer file) leaves the default.
  if (std::string hash = q->text(11); hash_format_from_name(hash)) {
    s.mhl_hash = std::move(hash);
  }
  return std::optional<Settings>(std::move(s));
}

Result<void> MemoryStore::save(const std::string& project, const Settings& s) {
  // Stays empty when the settings have no convention, and is then written as NULL, clearing one
  // saved earlier. It is turned into text before any SQL runs, so a failure here leaves the stored
  // row as it was.
  std::optional<std::string> convention;
  if (s.convention) {
    auto text = s.convention->to_json();
    if (!text) {
      return fail(text.error());
    }
    convention = std::move(*text);
  }
  // Inserts a new project or overwrites the existing row in place, in one statement. The arguments
  // are bound by position, so their order must follow the column list: project is ?1, mode ?2, and
  // so on to mhl_hash at ?13. A new column has to be added to the column list, the VALUES, the
  // update list and the arguments.
  return run_sql(
      db_.get(),
      "INSERT INTO projects (project, mode, pattern, prefix, res_marker, in_place, operation, "
      "slash_mode, slash_separator, convention, slash_remembered, set_aside_avid_databases, "
      "mhl_hash) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13) "
      "ON CONFLICT(project) DO UPDATE SET mode = excluded.mode, pattern = excluded.pattern, "
      "prefix = excluded.prefix, res_marker = excluded.res_marker, "
      "in_place = excluded.in_place, operation = excluded.operation, "
      "slash_mode = excluded.slash_mode, slash_separator = excluded.slash_separator, "
      "slash_remembered = excluded.slash_remembered, convention = excluded.convention, "
      "set_aside_avid_databases = excluded.set_aside_avid_databases, "
      "mhl_hash = excluded.mhl_hash",
      project, text_of(s.mode), s.pattern, s.prefix, s.res_marker, s.in_place,
      text_of(s.operation), text_of(s.slash.mode), s.slash.separator, convention,
      s.slash_remembered, s.set_aside_avid_databases, s.mhl_hash);
}

Result<bool> MemoryStore::remove(const std::string& project) {
  if (auto r = run_sql(db_.get(), "DELETE FROM projects WHERE project = ?1", project); !r) {
    return fail(r.error());
  }
  // Read before the next DELETE, because sqlite3_changes counts the rows of the latest finished
  // statement only.
  const bool existed = sqlite3_changes(db_.get()) > 0;
  if (auto r = run_sql(db_.get(), "DELETE FROM project_folders WHERE project = ?1", project); !r) {
    return fail(r.error());
  }
  // Forgetting it as last project is a nicety; its failure loses nothing.
  (void)run_sql(db_.get(), "DELETE FROM app_state WHERE key = 'last_project' AND value = ?1",
                project);
  return existed;
}

namespace {

Result<bool> project_exists(sqlite3* db, const std::string& project) {
  auto q = prepare_bound(db, "SELECT 1 FROM projects WHERE project = ?1", project);
  if (!q) {
    return fail(q.error());
  }
  // The query yields a row exactly when the project is there, so the step result is already the
  // answer.
  return q->step();
}

}  // namespace

// Gives false both when `from` is unknown and when `to` is taken; errors are reported separately.
// Equal names return true without touching the database.
Result<bool> MemoryStore::rename(const std::string& from, const std::string& to) {
  if (from == to) {
    return true;
  }
  // Taken before the checks, so no other connection can create `to` or remove `from` between
  // looking and updating. Each early return below leaves through the rollback in the destructor.
  auto tx = Transaction::begin(db_.get());
  if (!tx) {
    return fail(tx.error());
  }
  auto old_exists = project_exists(db_.get(), from);
  if (!old_exists) {
    return fail(old_exists.error());
  }
  if (!*old_exists) {
    return false;
  }
  auto new_taken = project_exists(db_.get(), to);
  if (!new_taken) {
    return fail(new_taken.error());
  }
  if (*new_taken) {
    return false;
  }
  // All three bind the new name to ?1 and the old to ?2. Folders can already be recorded under the
  // new name, since record_folder does not require a project row; OR IGNORE skips a folder that
  // both names share, where the primary key would otherwise fail the whole rename.
  for (const char* sql : {"UPDATE projects SET project = ?1 WHERE project = ?2",
                          "UPDATE OR IGNORE project_folders SET project = ?1 WHERE project = ?2",
                          "UPDATE app_state SET value = ?1 WHERE key = 'last_project' AND "
                          "value = ?2"}) {
    if (auto r = run_sql(db_.get(), sql, to, from); !r) {
      return fail(r.error());
    }
  }
  if (auto r = tx->commit(); !r) {
    return fail(r.error());
  }
  return true;
}

Result<std::vector<std::string>> MemoryStore::list_projects() const {
  // The comparison yields 1 for the default project and 0 for the others, so sorting it downwards
  // puts the default first and the rest follow by name.
  return column_of(db_.get(), "SELECT project FROM projects ORDER BY project = ?1 DESC, project",
                   0, std::string_view(kDefaultProjectKey));
}

Result<std::vector<fs::path>> MemoryStore::list_folders(const std::string& project) const {
  auto texts =
      column_of(db_.get(), "SELECT folder FROM project_folders WHERE project = ?1", 0, project);
  if (!texts) {
    return fail(texts.error());
  }
  return std::vector<fs::path>(texts->begin(), texts->end());
}

Result<void> MemoryStore::record_folder(const std::string& project, const fs::path& folder) {
  // Recording the same folder again changes nothing, thanks to the primary key and OR IGNORE. A
  // path may hold bytes that are not UTF-8; lossy puts U+FFFD in their place so that the column
  // holds valid text.
  return run_sql(db_.get(), "INSERT OR IGNORE INTO project_folders (project, folder) VALUES (?1, ?2)",
                 project, utf8_check::lossy(folder.native()));
}

Result<std::optional<std::string>> MemoryStore::last_project() const {
  auto q = Statement::prepare(db_.get(), "SELECT value FROM app_state WHERE key = 'last_project'");
  if (!q) {
    return fail(q.error());
  }
  auto row = q->step();
  if (!row) {
    return fail(row.error());
  }
  // A missing row and a NULL value both mean that there is no last project.
  if (!*row || q->is_null(0)) {
    return std::optional<std::string>();
  }
  return std::optional<std::string>(q->text(0));
}

Result<void> MemoryStore::set_last_project(const std::optional<std::string>& project) {
  // No project is stored as no row at all, which last_project reads back as none.
  if (!project) {
    return run_sql(db_.get(), "DELETE FROM app_state WHERE key = 'last_project'");
  }
  return run_sql(db_.get(),
                 "INSERT OR REPLACE INTO app_state (key, value) VALUES ('last_project', ?1)",
                 *project);
}

}  // namespace core
