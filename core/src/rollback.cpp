/*
 * Keeps a JSON history of copy and move runs in a folder and undoes those runs from it. append_run
 * stores a run as Planned, record_result marks its entries in memory, and execute or execute_from
 * walks the runs backwards, checks each file on disk and writes the new statuses back. Functions
 * that load, save, update or execute hold a FolderLock and call the "_unlocked" helpers. The lock
 * does not nest: a second exclusive one on the same folder would wait for the first. An undo that
 * is refused leaves the file where it is and reports why.
 */
#include "core/rollback.hpp"

#include "fd.hpp"
#include "utf8_check.hpp"
#include <sys/file.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/collect.hpp"
#include "core/fs_ops.hpp"

namespace core {

// These texts are also the stored form. entry_to_json writes them and Reader::status accepts
// nothing else, so changing one makes existing history files fail to load.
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

namespace rollback {
namespace {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;
using json = nlohmann::json;

// Files named with this prefix and kSuffix hold one run each. load_unlocked merges them into the
// history, and save_unlocked removes them once the merged file is written.
constexpr std::string_view kOlderPrefix = "rollback-";
constexpr std::string_view kSuffix = ".quillo";

// Holds an advisory lock on a folder for one read-change-write of its history. Best effort:
// a folder that cannot be opened or locked is used unlocked (its listing reports the error).
class FolderLock {
 public:
  // The lock is taken on the folder itself, so it covers the history file and the older run files
  // together. `operation` is LOCK_SH for reading or LOCK_EX for changing.
  FolderLock(const fs::path& folder, int operation)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_.valid()) {
      // flock waits until the lock is free. A signal can end that wait early with EINTR, and then
      // it is asked for again; another error ends the loop without a lock.
      while (::flock(fd_.get(), operation) != 0 && errno == EINTR) {
      }
    }
  }

 private:
  Fd fd_;  // closing it releases the lock
};

fs::path folder_of(const fs::path& file) {
  // A bare file name has an empty parent, which cannot be opened as a folder, so "." stands for
  // it.
  return file.parent_path().empty() ? fs::path(".") : file.parent_path();
}

// --- Text form ---------------------------------------------------------------------------

Result<std::string> path_text(const fs::path& p) {
  // A path is refused rather than repaired: with replaced bytes it would no longer lead back to
  // the same file. Messages and other texts go through lossy() instead.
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
  // ordered_json writes the keys in the order they are added here, not sorted by name.
  ordered_json j = ordered_json::object();
  j["original_path"] = *original;
  j["new_path"] = *renamed;
  j["status"] = std::string(entry_status_text(entry.status));
  if (entry.error) {
    // A message may quote bytes from outside; it must never stop the history being written.
    j["error"] = utf8_check::lossy(*entry.error);
  }
  if (entry.xxh64) {
    j["xxh64"] = utf8_check::lossy(*entry.xxh64);
  }
  return j;
}

Result<ordered_json> run_to_json(const RollbackRecord& run) {
  ordered_json entries = ordered_json::array();
  // One entry that cannot be written fails the whole run, so a history is never stored with
  // entries missing.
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
  j["entries"] = std::move(entries);
  // The key is written only when there is something in it; Reader::run takes a missing `set_aside`
  // as an empty list.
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

// dump() throws on text that is not UTF-8; here that becomes an Error, like the other failures.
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
    // When the first field failed, `renamed` takes over its error, so the one test below covers
    // both fields and reports the first that is wrong. Reader::run chains its two texts the same
    // way.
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
    // A missing or null `error` means there was none, while another type fails the entry. `xxh64`
    // is looser: anything but a string leaves it unset.
    if (auto it = j.find("error"); it != j.end() && !it->is_null()) {
      if (!it->is_string()) {
        return fail(Error::json("field `error` is not a string"));
      }
      entry.error = it->get<std::string>();
    }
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
    auto it = j.find("entries");
    if (it == j.end() || !it->is_array()) {
      return fail(Error::json("missing array `entries`"));
    }
    // One malformed entry fails the whole run instead of being dropped, since the history is later
    // written back from what was read.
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

  // The `runs` array is what sets a history apart from a single run, which has `entries` at the
  // top. execute relies on this to tell the two forms apart.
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
  // Opening a pipe by that name would wait for a writer, forever.
  struct stat st;
  // stat follows links, so a link to a regular file is still read. When stat itself fails, the
  // open below is left to fail and give the reason.
  if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return fail(Error::io("cannot read " + file.string() + ": not a regular file"));
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return fail(
        Error::io("cannot read " + file.string() + ": " + std::generic_category().message(errno)));
  }
  try {
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
      return fail(Error::io("cannot read " + file.string()));
    }
    return text;
  } catch (const std::ios_base::failure& e) {
    // The stream buffer throws on a read error (a folder by that name, a failing card).
    return fail(Error::io("cannot read " + file.string() + ": " + e.code().message()));
  }
}

// Keeps the kind of error and puts the file's path before its cause, because a folder may hold
// several history files and only one may be broken.
Error in_file(const fs::path& file, const Error& e) {
  return Error(e.kind(), file.string() + ": " + e.cause());
}

bool is_history_name(const std::string& name) {
  // The shortest older name accepted is "rollback-.quillo", 9 + 7 = 16 characters. Widening this
  // test also widens what save_unlocked deletes.
  auto ends_with_suffix = name.size() >= kSuffix.size() &&
                          name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
  return name == kHistoryFileName || (name.rfind(kOlderPrefix, 0) == 0 && ends_with_suffix &&
                                      name.size() >= kOlderPrefix.size() + kSuffix.size());
}

// The caller holds the folder's lock. One file that cannot be read or parsed fails the whole load:
// if it were skipped, the next save_unlocked would delete it with its run in no other place.
Result<RollbackHistory> load_unlocked(const fs::path& folder) {
  auto files = find_in_folder(folder);
  if (!files) {
    return fail(files.error());
  }
  RollbackHistory history;
  for (const auto& file : *files) {
    auto text = read_text(file);
    if (!text) {
      return fail(text.error());
    }
    // The main file holds many runs and an older one a single run. Both are appended in the sorted
    // order of find_in_folder, which is the order undo_runs later walks backwards.
    if (file.filename() == kHistoryFileName) {
      auto h = history_from_text(*text);
      if (!h) {
        return fail(in_file(file, h.error()));
      }
      std::move(h->runs.begin(), h->runs.end(), std::back_inserter(history.runs));
    } else {
      auto run = run_from_text(*text);
      if (!run) {
        return fail(in_file(file, run.error()));
      }
      history.runs.push_back(std::move(*run));
    }
  }
  return history;
}

// The caller holds the exclusive lock, and `history` must already contain the runs of the older
// files, as it does after load_unlocked, because those files are removed here.
Result<fs::path> save_unlocked(const fs::path& folder, const RollbackHistory& history) {
  auto text = history_to_text(history);
  if (!text) {
    return fail(text.error());
  }
  fs::path target = folder / kHistoryFileName;
  // The merged history must be written before any older file goes. On a failure here the function
  // returns with all of them still in place.
  if (auto written = write_file_atomic(target, *text); !written) {
    return fail(written.error());
  }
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
  return target;
}

std::string now_utc() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // gmtime_r fills the tm given to it rather than a shared one, so threads do not overwrite each
  // other's result.
  gmtime_r(&now, &tm);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buf, n);
}

// --- Disk checks -------------------------------------------------------------------------

enum class Presence { Absent, Present, Unknown };

// Whether something (a dangling symbolic link included) is at `p`.
Presence presence(const fs::path& p, std::string* why = nullptr) {
  // lstat looks at a link itself and not at its target, which is how a dangling link counts as
  // present.
  struct stat st;
  if (::lstat(p.c_str(), &st) == 0) {
    return Presence::Present;
  }
  // ENOTDIR means that a parent in the path is no folder, so nothing can be there. Other errors,
  // such as a denied permission, prove nothing and give Unknown, on which the undo steps refuse to
  // act.
  if (errno == ENOENT || errno == ENOTDIR) {
    return Presence::Absent;
  }
  if (why) {
    *why = "cannot examine " + p.string() + ": " + std::generic_category().message(errno);
  }
  return Presence::Unknown;
}

bool exists_at(const fs::path& p) {
  // Unknown counts as there, so verify does not call a file missing merely because it could not be
  // examined.
  return presence(p) != Presence::Absent;
}

// undo_copy deletes a copy only on SameContents; the other two answers each give a refusal.
enum class Likeness { SameFile, SameContents, Different };

// Reads up to `len` bytes, fewer only at the end of the file; -1 on a read error.
ssize_t read_full(int fd, char* buf, std::size_t len) {
  std::size_t got = 0;
  // One read may return fewer bytes than asked before the end of the file. Without this loop
  // same_contents could see two different counts and call equal files different.
  while (got < len) {
    ssize_t n = ::read(fd, buf + got, len - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return -1;
    }
    if (n == 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Whether two regular files hold the same bytes; anything unreadable counts as different.
bool same_contents(int fa, int fb) {
  // Both descriptors must stand at the start of their files. Two equal files of 70,000 bytes give
  // blocks of 65,536 and 4,464 bytes and then 0, which ends the loop with true.
  constexpr std::size_t kBlock = 1 << 16;
  std::vector<char> a(kBlock);
  std::vector<char> b(kBlock);
  for (;;) {
    ssize_t na = read_full(fa, a.data(), kBlock);
    ssize_t nb = read_full(fb, b.data(), kBlock);
    // Different counts mean that one file ended before the other, for example because it changed
    // size after compare_files looked.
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
  // This test must come before the contents are compared. A hard link, or a symbolic link to the
  // original, would match byte for byte and then pass for a separate copy. Since stat follows
  // links, both kinds are caught here.
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) {
    return Likeness::SameFile;
  }
  // Different sizes settle the matter without reading either file.
  if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) {
    return Likeness::Different;
  }
  Fd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
  Fd fb(fa.valid() ? ::open(b.c_str(), O_RDONLY | O_CLOEXEC) : -1);
  bool same = fa.valid() && fb.valid() && same_contents(fa.get(), fb.get());
  return same ? Likeness::SameContents : Likeness::Different;
}

fs::path absolute_normal(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  // When no absolute path can be made, the path is normalised as given. This works on the text
  // alone and resolves no links.
  return (ec ? p : abs).lexically_normal();
}

// True when `inner` has every component of `outer` first and at least one more.
bool strictly_under(const fs::path& inner, const fs::path& outer) {
  // Components are compared, not characters: "/a/bc" is not under "/a/b" although the text begins
  // the same. For "/a/b/c.mxf" and "/a/b/" the trailing empty part is skipped, and "c.mxf" is the
  // one left over.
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
  // A trailing separator leaves an empty last component, which does not count as one more: "/a/b/"
  // is not strictly under "/a/b".
  return i != inner.end() && !i->empty();
}

bool lies_inside(const fs::path& file, const fs::path& folder) {
  // A ".." is refused outright, since absolute_normal would remove it by text, and after a linked
  // folder that can name another place than the system reaches.
  for (const auto& part : file) {
    if (part == "..") {
      return false;
    }
  }
  // Judge where the parent really is, so that a symbolic link among the parents cannot lead
  // out of the folder, and a folder reached through a link still holds its own files.
  std::error_code ec1;
  std::error_code ec2;
  // Only the parent is resolved, so a file that is itself a link is judged by where the link lies.
  // Parts that do not exist yet are kept as text, which lets a missing parent be judged too.
  fs::path real_parent = fs::weakly_canonical(absolute_normal(file).parent_path(), ec1);
  fs::path real_folder = fs::weakly_canonical(absolute_normal(folder), ec2);
  if (ec1 || ec2) {
    return strictly_under(absolute_normal(file), absolute_normal(folder));
  }
  // The parent equals the folder for a file directly in it and lies under it for a file in a
  // subfolder.
  return real_parent == real_folder || strictly_under(real_parent, real_folder);
}

// Why an entry of this history must not be acted upon, if it must not.
std::optional<std::string> refusal(const RollbackEntry& entry, const fs::path& folder) {
  // Both paths are checked, because an undo uses both: it removes or moves `new_path`, and it
  // reads the original or moves a file onto its name.
  for (const fs::path* p : {&entry.original_path, &entry.new_path}) {
    // JSON can carry a NUL, where every system call would cut the path short: a name
    // ending in ".mxf" would then reach whatever file the text before the NUL names.
    if (p->native().find('\0') != std::string::npos) {
      std::string shown = utf8_check::lossy(p->native());
      std::replace(shown.begin(), shown.end(), '\0', '?');
      return "\"" + shown + "\" is not a usable path, refusing to touch it";
    }
    if (!has_mxf_extension(*p)) {
      return p->string() + " is not an MXF file, refusing to touch it";
    }
  }
  // Only `new_path` has to lie in the history folder; the original may be elsewhere, such as on
  // the card a copy was made from.
  if (!lies_inside(entry.new_path, folder)) {
    return entry.new_path.string() + " lies outside the history folder " + folder.string() +
           ", refusing to touch it";
  }
  return std::nullopt;
}

// Deletes the copy only after the original was found and proved to be a separate file with the
// same bytes. Each other outcome returns the reason and leaves the copy alone.
std::optional<std::string> undo_copy(const RollbackEntry& entry) {
  std::string why;
  Presence original = presence(entry.original_path, &why);
  if (original == Presence::Unknown) {
    return why;
  }
  // The copy may be the only one left; never delete it then.
  if (original == Presence::Absent) {
    return "original " + entry.original_path.string() + " does not exist, refusing to delete " +
           entry.new_path.string();
  }
  switch (compare_files(entry.original_path, entry.new_path)) {
    case Likeness::SameFile:
      return entry.new_path.string() + " is the original file itself, refusing to delete it";
    case Likeness::Different:
      // Something else now has the original's name (a card formatted and shot again).
      return "original " + entry.original_path.string() + " differs from " +
             entry.new_path.string() + ", refusing to delete it";
    case Likeness::SameContents:
      break;
  }
  std::error_code ec;
  // A copy that vanished after the comparison sets no error here and counts as undone.
  fs::remove(entry.new_path, ec);
  if (ec) {
    return "cannot remove " + entry.new_path.string() + ": " + ec.message();
  }
  return std::nullopt;
}

std::optional<std::string> undo_move(const RollbackEntry& entry) {
  std::string why;
  Presence original = presence(entry.original_path, &why);
  // Without a clear answer about the original's name nothing is moved, and the reason from
  // presence() is passed on.
  if (original == Presence::Unknown) {
    return why;
  }
  if (original == Presence::Present) {
    return "original " + entry.original_path.string() + " already exists, refusing to overwrite";
  }
  if (auto moved = move_no_replace(entry.new_path, entry.original_path); !moved) {
    return moved.error().cause();
  }
  return std::nullopt;
}

std::optional<std::string> undo_entry(const RollbackEntry& entry, bool copy_run,
                                      const fs::path& folder) {
  // This comes before any look at the disk, since a path with a NUL in it would already reach
  // lstat cut short.
  if (auto refused = refusal(entry, folder)) {
    return refused;
  }
  std::string why;
  Presence renamed = presence(entry.new_path, &why);
  if (renamed == Presence::Unknown) {
    return why;
  }
  if (renamed == Presence::Absent) {
    return entry.new_path.string() + " does not exist";
  }
  // This must come before the undo itself: with one path for both names, undo_move would find the
  // original present and undo_copy would find the original file itself, and both would refuse.
  if (same_path(entry.original_path, entry.new_path)) {
    return std::nullopt;  // the run left this file where it was
  }
  return copy_run ? undo_copy(entry) : undo_move(entry);
}

// The last component when it is a plain name, which normalising never changes.
std::string_view plain_last_name(const std::string& p) {
  // "/v/A.mxf" gives "A.mxf", and a path without a slash is its own name. A path ending in a
  // slash, "." or ".." gives an empty view, which may_match takes as no help. The view points into
  // `p`.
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
  // With no plain name to compare, nothing can be ruled out and same_path has to decide.
  if (name.empty()) {
    return true;
  }
  if (ends_with(p, name)) {
    // The name must be a whole component: for "A.mxf", "/v/A.mxf" passes, while "/v/XA.mxf" has an
    // X where the slash should be.
    return p.size() == name.size() || p[p.size() - name.size() - 1] == '/';
  }
  // Only a last component of "", "." or ".." can normalise to another name.
  std::string_view sp = p;
  return sp.empty() || sp.back() == '/' || sp == "." || sp == ".." || ends_with(sp, "/.") ||
         ends_with(sp, "/..");
}

// A move run cut short leaves entries Planned whose file was already moved.
bool moved_but_unrecorded(const RollbackEntry& entry) {
  // Both answers must be certain: if either path cannot be examined, the entry is left alone. An
  // entry whose two paths are the same was not moved.
  return entry.status == EntryStatus::Planned && !same_path(entry.original_path, entry.new_path) &&
         presence(entry.new_path) == Presence::Present &&
         presence(entry.original_path) == Presence::Absent;
}

}  // namespace

// --- Public operations ---------------------------------------------------------------------

Result<std::string> history_to_text(const RollbackHistory& history) {
  ordered_json runs = ordered_json::array();
  for (const auto& run : history.runs) {
    auto j = run_to_json(run);
    if (!j) {
      return fail(j.error());
    }
    runs.push_back(std::move(*j));
  }
  ordered_json j = ordered_json::object();
  j["runs"] = std::move(runs);
  return dump(j);
}

Result<std::string> run_to_text(const RollbackRecord& run) {
  auto j = run_to_json(run);
  if (!j) {
    return fail(j.error());
  }
  return dump(*j);
}

// Accepts only the form with a `runs` array; the text of a single run goes to run_from_text.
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
  // A failed increment sets `ec` and ends the loop. The test after it then returns an error,
  // because a partial list would make load_unlocked miss runs without a word.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (is_history_name(utf8_check::lossy(it->path().filename().native()))) {
      found.push_back(it->path());
    }
  }
  if (ec) {
    return fail(Error::io("cannot list " + folder.string() + ": " + ec.message()));
  }
  // A folder is listed in no set order; sorting makes the order of merged runs the same at each
  // load, as the index given to execute_from needs.
  std::sort(found.begin(), found.end());
  return found;
}

Result<RollbackHistory> load_history(const fs::path& folder) {
  // A shared lock lets several readers in at once but waits for a writer to finish.
  FolderLock lock(folder, LOCK_SH);
  return load_unlocked(folder);
}

Result<fs::path> save_history(const fs::path& folder, const RollbackHistory& history) {
  FolderLock lock(folder, LOCK_EX);
  return save_unlocked(folder, history);
}

Result<fs::path> update_history(const fs::path& folder,
                                const std::function<void(RollbackHistory&)>& change) {
  // One exclusive lock spans the read, the change and the write. Otherwise two programs adding a
  // run at the same time could both start from the same history, and the later write would drop
  // the other's run.
  FolderLock lock(folder, LOCK_EX);
  auto history = load_unlocked(folder);
  if (!history) {
    return fail(history.error());
  }
  // `change` runs under the lock, so it must not call another function that locks the same folder:
  // that call would wait forever.
  change(*history);
  return save_unlocked(folder, *history);
}

// Stores the run with each entry Planned, to be called before the files are touched. A run cut
// short then still shows what was intended, which moved_but_unrecorded needs to find files already
// moved.
Result<fs::path> append_run(const fs::path& folder, const PathPairs& items,
                            std::string_view operation) {
  RollbackRecord run;
  run.created_utc = now_utc();
  run.operation = std::string(operation);
  for (const auto& [original, renamed] : items) {
    run.entries.push_back({original, renamed, EntryStatus::Planned, std::nullopt});
  }
  // Refuse unwritable paths before anything on disk changes.
  if (auto text = run_to_text(run); !text) {
    return fail(text.error());
  }
  return update_history(folder, [&](RollbackHistory& h) { h.runs.push_back(std::move(run)); });
}

void record_result(RollbackRecord& run, const fs::path& original_path, const fs::path& new_path,
                   std::optional<std::string> error) {
  // The last names are taken once for the whole run, so that most entries are ruled out by text
  // before same_path is asked.
  const std::string_view new_name = plain_last_name(new_path.native());
  const std::string_view original_name = plain_last_name(original_path.native());
  for (auto& entry : run.entries) {
    if (may_match(entry.new_path.native(), new_name) &&
        may_match(entry.original_path.native(), original_name) &&
        same_path(entry.new_path, new_path) && same_path(entry.original_path, original_path)) {
      // Only the first matching entry is changed, and only in memory; the caller has to save the
      // run. With no match nothing happens.
      entry.status = error ? EntryStatus::Failed : EntryStatus::Done;
      // Without an error this also clears the text of an earlier failure.
      entry.error = std::move(error);
      return;
    }
  }
}

// Compares the recorded statuses with the disk and changes neither. Failed and RolledBack entries
// give no message.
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
      if (run.operation != "copy" && !same_path(entry.original_path, entry.new_path) &&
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
  // Both ends of this move must lie in the history folder, whereas refusal() asks that of
  // `new_path` alone. The name need not end in ".mxf" here.
  if (!lies_inside(entry.original_path, folder) || !lies_inside(entry.new_path, folder)) {
    return entry.new_path.string() + " lies outside the history folder " + folder.string() +
           ", refusing to move it";
  }
  std::error_code ec;
  // symlink_status does not follow links, so a link at the set-aside name is not taken for the
  // file.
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
  // Removing a folder that still holds something fails, and that is ignored: the file is back at
  // its name either way.
  return std::nullopt;
}

}  // namespace

std::vector<UndoResult> undo_runs(std::vector<RollbackRecord>& runs, std::size_t first,
                                  const fs::path& history_folder) {
  std::vector<UndoResult> results;
  // The newest run is undone first, as a later run may have renamed the results of an earlier one:
  // after A to B and then B to C, C must become B before B can become A. With 3 runs and `first`
  // 1, indexes 2 and 1 are undone and 0 is kept; a `first` at or past the end undoes nothing.
  for (std::size_t r = runs.size(); r > first; --r) {
    RollbackRecord& run = runs[r - 1];
    const bool copy_run = run.operation == "copy";
    for (auto e = run.set_aside.rbegin(); e != run.set_aside.rend(); ++e) {
      if (e->status != EntryStatus::Done) {
        continue;
      }
      std::optional<std::string> error = put_back(*e, history_folder);
      if (!error) {
        e->status = EntryStatus::RolledBack;
      }
      // The entry gets its copy of the text before the result takes the original by move. On
      // failure the status stays as it was, so a later undo tries the entry again.
      e->error = error;
      results.push_back({*e, std::move(error)});
    }
    for (auto e = run.entries.rbegin(); e != run.entries.rend(); ++e) {
      // A Planned entry is acted on only in a move run. In a copy run a missing original would
      // mean that the copy may be the only one left, so such an entry is skipped without a result.
      bool act = e->status == EntryStatus::Done || (!copy_run && moved_but_unrecorded(*e));
      if (!act) {
        continue;
      }
      std::optional<std::string> error = undo_entry(*e, copy_run, history_folder);
      if (!error) {
        e->status = EntryStatus::RolledBack;
      }
      e->error = error;
      results.push_back({*e, std::move(error)});
    }
  }
  return results;
}

// Undoes all runs of one given file, which may hold a history or a single run, and writes the
// statuses back in the same form.
Result<std::vector<UndoResult>> execute(const fs::path& history_file) {
  const fs::path folder = folder_of(history_file);
  FolderLock lock(folder, LOCK_EX);
  auto text = read_text(history_file);
  if (!text) {
    return fail(text.error());
  }
  // The text is tried as a history first. Whatever fails there is tried as a single run, and only
  // that second error is reported.
  if (auto history = history_from_text(*text)) {
    auto results = undo_runs(history->runs, 0, folder);
    auto out = history_to_text(*history);
    if (!out) {
      return fail(out.error());
    }
    // This writes to the file that was given. save_unlocked would write under kHistoryFileName and
    // remove the older files, although only one file was read here.
    if (auto written = write_file_atomic(history_file, *out); !written) {
      return fail(written.error());
    }
    return results;
  }
  auto run = run_from_text(*text);
  if (!run) {
    return fail(in_file(history_file, run.error()));
  }
  // undo_runs works on a list, so the single run is wrapped in one and taken out again for saving.
  std::vector<RollbackRecord> runs{std::move(*run)};
  auto results = undo_runs(runs, 0, folder);
  if (auto written = save(history_file, runs.front()); !written) {
    return fail(written.error());
  }
  return results;
}

// `first` is an index into the merged list that load_unlocked builds, older run files included.
// Saving afterwards leaves all runs, undone or not, in the one history file.
Result<std::vector<UndoResult>> execute_from(const fs::path& folder, std::size_t first) {
  FolderLock lock(folder, LOCK_EX);
  auto history = load_unlocked(folder);
  if (!history) {
    return fail(history.error());
  }
  auto results = undo_runs(history->runs, first, folder);
  if (auto saved = save_unlocked(folder, *history); !saved) {
    return fail(saved.error());
  }
  return results;
}

// Takes no lock of its own: execute calls it while holding the exclusive one, and a second lock
// here would wait on that.
Result<void> save(const fs::path& file, const RollbackRecord& run) {
  auto text = run_to_text(run);
  if (!text) {
    return fail(text.error());
  }
  return write_file_atomic(file, *text);
}

}  // namespace rollback
}  // namespace core
