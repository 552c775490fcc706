// The window host's error value. A plain value; safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace webui {

class HostError {
 public:
  enum class Kind : std::uint8_t {
    NoDisplay,  // "cannot open the display"
    BadIcon,    // "the icon does not decode as PNG: {why}"
  };

  static HostError no_display() { return HostError(Kind::NoDisplay, {}); }
  static HostError bad_icon(std::string why) { return HostError(Kind::BadIcon, std::move(why)); }

  Kind kind() const noexcept { return kind_; }

  // The user-facing text.
  std::string text() const {
    switch (kind_) {
      case Kind::NoDisplay:
        return "cannot open the display";
      case Kind::BadIcon:
        return "the icon does not decode as PNG: " + why_;
    }
    return why_;
  }

  bool operator==(const HostError&) const = default;

 private:
  HostError(Kind kind, std::string why) : kind_(kind), why_(std::move(why)) {}

  Kind kind_;
  std::string why_;
};

}  // namespace webui
