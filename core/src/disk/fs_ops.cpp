#include "core/disk/fs_ops.hpp"

#include "disk/fd.hpp"
#include "disk/fs_ops_seam.hpp"
#include "disk/page_buffer.hpp"
#include "core/disk/xxh64.hpp"
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace core {
namespace fs_seam {

namespace {

int real_renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                   unsigned int flags) {
  return ::renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
}

ssize_t real_copy_file_range(int fd_in, off_t* off_in, int fd_out, off_t* off_out, std::size_t len,
                             unsigned int flags) {
  return ::copy_file_range(fd_in, off_in, fd_out, off_out, len, flags);
}

}  // namespace

const Syscalls& real_syscalls() {
  static const Syscalls real{real_renameat2, ::link,  ::rename, real_copy_file_range,
                             ::sendfile,     ::write, ::fsync,  ::fchmod};
  return real;
}

Syscalls& syscalls() {
  static Syscalls live = real_syscalls();
  return live;
}

}  // namespace fs_seam

namespace {

namespace fs = std::filesystem;

std::string reason(int err) {
  return std::generic_category().message(err);
}

Error move_error(const fs::path& from, const fs::path& to, int err) {
  return Error::io("cannot move " + from.string() + " to " + to.string() + ": " + reason(err));
}

Error copy_error(const fs::path& from, const fs::path& to, int err) {
  return Error::io("cannot copy " + from.string() + " to " + to.string() + ": " + reason(err));
}

Error write_error(const fs::path& target, int err) {
  return Error::io("cannot write " + target.string() + ": " + reason(err));
}

// Errors with which a file system says it has no hard links at all.
bool links_unsupported(int err) {
  return err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK ||
         err == EINVAL;
}

// Errors with which a copy method says it cannot serve this pair of files.
bool method_unsupported(int err) {
  return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP;
}

// Locks a file we created for as long as we hold it open, so that a cleaner can tell a
// temporary in use from one a killed process left. File systems without locks keep going
// unlocked.
void hold_lock(int fd) {
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

// True when `fd` is still the file at `p`.
bool still_at(int fd, const fs::path& p) {
  struct stat held;
  struct stat named;
  return ::fstat(fd, &held) == 0 && ::lstat(p.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Neither a no-replace rename nor hard links: reserve the name with an exclusive create, so
// that a file that appears meanwhile is never replaced, and rename over our own placeholder.
// The move helpers return 0 or an errno value.
int move_by_placeholder(const fs::path& from, const fs::path& to) {
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) {
    return errno;
  }
  Fd placeholder(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!placeholder.valid()) {
    return errno;
  }
  hold_lock(placeholder.get());
  if (fs_seam::syscalls().rename(from.c_str(), to.c_str()) != 0) {
    int err = errno;
    if (still_at(placeholder.get(), to)) {
      ::unlink(to.c_str());
    }
    return err;
  }
  return 0;
}

int move_by_link(const fs::path& from, const fs::path& to) {
  auto& sys = fs_seam::syscalls();
  if (sys.link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) != 0) {
      int err = errno;
      // Both names point at the same data; dropping the new one restores the start.
      ::unlink(to.c_str());
      return err;
    }
    return 0;
  }
  int err = errno;
  return links_unsupported(err) ? move_by_placeholder(from, to) : err;
}

enum class CopyMethod { CopyFileRange, Sendfile, ReadWrite };

// Writes all of buf, retrying short writes.
int write_all(int fd, const char* buf, std::size_t len) {
  auto& sys = fs_seam::syscalls();
  while (len > 0) {
    ssize_t n = sys.write(fd, buf, len);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    buf += n;
    len -= static_cast<std::size_t>(n);
  }
  return 0;
}

// One step of the given method from *offset; returns bytes copied, 0 at end, -1 with errno.
ssize_t copy_step(CopyMethod method, int in, int out, off_t* offset) {
  constexpr std::size_t kChunk = 1 << 24;
  auto& sys = fs_seam::syscalls();
  switch (method) {
    case CopyMethod::CopyFileRange:
      return sys.copy_file_range(in, offset, out, nullptr, kChunk, 0);
    case CopyMethod::Sendfile:
      return sys.sendfile(out, in, offset, kChunk);
    case CopyMethod::ReadWrite: {
      static thread_local PageBuffer buf(std::size_t{1} << 17);
      ssize_t n = ::pread(in, buf.data(), buf.size(), *offset);
      if (n <= 0) {
        return n;
      }
      if (int err = write_all(out, buf.data(), static_cast<std::size_t>(n)); err != 0) {
        errno = err;
        return -1;
      }
      *offset += n;
      return n;
    }
  }
  return -1;
}

// Copies the whole of `in` to `out`, falling back to simpler methods where the fast ones
// are refused. Returns 0 or an errno value.
int copy_data(int in, int out, off_t expected_size) {
  CopyMethod method = CopyMethod::CopyFileRange;
  off_t offset = 0;
  for (;;) {
    ssize_t n = copy_step(method, in, out, &offset);
    if (n > 0) {
      continue;
    }
    int err = n < 0 ? errno : 0;
    if (n < 0 && err == EINTR) {
      continue;
    }
    // Some file systems answer 0 before the end; let the next method try.
    bool premature_end = n == 0 && offset < expected_size;
    bool refused = n < 0 && method_unsupported(err);
    if ((premature_end || refused) && method != CopyMethod::ReadWrite) {
      method = static_cast<CopyMethod>(static_cast<int>(method) + 1);
      continue;
    }
    return err;
  }
}

// The copying half of a verified copy: the source hashed as it is read (one read of it)
// and written to every output. Each stretch is handed to the storage as soon as it is
// written, so that the device writes while the next stretch is copied and the fsync has
// little left to do. An output whose write fails is given up (its errno in errs, its
// descriptor no longer written) while the others go on. 0 or the errno of the read.
int copy_hashed_to_many(int in, std::vector<int>& outs, std::vector<int>& errs, Xxh64& hash,
                        ContentHashes& also) {
  constexpr std::size_t kStretch = std::size_t{8} << 20;
  static thread_local PageBuffer buf(kStretch);
  (void)::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<bool> early(outs.size(), true);
  for (off_t written = 0;;) {
    ssize_t n = pread_full(in, buf.data(), buf.size(), written);
    if (n < 0) {
      return errno;
    }
    if (n == 0) {
      return 0;
    }
    hash.update(buf.data(), static_cast<std::size_t>(n));
    also.update(buf.data(), static_cast<std::size_t>(n));
    bool any = false;
    for (std::size_t k = 0; k < outs.size(); ++k) {
      if (outs[k] < 0) {
        continue;
      }
      if (int err = write_all(outs[k], buf.data(), static_cast<std::size_t>(n)); err != 0) {
        errs[k] = err;
        outs[k] = -1;
        continue;
      }
      any = true;
      if (early[k] && ::sync_file_range(outs[k], written, n, SYNC_FILE_RANGE_WRITE) != 0) {
        early[k] = false;
      }
    }
    if (!any) {
      return 0;  // every copy failed; reading on is of no use
    }
    written += n;
  }
}

// The same to one output: 0 or an errno value.
int copy_hashed(int in, int out, Xxh64& hash, ContentHashes& also) {
  std::vector<int> outs{out};
  std::vector<int> errs{0};
  if (int err = copy_hashed_to_many(in, outs, errs, hash, also); err != 0) {
    return err;
  }
  return errs[0];
}

// fsync of a folder; file systems that cannot sync folders say so with EINVAL.
int sync_folder(const fs::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    return errno;
  }
  if (fs_seam::syscalls().fsync(fd.get()) != 0 && errno != EINVAL) {
    return errno;
  }
  return 0;
}

fs::path temporary_beside(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  // A leading dot and a ".tmp-" tail keep it out of every name pattern we list.
  std::string name = "." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                     std::to_string(counter.fetch_add(1));
  return target.parent_path() / name;
}

// Something, a dangling symbolic link included, is at `p`; else the errno why not.
int presence_error(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? 0 : errno;
}

}  // namespace

namespace {

constexpr std::string_view kCopyTag = ".quillo-part-";
constexpr std::string_view kCaseTag = ".quillo-case";

// The same file under two names of one folder: a name that differs only in case on a file
// system that folds case (FUSE file systems may give each spelling its own inode number),
// or, rarely, a second hard link.
bool same_file_in_same_folder(const fs::path& from, const fs::path& to) {
  struct stat a;
  struct stat b;
  if (from.parent_path() != to.parent_path() || ::lstat(from.c_str(), &a) != 0 ||
      ::lstat(to.c_str(), &b) != 0) {
    return false;
  }
  if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
    return true;
  }
  return equal_ignoring_case(from.filename().native(), to.filename().native()) &&
         folds_case(from.parent_path());
}

int move_native(const fs::path& from, const fs::path& to) {
  auto& sys = fs_seam::syscalls();
  if (sys.renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  int err = errno;
  return err == EINVAL || err == ENOSYS ? move_by_link(from, to) : err;
}

// A change of case alone, where the new name already names the file: through a temporary
// name, so that the file is never under neither name for longer than two renames.
int move_case_only(const fs::path& from, const fs::path& to) {
  const fs::path middle = case_temporary_for(from);
  if (int err = move_native(from, middle); err != 0) {
    return err;
  }
  if (int err = move_native(middle, to); err != 0) {
    (void)move_native(middle, from);
    return err;
  }
  return 0;
}

}  // namespace

fs::path case_temporary_for(const fs::path& p) {
  return p.parent_path() / ("." + p.filename().string() + std::string(kCaseTag));
}

Result<void> move_no_replace(const fs::path& from, const fs::path& to) {
  if (same_path(from, to)) {
    int err = presence_error(from);
    return err == 0 ? Result<void>() : fail(move_error(from, to, err));
  }
  int err = same_file_in_same_folder(from, to) ? move_case_only(from, to) : move_native(from, to);
  return err == 0 ? Result<void>() : fail(move_error(from, to, err));
}

namespace {

fs::path copy_temporary_for(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  return target.parent_path() / ("." + target.filename().string() + std::string(kCopyTag) +
                                 std::to_string(::getpid()) + "-" +
                                 std::to_string(counter.fetch_add(1)));
}

// Errors with which a file system says it keeps no permission bits.
bool modes_unsupported(int err) {
  return err == ENOSYS || err == EPERM || err == ENOTSUP || err == EOPNOTSUPP;
}

// Creates the hidden temporary a copy is written to, locked while it is ours.
// Read-write for a verified copy, which reads the copy back through the same descriptor.
Fd create_copy_temporary(const fs::path& to, mode_t mode, bool read_back, fs::path* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = copy_temporary_for(to);
    Fd out(::open(name->c_str(), (read_back ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_CLOEXEC,
                  mode));
    if (!out.valid() && errno == EEXIST) {
      continue;  // a leftover of an earlier process with our process id
    }
    if (out.valid()) {
      hold_lock(out.get());
      if (!still_at(out.get(), *name)) {
        continue;  // a cleaner took it between the create and the lock
      }
    }
    return out;
  }
  errno = EEXIST;
  return Fd(-1);
}

// Fills the temporary `out` from `in` and makes it durable; 0 or an errno value.
int fill_copy(int in, int out, const struct stat& st) {
  auto& sys = fs_seam::syscalls();
  int err = copy_data(in, out, st.st_size);
  if (err == 0 && sys.fchmod(out, st.st_mode & 0777) != 0 && !modes_unsupported(errno)) {
    err = errno;
  }
  if (err == 0 && sys.fsync(out) != 0) {
    err = errno;
  }
  return err;
}

// Removes `p` when it is a regular file that nobody holds locked (and, with `only_empty`,
// that is empty); true when it was removed.
bool remove_if_abandoned(const fs::path& p, bool only_empty) {
  Fd fd(::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      (only_empty && st.st_size != 0)) {
    return false;
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || !still_at(fd.get(), p)) {
    return false;
  }
  return ::unlink(p.c_str()) == 0;
}

// What a copy starts from: the source open and checked to be a regular file, and the
// target's name checked free (a taken name fails before gigabytes are written for nothing).
struct CopySource {
  Fd in;
  struct stat st {};
};

Result<CopySource> open_copy_source(const fs::path& from, const fs::path& to) {
  // Non-blocking, so that a pipe put in the file's place fails below instead of waiting for
  // a writer; reads of a regular file never block on it.
  CopySource source{Fd(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))};
  if (!source.in.valid() || ::fstat(source.in.get(), &source.st) != 0) {
    return fail(copy_error(from, to, errno));
  }
  if (!S_ISREG(source.st.st_mode)) {
    return fail(Error::io("cannot copy " + from.string() + ": not a regular file"));
  }
  if (presence_error(to) == 0) {
    return fail(copy_error(from, to, EEXIST));
  }
  return source;
}

// Gives the complete, synced temporary `out` its final name without replacing anything;
// on failure the temporary is removed. The lock stays on the temporary until it is named.
Result<void> place_copy(const fs::path& from, const fs::path& to, const fs::path& temporary,
                        Fd& out) {
  if (int err = move_native(temporary, to); err != 0) {
    ::unlink(temporary.c_str());
    (void)out.close();
    return fail(copy_error(from, to, err));
  }
  (void)out.close();
  // The copy is complete under its name; a folder that cannot be synced does not undo it.
  (void)sync_folder(to.parent_path().empty() ? fs::path(".") : to.parent_path());
  return {};
}

}  // namespace

Result<void> copy_exclusive(const fs::path& from, const fs::path& to) {
  if (same_path(from, to)) {
    int err = presence_error(from);
    return err == 0 ? Result<void>() : fail(copy_error(from, to, err));
  }
  auto source = open_copy_source(from, to);
  if (!source) {
    return fail(source.error());
  }
  fs::path temporary;
  Fd out = create_copy_temporary(to, source->st.st_mode & 0777, false, &temporary);
  if (!out.valid()) {
    return fail(copy_error(from, to, errno));
  }
  if (int err = fill_copy(source->in.get(), out.get(), source->st); err != 0) {
    ::unlink(temporary.c_str());
    return fail(copy_error(from, to, err));
  }
  return place_copy(from, to, temporary, out);
}

struct PendingCopy::State {
  fs::path from;
  fs::path to;
  fs::path temporary;  // empty for a copy onto its own path
  Fd out;
  std::uint64_t read_hash = 0;
  std::vector<std::pair<HashFormat, std::string>> also;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { discard(); }

  // Removes the unfinished copy; unlinked before the close drops the lock.
  void discard() {
    if (out.valid()) {
      ::unlink(temporary.c_str());
      (void)out.close();
    }
  }
};

PendingCopy::PendingCopy(std::unique_ptr<State> state) : state_(std::move(state)) {}
PendingCopy::PendingCopy(PendingCopy&&) noexcept = default;
PendingCopy& PendingCopy::operator=(PendingCopy&&) noexcept = default;

PendingCopy::~PendingCopy() = default;

Result<PendingCopy> PendingCopy::start(const fs::path& from, const fs::path& to,
                                       std::span<const HashFormat> also) {
  auto state = std::make_unique<State>();
  state->from = from;
  state->to = to;
  if (same_path(from, to)) {
    auto own = hash_of_file(from, HashFormat::Xxh64);
    if (!own) {
      return fail(own.error());
    }
    state->also.emplace_back(HashFormat::Xxh64, *own);
    for (HashFormat f : also) {
      auto hex = hash_of_file(from, f);
      if (!hex) {
        return fail(hex.error());
      }
      state->also.emplace_back(f, *hex);
    }
    return PendingCopy(std::move(state));
  }
  auto source = open_copy_source(from, to);
  if (!source) {
    return fail(source.error());
  }
  const struct stat& st = source->st;
  // Read-write: the copy is read back through the same descriptor, which holds the lock.
  state->out = create_copy_temporary(to, st.st_mode & 0777, true, &state->temporary);
  if (!state->out.valid()) {
    return fail(copy_error(from, to, errno));
  }
  const int out = state->out.get();
  int err = 0;
  if (fs_seam::syscalls().fchmod(out, st.st_mode & 0777) != 0 && !modes_unsupported(errno)) {
    err = errno;
  }
  Xxh64 hash;
  ContentHashes also_hashes(also);
  if (err == 0) {
    err = copy_hashed(source->in.get(), out, hash, also_hashes);
  }
  PendingCopy pending(std::move(state));
  if (err != 0) {
    return fail(copy_error(from, to, err));  // the temporary goes with `pending`
  }
  pending.state_->read_hash = hash.digest();
  pending.state_->also = also_hashes.finish();
  pending.state_->also.insert(pending.state_->also.begin(),
                              {HashFormat::Xxh64, xxh64_hex(pending.state_->read_hash)});
  return pending;
}

const std::vector<std::pair<HashFormat, std::string>>& PendingCopy::source_hashes() const {
  return state_->also;
}

std::vector<Result<PendingCopy>> PendingCopy::start_many(const fs::path& from,
                                                         std::span<const fs::path> to,
                                                         std::span<const HashFormat> also) {
  std::vector<Result<PendingCopy>> results;
  if (to.size() == 1) {
    results.push_back(start(from, to.front(), also));
    return results;
  }
  // Each target's state and the errno that ended its copy (0 while it goes on).
  std::vector<std::unique_ptr<State>> states;
  std::vector<int> errs(to.size(), 0);
  auto source = to.empty() ? Result<CopySource>(fail(Error::io("no target"))) :
                             open_copy_source(from, to.front());
  if (!source) {
    for (std::size_t k = 0; k < to.size(); ++k) {
      results.push_back(fail(source.error()));
    }
    return results;
  }
  const mode_t mode = source->st.st_mode & 0777;
  for (std::size_t k = 0; k < to.size(); ++k) {
    auto state = std::make_unique<State>();
    state->from = from;
    state->to = to[k];
    if (same_path(from, to[k]) || presence_error(to[k]) == 0) {
      errs[k] = EEXIST;
    } else {
      state->out = create_copy_temporary(to[k], mode, true, &state->temporary);
      if (!state->out.valid()) {
        errs[k] = errno;
      } else if (fs_seam::syscalls().fchmod(state->out.get(), mode) != 0 &&
                 !modes_unsupported(errno)) {
        errs[k] = errno;
      }
    }
    states.push_back(std::move(state));
  }
  Xxh64 hash;
  ContentHashes also_hashes(also);
  std::vector<int> outs;
  for (std::size_t k = 0; k < to.size(); ++k) {
    outs.push_back(errs[k] == 0 ? states[k]->out.get() : -1);
  }
  const int read_err = copy_hashed_to_many(source->in.get(), outs, errs, hash, also_hashes);
  std::vector<std::pair<HashFormat, std::string>> hashes = also_hashes.finish();
  hashes.insert(hashes.begin(), {HashFormat::Xxh64, xxh64_hex(hash.digest())});
  for (std::size_t k = 0; k < to.size(); ++k) {
    const int err = read_err != 0 ? read_err : errs[k];
    if (err != 0) {
      states[k]->discard();
      results.push_back(fail(copy_error(from, to[k], err)));
      continue;
    }
    states[k]->read_hash = hash.digest();
    states[k]->also = hashes;
    results.push_back(PendingCopy(std::move(states[k])));
  }
  return results;
}

Result<std::uint64_t> PendingCopy::finish() {
  State& s = *state_;
  if (s.temporary.empty()) {
    return xxh64_of_file(s.from);
  }
  // Synced first: only then are all the copy's pages clean, so that the reading back drops
  // them and reads what the storage holds.
  std::uint64_t written_hash = 0;
  int err = fs_seam::syscalls().fsync(s.out.get()) != 0 ? errno : 0;
  if (err == 0) {
    err = xxh64_of_fd(s.out.get(), true, written_hash);
  }
  if (err != 0) {
    s.discard();
    return fail(copy_error(s.from, s.to, err));
  }
  if (written_hash != s.read_hash) {
    s.discard();
    return fail(Error::io("verification failed: the copy of " + s.from.string() + " to " +
                          s.to.string() + " read back as xxh64 " + xxh64_hex(written_hash) +
                          " but the source read as " + xxh64_hex(s.read_hash) +
                          "; the copy was removed"));
  }
  if (auto placed = place_copy(s.from, s.to, s.temporary, s.out); !placed) {
    return fail(placed.error());
  }
  return s.read_hash;
}

Result<std::uint64_t> copy_verified(const fs::path& from, const fs::path& to,
                                    const CopyStageCallback& on_stage) {
  if (on_stage) {
    on_stage(CopyStage::Copying);
  }
  auto pending = PendingCopy::start(from, to);
  if (!pending) {
    return fail(pending.error());
  }
  if (on_stage) {
    on_stage(CopyStage::Verifying);
  }
  return pending->finish();
}

std::size_t remove_abandoned_copies(const fs::path& folder) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 1 && name[0] == '.' && name.find(kCopyTag) != std::string::npos &&
        remove_if_abandoned(it->path(), false)) {
      ++removed;
    }
  }
  return removed;
}

bool remove_abandoned_placeholder(const fs::path& p) {
  return remove_if_abandoned(p, true);
}

Result<void> write_file_atomic(const fs::path& target, std::string_view contents) {
  fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  fs::path tmp;
  int fd = -1;
  // A process killed mid-write leaves its temporary behind, and process ids come round
  // again: a taken name is passed over, not an error.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = temporary_beside(dir / target.filename());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) {
      break;
    }
  }
  Fd out(fd);
  if (!out.valid()) {
    return fail(write_error(target, errno));
  }
  int err = write_all(out.get(), contents.data(), contents.size());
  if (err == 0 && fs_seam::syscalls().fsync(out.get()) != 0) {
    err = errno;
  }
  if (int close_err = out.close(); err == 0) {
    err = close_err;
  }
  if (err == 0 && fs_seam::syscalls().rename(tmp.c_str(), target.c_str()) != 0) {
    err = errno;
  }
  if (err != 0) {
    ::unlink(tmp.c_str());
    return fail(write_error(target, err));
  }
  if (int sync_err = sync_folder(dir); sync_err != 0) {
    return fail(write_error(target, sync_err));
  }
  return {};
}

ssize_t pread_full(int fd, char* buf, std::size_t len, off_t offset) {
  std::size_t got = 0;
  while (got < len) {
    ssize_t n = ::pread(fd, buf + got, len - got, offset + static_cast<off_t>(got));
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

}  // namespace core
