// The core library's error value and result type. Values only; safe to copy between threads.
#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace core {

enum class ErrorKind {
  Io,
  Json,
  Database,
  MetadataParse,
  MxfParse,
  InvalidPattern,
  MissingField,
  FileOperation,
};

class Error {
 public:
  Error(ErrorKind kind, std::string cause) : kind_(kind), cause_(std::move(cause)) {}

  static Error io(std::string cause) { return {ErrorKind::Io, std::move(cause)}; }
  static Error json(std::string cause) { return {ErrorKind::Json, std::move(cause)}; }
  static Error database(std::string cause) { return {ErrorKind::Database, std::move(cause)}; }
  static Error metadata_parse(std::string text) {
    return {ErrorKind::MetadataParse, std::move(text)};
  }
  static Error mxf_parse(std::string text) { return {ErrorKind::MxfParse, std::move(text)}; }
  static Error invalid_pattern(std::string text) {
    return {ErrorKind::InvalidPattern, std::move(text)};
  }
  static Error missing_field(std::string field) {
    return {ErrorKind::MissingField, std::move(field)};
  }
  static Error file_operation(std::string text) {
    return {ErrorKind::FileOperation, std::move(text)};
  }

  ErrorKind kind() const noexcept { return kind_; }
  const std::string& cause() const noexcept { return cause_; }

  // The text the user sees: the kind's fixed prefix followed by the cause.
  std::string display() const;

  bool operator==(const Error&) const = default;

 private:
  ErrorKind kind_;
  std::string cause_;
};

// The fixed prefix of a kind's display text.
const char* error_prefix(ErrorKind kind) noexcept;

template <typename T>
using Result = tl::expected<T, Error>;

// Shorthand for returning an error from a function whose result is a Result<T>.
inline tl::unexpected<Error> fail(Error e) { return tl::unexpected<Error>(std::move(e)); }

}  // namespace core
