// Splitting a name at a delimiter, the way every reader of names here needs it: empty parts
// are kept, because "a__b" and "a_b" are different names.
#pragma once

#include <string_view>
#include <vector>

namespace core {

// Splits at every occurrence of the delimiter, keeping empty parts: "a__b" gives a, "", b.
// An empty delimiter gives the whole text as the only part.
inline std::vector<std::string_view> split_keeping_empty(std::string_view text,
                                                         std::string_view delimiter) {
  std::vector<std::string_view> parts;
  if (delimiter.empty()) {
    parts.push_back(text);
    return parts;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(delimiter, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + delimiter.size();
  }
}

}  // namespace core
