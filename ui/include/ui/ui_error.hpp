// The application layer's error value: a core error it passes on, a failure of its own
// threads, or a command-line argument it refuses. A plain value; safe to copy between
// threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <tl/expected.hpp>

#include "core/error.hpp"

namespace ui {

class UiError {
 public:
  enum class Kind : std::uint8_t {
    Core,           // the core error's display text
    Unexpected,     // "unexpected failure: {what}"
    UnknownOption,  // "unknown option {arg}"
    Unreachable,    // "cannot reach {arg}: {reason}"
    NoSuchPath,     // "no such file or folder: {arg}"
  };

  static UiError core(core::Error e) { return UiError(Kind::Core, {}, {}, std::move(e)); }
  static UiError unexpected(std::string what) {
    return UiError(Kind::Unexpected, std::move(what), {}, {});
  }
  static UiError unknown_option(std::string arg) {
    return UiError(Kind::UnknownOption, std::move(arg), {}, {});
  }
  static UiError unreachable(std::string arg, std::string reason) {
    return UiError(Kind::Unreachable, std::move(arg), std::move(reason), {});
  }
  static UiError no_such_path(std::string arg) {
    return UiError(Kind::NoSuchPath, std::move(arg), {}, {});
  }

  Kind kind() const noexcept { return kind_; }
  // The wrapped error (Core only; null otherwise).
  const core::Error* core_error() const noexcept { return core_ ? &*core_ : nullptr; }

  // The text the user sees.
  std::string text() const;

  bool operator==(const UiError&) const = default;

 private:
  UiError(Kind kind, std::string detail, std::string reason, std::optional<core::Error> core)
      : kind_(kind), detail_(std::move(detail)), reason_(std::move(reason)), core_(std::move(core)) {}

  Kind kind_;
  std::string detail_;
  std::string reason_;  // only for Unreachable
  std::optional<core::Error> core_;
};

template <typename T>
using UiResult = tl::expected<T, UiError>;

}  // namespace ui
