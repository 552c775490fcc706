// The four SMPTE metadata register documents, carried in the program's read-only data
// exactly as published. The views point into static storage and live for the process.
#pragma once

#include <string_view>

namespace dictionary {

std::string_view elements_register() noexcept;
std::string_view groups_register() noexcept;
std::string_view types_register() noexcept;
std::string_view labels_register() noexcept;

}  // namespace dictionary
