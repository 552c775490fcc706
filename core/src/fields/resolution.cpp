#include "core/fields/resolution.hpp"

#include <array>
#include <optional>
#include <string>

#include "core/ascii.hpp"
#include "core/utf8_check.hpp"

namespace core {
namespace {

// The last named component, ignoring trailing separators and "." components; absent when the
// path ends at a root, at ".." or has no named component at all.
std::optional<std::string_view> last_component(std::string_view path) {
  while (!path.empty()) {
    const std::size_t slash = path.rfind('/');
    const std::string_view part = slash == std::string_view::npos ? path : path.substr(slash + 1);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    if (part.empty() || part == ".") {
      continue;
    }
    if (part == "..") {
      return std::nullopt;
    }
    return part;
  }
  return std::nullopt;
}


template <std::size_t N>
bool contains_any(const std::string& text, const std::array<std::string_view, N>& words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string::npos) {
      return true;
    }
  }
  return false;
}

constexpr std::array<std::string_view, 4> kHighFolderWords = {"hires", "highres", "high", "full"};
constexpr std::array<std::string_view, 4> kLowFolderWords = {"lores", "lowres", "low", "proxy"};
constexpr std::array<std::string_view, 3> kHighCodecWords = {"AVC", "H264", "H.264"};
constexpr std::array<std::string_view, 2> kLowCodecWords = {"VC-3", "DNX"};

std::optional<Resolution> from_folder(const std::filesystem::path& folder) {
  const std::optional<std::string_view> name = last_component(folder.native());
  if (!name || !utf8_check::valid(*name)) {
    return std::nullopt;
  }
  // ASCII case mapping is enough: every keyword is ASCII, and no non-ASCII character maps onto
  // a lone ASCII letter that could complete one.
  const std::string lower = ascii::lower(*name);
  // High words first: "HighLow" is high resolution.
  if (contains_any(lower, kHighFolderWords)) {
    return Resolution::HiRes;
  }
  if (contains_any(lower, kLowFolderWords)) {
    return Resolution::LoRes;
  }
  return std::nullopt;
}

std::optional<Resolution> from_codec(std::optional<std::string_view> codec) {
  if (!codec) {
    return std::nullopt;
  }
  const std::string upper = ascii::upper(*codec);
  if (contains_any(upper, kHighCodecWords)) {
    return Resolution::HiRes;
  }
  if (contains_any(upper, kLowCodecWords)) {
    return Resolution::LoRes;
  }
  return std::nullopt;
}

}  // namespace

std::string_view resolution_text(Resolution r) noexcept {
  switch (r) {
    case Resolution::HiRes:
      return "HiRes";
    case Resolution::LoRes:
      return "LoRes";
    case Resolution::UnknownRes:
      return "UnknownRes";
  }
  return "UnknownRes";
}

Resolution detect_resolution(const std::filesystem::path& folder,
                             std::optional<std::string_view> codec,
                             std::optional<std::uint64_t> bitrate, std::uint64_t threshold_mbps) {
  if (const auto r = from_folder(folder)) {
    return *r;
  }
  if (const auto r = from_codec(codec)) {
    return *r;
  }
  if (bitrate) {
    // Whole Mbit/s, truncated: 100,999,999 bit/s is 100.
    return *bitrate / 1'000'000 <= threshold_mbps ? Resolution::LoRes : Resolution::HiRes;
  }
  return Resolution::UnknownRes;
}

}  // namespace core
