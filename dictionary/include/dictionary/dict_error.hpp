// The dictionary layer's error value: a kind and its detail, shown as one fixed text per
// kind. A plain value; safe to copy between threads.
#pragma once

#include <string>
#include <utility>

namespace dictionary {

class DictError {
 public:
  enum class Kind {
    XmlParse,         // "XML parse error: {}"
    Io,               // "I/O error: {}"
    MissingField,     // "missing required field '{field}' in entry '{entry}'"
    UnknownTypeKind,  // "unknown TypeKind '{}'"
    Duplicate,        // "duplicate definition: {}"
    Entry,            // an entry-level message, shown as is (e.g. "Symbol: missing <UL>")
    Internal,         // a failure outside the documents (memory exhausted), shown as is
  };

  static DictError xml_parse(std::string detail) { return {Kind::XmlParse, std::move(detail)}; }
  static DictError io(std::string detail) { return {Kind::Io, std::move(detail)}; }
  static DictError missing_field(std::string field, std::string entry) {
    return {Kind::MissingField, std::move(field), std::move(entry)};
  }
  static DictError unknown_type_kind(std::string kind) {
    return {Kind::UnknownTypeKind, std::move(kind)};
  }
  static DictError duplicate(std::string what) { return {Kind::Duplicate, std::move(what)}; }
  static DictError entry(std::string message) { return {Kind::Entry, std::move(message)}; }
  static DictError internal(std::string message) { return {Kind::Internal, std::move(message)}; }

  // The same error told as part of a larger task: its text becomes "{context}: {text}".
  DictError within(std::string context) && {
    context_ = std::move(context);
    return std::move(*this);
  }

  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }

  // The display text, e.g. "unknown TypeKind 'Foo'" or, within "loading SMPTE registers",
  // "loading SMPTE registers: unknown TypeKind 'Foo'".
  std::string text() const;

  bool operator==(const DictError&) const = default;

 private:
  DictError(Kind kind, std::string detail, std::string entry = {})
      : kind_(kind), detail_(std::move(detail)), entry_(std::move(entry)) {}

  Kind kind_;
  std::string detail_;
  std::string entry_;  // only for MissingField
  std::string context_;
};

}  // namespace dictionary
