/*
 * Serves byte reads from a file descriptor through one buffer, or from bytes in memory, behind a
 * common read/seek/position interface. A single read may give fewer bytes than asked, and 0 means
 * the end of data; read_full and read_exact are built on that and work for either source. The file
 * source keeps the descriptor's own offset at buffer_start_ + buffer_len_, while callers see
 * buffer_start_ + buffer_pos_. Refills, direct reads and seeks each preserve this relation, so
 * position() needs no system call.
 */
#include "klv/byte_source.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace klv {
namespace {

KlvError os_error(int err) {
  return KlvError::io(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

// read(2) that retries on interruption; returns the count or -1 with errno set.
ssize_t read_retrying(int fd, std::uint8_t* out, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(fd, out, n);
    if (got >= 0 || errno != EINTR) {
      return got;
    }
  }
}

}  // namespace

// Loops because one read may stop at the buffer's edge. A count below n means the data ended; on
// an error the count of bytes already copied into out is lost.
tl::expected<std::size_t, KlvError> ByteSource::read_full(std::uint8_t* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    auto got = read(out + done, n - done);
    if (!got) {
      return tl::unexpected(std::move(got.error()));
    }
    if (*got == 0) {
      break;
    }
    done += *got;
  }
  return done;
}

// A short read has already consumed the remaining bytes when the error is returned; the position
// is not restored.
tl::expected<void, KlvError> ByteSource::read_exact(std::uint8_t* out, std::size_t n) {
  auto got = read_full(out, n);
  if (!got) {
    return tl::unexpected(std::move(got.error()));
  }
  if (*got < n) {
    return tl::unexpected(KlvError::io(kFailedToFill));
  }
  return {};
}

// --- BufferedFileSource ---

BufferedFileSource::BufferedFileSource(int fd, std::uint64_t offset)
    : fd_(fd), buffer_(new std::uint8_t[kBufferSize]), buffer_start_(offset) {}

tl::expected<BufferedFileSource, KlvError> BufferedFileSource::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return tl::unexpected(os_error(errno));
  }
  // The reader asks for what it needs and steps over fill; the kernel's read-ahead would
  // fetch the fill (and essence after it) all the same.
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  return BufferedFileSource(fd, 0);
}

// The returned source owns fd and closes it when destroyed. A negative fd is refused before
// anything is owned.
tl::expected<BufferedFileSource, KlvError> BufferedFileSource::from_fd(int fd) {
  if (fd < 0) {
    return tl::unexpected(os_error(EBADF));
  }
  off_t at = ::lseek(fd, 0, SEEK_CUR);
  // A descriptor that cannot seek (a pipe) still reads from the start of what it gives.
  return BufferedFileSource(fd, at < 0 ? 0 : static_cast<std::uint64_t>(at));
}

// Setting other.fd_ to -1 leaves one owner to close the descriptor; reads and seeks on the
// moved-from source then fail with EBADF.
BufferedFileSource::BufferedFileSource(BufferedFileSource&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      buffer_start_(other.buffer_start_),
      buffer_len_(std::exchange(other.buffer_len_, 0)),
      buffer_pos_(std::exchange(other.buffer_pos_, 0)),
      os_reads_(other.os_reads_),
      os_bytes_(other.os_bytes_) {}

BufferedFileSource& BufferedFileSource::operator=(BufferedFileSource&& other) noexcept {
  // Without this check, self-assignment would close the descriptor it is about to keep.
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    buffer_start_ = other.buffer_start_;
    buffer_len_ = std::exchange(other.buffer_len_, 0);
    buffer_pos_ = std::exchange(other.buffer_pos_, 0);
    os_reads_ = other.os_reads_;
    os_bytes_ = other.os_bytes_;
  }
  return *this;
}

BufferedFileSource::~BufferedFileSource() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

// Discards the whole buffer, so call it only once every buffered byte is consumed. At the end of
// data it succeeds with buffer_len_ at 0.
tl::expected<void, KlvError> BufferedFileSource::refill() {
  buffer_start_ += buffer_len_;
  buffer_len_ = 0;
  buffer_pos_ = 0;
  // Counted before the call, so failed reads and the one that finds the end count too; EINTR
  // retries do not.
  ++os_reads_;
  ssize_t got = read_retrying(fd_, buffer_.get(), kBufferSize);
  if (got < 0) {
    return tl::unexpected(os_error(errno));
  }
  buffer_len_ = static_cast<std::size_t>(got);
  os_bytes_ += buffer_len_;
  return {};
}

tl::expected<std::size_t, KlvError> BufferedFileSource::read(std::uint8_t* out, std::size_t n) {
  if (fd_ < 0) {
    return tl::unexpected(os_error(EBADF));
  }
  if (n == 0) {
    return 0;
  }
  if (buffer_pos_ == buffer_len_) {
    if (n >= kBufferSize) {
      // A large value goes straight into the caller's memory; copying it through the
      // buffer would only cost time.
      buffer_start_ += buffer_len_;
      buffer_len_ = 0;
      buffer_pos_ = 0;
      ++os_reads_;
      ssize_t got = read_retrying(fd_, out, n);
      if (got < 0) {
        return tl::unexpected(os_error(errno));
      }
      // The buffer is empty here, so buffer_start_ alone carries the position past the bytes just
      // delivered.
      buffer_start_ += static_cast<std::uint64_t>(got);
      os_bytes_ += static_cast<std::uint64_t>(got);
      return static_cast<std::size_t>(got);
    }
    if (auto filled = refill(); !filled) {
      return tl::unexpected(std::move(filled.error()));
    }
  }
  std::size_t take = std::min(n, buffer_len_ - buffer_pos_);
  std::memcpy(out, buffer_.get() + buffer_pos_, take);
  buffer_pos_ += take;
  return take;
}

tl::expected<void, KlvError> BufferedFileSource::seek(std::uint64_t offset) {
  if (fd_ < 0) {
    return tl::unexpected(os_error(EBADF));
  }
  // Within the buffered bytes a seek is only a move of the cursor: the run-in search
  // seeks for every candidate offset.
  if (offset >= buffer_start_ && offset - buffer_start_ <= buffer_len_) {
    buffer_pos_ = static_cast<std::size_t>(offset - buffer_start_);
    return {};
  }
  // off_t is signed, so a larger offset would not survive the cast below.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return tl::unexpected(os_error(EINVAL));
  }
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return tl::unexpected(os_error(errno));
  }
  // Changed only after lseek succeeds, so a failed seek keeps the old position and buffer.
  buffer_start_ = offset;
  buffer_len_ = 0;
  buffer_pos_ = 0;
  return {};
}

std::uint64_t BufferedFileSource::position() const noexcept {
  return buffer_start_ + buffer_pos_;
}

// --- MemorySource ---

tl::expected<std::size_t, KlvError> MemorySource::read(std::uint8_t* out, std::size_t n) {
  // Seeking past the end is allowed, so this also keeps the subtraction below from wrapping.
  if (pos_ >= bytes_.size()) {
    return 0;
  }
  std::size_t take = std::min<std::uint64_t>(n, bytes_.size() - pos_);
  std::memcpy(out, bytes_.data() + pos_, take);
  pos_ += take;
  return take;
}

tl::expected<void, KlvError> MemorySource::seek(std::uint64_t offset) {
  pos_ = offset;
  return {};
}

}  // namespace klv
