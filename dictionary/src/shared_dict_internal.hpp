// Test hook of the shared dictionary: how many times its build has run in this process.
#pragma once

#include <cstddef>

namespace dictionary {

std::size_t shared_dict_build_count() noexcept;

}  // namespace dictionary
