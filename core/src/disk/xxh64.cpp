#include "core/disk/xxh64.hpp"

#include "disk/page_buffer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

namespace core {

struct Xxh64::State {
  XXH64_state_t s;
};

Xxh64::Xxh64() : state_(std::make_unique<State>()) {
  XXH64_reset(&state_->s, 0);
}

Xxh64::~Xxh64() = default;

void Xxh64::update(const void* data, std::size_t size) {
  XXH64_update(&state_->s, data, size);
}

std::uint64_t Xxh64::digest() const {
  return XXH64_digest(&state_->s);
}

std::string xxh64_hex(std::uint64_t hash) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::optional<std::uint64_t> xxh64_from_hex(std::string_view text) {
  if (text.size() != 16) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) {
      return std::nullopt;
    }
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  return value;
}

namespace {

// Large enough that the per-call cost vanishes against the storage's, small enough to stay
// in the cache of one core while it is hashed.
constexpr std::size_t kBlock = std::size_t{1} << 21;

PageBuffer& block() {
  static thread_local PageBuffer buf(kBlock);
  return buf;
}
}  // namespace

int xxh64_of_fd(int fd, bool from_storage, std::uint64_t& hash) {
  if (from_storage) {
    // Only clean pages are dropped: the caller synced the file, so all of them are.
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  }
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  PageBuffer& buf = block();
  Xxh64 h;
  off_t offset = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buf.data(), buf.size(), offset);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    if (n == 0) {
      break;
    }
    h.update(buf.data(), static_cast<std::size_t>(n));
    offset += n;
  }
  if (from_storage) {
    // What was read back is of no further use; leave the memory to the next copy.
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  }
  hash = h.digest();
  return 0;
}

Result<std::uint64_t> xxh64_of_file(const std::filesystem::path& path, bool from_storage) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return fail(Error::io("cannot read " + path.string() + ": " +
                          std::generic_category().message(errno)));
  }
  std::uint64_t hash = 0;
  int err = xxh64_of_fd(fd, from_storage, hash);
  ::close(fd);
  if (err != 0) {
    return fail(Error::io("cannot read " + path.string() + ": " +
                          std::generic_category().message(err)));
  }
  return hash;
}

}  // namespace core
