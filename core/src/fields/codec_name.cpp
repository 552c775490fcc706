#include "fields/codec_name.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <vector>

#include "core/ascii.hpp"
#include "core/split.hpp"
#include "core/fields/parser.hpp"
#include "dictionary/shared_dict.hpp"
#include "klv/auid.hpp"

namespace core {
namespace {

constexpr std::string_view kUlPrefix = "urn:smpte:ul:";
// DNxHD classes are told apart by their bit rate scaled to 1920 x 1080 at 29.97.
constexpr double kReferenceRate = 29.97;
constexpr double kReferencePixels = 1920.0 * 1080.0;

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.starts_with(prefix);
}

// Label texts are compared by character, not by byte: a group with a multi-byte character
// in it must not line up its later characters with the wrong offsets.
bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) {
    n += is_continuation(c) ? 0 : 1;
  }
  return n;
}

std::size_t byte_offset_of_char(std::string_view s, std::size_t index) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!is_continuation(s[i])) {
      if (seen == index) {
        return i;
      }
      ++seen;
    }
  }
  return s.size();
}

// Characters [first, first + count) of `s` (1-based `first`, as label layouts are told),
// clipped at the end of the text.
std::string_view chars(std::string_view s, std::size_t first, std::size_t count) {
  const std::size_t begin = byte_offset_of_char(s, first - 1);
  const std::size_t end = byte_offset_of_char(s, first - 1 + count);
  return s.substr(begin, end - begin);
}

struct PrefixRow {
  std::string_view prefix;
  std::string_view codec;
};

// Compressed picture coding labels by the start of the label's fourth group. Order matters:
// the first matching row wins.
constexpr std::array<PrefixRow, 16> kCompressedCodings{{
    {"013", "AVC"},
    {"014", "HEVC"},
    {"0110", "MPEG-1"},
    {"010", "MPEG-2"},
    {"0120", "MPEG-4"},
    {"02", "DV"},
    {"0301", "JPEG 2000"},
    {"0302", "TIFF/EP"},
    {"0303", "VC-2"},
    {"0304", "ACES"},
    {"0305", "VC-5"},
    {"0306", "ProRes"},
    {"0307", "DNx Uncompressed"},
    {"0308", "JPEG XS"},
    {"0309", "FFV1"},
    {"72", "VC-1"},
}};

// Keywords of register symbols, tested on the upper-cased symbol in this order.
constexpr std::array<PrefixRow, 15> kSymbolKeywords{{
    {"DNXHR", "DNxHR"},
    {"DNXHD", "DNxHD"},
    {"VC-3", "DNx"},
    {"DNX", "DNx"},
    {"AVC", "AVC"},
    {"H.264", "AVC"},
    {"HEVC", "HEVC"},
    {"H.265", "HEVC"},
    {"PRORES", "ProRes"},
    {"MPEG-2", "MPEG-2"},
    {"MPEG-4", "MPEG-4"},
    {"JPEG 2000", "JPEG 2000"},
    {"VC-2", "VC-2"},
    {"VC-1", "VC-1"},
    {"UNCOMPRESSED", "Uncompressed"},
}};

// VC-3 compression IDs: "01" to "13" are the DNxHD classes, these the DNxHR ones.
constexpr std::array<std::string_view, 9> kDnxhrIds{"16", "18", "19", "1a", "24",
                                                    "25", "26", "27", "28"};

std::string vc3_family(std::string_view group) {
  const std::string_view id = chars(group, 3, 2);
  if (id >= "01" && id <= "13") {
    return "DNxHD";
  }
  if (std::find(kDnxhrIds.begin(), kDnxhrIds.end(), id) != kDnxhrIds.end()) {
    return "DNxHR";
  }
  return "DNx";
}

std::optional<std::string> codec_from_structure(std::string_view label) {
  if (starts_with(label, kUlPrefix)) {
    label.remove_prefix(kUlPrefix.size());
  }
  const auto groups = split_keeping_empty(label, ".");
  if (groups.size() < 3 || char_count(groups[2]) != 8) {
    return std::nullopt;
  }
  if (groups[2] == "04010201") {
    return "Uncompressed";
  }
  const std::string_view fourth = groups.size() > 3 ? groups[3] : std::string_view();
  // Avid's own DNxHD coding label, one for every class, in no register: the same essence
  // as the VC-3 labels, so it takes the same name and class rule.
  if (groups[0] == "060e2b34" && groups[2] == "0e040201" && fourth == "02040100") {
    return "DNxHD";
  }
  if (groups[2] != "04010202" || char_count(fourth) < 4) {
    return std::nullopt;
  }
  if (starts_with(fourth, "71")) {
    return vc3_family(fourth);
  }
  for (const PrefixRow& row : kCompressedCodings) {
    if (starts_with(fourth, row.prefix)) {
      return std::string(row.codec);
    }
  }
  return std::nullopt;
}

std::string_view last_group(std::string_view label) {
  const std::size_t dot = label.rfind('.');
  return dot == std::string_view::npos ? label : label.substr(dot + 1);
}

std::string prores_profile(std::string_view g) {
  static constexpr std::array<PrefixRow, 6> kProfiles{{
      {"01", "ProRes 422 Proxy"},
      {"02", "ProRes 422 LT"},
      {"03", "ProRes 422"},
      {"04", "ProRes 422 HQ"},
      {"05", "ProRes 4444"},
      {"06", "ProRes 4444 XQ"},
  }};
  const std::string_view id = chars(g, 5, 2);
  for (const PrefixRow& row : kProfiles) {
    if (id == row.prefix) {
      return std::string(row.codec);
    }
  }
  return "ProRes";
}

std::string dnxhr_class(std::string_view g) {
  static constexpr std::array<PrefixRow, 5> kClasses{{
      {"24", "DNxHR 444"},
      {"25", "DNxHR HQX"},
      {"26", "DNxHR HQ"},
      {"27", "DNxHR SQ"},
      {"28", "DNxHR LB"},
  }};
  const std::string_view id = chars(g, 3, 2);
  for (const PrefixRow& row : kClasses) {
    if (id == row.prefix) {
      return std::string(row.codec);
    }
  }
  return "DNxHR";
}

// The DNxHD classes the scaled rate tells apart: the lowest (36 at 1080 23.976), the two
// middle ones (145 and 220 at 1080 29.97).
enum class DnxhdClass { Low, Middle, High };

// A class is named by its bit rate at the media's own rate and size, as Avid and MediaInfo
// name it: the same class is DNxHD 120 at 1080 25 and DNxHD 145 at 1080 29.97. Per frame
// rate family (23.976 and 24, 25, 29.97 and 30, 50, 59.94 and 60), the names of the low,
// middle and high class; 0 where there is no such class.
struct ClassNames {
  double rate;
  int names[3];
};
constexpr ClassNames k1080Names[] = {
    {24.0, {36, 115, 175}}, {25.0, {36, 120, 185}}, {30.0, {45, 145, 220}},
    {50.0, {75, 240, 365}}, {60.0, {90, 290, 440}},
};
constexpr ClassNames k720Names[] = {
    {24.0, {0, 60, 90}},    {25.0, {0, 60, 90}},    {30.0, {0, 75, 110}},
    {50.0, {0, 115, 175}},  {60.0, {0, 145, 220}},
};
// The names at the reference rate and size, for media of other rates and sizes.
constexpr int kReferenceNames[] = {36, 145, 220};

// The family of a frame rate: within 1% of 24, 25, 30, 50 or 60 (so 23.976 is 24's).
std::optional<double> rate_family(double rate) {
  for (const double family : {24.0, 25.0, 30.0, 50.0, 60.0}) {
    if (std::abs(rate - family) <= family * 0.01) {
      return family;
    }
  }
  return std::nullopt;
}

int class_name(DnxhdClass cls, double rate, std::optional<std::uint32_t> width,
               std::optional<std::uint32_t> height) {
  const auto index = static_cast<std::size_t>(cls);
  const auto family = rate_family(rate);
  std::span<const ClassNames> table;
  if (height == 1080u && (width == 1920u || width == 1440u)) {
    table = k1080Names;
  } else if (height == 720u && width == 1280u) {
    table = k720Names;
  }
  for (const ClassNames& row : table) {
    if (family && row.rate == *family && row.names[index] != 0) {
      return row.names[index];
    }
  }
  return kReferenceNames[index];
}

std::string dnxhd_class(std::uint64_t bitrate, const std::optional<PictureInfo>& picture) {
  const double mbps = static_cast<double>(bitrate) / 1000000.0;
  double rate = kReferenceRate;
  double pixels = kReferencePixels;
  std::optional<std::uint32_t> depth;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  if (picture) {
    if (picture->sample_rate && *picture->sample_rate > 0) {
      rate = *picture->sample_rate;
    }
    if (picture->width && picture->height && *picture->width != 0 && *picture->height != 0) {
      width = picture->width;
      height = picture->height;
      // 1440 x 1080 is the thin raster of the 1080 classes, at their bit rates.
      if (!(*width == 1440 && *height == 1080)) {
        pixels = static_cast<double>(*width) * static_cast<double>(*height);
      }
    }
    depth = picture->component_depth;
  }
  const double n = mbps * (kReferenceRate / rate) * (kReferencePixels / pixels);
  const std::string suffix = depth && *depth >= 10 ? "x" : "";
  std::optional<DnxhdClass> cls;
  if (n >= 28 && n < 65) {
    cls = DnxhdClass::Low;
  } else if (n >= 100 && n < 165) {
    cls = DnxhdClass::Middle;
  } else if (n >= 165 && n < 290) {
    cls = DnxhdClass::High;
  }
  if (cls) {
    return "DNxHD " + std::to_string(class_name(*cls, rate, width, height)) + suffix;
  }
  if (n >= 380 && n < 500) {
    return "DNxHD 444";
  }
  return "DNxHD";
}

std::string avc_intra_class(const std::optional<PictureInfo>& picture) {
  const std::uint32_t width = picture && picture->width ? *picture->width : 0;
  if (width >= 3840) {
    return "AVC-Intra 200";
  }
  if (width >= 1 && width <= 1440) {
    return "AVC-Intra 50";
  }
  return "AVC-Intra 100";
}

}  // namespace

std::optional<std::string> label_name(std::string_view urn) {
  const auto auid = klv::Auid::parse(urn);
  if (!auid) {
    return std::nullopt;
  }
  const auto& shared = dictionary::shared_dict();
  if (!shared) {
    return std::nullopt;
  }
  const std::string* symbol = shared->labels.get(*auid);
  return symbol ? std::optional<std::string>(*symbol) : std::nullopt;
}

std::string operational_pattern_name(const std::optional<std::string>& label) {
  if (!label) {
    return "";
  }
  std::string_view t = *label;
  if (starts_with(t, kUlPrefix)) {
    const auto groups = split_keeping_empty(t.substr(kUlPrefix.size()), ".");
    if (groups.size() >= 4) {
      const std::string_view item = groups[3];
      if (starts_with(item, "10")) {
        return "OP-Atom";
      }
      if (starts_with(item, "01")) {
        const std::string_view complexity = chars(item, 3, 2);
        if (complexity == "01") {
          return "OP1a";
        }
        if (complexity == "02") {
          return "OP1b";
        }
        if (complexity == "03") {
          return "OP1c";
        }
        return "OP1";
      }
    }
  }
  const auto symbol = label_name(t);
  return symbol ? *symbol : "Unknown";
}

std::string base_codec_name(std::string_view label, const std::optional<std::string>& symbol) {
  if (auto name = codec_from_structure(label)) {
    return *name;
  }
  const std::string upper = ascii::upper(symbol ? *symbol : std::string());
  for (const PrefixRow& row : kSymbolKeywords) {
    if (upper.find(row.prefix) != std::string::npos) {
      return std::string(row.codec);
    }
  }
  if (symbol && !symbol->empty()) {
    return *symbol;
  }
  return std::string(label);
}

std::string refine_codec_name(std::string name, std::string_view label,
                              std::optional<std::uint64_t> bitrate,
                              const std::optional<PictureInfo>& picture) {
  const std::string_view g = last_group(label);
  if (name == "ProRes") {
    return prores_profile(g);
  }
  if (name == "DNxHR") {
    return dnxhr_class(g);
  }
  if (name == "DNxHD") {
    return bitrate ? dnxhd_class(*bitrate, picture) : name;
  }
  if (name == "AVC" && starts_with(g, "0132")) {
    return avc_intra_class(picture);
  }
  return name;
}

std::string codec_name(std::string_view label, std::optional<std::uint64_t> bitrate,
                       const std::optional<PictureInfo>& picture) {
  return refine_codec_name(base_codec_name(label, label_name(label)), label, bitrate, picture);
}

}  // namespace core
