/*
 * Examines paths with stat calls and compares files from the cheap test to the costly one: inode,
 * then size, then the bytes or the package UMID in the metadata. The functions share no state, so
 * an answer holds only for the moment of the call. identity_mismatch opens the file once and
 * checks type, size and UMID through that one descriptor, so all three describe the same file.
 */
#include "history/identity.hpp"

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/disk/fs_ops.hpp"
#include "core/fields/parser.hpp"
#include "disk/fd.hpp"
#include "klv/byte_source.hpp"

namespace core::rollback {
namespace {

namespace fs = std::filesystem;

enum class Presence { Absent, Present, Unknown };

// Whether something (a dangling symbolic link included) is at `p`.
Presence presence(const fs::path& p, std::string* why = nullptr) {
  struct stat st;
  if (::lstat(p.c_str(), &st) == 0) {
    return Presence::Present;
  }
  // ENOTDIR means a parent in the path is not a folder, so nothing can be there. Other errors,
  // such as EACCES on a parent, leave the question open.
  if (errno == ENOENT || errno == ENOTDIR) {
    return Presence::Absent;
  }
  if (why) {
    *why = "cannot examine " + p.string() + ": " + std::generic_category().message(errno);
  }
  return Presence::Unknown;
}

// Whether two regular files hold the same bytes; anything unreadable counts as different.
bool same_contents(int fa, int fb) {
  constexpr std::size_t kBlock = 1 << 16;
  std::vector<char> a(kBlock);
  std::vector<char> b(kBlock);
  // The offset moves on by a whole block each time, which relies on pread_full coming back short
  // only at the end of a file. Two equal files of 100000 bytes compare 65536 bytes, then 34464,
  // then read 0 at offset 131072 and match.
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

// The file package UMID the file on `fd` carries (the descriptor is consumed).
std::optional<std::string> file_package_of(int fd, std::uint64_t size) {
  auto source = klv::BufferedFileSource::from_fd(fd);
  // Without a source the descriptor still belongs to this function, so it is closed here.
  if (!source) {
    ::close(fd);
    return std::nullopt;
  }
  auto metadata = extract_metadata_from_source(*source, size);
  return metadata ? metadata->file_package_id : std::nullopt;
}

}  // namespace

bool exists_at(const fs::path& p) {
  // Unknown counts as there, so that a name that cannot be examined is not taken for a free one.
  return presence(p) != Presence::Absent;
}

Likeness compare_files(const fs::path& a, const fs::path& b) {
  struct stat sa;
  struct stat sb;
  // stat follows links, so a symbolic link to the other file gives SameFile rather than passing
  // for a separate copy.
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

Kind kind_at(const fs::path& p, std::string* why) {
  struct stat st;
  if (::lstat(p.c_str(), &st) == 0) {
    // A symbolic link is Other, even when it leads to a regular file.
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

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa;
  struct stat sb;
  if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) {
    return false;
  }
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) {
    return true;
  }
  // Both names exist but have different inodes. "A001.MXF" and "a001.mxf" are still one file when
  // their folder folds case; the parents must be spelled alike.
  return a.parent_path() == b.parent_path() &&
         equal_ignoring_case(a.filename().native(), b.filename().native()) &&
         folds_case(a.parent_path());
}

std::optional<std::string> identity_mismatch(const RollbackEntry& entry, const fs::path& p) {
  if (!entry.size && !entry.file_package_umid) {
    return std::nullopt;
  }
  const std::string refused = p.string() + " is not the file this run recorded (";
  // O_NOFOLLOW makes a final symbolic link fail to open, and O_NONBLOCK keeps a pipe from waiting
  // for a writer before fstat can reject it.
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
  // The size is already at hand, so a mismatch here spares reading the metadata.
  if (entry.size && size != *entry.size) {
    ::close(fd);
    return refused + std::to_string(size) + " bytes, the history recorded " +
           std::to_string(*entry.size) + "), refusing to touch it";
  }
  if (!entry.file_package_umid) {
    ::close(fd);
    return std::nullopt;
  }
  // The descriptor is handed over here and must not be closed again below. A file without a
  // readable UMID yields nullopt, which differs from the recorded one and is refused.
  auto carried = file_package_of(fd, size);
  if (carried != entry.file_package_umid) {
    return refused + "it carries file package " + carried.value_or("none") +
           ", the history recorded " + *entry.file_package_umid + "), refusing to touch it";
  }
  return std::nullopt;
}

std::optional<std::string> listed_name(const fs::path& p) {
  std::error_code ec;
  const std::string wanted = p.filename().string();
  // lstat finds a file under either spelling where case is folded; only the listing shows which
  // one is stored. A folder that cannot be listed gives nullopt, like a name not found.
  for (fs::directory_iterator it(p.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (equal_ignoring_case(name, wanted)) {
      return name;
    }
  }
  return std::nullopt;
}

}  // namespace core::rollback
