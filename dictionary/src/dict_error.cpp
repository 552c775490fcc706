/*
 * Builds an error's text from its kind, detail and entry, with the context in front when there is
 * one.
 */
#include "dictionary/dict_error.hpp"

namespace dictionary {

namespace {

std::string bare_text(DictError::Kind kind, const std::string& detail, const std::string& entry) {
  using Kind = DictError::Kind;
  switch (kind) {
    case Kind::XmlParse:
      return "XML parse error: " + detail;
    case Kind::Io:
      return "I/O error: " + detail;
    case Kind::MissingField:
      return "missing required field '" + detail + "' in entry '" + entry + "'";
    case Kind::UnknownTypeKind:
      return "unknown TypeKind '" + detail + "'";
    case Kind::Duplicate:
      return "duplicate definition: " + detail;
    case Kind::Entry:
    case Kind::Internal:
      return detail;
  }
  // The switch has no default, so a kind it does not list ends here and gives its detail alone.
  return detail;
}

}  // namespace

std::string DictError::text() const {
  std::string bare = bare_text(kind_, detail_, entry_);
  return context_.empty() ? bare : context_ + ": " + bare;
}

}  // namespace dictionary
