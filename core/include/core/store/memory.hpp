// The project memory: per-project naming settings, the folders processed for each project
// and the last open project, in a small SQLite database. A MemoryStore owns one connection
// and is used by one thread at a time; several stores (threads) may use the same database
// at once, each waiting a few seconds for the others' locks.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/naming/settings.hpp"

struct sqlite3;

namespace core {

// The key of the default project.
inline constexpr const char* kDefaultProjectKey = "_default";

// "QUILLO_MEMORY_DB" when set, else HOME/.config/Corvanti/Quillo/quillo.db ("." for an
// unset HOME).
std::filesystem::path database_path();

// Whether the error is another connection holding the database's lock for longer than the
// store waits: the operation may succeed when tried again.
bool is_busy(const Error& error);

// How long an operation waits for another connection's lock unless told otherwise.
inline constexpr std::chrono::milliseconds kMemoryBusyWait{5000};

class MemoryStore {
 public:
  // Opens the store at database_path(), first moving a database from the older location
  // and creating the folder. Io error when the folder cannot be made, else Database errors.
  // Every operation of the store waits at most `busy_wait` for another connection's lock.
  [[nodiscard]] static Result<MemoryStore> open(
      std::chrono::milliseconds busy_wait = kMemoryBusyWait);
  // Opens or creates the database at `path` and brings its schema up to date.
  [[nodiscard]] static Result<MemoryStore> open_at(
      const std::filesystem::path& path, std::chrono::milliseconds busy_wait = kMemoryBusyWait);

  MemoryStore(MemoryStore&&) noexcept;
  MemoryStore& operator=(MemoryStore&&) noexcept;
  MemoryStore(const MemoryStore&) = delete;
  MemoryStore& operator=(const MemoryStore&) = delete;
  ~MemoryStore();

  // The project's remembered settings (no destination). A convention text that does not read
  // as one gives none; a mode, operation or slash mode text other than the ones `save` writes
  // fails with the error of its parse_* function.
  [[nodiscard]] Result<std::optional<Settings>> get(const std::string& project) const;
  // Inserts or replaces all remembered settings of the project; the destination is not kept.
  [[nodiscard]] Result<void> save(const std::string& project, const Settings& settings);
  // Deletes the project's settings and folders (and forgets it as last project); true when
  // a settings row existed.
  [[nodiscard]] Result<bool> remove(const std::string& project);
  // True when renamed (or the names are equal); false when `from` is unknown or `to` taken.
  [[nodiscard]] Result<bool> rename(const std::string& from, const std::string& to);
  // "_default" first when stored, then the others in byte order.
  [[nodiscard]] Result<std::vector<std::string>> list_projects() const;
  [[nodiscard]] Result<std::vector<std::filesystem::path>> list_folders(
      const std::string& project) const;
  [[nodiscard]] Result<void> record_folder(const std::string& project,
                                           const std::filesystem::path& folder);
  [[nodiscard]] Result<std::optional<std::string>> last_project() const;
  [[nodiscard]] Result<void> set_last_project(const std::optional<std::string>& project);

 private:
  struct CloseDb {
    void operator()(sqlite3* db) const noexcept;
  };
  explicit MemoryStore(std::unique_ptr<sqlite3, CloseDb> db);

  std::unique_ptr<sqlite3, CloseDb> db_;
};

}  // namespace core
