// Where a folder's history lies and reading its files.
#include "history/history_files.hpp"

#include <sys/stat.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

#include "core/history/rollback.hpp"
#include "disk/fd.hpp"
#include "utf8_check.hpp"

namespace core::rollback {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOlderPrefix = "rollback-";
constexpr std::string_view kSuffix = ".quillo";

bool is_history_name(const std::string& name) {
  auto ends_with_suffix = name.size() >= kSuffix.size() &&
                          name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
  // The length test keeps prefix and suffix from sharing characters: 9 + 7, so the shortest older
  // name is the 16 characters of "rollback-.quillo".
  return name == kHistoryFileName || (name.rfind(kOlderPrefix, 0) == 0 && ends_with_suffix &&
                                      name.size() >= kOlderPrefix.size() + kSuffix.size());
}

// The process id in a history file's temporary name ("." + history name + ".tmp-PID-N", as
// write_file_atomic makes it); none for any other name.
std::optional<pid_t> temporary_writer(std::string_view name) {
  constexpr std::string_view kTag = ".tmp-";
  const auto tag = name.rfind(kTag);
  // The emptiness test must come before front(). With the tag at position 0, tag - 1 wraps round
  // and substr takes the whole rest, which is no history name and is refused.
  if (name.empty() || name.front() != '.' || tag == std::string_view::npos ||
      !is_history_name(std::string(name.substr(1, tag - 1)))) {
    return std::nullopt;
  }
  const std::string_view tail = name.substr(tag + kTag.size());
  const auto dash = tail.find('-');
  // Exactly one dash with digits on both sides: "123-4" passes, while "-4", "123-" and "1-2-3" do
  // not.
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == tail.size() ||
      tail.find_first_not_of("0123456789-") != std::string_view::npos ||
      tail.find('-', dash + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(tail.data(), tail.data() + dash, pid);
  // A number too large for pid_t ends here as an error. Zero must not get through either, as kill
  // would take it for the caller's whole process group.
  if (ec != std::errc() || end != tail.data() + dash || pid <= 0) {
    return std::nullopt;
  }
  return pid;
}

// Only a process that certainly no longer exists counts as gone: EPERM means it lives
// under another user.
bool process_gone(pid_t pid) {
  // Signal 0 delivers nothing and only tests whether the process exists. errno is read last, since
  // it means something only after kill has failed.
  return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

// Deletes temporaries whose writer is gone and returns how many. If the process id has since been
// given to another process, the file simply stays. Errors are not reported: a listing error ends
// the loop, a failed removal is just not counted.
std::size_t remove_stale_temporaries(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  std::size_t removed = 0;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto pid = temporary_writer(name);
    std::error_code type_ec;
    if (!pid || !it->is_regular_file(type_ec) || !process_gone(*pid)) {
      continue;
    }
    std::error_code gone;
    if (fs::remove(it->path(), gone)) {
      ++removed;
    }
  }
  return removed;
}

fs::path folder_of(const fs::path& file) {
  // A bare file name has an empty parent, which could not be listed as a folder.
  return file.parent_path().empty() ? fs::path(".") : file.parent_path();
}

Result<std::string> read_text(const fs::path& file) {
  auto failed = [&](int error) {
    return fail(Error::io("cannot read " + file.string() + ": " +
                          std::generic_category().message(error)));
  };
  // Opening a pipe by that name would wait for a writer, forever.
  struct stat st;
  // A failing stat is let through, so that the open below fails and supplies the error text.
  if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return fail(Error::io("cannot read " + file.string() + ": not a regular file"));
  }
  // O_NONBLOCK covers a pipe put in place after the stat above: the open returns at once and the
  // check on the descriptor itself refuses it.
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    return failed(errno);
  }
  if (!S_ISREG(st.st_mode)) {
    return fail(Error::io("cannot read " + file.string() + ": not a regular file"));
  }
  auto too_large = [&](std::uint64_t size) {
    return fail(Error::io("cannot read " + file.string() + ": the history is " +
                          std::to_string(size) + " bytes, more than the " +
                          std::to_string(kMaxHistoryBytes >> 20) +
                          " MiB a rename history may hold (is it damaged?)"));
  };
  // Checked before the buffer is allocated, so a huge file does not claim its size in memory
  // first.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxHistoryBytes) {
    return too_large(static_cast<std::uint64_t>(st.st_size));
  }
  // In one piece of the size it has, then on until the end, should it have grown.
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  for (;;) {
    // The size was taken once, so a file still growing is held to the limit here, by the bytes
    // really read.
    if (got > kMaxHistoryBytes) {
      return too_large(got);
    }
    // A full buffer would ask read for 0 bytes, and the 0 returned would look like the end. So a
    // steady 1000-byte file is read whole, the buffer grows to 66536, the next read returns 0 and
    // the text is cut back to 1000.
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

// Keeps the kind of the error, so callers that branch on it see no difference; only the text gains
// the file's path.
Error in_file(const fs::path& file, const Error& e) {
  return Error(e.kind(), file.string() + ": " + e.cause());
}

fs::path absolute_normal(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  // Works on the text alone: ".." is folded without looking at symbolic links, and the path need
  // not exist. If no absolute form can be had, the path is normalised as given.
  fs::path n = (ec ? p : abs).lexically_normal();
  // Drops a trailing separator, so "/a/b/" and "/a/b" become equal; "/" has no relative part and
  // stays as it is.
  if (!n.has_filename() && n.has_relative_path()) {
    n = n.parent_path();
  }
  return n;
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
  // An error while opening or partway through the listing discards what was found, so a partial
  // list is never taken for the full one.
  if (ec) {
    return fail(Error::io("cannot list " + folder.string() + ": " + ec.message()));
  }
  // Directory order is unspecified; sorting makes the result repeatable.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace core::rollback
