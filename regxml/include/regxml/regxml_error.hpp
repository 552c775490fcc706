// The RegXML writer's error value, which may wrap the header reader's error. A plain value;
// safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "mxf_header/header_metadata.hpp"

namespace regxml {

class RegxmlError {
 public:
  enum class Kind : std::uint8_t {
    Header,        // the header reader's text, unchanged
    NoRootObject,  // "no root object found in header metadata"
    Fragment,      // "fragment error: {detail}"
  };

  static RegxmlError header(mxf_header::MxfError e) {
    return RegxmlError(Kind::Header, {}, std::move(e));
  }
  static RegxmlError no_root_object() { return RegxmlError(Kind::NoRootObject, {}, {}); }
  static RegxmlError fragment(std::string detail) {
    return RegxmlError(Kind::Fragment, std::move(detail), {});
  }

  Kind kind() const noexcept { return kind_; }
  // The wrapped error (Header only; null otherwise).
  const mxf_header::MxfError* header_error() const noexcept {
    return header_ ? &*header_ : nullptr;
  }

  // The user-facing text.
  std::string text() const;

  bool operator==(const RegxmlError&) const = default;

 private:
  RegxmlError(Kind kind, std::string detail, std::optional<mxf_header::MxfError> header)
      : kind_(kind), detail_(std::move(detail)), header_(std::move(header)) {}

  Kind kind_;
  std::string detail_;
  std::optional<mxf_header::MxfError> header_;
};

}  // namespace regxml
