// A point inside execute_plan where tests can act on the disk: called after the run was
// appended to the history and before the history is read again. Empty in production; tests
// set it from one thread and clear it afterwards.
#pragma once

#include <filesystem>
#include <functional>

namespace core::execute_seam {

std::function<void(const std::filesystem::path& history_folder)>& after_append();

}  // namespace core::execute_seam
