// Where a folder's history lies and reading one of its files. Safe from several threads.
#pragma once

#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace core::rollback {

// The folder holding `file` ("." for a bare name).
std::filesystem::path folder_of(const std::filesystem::path& file);

// The whole file as text. Io error for anything but a regular file (a pipe is never opened,
// so reading one cannot wait for a writer).
[[nodiscard]] Result<std::string> read_text(const std::filesystem::path& file);

// `e` with the file it is about before its cause.
Error in_file(const std::filesystem::path& file, const Error& e);

// `p` absolute (when the working folder can be known) and lexically normal, without a
// trailing separator: the key under which a folder's history is known in memory.
std::filesystem::path absolute_normal(const std::filesystem::path& p);

}  // namespace core::rollback
