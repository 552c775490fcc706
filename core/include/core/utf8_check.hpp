// UTF-8 checks and trimming for text taken from paths and names. Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace core::utf8_check {

// Where a text first stops being well-formed UTF-8: the sequence starting at `index` is
// ill-formed within its first `length` bytes (1 for a byte that starts no sequence), or, when
// `incomplete`, the text ends inside it.
struct Fault {
  std::size_t index = 0;
  std::size_t length = 0;
  bool incomplete = false;

  bool operator==(const Fault&) const = default;
};

// The first fault of `bytes`, or none when it is well-formed UTF-8 (no overlongs, surrogates
// or values past U+10FFFF).
std::optional<Fault> first_fault(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool valid(std::string_view bytes);

// `bytes` with every ill-formed sequence (each maximal invalid subpart) replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// A path as messages and documents show it: its bytes, made valid UTF-8 as lossy does.
inline std::string text_of(const std::filesystem::path& p) {
  return lossy(p.native());
}

// `text` without characters of the Unicode White_Space property at both ends; a malformed
// byte is no space.
std::string_view trim_white_space(std::string_view text);

}  // namespace core::utf8_check
