// Text made safe for the page: JSON string literals that are also safe inside HTML and JS
// source, UTF-8 repair, CSS strings and Base64. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace webui {

// `s` with every invalid UTF-8 sequence replaced by U+FFFD (one per offending byte).
std::string valid_utf8(std::string_view s);

// Appends `s` as a double-quoted JSON string. Invalid UTF-8 becomes U+FFFD; control
// characters, '"', '\\', '<', '>', '&', U+2028 and U+2029 are escaped, so the literal can be
// pasted into a script or an HTML document without ending it.
void append_json_string(std::string& out, std::string_view s);
std::string json_string(std::string_view s);

// `s` as a double-quoted CSS string (for font family names and url()).
std::string css_string(std::string_view s);

// Standard, padded Base64.
std::string base64(std::span<const std::uint8_t> bytes);

// "data:<mime>;base64,<bytes>": how embedded images and fonts reach the page, which loads
// nothing else.
std::string data_url(std::string_view mime, std::span<const std::uint8_t> bytes);

}  // namespace webui
