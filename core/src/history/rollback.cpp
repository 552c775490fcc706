#include "core/history/rollback.hpp"
#include "core/history/ascmhl_rollback.hpp"

#include "disk/fd.hpp"
#include "utf8_check.hpp"
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/plan/collect.hpp"
#include "core/disk/fs_ops.hpp"
#include "core/fields/parser.hpp"
#include "klv/byte_source.hpp"

namespace core {

std::string_view entry_status_text(EntryStatus status) noexcept {
  switch (status) {
    case EntryStatus::Planned:
      return "Planned";
    case EntryStatus::Done:
      return "Done";
    case EntryStatus::Failed:
      return "Failed";
    case EntryStatus::RolledBack:
      return "RolledBack";
  }
  return "";
}

std::size_t RollbackRecord::count_status(EntryStatus status) const {
  return static_cast<std::size_t>(std::count_if(
      entries.begin(), entries.end(), [&](const RollbackEntry& e) { return e.status == status; }));
}

Operation recorded_operation(std::string_view text) noexcept {
  return text == text_of(Operation::Copy) ? Operation::Copy : Operation::Move;
}

Operation RollbackRecord::done_as() const noexcept {
  return recorded_operation(operation);
}

namespace rollback {
namespace {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;
using json = nlohmann::json;

constexpr std::string_view kOlderPrefix = "rollback-";
constexpr std::string_view kSuffix = ".quillo";

// Holds an advisory lock on a folder for one read-change-write of its history. Best effort:
// a folder that cannot be opened or locked is used unlocked (its listing reports the error).
class FolderLock {
 public:
  FolderLock(const fs::path& folder, int operation)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_.valid()) {
      while (::flock(fd_.get(), operation) != 0 && errno == EINTR) {
      }
    }
  }

 private:
  Fd fd_;  // closing it releases the lock
};

fs::path folder_of(const fs::path& file) {
  return file.parent_path().empty() ? fs::path(".") : file.parent_path();
}

// --- Text form ---------------------------------------------------------------------------

Result<std::string> path_text(const fs::path& p) {
  if (!utf8_check::valid(p.native())) {
    return fail(Error::json("path contains invalid UTF-8 characters"));
  }
  return p.native();
}

Result<ordered_json> entry_to_json(const RollbackEntry& entry) {
  auto original = path_text(entry.original_path);
  if (!original) {
    return fail(original.error());
  }
  auto renamed = path_text(entry.new_path);
  if (!renamed) {
    return fail(renamed.error());
  }
  ordered_json j = ordered_json::object();
  j["original_path"] = *original;
  j["new_path"] = *renamed;
  j["status"] = std::string(entry_status_text(entry.status));
  if (entry.error) {
    // A message may quote bytes from outside; it must never stop the history being written.
    j["error"] = utf8_check::lossy(*entry.error);
  }
  if (entry.size) {
    j["size"] = *entry.size;
  }
  if (entry.file_package_umid) {
    j["file_package_umid"] = utf8_check::lossy(*entry.file_package_umid);
  }
  if (entry.xxh64) {
    j["xxh64"] = utf8_check::lossy(*entry.xxh64);
  }
  return j;
}

Result<ordered_json> run_to_json(const RollbackRecord& run) {
  ordered_json entries = ordered_json::array();
  for (const auto& entry : run.entries) {
    auto j = entry_to_json(entry);
    if (!j) {
      return fail(j.error());
    }
    entries.push_back(std::move(*j));
  }
  ordered_json j = ordered_json::object();
  j["created_utc"] = utf8_check::lossy(run.created_utc);
  j["operation"] = utf8_check::lossy(run.operation);
  if (!run.run_id.empty()) {
    j["run_id"] = utf8_check::lossy(run.run_id);
  }
  for (const auto& [key, folder] : {std::pair{"history_folder", &run.history_folder},
                                    std::pair{"source_folder", &run.source_folder}}) {
    if (*folder) {
      auto text = path_text(**folder);
      if (!text) {
        return fail(text.error());
      }
      j[key] = *text;
    }
  }
  j["entries"] = std::move(entries);
  if (!run.set_aside.empty()) {
    ordered_json aside = ordered_json::array();
    for (const auto& entry : run.set_aside) {
      auto e = entry_to_json(entry);
      if (!e) {
        return fail(e.error());
      }
      aside.push_back(std::move(*e));
    }
    j["set_aside"] = std::move(aside);
  }
  return j;
}

Result<std::string> dump(const ordered_json& j) {
  try {
    return j.dump(2);
  } catch (const json::exception& e) {
    // Texts that are not UTF-8 (an error message, an operation) end up here.
    return fail(Error::json(e.what()));
  }
}

// Reads a JSON value with clear texts for a wrong shape instead of a thrown type error.
class Reader {
 public:
  // A field added after the format's first version: absent, or of another type, is none.
  static std::optional<std::string> optional_string(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) {
      return std::nullopt;
    }
    return it->get<std::string>();
  }

  static Result<std::string> string_at(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) {
      return fail(Error::json(std::string("missing field `") + key + "`"));
    }
    if (!it->is_string()) {
      return fail(Error::json(std::string("field `") + key + "` is not a string"));
    }
    return it->get<std::string>();
  }

  static Result<EntryStatus> status(const json& obj) {
    auto text = string_at(obj, "status");
    if (!text) {
      return fail(text.error());
    }
    for (EntryStatus s :
         {EntryStatus::Planned, EntryStatus::Done, EntryStatus::Failed, EntryStatus::RolledBack}) {
      if (*text == entry_status_text(s)) {
        return s;
      }
    }
    return fail(Error::json("unknown status `" + *text + "`"));
  }

  static Result<RollbackEntry> entry(const json& j) {
    if (!j.is_object()) {
      return fail(Error::json("entry is not an object"));
    }
    RollbackEntry entry;
    auto original = string_at(j, "original_path");
    auto renamed = original ? string_at(j, "new_path") : original;
    if (!renamed) {
      return fail(renamed.error());
    }
    auto status = Reader::status(j);
    if (!status) {
      return fail(status.error());
    }
    entry.original_path = *original;
    entry.new_path = *renamed;
    entry.status = *status;
    if (auto it = j.find("error"); it != j.end() && !it->is_null()) {
      if (!it->is_string()) {
        return fail(Error::json("field `error` is not a string"));
      }
      entry.error = it->get<std::string>();
    }
    // Identity is advisory: a damaged value is read as none, and the check then falls back
    // to what is left.
    if (auto it = j.find("size"); it != j.end() && it->is_number_unsigned()) {
      entry.size = it->get<std::uint64_t>();
    }
    entry.file_package_umid = optional_string(j, "file_package_umid");
    if (auto it = j.find("xxh64"); it != j.end() && it->is_string()) {
      entry.xxh64 = it->get<std::string>();
    }
    return entry;
  }

  static Result<RollbackRecord> run(const json& j) {
    if (!j.is_object()) {
      return fail(Error::json("run is not an object"));
    }
    RollbackRecord run;
    auto created = string_at(j, "created_utc");
    auto operation = created ? string_at(j, "operation") : created;
    if (!operation) {
      return fail(operation.error());
    }
    run.created_utc = *created;
    run.operation = *operation;
    run.run_id = optional_string(j, "run_id").value_or("");
    if (auto folder = optional_string(j, "history_folder")) {
      run.history_folder = *folder;
    }
    if (auto folder = optional_string(j, "source_folder")) {
      run.source_folder = *folder;
    }
    auto it = j.find("entries");
    if (it == j.end() || !it->is_array()) {
      return fail(Error::json("missing array `entries`"));
    }
    for (const auto& e : *it) {
      auto entry = Reader::entry(e);
      if (!entry) {
        return fail(entry.error());
      }
      run.entries.push_back(std::move(*entry));
    }
    if (auto aside = j.find("set_aside"); aside != j.end() && aside->is_array()) {
      for (const auto& e : *aside) {
        auto entry = Reader::entry(e);
        if (!entry) {
          return fail(entry.error());
        }
        run.set_aside.push_back(std::move(*entry));
      }
    }
    return run;
  }

  static Result<RollbackHistory> history(const json& j) {
    if (!j.is_object()) {
      return fail(Error::json("history is not an object"));
    }
    auto it = j.find("runs");
    if (it == j.end() || !it->is_array()) {
      return fail(Error::json("missing array `runs`"));
    }
    RollbackHistory history;
    for (const auto& r : *it) {
      auto run = Reader::run(r);
      if (!run) {
        return fail(run.error());
      }
      history.runs.push_back(std::move(*run));
    }
    return history;
  }
};

Result<json> parse(std::string_view text) {
  try {
    return json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {
    return fail(Error::json(e.what()));
  }
}

// --- Files -------------------------------------------------------------------------------

Result<std::string> read_text(const fs::path& file) {
  auto failed = [&](int error) {
    return fail(Error::io("cannot read " + file.string() + ": " +
                          std::generic_category().message(error)));
  };
  // Opening a pipe by that name would wait for a writer, forever.
  struct stat st;
  if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return fail(Error::io("cannot read " + file.string() + ": not a regular file"));
  }
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    return failed(errno);
  }
  if (!S_ISREG(st.st_mode)) {
    return fail(Error::io("cannot read " + file.string() + ": not a regular file"));
  }
  // In one piece of the size it has, then on until the end, should it have grown.
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == text.size()) {
      text.resize(text.size() + 65536);
    }
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return failed(errno);
    }
    if (n == 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

Error in_file(const fs::path& file, const Error& e) {
  return Error(e.kind(), file.string() + ": " + e.cause());
}

bool is_history_name(const std::string& name) {
  auto ends_with_suffix = name.size() >= kSuffix.size() &&
                          name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
  return name == kHistoryFileName || (name.rfind(kOlderPrefix, 0) == 0 && ends_with_suffix &&
                                      name.size() >= kOlderPrefix.size() + kSuffix.size());
}

fs::path absolute_normal(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  fs::path n = (ec ? p : abs).lexically_normal();
  if (!n.has_filename() && n.has_relative_path()) {
    n = n.parent_path();
  }
  return n;
}

// --- One run's record among the others --------------------------------------------------

bool same_entry_paths(const RollbackRecord& a, const RollbackRecord& b) {
  if (a.entries.size() != b.entries.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    if (a.entries[i].original_path != b.entries[i].original_path ||
        a.entries[i].new_path != b.entries[i].new_path) {
      return false;
    }
  }
  return true;
}

bool same_run(const RollbackRecord& a, const RollbackRecord& b) {
  if (!a.run_id.empty() || !b.run_id.empty()) {
    return a.run_id == b.run_id;
  }
  return a.created_utc == b.created_utc && a.operation == b.operation && same_entry_paths(a, b);
}

// How far an entry has come: it never goes back, so of two records of one entry the further
// one is the newer truth.
int progress_of(EntryStatus status) {
  switch (status) {
    case EntryStatus::Planned:
      return 0;
    case EntryStatus::Done:
    case EntryStatus::Failed:
      return 1;
    case EntryStatus::RolledBack:
      return 2;
  }
  return 0;
}

// Puts `run` into `history` over its earlier record, entry by entry where `run` is not
// behind; appends it when the history no longer holds it.
void merge_run(RollbackHistory& history, const RollbackRecord& run) {
  for (std::size_t i = history.runs.size(); i > 0; --i) {
    RollbackRecord& held = history.runs[i - 1];
    if (!same_run(held, run) || held.entries.size() != run.entries.size()) {
      continue;
    }
    for (std::size_t e = 0; e < run.entries.size(); ++e) {
      if (progress_of(run.entries[e].status) >= progress_of(held.entries[e].status)) {
        held.entries[e] = run.entries[e];
      }
    }
    // The set-aside files are recorded once, after the entries; a rollback may have moved
    // them back since.
    if (held.set_aside.size() != run.set_aside.size()) {
      if (held.set_aside.empty()) {
        held.set_aside = run.set_aside;
      }
    } else {
      for (std::size_t e = 0; e < run.set_aside.size(); ++e) {
        if (progress_of(run.set_aside[e].status) >= progress_of(held.set_aside[e].status)) {
          held.set_aside[e] = run.set_aside[e];
        }
      }
    }
    return;
  }
  history.runs.push_back(run);
}

// Runs whose outcomes could not be written (a full card), per folder, until a save of that
// folder succeeds. Guarded by its mutex; the folder locks order the writers.
class Unsaved {
 public:
  // Never destroyed: a worker thread may still save a history while the process exits.
  static Unsaved& instance() {
    static Unsaved* unsaved = new Unsaved;
    return *unsaved;
  }

  void keep(const fs::path& folder, const RollbackRecord& run) {
    std::lock_guard lock(mutex_);
    RollbackHistory& held = runs_[absolute_normal(folder).native()];
    merge_run(held, run);
  }

  void merge_into(const fs::path& folder, RollbackHistory& history) {
    std::lock_guard lock(mutex_);
    if (runs_.empty()) {
      return;
    }
    if (auto it = runs_.find(absolute_normal(folder).native()); it != runs_.end()) {
      for (const auto& run : it->second.runs) {
        merge_run(history, run);
      }
    }
  }

  bool holds(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    return !runs_.empty() && runs_.count(absolute_normal(folder).native()) > 0;
  }

  void forget(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    if (!runs_.empty()) {
      runs_.erase(absolute_normal(folder).native());
    }
  }

 private:
  std::mutex mutex_;
  std::map<std::string, RollbackHistory> runs_;
};

// The history file's text (the two-space pretty form of {"runs": [...]}) with where each
// run's text lies in it, so that one run can be replaced or added while the bytes of the
// others are written through as they are.
class HistoryText {
 public:
  static Result<HistoryText> of(const RollbackHistory& history) {
    HistoryText text;
    text.bytes_ = kEmpty;
    for (const auto& run : history.runs) {
      auto dumped = run_to_text(run);
      if (!dumped) {
        return fail(dumped.error());
      }
      text = text.with(text.size(), *dumped, run.run_id);
    }
    return text;
  }

  // The text as read from a file holding `history` (its parse), with each run's place found
  // in it, so that the runs this process does not change keep their bytes. None when the
  // text is not one object holding just "runs" or its runs do not match the parse.
  static std::optional<HistoryText> as_read(std::string bytes, const RollbackHistory& history) {
    HistoryText text;
    std::size_t at = 0;
    auto skip_space = [&] {
      while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\n' || bytes[at] == '\r' ||
                                   bytes[at] == '\t')) {
        ++at;
      }
    };
    auto expect = [&](std::string_view token) {
      skip_space();
      if (bytes.compare(at, token.size(), token) != 0) {
        return false;
      }
      at += token.size();
      return true;
    };
    if (!expect("{") || !expect("\"runs\"") || !expect(":") || !expect("[")) {
      return std::nullopt;
    }
    for (;;) {
      skip_space();
      if (at < bytes.size() && bytes[at] == ']') {
        ++at;
        break;
      }
      if (!text.begins_.empty() && !expect(",")) {
        return std::nullopt;
      }
      skip_space();
      if (at >= bytes.size() || bytes[at] != '{') {
        return std::nullopt;
      }
      // A run's indentation belongs to it, as in the text `with` writes.
      std::size_t begin = at;
      while (begin > 0 && bytes[begin - 1] == ' ') {
        --begin;
      }
      if (begin > 0 && bytes[begin - 1] != '\n') {
        begin = at;
      }
      const auto end = end_of_object(bytes, at);
      if (!end) {
        return std::nullopt;
      }
      text.begins_.push_back(begin);
      text.ends_.push_back(*end);
      at = *end;
    }
    if (!expect("}")) {
      return std::nullopt;
    }
    skip_space();
    if (at != bytes.size() || text.begins_.empty() || text.begins_.size() != history.runs.size()) {
      return std::nullopt;
    }
    for (const auto& run : history.runs) {
      text.ids_.push_back(run.run_id);
    }
    text.bytes_ = std::move(bytes);
    return text;
  }

  const std::string& bytes() const { return bytes_; }
  std::size_t size() const { return ids_.size(); }
  std::string_view run_text(std::size_t i) const {
    return std::string_view(bytes_).substr(begins_[i], ends_[i] - begins_[i]);
  }

  // The last run with this id.
  std::optional<std::size_t> find(const std::string& run_id) const {
    for (std::size_t i = ids_.size(); i > 0; --i) {
      if (ids_[i - 1] == run_id) {
        return i - 1;
      }
    }
    return std::nullopt;
  }

  // This text with run `i` replaced by `dumped` (a run's two-space dump), or with it added
  // when `i` is size().
  HistoryText with(std::size_t i, std::string_view dumped, const std::string& run_id) const {
    std::string run = "    ";
    run.reserve(dumped.size() + dumped.size() / 8);
    for (char c : dumped) {
      run += c;
      if (c == '\n') {
        run += "    ";  // JSON strings hold no raw newline, so this only indents
      }
    }
    HistoryText next;
    std::size_t keep_from;  // where the unchanged tail starts in bytes_
    std::size_t put_at;     // where the run goes in bytes_
    std::string_view lead;  // what goes before the run
    if (i < size()) {
      put_at = begins_[i];
      keep_from = ends_[i];
    } else if (ids_.empty()) {
      put_at = kEmpty.size() - kEmptyTail.size();
      keep_from = kEmpty.size();
      lead = "\n";
    } else {
      put_at = ends_.back();
      keep_from = ends_.back();
      lead = ",\n";
    }
    std::string_view tail = ids_.empty() ? kTail : std::string_view(bytes_).substr(keep_from);
    next.bytes_.reserve(put_at + lead.size() + run.size() + tail.size());
    next.bytes_.append(bytes_, 0, put_at).append(lead);
    const std::size_t begin = next.bytes_.size();
    next.bytes_.append(run);
    const std::size_t end = next.bytes_.size();
    next.bytes_.append(tail);
    const auto shift = static_cast<std::ptrdiff_t>(end) - static_cast<std::ptrdiff_t>(keep_from);
    next.begins_ = begins_;
    next.ends_ = ends_;
    next.ids_ = ids_;
    if (i >= size()) {
      next.begins_.push_back(begin);
      next.ends_.push_back(end);
      next.ids_.push_back(run_id);
    } else {
      next.ends_[i] = end;
      next.ids_[i] = run_id;
      for (std::size_t k = i + 1; k < next.ids_.size(); ++k) {
        next.begins_[k] = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(begins_[k]) + shift);
        next.ends_[k] = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(ends_[k]) + shift);
      }
    }
    return next;
  }

 private:
  // Where the JSON object (or array) opening at `at` ends; none when it does not.
  static std::optional<std::size_t> end_of_object(std::string_view bytes, std::size_t at) {
    std::size_t depth = 0;
    bool in_string = false;
    for (; at < bytes.size(); ++at) {
      const char c = bytes[at];
      if (in_string) {
        if (c == '\\') {
          ++at;
        } else if (c == '"') {
          in_string = false;
        }
      } else if (c == '"') {
        in_string = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (depth == 0) {
          return std::nullopt;
        }
        if (--depth == 0) {
          return at + 1;
        }
      }
    }
    return std::nullopt;
  }

  static constexpr std::string_view kEmpty = "{\n  \"runs\": []\n}";
  static constexpr std::string_view kEmptyTail = "]\n}";
  static constexpr std::string_view kTail = "\n  ]\n}";

  std::string bytes_;
  std::vector<std::size_t> begins_;
  std::vector<std::size_t> ends_;
  std::vector<std::string> ids_;
};

// What this process last wrote as each folder's history, for a few folders. Trusted only
// while the file still holds exactly these bytes; then one run can be read or rewritten
// without parsing or serialising the others.
class Written {
 public:
  // Never destroyed: a worker thread may still save a history while the process exits.
  static Written& instance() {
    static Written* written = new Written;
    return *written;
  }

  std::shared_ptr<const HistoryText> get(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    auto it = texts_.find(absolute_normal(folder).native());
    return it == texts_.end() ? nullptr : it->second.text;
  }

  void put(const fs::path& folder, HistoryText text) {
    std::lock_guard lock(mutex_);
    auto& slot = texts_[absolute_normal(folder).native()];
    slot = {std::make_shared<const HistoryText>(std::move(text)), ++clock_};
    if (texts_.size() > kFolders) {
      auto oldest = std::min_element(texts_.begin(), texts_.end(), [](const auto& a, const auto& b) {
        return a.second.stamp < b.second.stamp;
      });
      texts_.erase(oldest);
    }
  }

  void drop(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    texts_.erase(absolute_normal(folder).native());
  }

 private:
  static constexpr std::size_t kFolders = 4;
  struct Slot {
    std::shared_ptr<const HistoryText> text;
    std::uint64_t stamp = 0;
  };
  std::mutex mutex_;
  std::map<std::string, Slot> texts_;
  std::uint64_t clock_ = 0;
};

// The folder's history text as this process last wrote it, when the folder holds no other
// history file, no outcome waits in memory and the file on disk is unchanged since.
std::shared_ptr<const HistoryText> unchanged_text(const fs::path& folder) {
  auto cached = Written::instance().get(folder);
  if (!cached || Unsaved::instance().holds(folder)) {
    return nullptr;
  }
  auto files = find_in_folder(folder);
  if (!files || files->size() != 1 || files->front().filename() != kHistoryFileName) {
    return nullptr;
  }
  auto text = read_text(files->front());
  if (!text || *text != cached->bytes()) {
    return nullptr;
  }
  return cached;
}

Result<fs::path> write_history_text(const fs::path& folder, HistoryText text) {
  fs::path target = folder / kHistoryFileName;
  if (auto written = write_file_atomic(target, text.bytes()); !written) {
    Written::instance().drop(folder);
    return fail(written.error());
  }
  Written::instance().put(folder, std::move(text));
  return target;
}

// Puts `run` into the folder's history (held under its lock) as merge_run does, or only adds
// it with `add_only`, rewriting only its own text. nullopt when the history is not as this
// process last wrote it, or the change is more than one run's: the caller then loads and
// saves the whole history.
std::optional<Result<fs::path>> store_run_quickly(const fs::path& folder, RollbackRecord& run,
                                                  bool add_only) {
  if (run.run_id.empty()) {
    return std::nullopt;
  }
  auto cached = unchanged_text(folder);
  if (!cached) {
    return std::nullopt;
  }
  const auto at = cached->find(run.run_id);
  RollbackRecord stored = run;
  if (at) {
    if (add_only) {
      return std::nullopt;
    }
    auto held = run_from_text(cached->run_text(*at));
    if (!held || !same_run(*held, run) || held->entries.size() != run.entries.size()) {
      return std::nullopt;
    }
    RollbackHistory one;
    one.runs.push_back(std::move(*held));
    merge_run(one, run);
    stored = std::move(one.runs.front());
  }
  auto dumped = run_to_text(stored);
  if (!dumped) {
    return Result<fs::path>(fail(dumped.error()));
  }
  auto saved =
      write_history_text(folder, cached->with(at.value_or(cached->size()), *dumped, stored.run_id));
  if (saved) {
    run.entries = std::move(stored.entries);
  }
  return saved;
}

// `as_read`, when given, receives the file's bytes if the history is exactly their parse
// (the folder holds only "rollback.quillo" and no outcome waits in memory).
Result<RollbackHistory> load_unlocked(const fs::path& folder,
                                      std::optional<std::string>* as_read = nullptr) {
  auto files = find_in_folder(folder);
  if (!files) {
    return fail(files.error());
  }
  const bool only_file = files->size() == 1 && files->front().filename() == kHistoryFileName &&
                         !Unsaved::instance().holds(folder);
  RollbackHistory history;
  for (const auto& file : *files) {
    auto text = read_text(file);
    if (!text) {
      return fail(text.error());
    }
    if (file.filename() == kHistoryFileName) {
      auto h = history_from_text(*text);
      if (!h) {
        return fail(in_file(file, h.error()));
      }
      std::move(h->runs.begin(), h->runs.end(), std::back_inserter(history.runs));
      if (as_read && only_file) {
        *as_read = std::move(*text);
      }
    } else {
      auto run = run_from_text(*text);
      if (!run) {
        return fail(in_file(file, run.error()));
      }
      history.runs.push_back(std::move(*run));
    }
  }
  Unsaved::instance().merge_into(folder, history);
  return history;
}

Result<fs::path> save_text_unlocked(const fs::path& folder, HistoryText text);

Result<fs::path> save_unlocked(const fs::path& folder, const RollbackHistory& given) {
  // Outcomes an earlier save could not write go with this one.
  std::optional<RollbackHistory> merged;
  if (Unsaved::instance().holds(folder)) {
    merged = given;
    Unsaved::instance().merge_into(folder, *merged);
  }
  const RollbackHistory& history = merged ? *merged : given;
  auto text = HistoryText::of(history);
  if (!text) {
    return fail(text.error());
  }
  return save_text_unlocked(folder, std::move(*text));
}

// Writes `text` as the folder's history (held under its lock), then deletes the folder's
// other history files.
Result<fs::path> save_text_unlocked(const fs::path& folder, HistoryText text) {
  auto target = write_history_text(folder, std::move(text));
  if (!target) {
    return fail(target.error());
  }
  Unsaved::instance().forget(folder);
  auto files = find_in_folder(folder);
  if (!files) {
    return fail(files.error());
  }
  for (const auto& file : *files) {
    if (file.filename() != kHistoryFileName) {
      std::error_code ignored;
      fs::remove(file, ignored);
    }
  }
  return *target;
}

using Clock = std::chrono::steady_clock;

// Rollback progress reaches the history at least this often.
constexpr auto kSaveInterval = std::chrono::seconds(1);

// The text a rollback saves: the runs whose outcomes changed since its last save are
// written anew, the others' bytes go through as read, so that a save costs what the runs
// being rolled back hold rather than the whole history.
class RollbackText {
 public:
  // `as_read`: the history file's bytes, when `history` (before any undo) is exactly their
  // parse. Only runs from `first` on may change.
  RollbackText(const RollbackHistory& history, std::size_t first,
               std::optional<std::string> as_read)
      : history_(history), first_(first), as_read_(std::move(as_read)) {
    for (std::size_t i = first; i < history.runs.size(); ++i) {
      written_.push_back(outcomes_of(history.runs[i]));
    }
  }

  // The text with every run from `run` on whose outcomes changed written anew.
  Result<const HistoryText*> at(std::size_t run) {
    if (!text_ && as_read_) {
      text_ = HistoryText::as_read(std::move(*as_read_), history_);
      as_read_.reset();
    }
    if (!text_) {
      auto whole = HistoryText::of(history_);
      if (!whole) {
        return fail(whole.error());
      }
      text_ = std::move(*whole);
      for (std::size_t i = first_; i < history_.runs.size(); ++i) {
        written_[i - first_] = outcomes_of(history_.runs[i]);
      }
      return &*text_;
    }
    for (std::size_t i = std::max(run, first_); i < history_.runs.size(); ++i) {
      auto now = outcomes_of(history_.runs[i]);
      if (now == written_[i - first_]) {
        continue;
      }
      auto dumped = run_to_text(history_.runs[i]);
      if (!dumped) {
        return fail(dumped.error());
      }
      text_ = text_->with(i, *dumped, history_.runs[i].run_id);
      written_[i - first_] = std::move(now);
    }
    return &*text_;
  }

 private:
  // What undoing changes in a run: each entry's and set-aside file's status and error.
  using Outcomes = std::vector<std::pair<EntryStatus, std::optional<std::string>>>;
  static Outcomes outcomes_of(const RollbackRecord& run) {
    Outcomes outcomes;
    outcomes.reserve(run.entries.size() + run.set_aside.size());
    for (const auto* list : {&run.entries, &run.set_aside}) {
      for (const auto& e : *list) {
        outcomes.emplace_back(e.status, e.error);
      }
    }
    return outcomes;
  }

  const RollbackHistory& history_;
  std::size_t first_;
  std::optional<std::string> as_read_;
  std::optional<HistoryText> text_;
  // The outcomes of runs[first_..] as the text holds them.
  std::vector<Outcomes> written_;
};

// 128 random bits as hex: two runs started in the same second by two processes differ.
std::string new_run_id() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0 && errno != EINTR) {
      break;
    }
    got += n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  if (got < sizeof bytes) {
    std::random_device device;
    for (auto& b : bytes) {
      b = static_cast<unsigned char>(device());
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 15]);
  }
  return id;
}

std::string now_utc() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buf, n);
}

// --- Disk checks -------------------------------------------------------------------------

enum class Presence { Absent, Present, Unknown };

// Whether something (a dangling symbolic link included) is at `p`.
Presence presence(const fs::path& p, std::string* why = nullptr) {
  struct stat st;
  if (::lstat(p.c_str(), &st) == 0) {
    return Presence::Present;
  }
  if (errno == ENOENT || errno == ENOTDIR) {
    return Presence::Absent;
  }
  if (why) {
    *why = "cannot examine " + p.string() + ": " + std::generic_category().message(errno);
  }
  return Presence::Unknown;
}

bool exists_at(const fs::path& p) {
  return presence(p) != Presence::Absent;
}

enum class Likeness { SameFile, SameContents, Different };

// Whether two regular files hold the same bytes; anything unreadable counts as different.
bool same_contents(int fa, int fb) {
  constexpr std::size_t kBlock = 1 << 16;
  std::vector<char> a(kBlock);
  std::vector<char> b(kBlock);
  for (off_t at = 0;; at += static_cast<off_t>(kBlock)) {
    ssize_t na = pread_full(fa, a.data(), kBlock, at);
    ssize_t nb = pread_full(fb, b.data(), kBlock, at);
    if (na < 0 || nb < 0 || na != nb) {
      return false;
    }
    if (na == 0) {
      return true;
    }
    if (std::memcmp(a.data(), b.data(), static_cast<std::size_t>(na)) != 0) {
      return false;
    }
  }
}

// Equal sizes prove nothing (audio tracks of clips of one length have the same size), so a
// copy counts as one only when every byte matches.
Likeness compare_files(const fs::path& a, const fs::path& b) {
  struct stat sa;
  struct stat sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) {
    return Likeness::Different;
  }
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) {
    return Likeness::SameFile;
  }
  if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) {
    return Likeness::Different;
  }
  Fd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
  Fd fb(fa.valid() ? ::open(b.c_str(), O_RDONLY | O_CLOEXEC) : -1);
  bool same = fa.valid() && fb.valid() && same_contents(fa.get(), fb.get());
  return same ? Likeness::SameContents : Likeness::Different;
}

// True when `inner` has every component of `outer` first and at least one more.
bool strictly_under(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o) {
    if (o->empty()) {
      continue;  // trailing separator
    }
    if (i == inner.end() || *i != *o) {
      return false;
    }
    ++i;
  }
  return i != inner.end() && !i->empty();
}

bool lies_inside(const fs::path& file, const fs::path& folder) {
  for (const auto& part : file) {
    if (part == "..") {
      return false;
    }
  }
  // Judge where the parent really is, so that a symbolic link among the parents cannot lead
  // out of the folder, and a folder reached through a link still holds its own files.
  std::error_code ec1;
  std::error_code ec2;
  fs::path real_parent = fs::weakly_canonical(absolute_normal(file).parent_path(), ec1);
  fs::path real_folder = fs::weakly_canonical(absolute_normal(folder), ec2);
  if (ec1 || ec2) {
    return strictly_under(absolute_normal(file), absolute_normal(folder));
  }
  return real_parent == real_folder || strictly_under(real_parent, real_folder);
}

// Where an entry's paths are today: entries under the folder the history was written for
// follow the history to where it lies now (the card mounted at another path).
class Rebase {
 public:
  Rebase(const RollbackRecord& run, const fs::path& folder) {
    if (run.history_folder && run.history_folder->is_absolute()) {
      from_ = absolute_normal(*run.history_folder);
      to_ = absolute_normal(folder);
      active_ = from_ != to_;
    }
  }

  fs::path operator()(const fs::path& p) const {
    if (!active_ || p.is_relative()) {
      return p;
    }
    fs::path n = p.lexically_normal();
    if (n == from_) {
      return to_;
    }
    return strictly_under(n, from_) ? to_ / n.lexically_relative(from_) : p;
  }

 private:
  bool active_ = false;
  fs::path from_;
  fs::path to_;
};

// The deepest folder holding every one of `files` ("/" for none).
fs::path common_folder(const std::vector<fs::path>& files) {
  std::optional<fs::path> common;
  for (const fs::path& file : files) {
    fs::path parent = absolute_normal(file).parent_path();
    if (!common) {
      common = parent;
      continue;
    }
    fs::path shared;
    for (auto a = common->begin(), b = parent.begin();
         a != common->end() && b != parent.end() && *a == *b; ++a, ++b) {
      shared /= *a;
    }
    common = shared;
  }
  return common.value_or(fs::path("/"));
}

// An entry's paths as the rollback uses them.
struct Located {
  fs::path original;
  fs::path renamed;
};

// What holds for every entry of the run being undone.
struct RunContext {
  fs::path folder;       // the folder holding the history
  fs::path source_root;  // originals must lie inside it
  bool copy_run = false;
};

std::string shown_path(const fs::path& p) {
  std::string shown = utf8_check::lossy(p.native());
  std::replace(shown.begin(), shown.end(), '\0', '?');
  return shown;
}

// Why an entry of this history must not be acted upon, if it must not.
std::optional<std::string> refusal(const Located& at, const RunContext& run) {
  for (const fs::path* p : {&at.original, &at.renamed}) {
    // JSON can carry a NUL, where every system call would cut the path short: a name
    // ending in ".mxf" would then reach whatever file the text before the NUL names.
    if (p->native().find('\0') != std::string::npos) {
      return "\"" + shown_path(*p) + "\" is not a usable path, refusing to touch it";
    }
    // Relative paths would resolve against whatever the working folder happens to be.
    if (p->is_relative()) {
      return p->string() + " is not an absolute path, refusing to touch it";
    }
    if (!has_mxf_extension(*p)) {
      return p->string() + " is not an MXF file, refusing to touch it";
    }
  }
  if (!lies_inside(at.renamed, run.folder)) {
    return at.renamed.string() + " lies outside the history folder " + run.folder.string() +
           ", refusing to touch it";
  }
  if (!lies_inside(at.original, run.source_root)) {
    return at.original.string() + " lies outside the folder the run took its files from (" +
           run.source_root.string() + "), refusing to touch it";
  }
  return std::nullopt;
}

enum class Kind { Absent, Regular, Other, Unknown };

Kind kind_at(const fs::path& p, std::string* why = nullptr) {
  struct stat st;
  if (::lstat(p.c_str(), &st) == 0) {
    return S_ISREG(st.st_mode) ? Kind::Regular : Kind::Other;
  }
  if (errno == ENOENT || errno == ENOTDIR) {
    return Kind::Absent;
  }
  if (why) {
    *why = "cannot examine " + p.string() + ": " + std::generic_category().message(errno);
  }
  return Kind::Unknown;
}

// Both names reach one file: the same inode, or spellings of one name in a folder whose file
// system folds case (FUSE may give each spelling an inode number of its own).
bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa;
  struct stat sb;
  if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) {
    return false;
  }
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) {
    return true;
  }
  return a.parent_path() == b.parent_path() &&
         equal_ignoring_case(a.filename().native(), b.filename().native()) &&
         folds_case(a.parent_path());
}

// The file package UMID the file on `fd` carries (the descriptor is consumed).
std::optional<std::string> file_package_of(int fd, std::uint64_t size) {
  auto source = klv::BufferedFileSource::from_fd(fd);
  if (!source) {
    ::close(fd);
    return std::nullopt;
  }
  auto metadata = extract_metadata_from_source(*source, size);
  return metadata ? metadata->file_package_id : std::nullopt;
}

// Why the file at `p` is not the one the entry recorded, if it is not. Entries recorded
// without identity are taken as they are.
std::optional<std::string> identity_mismatch(const RollbackEntry& entry, const fs::path& p) {
  if (!entry.size && !entry.file_package_umid) {
    return std::nullopt;
  }
  const std::string refused = p.string() + " is not the file this run recorded (";
  int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    std::string why = fd < 0 ? std::generic_category().message(errno) : "not a regular file";
    if (fd >= 0) {
      ::close(fd);
    }
    return refused + why + "), refusing to touch it";
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (entry.size && size != *entry.size) {
    ::close(fd);
    return refused + std::to_string(size) + " bytes, the history recorded " +
           std::to_string(*entry.size) + "), refusing to touch it";
  }
  if (!entry.file_package_umid) {
    ::close(fd);
    return std::nullopt;
  }
  auto carried = file_package_of(fd, size);
  if (carried != entry.file_package_umid) {
    return refused + "it carries file package " + carried.value_or("none") +
           ", the history recorded " + *entry.file_package_umid + "), refusing to touch it";
  }
  return std::nullopt;
}

// A file that a case-only rename parked between its two renames and a killed process left.
std::optional<fs::path> parked_file(const Located& at) {
  for (const fs::path& p : {case_temporary_for(at.renamed), case_temporary_for(at.original)}) {
    if (kind_at(p) == Kind::Regular) {
      return p;
    }
  }
  return std::nullopt;
}

std::optional<std::string> move_back(const RollbackEntry& entry, const fs::path& from,
                                     const fs::path& to) {
  if (auto mismatch = identity_mismatch(entry, from)) {
    return mismatch;
  }
  if (auto moved = move_no_replace(from, to); !moved) {
    return moved.error().cause();
  }
  return std::nullopt;
}

std::optional<std::string> undo_copy(const Located& at) {
  std::string why;
  Kind original = kind_at(at.original, &why);
  if (original == Kind::Unknown) {
    return why;
  }
  // The copy may be the only one left; never delete it then.
  if (original == Kind::Absent) {
    return "original " + at.original.string() + " does not exist, refusing to delete " +
           at.renamed.string();
  }
  switch (compare_files(at.original, at.renamed)) {
    case Likeness::SameFile:
      return at.renamed.string() + " is the original file itself, refusing to delete it";
    case Likeness::Different:
      // Something else now has the original's name (a card formatted and shot again).
      return "original " + at.original.string() + " differs from " + at.renamed.string() +
             ", refusing to delete it";
    case Likeness::SameContents:
      break;
  }
  std::error_code ec;
  fs::remove(at.renamed, ec);
  if (ec) {
    return "cannot remove " + at.renamed.string() + ": " + ec.message();
  }
  return std::nullopt;
}

std::optional<std::string> undo_move(const RollbackEntry& entry, const Located& at) {
  std::string why;
  Kind original = kind_at(at.original, &why);
  if (original == Kind::Unknown) {
    return why;
  }
  // On a file system that folds case the original name may name the moved file itself.
  if (original != Kind::Absent && !same_file(at.original, at.renamed)) {
    return "original " + at.original.string() + " already exists, refusing to overwrite";
  }
  return move_back(entry, at.renamed, at.original);
}

// The new path is gone: the entry may have been rolled back by a rollback killed before it
// saved, or a case-only rename may have been cut in two.
std::optional<std::string> undo_missing(const RollbackEntry& entry, const Located& at,
                                        const RunContext& run) {
  const std::string missing = at.renamed.string() + " does not exist";
  if (!run.copy_run && kind_at(at.original) == Kind::Absent) {
    auto parked = parked_file(at);
    return parked ? move_back(entry, *parked, at.original) : missing;
  }
  if ((entry.size || entry.file_package_umid) && kind_at(at.original) == Kind::Regular &&
      !identity_mismatch(entry, at.original)) {
    return std::nullopt;
  }
  return missing;
}

std::optional<std::string> undo_done(const RollbackEntry& entry, const Located& at,
                                     const RunContext& run) {
  if (auto refused = refusal(at, run)) {
    return refused;
  }
  std::string why;
  switch (kind_at(at.renamed, &why)) {
    case Kind::Unknown:
      return why;
    case Kind::Absent:
      return undo_missing(entry, at, run);
    case Kind::Other:
      return at.renamed.string() + " is not a regular file, refusing to touch it";
    case Kind::Regular:
      break;
  }
  if (same_path(at.original, at.renamed)) {
    return std::nullopt;  // the run left this file where it was
  }
  return run.copy_run ? undo_copy(at) : undo_move(entry, at);
}

// The name the folder lists for `p`, which on a file system that folds case may differ
// from `p`'s own in case.
std::optional<std::string> listed_name(const fs::path& p) {
  std::error_code ec;
  const std::string wanted = p.filename().string();
  for (fs::directory_iterator it(p.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (equal_ignoring_case(name, wanted)) {
      return name;
    }
  }
  return std::nullopt;
}

// One entry of an interrupted run that the history still calls Planned.
struct Attempt {
  bool acted = false;
  std::optional<std::string> error;
};

Attempt undo_planned(const RollbackEntry& entry, const Located& at, const RunContext& run) {
  if (refusal(at, run) || same_path(at.original, at.renamed)) {
    return {};
  }
  const Kind renamed = kind_at(at.renamed);
  const Kind original = kind_at(at.original);
  // A move or copy killed between reserving the name and renaming onto it.
  if (renamed == Kind::Regular && original == Kind::Regular &&
      !same_file(at.original, at.renamed) && remove_abandoned_placeholder(at.renamed)) {
    return {};
  }
  if (run.copy_run) {
    if (renamed == Kind::Regular && compare_files(at.original, at.renamed) == Likeness::SameContents) {
      return {true, undo_copy(at)};
    }
    return {};
  }
  if (renamed == Kind::Regular && original == Kind::Absent) {
    return {true, move_back(entry, at.renamed, at.original)};
  }
  if (renamed == Kind::Absent && original == Kind::Absent) {
    auto parked = parked_file(at);
    return parked ? Attempt{true, move_back(entry, *parked, at.original)} : Attempt{};
  }
  // A case-only rename that went through before the history heard of it.
  if (renamed == Kind::Regular && same_file(at.original, at.renamed) &&
      listed_name(at.renamed) == at.renamed.filename().string()) {
    return {true, undo_move(entry, at)};
  }
  return {};
}

RunContext context_of(const RollbackRecord& run, const Rebase& rebase, const fs::path& folder) {
  RunContext context;
  context.folder = folder;
  context.copy_run = run.done_as() == Operation::Copy;
  if (run.source_folder && run.source_folder->is_absolute()) {
    context.source_root = rebase(*run.source_folder);
  } else {
    std::vector<fs::path> originals;
    originals.reserve(run.entries.size());
    for (const auto& e : run.entries) {
      originals.push_back(rebase(e.original_path));
    }
    context.source_root = common_folder(originals);
  }
  return context;
}

// The last component when it is a plain name, which normalising never changes.
std::string_view plain_last_name(const std::string& p) {
  std::size_t slash = p.rfind('/');
  std::string_view name = std::string_view(p).substr(slash == std::string::npos ? 0 : slash + 1);
  return name == "." || name == ".." ? std::string_view() : name;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A cheap first test for same_path against a path whose plain last name is `name`: a path
// whose own last name is plain and different never matches. Constant time for a mismatch.
bool may_match(const std::string& p, std::string_view name) {
  if (name.empty()) {
    return true;
  }
  if (ends_with(p, name)) {
    return p.size() == name.size() || p[p.size() - name.size() - 1] == '/';
  }
  // Only a last component of "", "." or ".." can normalise to another name.
  std::string_view sp = p;
  return sp.empty() || sp.back() == '/' || sp == "." || sp == ".." || ends_with(sp, "/.") ||
         ends_with(sp, "/..");
}

}  // namespace

// --- Public operations ---------------------------------------------------------------------

Result<std::string> history_to_text(const RollbackHistory& history) {
  auto text = HistoryText::of(history);
  if (!text) {
    return fail(text.error());
  }
  return text->bytes();
}

Result<std::string> run_to_text(const RollbackRecord& run) {
  auto j = run_to_json(run);
  if (!j) {
    return fail(j.error());
  }
  return dump(*j);
}

Result<RollbackHistory> history_from_text(std::string_view text) {
  auto j = parse(text);
  if (!j) {
    return fail(j.error());
  }
  return Reader::history(*j);
}

Result<RollbackRecord> run_from_text(std::string_view text) {
  auto j = parse(text);
  if (!j) {
    return fail(j.error());
  }
  return Reader::run(*j);
}

Result<std::vector<fs::path>> find_in_folder(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  std::vector<fs::path> found;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (is_history_name(utf8_check::lossy(it->path().filename().native()))) {
      found.push_back(it->path());
    }
  }
  if (ec) {
    return fail(Error::io("cannot list " + folder.string() + ": " + ec.message()));
  }
  std::sort(found.begin(), found.end());
  return found;
}

Result<RollbackHistory> load_history(const fs::path& folder) {
  FolderLock lock(folder, LOCK_SH);
  return load_unlocked(folder);
}

Result<fs::path> save_history(const fs::path& folder, const RollbackHistory& history) {
  FolderLock lock(folder, LOCK_EX);
  return save_unlocked(folder, history);
}

Result<fs::path> update_history(const fs::path& folder,
                                const std::function<void(RollbackHistory&)>& change) {
  FolderLock lock(folder, LOCK_EX);
  auto history = load_unlocked(folder);
  if (!history) {
    return fail(history.error());
  }
  change(*history);
  return save_unlocked(folder, *history);
}

RollbackRecord new_run(const fs::path& folder, const PathPairs& items, Operation operation) {
  RollbackRecord run;
  run.created_utc = now_utc();
  run.operation = std::string(text_of(operation));
  run.run_id = new_run_id();
  run.history_folder = absolute_normal(folder);
  std::vector<fs::path> originals;
  originals.reserve(items.size());
  run.entries.reserve(items.size());
  for (const auto& [original, renamed] : items) {
    RollbackEntry entry;
    std::error_code ec;
    entry.original_path = original.is_absolute() ? original : fs::absolute(original, ec);
    entry.new_path = renamed.is_absolute() ? renamed : fs::absolute(renamed, ec);
    originals.push_back(entry.original_path);
    run.entries.push_back(std::move(entry));
  }
  if (!originals.empty()) {
    run.source_folder = common_folder(originals);
  }
  return run;
}

Result<fs::path> append_record(const fs::path& folder, const RollbackRecord& run) {
  // Refuse unwritable paths before anything on disk changes.
  if (auto text = run_to_text(run); !text) {
    return fail(text.error());
  }
  FolderLock lock(folder, LOCK_EX);
  RollbackRecord added = run;
  if (auto quick = store_run_quickly(folder, added, true)) {
    return std::move(*quick);
  }
  auto history = load_unlocked(folder);
  if (!history) {
    return fail(history.error());
  }
  history->runs.push_back(run);
  return save_unlocked(folder, *history);
}

Result<fs::path> append_run(const fs::path& folder, const PathPairs& items, Operation operation) {
  return append_record(folder, new_run(folder, items, operation));
}

Result<fs::path> record_run(const fs::path& folder, RollbackRecord& run) {
  auto saved = [&]() -> Result<fs::path> {
    FolderLock lock(folder, LOCK_EX);
    if (auto quick = store_run_quickly(folder, run, false)) {
      return std::move(*quick);
    }
    auto history = load_unlocked(folder);
    if (!history) {
      return fail(history.error());
    }
    merge_run(*history, run);
    // What another job did meanwhile (a rollback) is part of this run's truth from now on.
    for (const auto& held : history->runs) {
      if (same_run(held, run)) {
        run.entries = held.entries;
      }
    }
    return save_unlocked(folder, *history);
  }();
  if (!saved) {
    Unsaved::instance().keep(folder, run);
  }
  return saved;
}

Result<std::optional<RollbackRecord>> load_run(const fs::path& folder,
                                               const std::string& run_id) {
  FolderLock lock(folder, LOCK_SH);
  if (auto cached = run_id.empty() ? nullptr : unchanged_text(folder)) {
    if (auto at = cached->find(run_id)) {
      auto run = run_from_text(cached->run_text(*at));
      if (!run) {
        return fail(in_file(folder / kHistoryFileName, run.error()));
      }
      return std::optional<RollbackRecord>(std::move(*run));
    }
    return std::optional<RollbackRecord>();
  }
  auto history = load_unlocked(folder);
  if (!history) {
    return fail(history.error());
  }
  for (auto r = history->runs.rbegin(); r != history->runs.rend(); ++r) {
    if (r->run_id == run_id) {
      return std::optional<RollbackRecord>(std::move(*r));
    }
  }
  return std::optional<RollbackRecord>();
}

void record_result(RollbackRecord& run, const fs::path& original_path, const fs::path& new_path,
                   std::optional<std::string> error) {
  const std::string_view new_name = plain_last_name(new_path.native());
  const std::string_view original_name = plain_last_name(original_path.native());
  for (auto& entry : run.entries) {
    if (may_match(entry.new_path.native(), new_name) &&
        may_match(entry.original_path.native(), original_name) &&
        same_path(entry.new_path, new_path) && same_path(entry.original_path, original_path)) {
      entry.status = error ? EntryStatus::Failed : EntryStatus::Done;
      entry.error = std::move(error);
      return;
    }
  }
}

std::vector<std::string> verify(const RollbackRecord& run) {
  std::vector<std::string> messages;
  for (const auto& entry : run.entries) {
    const std::string original = entry.original_path.string();
    const std::string renamed = entry.new_path.string();
    if (entry.status == EntryStatus::Planned) {
      messages.push_back(original + " was never processed (still Planned)");
    } else if (entry.status == EntryStatus::Done) {
      if (!exists_at(entry.new_path)) {
        messages.push_back(original + " marked Done but " + renamed + " does not exist");
      }
      // A file renamed onto its own name is still at its original path, as it should be.
      if (run.done_as() == Operation::Move && !same_path(entry.original_path, entry.new_path) &&
          exists_at(entry.original_path)) {
        messages.push_back(renamed + " marked Done but original " + original + " still exists");
      }
    }
  }
  return messages;
}

namespace {

// Moves a set-aside file back to its name, never over a file that took that name meanwhile
// (an editing system that rebuilt its database): then the set-aside file stays and says so.
std::optional<std::string> put_back(const RollbackEntry& entry, const fs::path& folder) {
  if (!lies_inside(entry.original_path, folder) || !lies_inside(entry.new_path, folder)) {
    return entry.new_path.string() + " lies outside the history folder " + folder.string() +
           ", refusing to move it";
  }
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(entry.new_path, ec))) {
    return entry.new_path.string() + " does not exist";
  }
  if (fs::exists(fs::symlink_status(entry.original_path, ec))) {
    return "original " + entry.original_path.string() + " already exists, refusing to overwrite; " +
           entry.new_path.string() + " is kept";
  }
  if (auto moved = move_no_replace(entry.new_path, entry.original_path); !moved) {
    return moved.error().cause();
  }
  // The dated folder the file was put in goes once it is empty.
  fs::remove(entry.new_path.parent_path(), ec);
  return std::nullopt;
}

}  // namespace

std::vector<UndoResult> undo_runs(std::vector<RollbackRecord>& runs, std::size_t first,
                                  const fs::path& history_folder,
                                  const std::function<void(std::size_t run)>& checkpoint) {
  std::vector<UndoResult> results;
  auto last_save = Clock::now();
  for (std::size_t r = runs.size(); r > first; --r) {
    RollbackRecord& run = runs[r - 1];
    const Rebase rebase(run, history_folder);
    const RunContext context = context_of(run, rebase, history_folder);
    std::set<fs::path> copy_folders;
    for (auto e = run.set_aside.rbegin(); e != run.set_aside.rend(); ++e) {
      if (e->status != EntryStatus::Done) {
        continue;
      }
      RollbackEntry located = *e;
      located.original_path = rebase(e->original_path);
      located.new_path = rebase(e->new_path);
      std::optional<std::string> error = put_back(located, history_folder);
      if (!error) {
        e->status = EntryStatus::RolledBack;
      }
      e->error = error;
      results.push_back({*e, std::move(error)});
    }
    for (auto e = run.entries.rbegin(); e != run.entries.rend(); ++e) {
      if (e->status == EntryStatus::Failed || e->status == EntryStatus::RolledBack) {
        continue;
      }
      const Located at{rebase(e->original_path), rebase(e->new_path)};
      std::optional<std::string> error;
      if (e->status == EntryStatus::Done) {
        error = undo_done(*e, at, context);
      } else {
        if (context.copy_run && !refusal(at, context)) {
          copy_folders.insert(at.renamed.parent_path());
        }
        Attempt attempt = undo_planned(*e, at, context);
        if (!attempt.acted) {
          continue;
        }
        error = std::move(attempt.error);
      }
      if (!error) {
        e->status = EntryStatus::RolledBack;
      }
      e->error = error;
      results.push_back({*e, std::move(error)});
      if (checkpoint && Clock::now() - last_save >= kSaveInterval) {
        checkpoint(r - 1);
        last_save = Clock::now();
      }
    }
    // The copy a killed run was writing when it died.
    for (const fs::path& folder : copy_folders) {
      (void)remove_abandoned_copies(folder);
    }
  }
  return results;
}

Result<RollbackReport> roll_back_file(const fs::path& history_file) {
  const fs::path folder = folder_of(history_file);
  FolderLock lock(folder, LOCK_EX);
  auto text = read_text(history_file);
  if (!text) {
    return fail(text.error());
  }
  RollbackReport report;
  if (auto history = history_from_text(*text)) {
    // Only the folder's own file gathers the outcomes that could not be written.
    const bool single = history_file.filename() == kHistoryFileName;
    const bool merged = single && Unsaved::instance().holds(folder);
    if (merged) {
      Unsaved::instance().merge_into(folder, *history);
    }
    RollbackText progress(*history, 0, merged ? std::nullopt : std::optional(std::move(*text)));
    auto write = [&](std::size_t run) -> Result<void> {
      auto out = progress.at(run);
      if (!out) {
        return fail(out.error());
      }
      if (!single) {
        return write_file_atomic(history_file, (*out)->bytes());
      }
      if (auto written = write_history_text(folder, **out); !written) {
        return fail(written.error());
      }
      Unsaved::instance().forget(folder);
      return {};
    };
    const std::vector<RollbackRecord> before = history->runs;
    report.results = undo_runs(history->runs, 0, folder, [&](std::size_t run) { (void)write(run); });
    report.notes = ascmhl::follow_rollback(before, history->runs, folder);
    if (auto written = write(0); !written) {
      report.save_error = written.error();
      for (const auto& run : history->runs) {
        if (single) {
          Unsaved::instance().keep(folder, run);
        }
      }
    }
    return report;
  }
  auto run = run_from_text(*text);
  if (!run) {
    return fail(in_file(history_file, run.error()));
  }
  std::vector<RollbackRecord> runs{std::move(*run)};
  const std::vector<RollbackRecord> before = runs;
  report.results =
      undo_runs(runs, 0, folder, [&](std::size_t) { (void)save(history_file, runs.front()); });
  report.notes = ascmhl::follow_rollback(before, runs, folder);
  if (auto written = save(history_file, runs.front()); !written) {
    report.save_error = written.error();
  }
  return report;
}

Result<RollbackReport> roll_back_folder(const fs::path& folder, std::size_t first) {
  FolderLock lock(folder, LOCK_EX);
  std::optional<std::string> as_read;
  auto history = load_unlocked(folder, &as_read);
  if (!history) {
    return fail(history.error());
  }
  RollbackText progress(*history, first, std::move(as_read));
  auto save = [&](std::size_t run) -> Result<fs::path> {
    auto out = progress.at(run);
    if (!out) {
      return fail(out.error());
    }
    return save_text_unlocked(folder, **out);
  };
  RollbackReport report;
  const std::vector<RollbackRecord> before(
      history->runs.begin() + static_cast<std::ptrdiff_t>(std::min(first, history->runs.size())),
      history->runs.end());
  report.results = undo_runs(history->runs, first, folder, [&](std::size_t run) { (void)save(run); });
  report.notes = ascmhl::follow_rollback(
      before, std::span(history->runs).subspan(std::min(first, history->runs.size())), folder);
  if (auto saved = save(first); !saved) {
    report.save_error = saved.error();
    for (const auto& run : history->runs) {
      Unsaved::instance().keep(folder, run);
    }
  }
  return report;
}

namespace {

Result<std::vector<UndoResult>> results_if_saved(Result<RollbackReport> report) {
  if (!report) {
    return fail(report.error());
  }
  if (report->save_error) {
    return fail(*report->save_error);
  }
  return std::move(report->results);
}

}  // namespace

Result<std::vector<UndoResult>> execute(const fs::path& history_file) {
  return results_if_saved(roll_back_file(history_file));
}

Result<std::vector<UndoResult>> execute_from(const fs::path& folder, std::size_t first) {
  return results_if_saved(roll_back_folder(folder, first));
}

Result<void> save(const fs::path& file, const RollbackRecord& run) {
  auto text = run_to_text(run);
  if (!text) {
    return fail(text.error());
  }
  return write_file_atomic(file, *text);
}

}  // namespace rollback
}  // namespace core
