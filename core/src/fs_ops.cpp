#include "core/fs_ops.hpp"

#include "fd.hpp"
#include "fs_ops_seam.hpp"
#include "core/xxh64.hpp"
#include <sys/sendfile.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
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

// Reads up to `len` bytes at `offset`, fewer only at the end; -1 with errno on failure.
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

// A copy that proves itself: the source is hashed as it is read (one read of it), the copy
// is synced, and then read back from the storage, not from memory, and hashed. Each stretch
// is handed to the storage as soon as it is written, so that the device writes while the
// next stretch is copied and the fsync has little left to do.
class CheckedCopy {
 public:
  CheckedCopy(int in, int out) : in_(in), out_(out) {}

  // Returns 0 or an errno value; `on_stage` hears when only the reading back is left.
  int run(const CopyStageCallback& on_stage) {
    static thread_local std::vector<char> buf(kStretch);
    (void)::posix_fadvise(in_, 0, 0, POSIX_FADV_SEQUENTIAL);
    for (;;) {
      ssize_t n = pread_full(in_, buf.data(), buf.size(), written_);
      if (n < 0) {
        return errno;
      }
      if (n == 0) {
        break;
      }
      read_hash_.update(buf.data(), static_cast<std::size_t>(n));
      if (int err = write_all(out_, buf.data(), static_cast<std::size_t>(n)); err != 0) {
        return err;
      }
      if (early_ && ::sync_file_range(out_, written_, n, SYNC_FILE_RANGE_WRITE) != 0) {
        early_ = false;  // not offered here; the fsync does all the writing
      }
      written_ += n;
    }
    if (on_stage) {
      on_stage(CopyStage::Verifying);
    }
    if (fs_seam::syscalls().fsync(out_) != 0) {
      return errno;
    }
    while (verified_ < written_) {
      if (int err = read_back(); err != 0) {
        return err;
      }
    }
    return 0;
  }

  std::uint64_t read_hash() const { return read_hash_.digest(); }
  std::uint64_t written_hash() const { return back_hash_.digest(); }

 private:
  static constexpr std::size_t kStretch = std::size_t{8} << 20;

  // Reads the next stretch back; the file was synced, so its pages are clean, the advice
  // drops them and the read goes to the storage.
  int read_back() {
    static thread_local std::vector<char> back(kStretch);
    const std::size_t len =
        std::min<std::size_t>(kStretch, static_cast<std::size_t>(written_ - verified_));
    (void)::posix_fadvise(out_, verified_, static_cast<off_t>(len), POSIX_FADV_DONTNEED);
    ssize_t n = pread_full(out_, back.data(), len, verified_);
    if (n < 0) {
      return errno;
    }
    if (n == 0) {
      return EIO;  // the copy is shorter than what was written
    }
    back_hash_.update(back.data(), static_cast<std::size_t>(n));
    (void)::posix_fadvise(out_, verified_, n, POSIX_FADV_DONTNEED);
    verified_ += n;
    return 0;
  }

  int in_;
  int out_;
  bool early_ = true;
  off_t written_ = 0;
  off_t verified_ = 0;
  Xxh64 read_hash_;
  Xxh64 back_hash_;
};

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
  std::uint64_t written_hash = 0;
  int err = ::fchmod(out.get(), st.st_mode & 0777) == 0 ? 0 : errno;
  if (err == 0 && hash != nullptr) {
    CheckedCopy copy(in.get(), out.get());
    err = copy.run(on_stage);
    read_hash = copy.read_hash();
    written_hash = copy.written_hash();
  } else if (err == 0) {
    err = copy_data(in.get(), out.get(), st.st_size);
  }
  if (err == 0 && hash == nullptr && fs_seam::syscalls().fsync(out.get()) != 0) {
    err = errno;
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
