// UTF-8 checks and trimming for text taken from paths and names. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace core::utf8_check {

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool valid(std::string_view bytes);

// `bytes` with every ill-formed sequence (each maximal invalid subpart) replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// `text` without characters of the Unicode White_Space property at both ends; a malformed
// byte is no space.
std::string_view trim_white_space(std::string_view text);

}  // namespace core::utf8_check
