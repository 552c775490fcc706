// Small text helpers the views and controllers share: paths as display text, white-space
// trimming, counted nouns and recorded times. Pure functions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

// `text` with each control character (C0 and DEL) as its visible symbol of the U+2400
// block, so that a tab or a line break in a file name shows instead of vanishing.
std::string visible_controls(std::string_view text);

// Where a shortened name is cut: the head [0, keep_from) shrinks first, [keep_from, keep_to)
// always shows, and the end [keep_to, size) shrinks after the head.
struct NameCut {
  std::size_t keep_from = 0;
  std::size_t keep_to = 0;
};

// The cuts of names shown together (one card): by default each keeps its last `tail` code
// points; when all of them share a long start, the part that tells them apart is kept
// instead, and a long shared end gives way before it. Byte offsets on code point bounds.
std::vector<NameCut> distinct_cuts(const std::vector<std::string>& names, std::size_t tail);

}  // namespace ui
