// Where a folder's history lies and reading its files.
#include "history/history_files.hpp"

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
  return name == kHistoryFileName || (name.rfind(kOlderPrefix, 0) == 0 && ends_with_suffix &&
                                      name.size() >= kOlderPrefix.size() + kSuffix.size());
}

}  // namespace

fs::path folder_of(const fs::path& file) {
  return file.parent_path().empty() ? fs::path(".") : file.parent_path();
}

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

fs::path absolute_normal(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  fs::path n = (ec ? p : abs).lexically_normal();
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
  if (ec) {
    return fail(Error::io("cannot list " + folder.string() + ": " + ec.message()));
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace core::rollback
