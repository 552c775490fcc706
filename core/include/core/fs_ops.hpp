// File moves, copies and replacements that never destroy a file that is already there.
// Used for camera originals: a move or copy never overwrites its target, a replaced file
// is either the old or the new version after a crash, never a truncated one.
// Stateless; safe to call from several threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/error.hpp"
#include "core/path_key.hpp"

namespace core {

// Renames `from` to `to` without ever replacing something at `to`: fails with an Io error
// (cause naming both paths and the system's reason, "File exists" when the target is taken).
// Uses an atomic no-replace rename; on file systems that do not offer one it falls back to
// hard link + unlink, and where hard links are unsupported too, to a check immediately
// before a plain rename. A move onto its own path succeeds and changes nothing.
[[nodiscard]] Result<void> move_no_replace(const std::filesystem::path& from,
                                           const std::filesystem::path& to);

// Copies the regular file `from` to a new file `to`, created exclusively (an existing `to`
// is never touched: Io error "File exists"), with the source's permission bits, flushed to
// disk before returning. A partly written target is removed on failure. A copy onto its own
// path succeeds and changes nothing.
[[nodiscard]] Result<void> copy_exclusive(const std::filesystem::path& from,
                                          const std::filesystem::path& to);

// The two phases of a verified copy, announced as each begins.
enum class CopyStage { Copying, Verifying };
using CopyStageCallback = std::function<void(CopyStage)>;

// copy_exclusive that also proves the copy: the source is hashed (XXH64) as it is read,
// the finished copy is synced, read back from the storage (not from memory) and hashed
// again. Returns the hash when both agree. On a mismatch the copy is removed and the Io
// error says so ("verification failed: ..."). A copy onto its own path hashes the file.
// `on_stage` may be empty.
[[nodiscard]] Result<std::uint64_t> copy_verified(const std::filesystem::path& from,
                                                  const std::filesystem::path& to,
                                                  const CopyStageCallback& on_stage = {});

// Replaces `target` with `contents` atomically and durably: writes a temporary file in the
// same folder, syncs it, renames it over `target` and syncs the folder. On failure the
// temporary is removed and `target` is left as it was.
[[nodiscard]] Result<void> write_file_atomic(const std::filesystem::path& target,
                                             std::string_view contents);

}  // namespace core
