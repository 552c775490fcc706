/*
 * Renders an error as text by its kind; a header error without a stored cause gives an empty
 * string.
 */
#include "regxml/regxml_error.hpp"

namespace regxml {

std::string RegxmlError::text() const {
  switch (kind_) {
    case Kind::Header:
      return header_ ? header_->text() : std::string();
    case Kind::NoRootObject:
      return "no root object found in header metadata";
    case Kind::Fragment:
      return "fragment error: " + detail_;
  }
  return detail_;
}

}  // namespace regxml
