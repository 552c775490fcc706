// What is at a path and whether it is the file a history recorded: presence, kind, the same
// file under two names, the same bytes in two files, the recorded size and file package.
// Safe from several threads.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/history/rollback.hpp"

namespace core::rollback {

// Whether something (a dangling symbolic link included) is, or may be, at `p`.
bool exists_at(const std::filesystem::path& p);

enum class Likeness { SameFile, SameContents, Different };

// Equal sizes prove nothing (audio tracks of clips of one length have the same size), so a
// copy counts as one only when every byte matches. Anything unreadable counts as different.
Likeness compare_files(const std::filesystem::path& a, const std::filesystem::path& b);

enum class Kind { Absent, Regular, Other, Unknown };

// What is at `p`, not following a final symbolic link; for Unknown, `why` (when given)
// receives the reason.
Kind kind_at(const std::filesystem::path& p, std::string* why = nullptr);

// Both names reach one file: the same inode, or spellings of one name in a folder whose file
// system folds case (FUSE may give each spelling an inode number of its own).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Why the file at `p` is not the one the entry recorded, if it is not. Entries recorded
// without identity are taken as they are.
std::optional<std::string> identity_mismatch(const RollbackEntry& entry,
                                             const std::filesystem::path& p);

// The name the folder lists for `p`, which on a file system that folds case may differ
// from `p`'s own in case.
std::optional<std::string> listed_name(const std::filesystem::path& p);

}  // namespace core::rollback
