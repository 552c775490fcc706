/*
 * Makes the short texts the window shows: paths, trimmed input, counts with their noun, and local
 * times.
 */
#include "ui/text.hpp"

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

}  // namespace ui
