#include "core/fs_ops.hpp"

#include "fs_ops_seam.hpp"
#include "core/xxh64.hpp"
#include <sys/sendfile.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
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
                             ::sendfile,     ::write, ::fsync};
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

// Owns a file descriptor; close() reports the error a deferred write may surface there.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

fs::path normal_absolute(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) {
    abs = p;
  }
  fs::path n = abs.lexically_normal();
  if (!n.has_filename() && n.has_relative_path()) {
    n = n.parent_path();
  }
  return n;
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

Result<void> move_by_link(const fs::path& from, const fs::path& to) {
  auto& sys = fs_seam::syscalls();
  if (sys.link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) != 0) {
      int err = errno;
      // Both names point at the same data; dropping the new one restores the start.
      ::unlink(to.c_str());
      return fail(move_error(from, to, err));
    }
    return {};
  }
  int err = errno;
  if (!links_unsupported(err)) {
    return fail(move_error(from, to, err));
  }
  // Last resort: the check and the rename are not atomic, so keep them back to back.
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) {
    return fail(move_error(from, to, EEXIST));
  }
  if (errno != ENOENT) {
    return fail(move_error(from, to, errno));
  }
  if (sys.rename(from.c_str(), to.c_str()) != 0) {
    return fail(move_error(from, to, errno));
  }
  return {};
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
      static thread_local std::array<char, 1 << 17> buf;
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

// Copies `in` to its end into `out` by plain reads and writes, hashing the bytes as they are
// read, so that the source is read once. Returns 0 or an errno value.
int copy_hashing(int in, int out, std::uint64_t& hash) {
  static thread_local std::vector<char> buf(std::size_t{1} << 21);
  (void)::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
  Xxh64 h;
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return errno;
    }
    if (n == 0) {
      break;
    }
    h.update(buf.data(), static_cast<std::size_t>(n));
    if (int err = write_all(out, buf.data(), static_cast<std::size_t>(n)); err != 0) {
      return err;
    }
  }
  hash = h.digest();
  return 0;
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

// An absolute path with no ".", ".." or empty components and no trailing separator is its
// own normal form, so two of them are the same exactly when their texts are.
bool plainly_normal(const std::string& p) {
  if (p.empty() || p[0] != '/' || (p.size() > 1 && p.back() == '/')) {
    return false;
  }
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '/') {
      continue;
    }
    std::size_t end = p.find('/', i + 1);
    std::string_view part = std::string_view(p).substr(
        i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
    if ((part.empty() && p.size() > 1) || part == "." || part == "..") {
      return false;
    }
  }
  return true;
}

}  // namespace

bool same_path(const fs::path& a, const fs::path& b) {
  if (a.native() == b.native()) {
    return true;
  }
  if (plainly_normal(a.native()) && plainly_normal(b.native())) {
    return false;
  }
  return normal_absolute(a) == normal_absolute(b);
}

namespace {

// Something, a dangling symbolic link included, is at `p`; else the errno why not.
int presence_error(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? 0 : errno;
}

}  // namespace

Result<void> move_no_replace(const fs::path& from, const fs::path& to) {
  if (same_path(from, to)) {
    int err = presence_error(from);
    return err == 0 ? Result<void>() : fail(move_error(from, to, err));
  }
  auto& sys = fs_seam::syscalls();
  if (sys.renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return {};
  }
  int err = errno;
  if (err != EINVAL && err != ENOSYS) {
    return fail(move_error(from, to, err));
  }
  return move_by_link(from, to);
}

namespace {

// The copy behind copy_exclusive and copy_verified; `hash` given: verified.
Result<void> copy_new_file(const fs::path& from, const fs::path& to, std::uint64_t* hash,
                           const CopyStageCallback& on_stage) {
  if (same_path(from, to)) {
    if (hash != nullptr) {
      auto h = xxh64_of_file(from);
      if (!h) {
        return fail(h.error());
      }
      *hash = *h;
      return {};
    }
    int err = presence_error(from);
    return err == 0 ? Result<void>() : fail(copy_error(from, to, err));
  }
  // Non-blocking, so that a pipe put in the file's place fails below instead of waiting for
  // a writer; reads of a regular file never block on it.
  Fd in(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in.valid()) {
    return fail(copy_error(from, to, errno));
  }
  struct stat st;
  if (::fstat(in.get(), &st) != 0) {
    return fail(copy_error(from, to, errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return fail(Error::io("cannot copy " + from.string() + ": not a regular file"));
  }
  // Read-write when verifying: the same descriptor reads the copy back after the sync.
  int mode = hash != nullptr ? O_RDWR : O_WRONLY;
  Fd out(::open(to.c_str(), mode | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777));
  if (!out.valid()) {
    return fail(copy_error(from, to, errno));
  }
  if (on_stage) {
    on_stage(CopyStage::Copying);
  }
  // From here on the target is ours, and a failure removes it.
  std::uint64_t read_hash = 0;
  int err = hash != nullptr ? copy_hashing(in.get(), out.get(), read_hash)
                            : copy_data(in.get(), out.get(), st.st_size);
  if (err == 0 && ::fchmod(out.get(), st.st_mode & 0777) != 0) {
    err = errno;
  }
  if (err == 0 && fs_seam::syscalls().fsync(out.get()) != 0) {
    err = errno;
  }
  std::uint64_t written_hash = read_hash;
  if (err == 0 && hash != nullptr) {
    if (on_stage) {
      on_stage(CopyStage::Verifying);
    }
    err = xxh64_of_fd(out.get(), true, written_hash);
  }
  if (int close_err = out.close(); err == 0) {
    err = close_err;
  }
  if (err != 0) {
    ::unlink(to.c_str());
    return fail(copy_error(from, to, err));
  }
  if (written_hash != read_hash) {
    ::unlink(to.c_str());
    return fail(Error::io("verification failed: the copy " + to.string() + " read back as xxh64 " +
                          xxh64_hex(written_hash) + " but " + from.string() + " read as " +
                          xxh64_hex(read_hash) + "; the copy was removed"));
  }
  if (hash != nullptr) {
    *hash = read_hash;
  }
  return {};
}

}  // namespace

Result<void> copy_exclusive(const fs::path& from, const fs::path& to) {
  return copy_new_file(from, to, nullptr, {});
}

Result<std::uint64_t> copy_verified(const fs::path& from, const fs::path& to,
                                    const CopyStageCallback& on_stage) {
  std::uint64_t hash = 0;
  if (auto done = copy_new_file(from, to, &hash, on_stage); !done) {
    return fail(done.error());
  }
  return hash;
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

}  // namespace core
