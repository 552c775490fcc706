#include "ui/text.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "core/utf8_check.hpp"

namespace ui {

std::string path_text(const std::filesystem::path& p) {
  return core::utf8_check::lossy(p.native());
}

std::string trim_white_space(std::string_view text) {
  return std::string(core::utf8_check::trim_white_space(text));
}

std::string count_of(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string local_time_text(std::string_view utc) {
  std::tm t{};
  int consumed = 0;
  const std::string text(utc);
  // All six fields must be read and %n must land on the end of the text, so a time with fractions
  // or trailing characters comes back unchanged.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ%n", &t.tm_year, &t.tm_mon, &t.tm_mday,
                  &t.tm_hour, &t.tm_min, &t.tm_sec, &consumed) != 6 ||
      static_cast<std::size_t>(consumed) != text.size()) {
    return text;
  }
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  // The fields are UTC, so timegm is used, not mktime, which would read them as local time.
  const std::time_t when = timegm(&t);
  std::tm local{};
  if (when == static_cast<std::time_t>(-1) || localtime_r(&when, &local) == nullptr) {
    return text;
  }
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%d %H:%M", &local);
  return out;
}

std::string visible_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
      continue;
    }
    // U+2400 + byte for C0, U+2421 for DEL, written as UTF-8 (E2 90 xx).
    const unsigned code = byte == 0x7F ? 0x2421 : 0x2400 + byte;
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

namespace {

// A shared start or end this long hides what tells the names apart when it is shown.
constexpr std::size_t kLongShared = 10;

bool continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::size_t code_points(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !continuation(c); }));
}

// The byte offset of the last `tail` code points of `text`.
std::size_t tail_start(std::string_view text, std::size_t tail) {
  std::size_t at = text.size();
  for (std::size_t n = 0; at > 0 && n < tail; ++n) {
    do {
      --at;
    } while (at > 0 && continuation(text[at]));
  }
  return at;
}

// The length in bytes of the start all `names` share, on a code point bound.
std::size_t shared_start(const std::vector<std::string>& names) {
  std::size_t n = names.front().size();
  for (const std::string& name : names) {
    const auto diff = std::mismatch(names.front().begin(), names.front().begin() + n,
                                    name.begin(), name.end());
    n = static_cast<std::size_t>(diff.first - names.front().begin());
  }
  while (n > 0 && n < names.front().size() && continuation(names.front()[n])) {
    --n;
  }
  return n;
}

// The length in bytes of the end all `names` share past their first `start` bytes.
std::size_t shared_end(const std::vector<std::string>& names, std::size_t start) {
  std::size_t n = names.front().size() - start;
  for (const std::string& name : names) {
    const auto diff = std::mismatch(names.front().rbegin(), names.front().rbegin() + n,
                                    name.rbegin(), name.rend() - std::min(start, name.size()));
    n = static_cast<std::size_t>(diff.first - names.front().rbegin());
  }
  const std::string& first = names.front();
  while (n > 0 && continuation(first[first.size() - n])) {
    --n;
  }
  return n;
}

// The shared start backed up to the word it cuts into ("TK0" of "TK03" and "TK04"), so that
// the kept part reads as a whole; zero when what remains is not long.
std::size_t kept_from(const std::string& first, std::size_t start) {
  std::size_t at = start;
  while (at > 0 && std::string_view("_-. ").find(first[at - 1]) == std::string_view::npos) {
    --at;
  }
  if (at == 0) {
    at = start;
  }
  return code_points(std::string_view(first).substr(0, at)) >= kLongShared ? at : 0;
}

}  // namespace

std::vector<NameCut> distinct_cuts(const std::vector<std::string>& names, std::size_t tail) {
  std::size_t from = 0;
  std::size_t end = 0;
  if (names.size() > 1) {
    const std::size_t start = shared_start(names);
    // A name that is the start of another has nothing of its own to keep.
    const bool within = std::all_of(names.begin(), names.end(),
                                    [start](const std::string& n) { return start < n.size(); });
    from = within ? kept_from(names.front(), start) : 0;
    end = from != 0 ? shared_end(names, start) : 0;
  }
  std::vector<NameCut> cuts;
  cuts.reserve(names.size());
  for (const std::string& name : names) {
    if (from == 0) {
      cuts.push_back({tail_start(name, tail), name.size()});
      continue;
    }
    // A short shared end (".mxf") stays with the part that differs.
    const bool long_end = code_points(std::string_view(name).substr(name.size() - end)) > tail;
    cuts.push_back({from, long_end ? name.size() - end : name.size()});
  }
  return cuts;
}

}  // namespace ui
