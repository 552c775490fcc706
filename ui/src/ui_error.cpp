/*
 * Words an error by its kind; a kind without a case of its own gives the bare detail, and a
 * missing core error gives empty text.
 */
#include "ui/ui_error.hpp"

namespace ui {

std::string UiError::text() const {
  switch (kind_) {
    case Kind::Core:
      return core_ ? core_->display() : std::string();
    case Kind::Unexpected:
      return "unexpected failure: " + detail_;
    case Kind::UnknownOption:
      return "unknown option " + detail_;
    case Kind::Unreachable:
      return "cannot reach " + detail_ + ": " + reason_;
    case Kind::NoSuchPath:
      return "no such file or folder: " + detail_;
  }
  return detail_;
}

}  // namespace ui
