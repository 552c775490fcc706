// File moves, copies and replacements that never destroy a file that is already there.
// Used for camera originals: a move or copy never overwrites its target, a replaced file
// is either the old or the new version after a crash, never a truncated one.
// Stateless; safe to call from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "core/error.hpp"
#include "core/disk/content_hash.hpp"
#include "core/disk/path_key.hpp"

namespace core {

// Renames `from` to `to` without ever replacing something at `to`: fails with an Io error
// (cause naming both paths and the system's reason, "File exists" when the target is taken).
// Uses an atomic no-replace rename; on file systems that do not offer one it falls back to
// hard link + unlink, and where hard links are unsupported too (FAT, exFAT) it reserves `to`
// with an exclusive create and renames over that placeholder only, so a file that appears
// meanwhile is never replaced; a process killed in between leaves an empty, unlocked
// placeholder (see remove_abandoned_placeholder). A change of case alone on a file system
// that folds case goes through case_temporary_for(from). A move onto its own path succeeds
// and changes nothing.
[[nodiscard]] Result<void> move_no_replace(const std::filesystem::path& from,
                                           const std::filesystem::path& to);

// Whether `folder`'s file system compares names without regard to case (FAT, exFAT), as far
// as can be told without writing: the file-system type, else a listed name looked up with
// its case swapped, else the mount table's type for FUSE mounts (or, for a FUSE mount of a
// block device, what the device holds). A folder yet to be made is asked of the nearest
// folder above it that exists. False when it cannot tell.
bool folds_case(const std::filesystem::path& folder);

// What the file system holding a folder allows of a name and a path.
struct NameLimits {
  // The longest name: bytes, or UTF-16 units where `counts_utf16`.
  std::size_t name_max = 255;
  bool counts_utf16 = false;
  // The longest path in bytes, its terminating NUL included (as pathconf tells it).
  std::size_t path_max = 4096;
  // "exFAT" or "FAT" when the file system is one of them (they count UTF-16 units), else empty.
  std::string file_system;

  bool operator==(const NameLimits&) const = default;
};

// The limits of `folder`'s file system; a folder yet to be made has those of the nearest
// folder above it that exists.
NameLimits name_limits(const std::filesystem::path& folder);

// How many UTF-16 units the UTF-8 text takes (a byte of no whole character counts one).
std::size_t utf16_length(std::string_view utf8);

// The two names are the same apart from the case of ASCII letters.
bool equal_ignoring_case(std::string_view a, std::string_view b);

// Where a case-only rename of `p` parks the file between its two renames: a hidden name in
// the same folder, the same for every attempt, so that what a killed process left is found.
std::filesystem::path case_temporary_for(const std::filesystem::path& p);

// Copies the regular file `from` to a new file `to` that never holds a partial copy: the
// bytes go to a hidden, locked temporary in `to`'s folder, are synced, and the temporary is
// then moved to `to` with move_no_replace (an existing `to` is never touched: Io error
// "File exists"). Permission bits follow the source where the file system keeps them. On
// failure the temporary is removed; a process killed meanwhile leaves only the temporary
// (see remove_abandoned_copies). A copy onto its own path succeeds and changes nothing.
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

// A verified copy cut in its two halves, so that a run can copy the next file while this
// one is synced and read back; copy_verified is the two one after the other.
class PendingCopy {
 public:
  // The copying half: the source, hashed as it is read, into a hidden, locked temporary
  // beside `to`. Fails as copy_verified does, leaving nothing behind. The source is also
  // hashed in each format of `also` during the same read (see source_hashes).
  [[nodiscard]] static Result<PendingCopy> start(const std::filesystem::path& from,
                                                 const std::filesystem::path& to,
                                                 std::span<const HashFormat> also = {});

  // Copies of `from` to each of `to` from one read of the source: a hidden temporary beside
  // each target is written as the source is read, and each fails on its own (a full
  // destination fails its copy only, the others go on). One result per target, in order;
  // the source's hashes are the same in each.
  [[nodiscard]] static std::vector<Result<PendingCopy>> start_many(
      const std::filesystem::path& from, std::span<const std::filesystem::path> to,
      std::span<const HashFormat> also = {});

  // The source's hashes as read: xxh64 first, then the formats `start` was given, in that
  // order (the verifying half proves the copy holds the same bytes).
  const std::vector<std::pair<HashFormat, std::string>>& source_hashes() const;

  // The verifying half, once: the copy synced, read back from the storage and compared,
  // then given its name without replacing anything; a copy that does not read back as its
  // source is removed. May run on another thread than start (one thread at a time).
  [[nodiscard]] Result<std::uint64_t> finish();

  PendingCopy(PendingCopy&&) noexcept;
  PendingCopy& operator=(PendingCopy&&) noexcept;
  // An unfinished copy's temporary is removed.
  ~PendingCopy();

 private:
  struct State;
  explicit PendingCopy(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Removes the temporaries of copies into `folder` that no live process holds (left by a
// killed or closed run); returns how many were removed. Never fails.
std::size_t remove_abandoned_copies(const std::filesystem::path& folder);

// Removes `p` when it is an empty regular file no live process holds (the placeholder of a
// move killed before its rename); true when it was removed.
bool remove_abandoned_placeholder(const std::filesystem::path& p);

// Replaces `target` with `contents` atomically and durably: writes a temporary file in the
// same folder, syncs it, renames it over `target` and syncs the folder. On failure the
// temporary is removed and `target` is left as it was.
[[nodiscard]] Result<void> write_file_atomic(const std::filesystem::path& target,
                                             std::string_view contents);

// Reads up to `len` bytes at `offset`, fewer only at the end of the file (retrying short
// and interrupted reads); -1 with errno on failure.
ssize_t pread_full(int fd, char* buf, std::size_t len, off_t offset);

}  // namespace core
