// UTF-8 checks for text taken from paths. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace core::utf8_check {

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool valid(std::string_view bytes);

// `bytes` with every ill-formed sequence (each maximal invalid subpart) replaced by U+FFFD.
std::string lossy(std::string_view bytes);

}  // namespace core::utf8_check
