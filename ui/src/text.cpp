#include "ui/text.hpp"

#include "core/utf8_check.hpp"

namespace ui {

std::string path_text(const std::filesystem::path& p) {
  return core::utf8_check::lossy(p.native());
}

std::string trim_white_space(std::string_view text) {
  return std::string(core::utf8_check::trim_white_space(text));
}

}  // namespace ui
