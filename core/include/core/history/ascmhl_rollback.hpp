// After a rollback, the ASC MHL histories of the folders it touched describe those folders
// again: files renamed back get a generation listing the names put back with their hashes
// and ignoring the names they leave (until a generation lists those again); the generations
// that only list copies the rollback removed are taken off when they are the newest, and
// otherwise a generation says that those files are gone (by ignoring them).
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/history/rollback.hpp"

namespace core::ascmhl {

// `before` and `after`: the same runs (of the history in `history_folder`) before and after
// the rollback. Returns the troubles, one text each; an empty result when every history
// touched is true again (or none was).
std::vector<std::string> follow_rollback(std::span<const RollbackRecord> before,
                                         std::span<const RollbackRecord> after,
                                         const std::filesystem::path& history_folder);

}  // namespace core::ascmhl
