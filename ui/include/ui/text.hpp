// Small text helpers the views and controllers share: paths as display text, white-space
// trimming, counted nouns and recorded times. Pure functions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace ui {

// The path as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);

// Without Unicode white space at both ends.
std::string trim_white_space(std::string_view text);

// "1 file", "3 files": the count and the noun in the form the count takes.
std::string count_of(std::uint64_t n, std::string_view one, std::string_view many);

// A recorded UTC time ("2026-12-21T03:19:03Z") as local date and time ("2026-12-21 04:19");
// text in any other form is returned as it is.
std::string local_time_text(std::string_view utc);

}  // namespace ui
