/*
 * Decides whether a clip is high or low resolution from three clues, taken in order of trust: the
 * folder's name, the codec's name, then the bitrate against a threshold. Each name clue gives no
 * value when it holds no known word, which passes the decision on to the next one. With no clue
 * left the answer is UnknownRes. Nothing here reads the disk.
 */
#include "core/resolution.hpp"

#include <array>
#include <optional>
#include <string>

namespace core {
namespace {

// The last named component, ignoring trailing separators and "." components; absent when the
// path ends at a root, at ".." or has no named component at all.
std::optional<std::string_view> last_component(std::string_view path) {
  while (!path.empty()) {
    const std::size_t slash = path.rfind('/');
    const std::string_view part = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // The path is cut before the part is judged, so the loop ends. "/card/Proxy/./" gives "", then
    // ".", then "Proxy".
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

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra = 0;
    // `lo` and `hi` bound only the byte after the lead; later ones span 0x80 to 0xBF. After 0xED,
    // for instance, 0x9F is the highest allowed, which keeps surrogates out.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      lo = c == 0xE0 ? 0xA0 : 0x80;
      hi = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      lo = c == 0xF0 ? 0x90 : 0x80;
      hi = c == 0xF4 ? 0x8F : 0xBF;
    } else {
      return false;
    }
    // `i + extra` is the index of the last byte needed. With 3 bytes, i = 1 and extra = 2 that is
    // 3, past the end.
    if (i + extra >= s.size()) {
      return false;
    }
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      const unsigned char min = k == 1 ? lo : 0x80;
      const unsigned char max = k == 1 ? hi : 0xBF;
      if (b < min || b > max) {
        return false;
      }
    }
    i += extra + 1;
  }
  return true;
}

// ASCII case mapping is enough: every keyword is ASCII, and no non-ASCII character maps onto
// a lone ASCII letter that could complete one.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

template <std::size_t N>
bool contains_any(const std::string& text, const std::array<std::string_view, N>& words) {
  // Words match anywhere in the text and by exact case, so the caller maps the text to the case of
  // its list first.
  for (std::string_view word : words) {
    if (text.find(word) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Folder words must stay lower case and codec words upper case, as from_folder and from_codec map
// their text that way.
constexpr std::array<std::string_view, 4> kHighFolderWords = {"hires", "highres", "high", "full"};
constexpr std::array<std::string_view, 4> kLowFolderWords = {"lores", "lowres", "low", "proxy"};
constexpr std::array<std::string_view, 3> kHighCodecWords = {"AVC", "H264", "H.264"};
constexpr std::array<std::string_view, 2> kLowCodecWords = {"VC-3", "DNX"};

std::optional<Resolution> from_folder(const std::filesystem::path& folder) {
  const std::optional<std::string_view> name = last_component(folder.native());
  // A name that is not UTF-8 gives no clue, even if a keyword stands in it.
  if (!name || !is_valid_utf8(*name)) {
    return std::nullopt;
  }
  const std::string lower = ascii_lower(*name);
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
  const std::string upper = ascii_upper(*codec);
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
  // Reached only by a value that is none of the enumerators.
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
  // The threshold itself still counts as low: with 50, a rate of 50,999,999 bit/s is LoRes and
  // 51,000,000 is HiRes.
  if (bitrate) {
    // Whole Mbit/s, truncated: 100,999,999 bit/s is 100.
    return *bitrate / 1'000'000 <= threshold_mbps ? Resolution::LoRes : Resolution::HiRes;
  }
  return Resolution::UnknownRes;
}

}  // namespace core
