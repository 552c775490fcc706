/*
 * Gives each ErrorKind a fixed prefix, which display() puts before the stored cause: kind Json
 * with cause "bad" reads "JSON parsing error: bad".
 */
#include "core/error.hpp"

namespace core {

const char* error_prefix(ErrorKind kind) noexcept {
  // No default: a new kind without a text must not compile.
  switch (kind) {
    case ErrorKind::Io:
      return "IO error: ";
    case ErrorKind::Json:
      return "JSON parsing error: ";
    case ErrorKind::Database:
      return "Project memory database error: ";
    case ErrorKind::MetadataParse:
      return "Failed to parse metadata: ";
    case ErrorKind::MxfParse:
      return "MXF native parse failed: ";
    case ErrorKind::InvalidPattern:
      return "Invalid naming pattern: ";
    case ErrorKind::MissingField:
      return "Missing required metadata field: ";
    case ErrorKind::FileOperation:
      return "File operation failed: ";
  }
  // Reached only by a value outside the enumerators; display() then shows the cause alone.
  return "";
}

std::string Error::display() const { return error_prefix(kind_) + cause_; }

}  // namespace core
