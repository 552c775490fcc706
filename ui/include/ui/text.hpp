// Small text helpers the views and controllers share: paths as display text and
// white-space trimming. Pure functions.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ui {

// The path as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);

// Without Unicode white space at both ends.
std::string trim_white_space(std::string_view text);

}  // namespace ui
