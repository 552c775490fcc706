// The resources compiled into the program: the window icon (also the header logo), the
// stylesheet and the typefaces. Constant bytes; thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace ui {

std::span<const std::uint8_t> icon_png();
std::string_view stylesheet();
// Empty when the build found no typeface files; the page then uses the system's fonts.
std::span<const std::uint8_t> outfit_latin_woff2();
std::span<const std::uint8_t> outfit_latin_ext_woff2();
std::span<const std::uint8_t> icon_font_woff2();

}  // namespace ui
