// Small text helpers the views and controllers share: paths as display text, path
// comparison by components, white-space trimming. Pure functions.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ui {

// The path as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);

// A form of the path in which "." components and a trailing separator make no difference.
std::string path_key(const std::filesystem::path& p);

// Equal component by component.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Without Unicode white space at both ends.
std::string trim_white_space(std::string_view text);

}  // namespace ui
