/*
 * Keeps posters under names derived from a file's stat data. A lookup tries that name with one
 * extension per poster kind, so the extension gives the kind and the contents need no header of
 * their own. Pictures and channel counts are checked when read, and a bad entry counts as a miss,
 * which calls the maker and stores its result. The identity is taken before and again after
 * making, and only an unchanged file is stored. Storing reports no errors, because the caller
 * already has its poster.
 */
#include "poster/poster_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

namespace poster {
namespace {

namespace fs = std::filesystem;

// Bumped when what an entry holds changes, so that older entries are not taken for new ones.
constexpr const char* kFormat = "p1";

// One entry per identity and kind: NAME.jpg (the picture), NAME.snd (the channel count as
// text), NAME.none (the reason it does not decode).
std::optional<std::string> identity_name(const fs::path& path) {
  // stat follows symbolic links, so a link shares its target's entry. The path is not part of the
  // name: device 5, inode 77, size 900 and time 12 s 34 ns give "p1-5-77-900-12.34" wherever the
  // file lies.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  return std::string(kFormat) + "-" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino) +
         "-" + std::to_string(st.st_size) + "-" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

// An empty file gives an empty string, which differs from the nothing returned for a missing or
// unreadable one.
std::optional<std::string> read_small(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) {
      break;
    }
    out.append(buf, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return out;
}

// write may take fewer bytes than offered, so the loop goes on from where it stopped; a signal
// only causes a retry.
bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// Temporary file beside the entry, synced, renamed into place; removed on any failure.
void store_atomically(const fs::path& folder, const std::string& name, const std::string& bytes) {
  std::error_code ec;
  // The error is not looked at: without the folder, the open below fails and nothing is stored.
  fs::create_directories(folder, ec);
  // The process id separates processes and the counter separates threads, so no two writers
  // running at once share a temporary file.
  static std::atomic<unsigned> counter{0};
  const fs::path target = folder / name;
  const fs::path temp = folder / ("." + name + ".tmp-" + std::to_string(::getpid()) + "-" +
                                  std::to_string(counter.fetch_add(1)));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    return;
  }
  // The sync comes before the rename, so that a crash does not leave the final name on incomplete
  // data. close can report a late write error, so it counts as well.
  const bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!ok || !closed || ::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
  }
}

// The dimensions are not stored; they are read back from the JPEG's header, in the same step that
// checks that it is whole.
std::optional<Poster> picture_entry(const std::string& bytes) {
  const auto size =
      jpeg_size({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  if (!size) {
    return std::nullopt;  // cut short or damaged: made again
  }
  Poster p;
  p.kind = PosterKind::Picture;
  p.jpeg = bytes;
  p.width = size->width;
  p.height = size->height;
  return p;
}

std::optional<Poster> sound_entry(const std::string& bytes) {
  int channels = 0;
  const auto [end, err] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), channels);
  // Accepts a positive number that ends the data or is followed by a newline: "2" and "2\n" pass,
  // "0" and "2x" do not.
  if (err != std::errc() || channels <= 0 || (end != bytes.data() + bytes.size() && *end != '\n')) {
    return std::nullopt;
  }
  Poster p;
  p.kind = PosterKind::Sound;
  p.channels = channels;
  return p;
}

// A damaged picture or sound entry falls through to the next kind and at last to a miss. The
// reason text has no form to check, so it is taken as it is.
std::optional<Poster> cached(const fs::path& folder, const std::string& name) {
  if (auto bytes = read_small(folder / (name + ".jpg"))) {
    if (auto p = picture_entry(*bytes)) {
      return p;
    }
  }
  if (auto bytes = read_small(folder / (name + ".snd"))) {
    if (auto p = sound_entry(*bytes)) {
      return p;
    }
  }
  if (auto bytes = read_small(folder / (name + ".none"))) {
    Poster p;
    p.reason = std::move(*bytes);
    return p;
  }
  return std::nullopt;
}

void store(const fs::path& folder, const std::string& name, const Poster& p) {
  switch (p.kind) {
    case PosterKind::Picture:
      store_atomically(folder, name + ".jpg", p.jpeg);
      return;
    case PosterKind::Sound:
      store_atomically(folder, name + ".snd", std::to_string(p.channels) + "\n");
      return;
    case PosterKind::Undecodable:
      store_atomically(folder, name + ".none", p.reason);
      return;
  }
}

// An unset, empty or relative value is refused alike; an empty one has the terminator as its first
// character.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') {
    return std::nullopt;
  }
  return fs::path(value);
}

}  // namespace

std::optional<fs::path> default_cache_folder() {
  if (auto xdg = absolute_env("XDG_CACHE_HOME")) {
    return *xdg / "Quillo" / "posters";
  }
  if (auto home = absolute_env("HOME")) {
    return *home / ".cache" / "Quillo" / "posters";
  }
  return std::nullopt;
}

PosterCache::PosterCache(fs::path folder, Maker make)
    : folder_(std::move(folder)), make_(std::move(make)) {}

std::optional<PosterCache::Found> PosterCache::get(const fs::path& path,
                                                   std::stop_token stop) const {
  const auto name = identity_name(path);
  if (!name) {
    Poster p;
    p.reason = "the file cannot be looked at";
    return Found{std::move(p), false};
  }
  if (auto p = cached(folder_, *name)) {
    return Found{std::move(*p), true};
  }
  auto made = make_(path, stop);
  // The token is checked again because a maker may finish its poster although a stop came in
  // meanwhile; that poster is dropped.
  if (!made || stop.stop_requested()) {
    return std::nullopt;
  }
  // The file changed while it was decoded: the poster may show either version, so it is
  // kept only for this call.
  if (identity_name(path) == name) {
    // Has to come before the return, which moves the poster out.
    store(folder_, *name, *made);
  }
  return Found{std::move(*made), false};
}

}  // namespace poster
