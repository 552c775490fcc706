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

// Removes the folder's temporaries of history files (".rollback.quillo.tmp-PID-N") whose
// writing process is gone: what a process killed while it saved a history leaves behind.
// A temporary of a live process, this one included, is kept. Call it under the folder's lock
// (shared or exclusive): no writer that takes the lock, in whatever process namespace or on
// whatever host, is then in the middle of a write. Returns how many were removed; never fails.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder);

// `p` absolute (when the working folder can be known) and lexically normal, without a
// trailing separator: the key under which a folder's history is known in memory.
std::filesystem::path absolute_normal(const std::filesystem::path& p);

}  // namespace core::rollback
