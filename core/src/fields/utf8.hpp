// UTF-8 validation for texts that come from files and paths. Pure; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace core {

// Absent when `bytes` is valid UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF); otherwise a text such as "invalid utf-8 sequence of 1 bytes from index 7".
std::optional<std::string> utf8_error(std::string_view bytes);

}  // namespace core
