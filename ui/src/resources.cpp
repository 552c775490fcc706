/*
 * Gives access to the icon, stylesheet and fonts linked into the program as raw data. A begin and
 * an end symbol mark each one, and their distance is its size. The spans and views returned point
 * straight at that data, so callers copy and free nothing.
 */
#include "ui/resources.hpp"

extern "C" {
// Declared as arrays, so that the name itself is the data's address; a pointer declaration would
// read the first bytes as an address.
extern const std::uint8_t quillo_icon_png_begin[];
extern const std::uint8_t quillo_icon_png_end[];
extern const char quillo_style_css_begin[];
extern const char quillo_style_css_end[];
extern const std::uint8_t quillo_outfit_latin_begin[];
extern const std::uint8_t quillo_outfit_latin_end[];
extern const std::uint8_t quillo_outfit_latin_ext_begin[];
extern const std::uint8_t quillo_outfit_latin_ext_end[];
extern const std::uint8_t quillo_icon_font_begin[];
extern const std::uint8_t quillo_icon_font_end[];
}

namespace ui {

namespace {

std::span<const std::uint8_t> bytes(const std::uint8_t* begin, const std::uint8_t* end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace

std::span<const std::uint8_t> icon_png() {
  return bytes(quillo_icon_png_begin, quillo_icon_png_end);
}

std::string_view stylesheet() {
  return {quillo_style_css_begin,
          static_cast<std::size_t>(quillo_style_css_end - quillo_style_css_begin)};
}

std::span<const std::uint8_t> outfit_latin_woff2() {
  return bytes(quillo_outfit_latin_begin, quillo_outfit_latin_end);
}

std::span<const std::uint8_t> outfit_latin_ext_woff2() {
  return bytes(quillo_outfit_latin_ext_begin, quillo_outfit_latin_ext_end);
}

std::span<const std::uint8_t> icon_font_woff2() {
  return bytes(quillo_icon_font_begin, quillo_icon_font_end);
}

}  // namespace ui
