#include "dictionary/dict_error.hpp"

namespace dictionary {

std::string DictError::text() const {
  switch (kind_) {
    case Kind::XmlParse:
      return "XML parse error: " + detail_;
    case Kind::Io:
      return "I/O error: " + detail_;
    case Kind::MissingField:
      return "missing required field '" + detail_ + "' in entry '" + entry_ + "'";
    case Kind::UnknownTypeKind:
      return "unknown TypeKind '" + detail_ + "'";
    case Kind::Duplicate:
      return "duplicate definition: " + detail_;
    case Kind::Entry:
      return detail_;
  }
  return detail_;
}

}  // namespace dictionary
