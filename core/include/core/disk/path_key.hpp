// Paths compared component by component, without asking the file system: a text key per
// path and the comparisons built on it. Pure apart from reading the working folder; safe
// from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace core {

// The working folder as text; empty when it cannot be read.
std::string working_folder();

// The comparison key of a path: made absolute against `cwd`, "." and empty components
// dropped, ".." taking back the component before it, no trailing separator ("/" for the
// root). Two paths name the same location lexically exactly when their keys are equal.
// Works on the text, so that plans of thousands of files stay cheap to check.
std::string path_key(const std::filesystem::path& p, std::string_view cwd);

// Whether key `a` sorts before key `b` component by component: a separator sorts before
// every other byte, so "a/z" comes before "a-b".
bool key_before(std::string_view a, std::string_view b);

// True when the two paths name the same location, compared by their keys against the
// working folder (a trailing separator is ignored). The file system is not asked.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace core
