#include "core/mxf/parser.hpp"

#include "mxf/parser_detail.hpp"
#include "mxf/utf8.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>
#include <vector>

#include <pugixml.hpp>

#include "dictionary/shared_dict.hpp"
#include "klv/auid.hpp"

namespace core {

namespace {

constexpr std::string_view kUlPrefix = "urn:smpte:ul:";
// Rates within this of each other are the same rate.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
// DNxHD classes are told apart by their bit rate scaled to 1920 x 1080 at 29.97.
constexpr double kReferenceRate = 29.97;
constexpr double kReferencePixels = 1920.0 * 1080.0;

// ---- text helpers ----------------------------------------------------------------------

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && is_space(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.starts_with(prefix);
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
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

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

std::optional<double> parse_double(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // "+-1" and "++1" are not numbers.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
      return std::nullopt;
    }
  }
  if (text.empty()) {
    return std::nullopt;
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const auto magnitude = parse_u64(text);
  if (!magnitude || (!text.empty() && (text.front() == '+'))) {
    return std::nullopt;
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (*magnitude > kMax + 1) {
      return std::nullopt;
    }
    return *magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                  : -static_cast<std::int64_t>(*magnitude);
  }
  if (*magnitude > kMax) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(*magnitude);
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return out;
}

// ---- tree helpers ----------------------------------------------------------------------

bool is_element(const pugi::xml_node& n) {
  return n.type() == pugi::node_element;
}

pugi::xml_node first_child_element(const pugi::xml_node& n) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (is_element(c)) {
      return c;
    }
  }
  return {};
}

// Visits every element below `scope` (not `scope` itself) in document order until `visit`
// returns false. Iterative, so a deeply nested document cannot exhaust the stack.
template <typename Visit>
void for_each_descendant(const pugi::xml_node& scope, Visit&& visit) {
  pugi::xml_node n = scope.first_child();
  while (n) {
    if (is_element(n) && !visit(n)) {
      return;
    }
    if (pugi::xml_node child = n.first_child()) {
      n = child;
      continue;
    }
    while (n && n != scope && !n.next_sibling()) {
      n = n.parent();
    }
    if (!n || n == scope) {
      return;
    }
    n = n.next_sibling();
  }
}

pugi::xml_node first_descendant(const pugi::xml_node& scope, std::string_view name) {
  pugi::xml_node found;
  for_each_descendant(scope, [&](const pugi::xml_node& n) {
    if (local_name(n) == name) {
      found = n;
      return false;
    }
    return true;
  });
  return found;
}

std::string element_text(const pugi::xml_node& element) {
  std::string text;
  for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
      text += c.value();
    }
  }
  return text;
}

bool is_source_reference_descriptor(std::string_view name) {
  return name == "TapeDescriptor" || name == "ImportDescriptor";
}

// An EssenceDescription that holds the file's own essence descriptor (not a tape or an
// import description); the descriptor is its first child element.
pugi::xml_node own_descriptor(const pugi::xml_node& essence_description) {
  const pugi::xml_node first = first_child_element(essence_description);
  if (!first || is_source_reference_descriptor(local_name(first))) {
    return {};
  }
  return first;
}

bool is_file_source_package(const pugi::xml_node& package) {
  bool found = false;
  for_each_descendant(package, [&](const pugi::xml_node& n) {
    found = local_name(n) == "EssenceDescription" && own_descriptor(n);
    return !found;
  });
  return found;
}

// The nearest ancestor that is a track (a name of at least five characters ending "Track").
pugi::xml_node enclosing_track(const pugi::xml_node& element) {
  for (pugi::xml_node a = element.parent(); a; a = a.parent()) {
    const std::string_view name = local_name(a);
    if (is_element(a) && name.size() >= 5 && name.ends_with("Track")) {
      return a;
    }
  }
  return {};
}

std::optional<double> track_edit_rate(const pugi::xml_node& element) {
  const pugi::xml_node track = enclosing_track(element);
  if (!track) {
    return std::nullopt;
  }
  const auto text = child_text(track, "EditRate");
  return text ? parse_rational(*text) : std::nullopt;
}

bool is_zero_umid(std::string_view id) {
  const std::size_t colon = id.rfind(':');
  const std::string_view tail = colon == std::string_view::npos ? id : id.substr(colon + 1);
  return tail.find_first_not_of("0.") == std::string_view::npos;
}

// ---- the fields ------------------------------------------------------------------------

// Packages in document order, and the elements later steps need, gathered in one walk.
struct DocumentIndex {
  std::vector<pugi::xml_node> packages;  // MaterialPackage and SourcePackage elements
  pugi::xml_node descriptor;             // first own essence descriptor in the document
  pugi::xml_node first_material_package;
};

DocumentIndex index_document(const pugi::xml_node& root) {
  DocumentIndex index;
  auto visit = [&](const pugi::xml_node& n) {
    const std::string_view name = local_name(n);
    if (name == "MaterialPackage" || name == "SourcePackage") {
      index.packages.push_back(n);
      if (name == "MaterialPackage" && !index.first_material_package) {
        index.first_material_package = n;
      }
    } else if (name == "EssenceDescription" && !index.descriptor) {
      index.descriptor = own_descriptor(n);
    }
    return true;
  };
  visit(root);
  for_each_descendant(root, visit);
  return index;
}

struct PackageFields {
  std::vector<std::string> names;
  std::optional<std::string> material_date;
  std::optional<std::string> file_date;
};

void add_referenced_ids(const pugi::xml_node& material, std::vector<std::string>& ids) {
  for_each_descendant(material, [&](const pugi::xml_node& n) {
    if (local_name(n) != "SourcePackageID") {
      return true;
    }
    std::string id(trim(element_text(n)));
    if (!is_zero_umid(id) && std::find(ids.begin(), ids.end(), id) == ids.end()) {
      ids.push_back(std::move(id));
    }
    return true;
  });
}

PackageFields read_packages(const DocumentIndex& index, MxfMetadata& md) {
  PackageFields fields;
  for (const pugi::xml_node& package : index.packages) {
    if (auto name = child_text(package, "PackageName")) {
      if (std::find(fields.names.begin(), fields.names.end(), *name) == fields.names.end()) {
        fields.names.push_back(std::move(*name));
      }
    }
    if (local_name(package) == "MaterialPackage") {
      md.material_package_id = child_text(package, "PackageID");
      fields.material_date = child_text(package, "PackageLastModified");
      add_referenced_ids(package, md.referenced_source_ids);
      continue;
    }
    const auto id = child_text(package, "PackageID");
    if (id) {
      md.source_package_ids.push_back(*id);
    }
    if (is_file_source_package(package)) {
      if (id) {
        md.file_package_id = id;
      }
      fields.file_date = child_text(package, "PackageLastModified");
    }
  }
  return fields;
}

std::string join_names(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) {
      out += " / ";
    }
    out += name;
  }
  return out;
}

std::optional<double> size_rate(std::uint64_t file_size, double duration) {
  if (!(duration > 0)) {
    return std::nullopt;
  }
  return static_cast<double>(file_size) * 8.0 / duration;
}

// Bit rate from the material package's first track when the descriptor cannot give one.
std::optional<double> material_track_rate(const pugi::xml_node& material, std::uint64_t file_size) {
  if (!material) {
    return std::nullopt;
  }
  pugi::xml_node track;
  for_each_descendant(material, [&](const pugi::xml_node& n) {
    if (local_name(n).ends_with("Track")) {
      track = n;
      return false;
    }
    return true;
  });
  if (!track) {
    return std::nullopt;
  }
  const pugi::xml_node rate_el = first_descendant(track, "EditRate");
  const pugi::xml_node length_el = first_descendant(track, "ComponentLength");
  if (!rate_el || !length_el) {
    return std::nullopt;
  }
  const auto rate = parse_rational(trim(element_text(rate_el)));
  const auto length = parse_u64(trim(element_text(length_el)));
  if (!rate || !length || !(*rate > 0)) {
    return std::nullopt;
  }
  return size_rate(file_size, static_cast<double>(*length) / *rate);
}

std::optional<std::uint64_t> computed_bitrate(const DocumentIndex& index, std::uint64_t file_size) {
  if (index.descriptor) {
    const auto length_text = child_text(index.descriptor, "EssenceLength");
    const auto rate_text = child_text(index.descriptor, "SampleRate");
    const auto length = length_text ? parse_u64(*length_text) : std::nullopt;
    const auto rate = rate_text ? parse_rational(*rate_text) : std::nullopt;
    // A usable descriptor decides alone, even when its duration comes out as zero.
    if (length && rate && *rate > 0) {
      const auto bits = size_rate(file_size, static_cast<double>(*length) / *rate);
      return bits ? std::optional(saturate_u64(*bits)) : std::nullopt;
    }
  }
  const auto bits = material_track_rate(index.first_material_package, file_size);
  return bits ? std::optional(saturate_u64(*bits)) : std::nullopt;
}

PictureInfo read_picture(const pugi::xml_node& descriptor) {
  PictureInfo picture;
  if (const auto rate = child_text(descriptor, "SampleRate")) {
    picture.sample_rate = parse_rational(*rate);
  }
  picture.width = parse_u32_field(descriptor, "StoredWidth");
  if (!picture.width) {
    picture.width = parse_u32_field(descriptor, "SampledWidth");
  }
  picture.height = parse_u32_field(descriptor, "StoredHeight");
  if (!picture.height) {
    picture.height = parse_u32_field(descriptor, "SampledHeight");
  }
  picture.component_depth = parse_u32_field(descriptor, "ComponentDepth");
  return picture;
}

std::optional<std::string> coding_label(const pugi::xml_node& descriptor) {
  if (!descriptor) {
    return std::nullopt;
  }
  auto label = child_text(descriptor, "PictureCompression");
  return label ? label : child_text(descriptor, "PictureEssenceCoding");
}

void read_essence(const DocumentIndex& index, std::uint64_t file_size, MxfMetadata& md) {
  const auto label = coding_label(index.descriptor);
  const auto bits = computed_bitrate(index, file_size);
  if (label) {
    md.picture = read_picture(index.descriptor);
    md.bitrate = bits;
    md.codec = refine_codec_name(base_codec_name(*label, label_name(*label)), *label, md.bitrate,
                                 md.picture);
    return;
  }
  const auto bytes_per_second =
      index.descriptor ? child_text(index.descriptor, "AverageBytesPerSecond") : std::nullopt;
  const auto average = bytes_per_second ? parse_u64(*bytes_per_second) : std::nullopt;
  md.audio_bitrate = average ? std::optional(saturating_mul(*average, 8)) : bits;
}

// ---- codec tables ----------------------------------------------------------------------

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
  const auto groups = split(label, '.');
  if (groups.size() < 3 || char_count(groups[2]) != 8) {
    return std::nullopt;
  }
  if (groups[2] == "04010201") {
    return "Uncompressed";
  }
  const std::string_view fourth = groups.size() > 3 ? groups[3] : std::string_view();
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

std::string dnxhd_class(std::uint64_t bitrate, const std::optional<PictureInfo>& picture) {
  const double mbps = static_cast<double>(bitrate) / 1000000.0;
  double rate = kReferenceRate;
  double pixels = kReferencePixels;
  std::optional<std::uint32_t> depth;
  if (picture) {
    if (picture->sample_rate && *picture->sample_rate > 0) {
      rate = *picture->sample_rate;
    }
    if (picture->width && picture->height && *picture->width != 0 && *picture->height != 0) {
      pixels = static_cast<double>(*picture->width) * static_cast<double>(*picture->height);
    }
    depth = picture->component_depth;
  }
  const double n = mbps * (kReferenceRate / rate) * (kReferencePixels / pixels);
  const std::string suffix = depth && *depth >= 10 ? "x" : "";
  if (n >= 28 && n < 65) {
    return "DNxHD 36" + suffix;
  }
  if (n >= 100 && n < 165) {
    return "DNxHD 145" + suffix;
  }
  if (n >= 165 && n < 290) {
    return "DNxHD 220" + suffix;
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

// ---- timecode --------------------------------------------------------------------------

struct TimecodeStart {
  std::uint64_t frames = 0;
  std::uint64_t fps = 0;
  double rate = 0;  // the timecode track's edit rate, or fps
  pugi::xml_node package;
};

std::optional<std::uint64_t> u64_child(const pugi::xml_node& element, std::string_view name) {
  const auto text = child_text(element, name);
  return text ? parse_u64(*text) : std::nullopt;
}

std::optional<TimecodeStart> read_timecode(const pugi::xml_node& timecode) {
  const auto start = u64_child(timecode, "StartTimecode");
  const auto fps = u64_child(timecode, "FramesPerSecond");
  if (!start || !fps || *fps == 0) {
    return std::nullopt;
  }
  TimecodeStart tc{*start, *fps, static_cast<double>(*fps), {}};
  if (const auto edit_rate = track_edit_rate(timecode)) {
    tc.rate = *edit_rate;
  }
  // A rate other than the frame rate means the start was counted in edit units.
  if (tc.rate > 0 && std::fabs(tc.rate - static_cast<double>(tc.fps)) > kEpsilon) {
    tc.frames = saturate_u64(
        std::round(static_cast<double>(tc.frames) / tc.rate * static_cast<double>(tc.fps)));
  }
  return tc;
}

std::optional<TimecodeStart> first_timecode(const pugi::xml_node& root, std::string_view package) {
  std::optional<TimecodeStart> found;
  auto visit_package = [&](const pugi::xml_node& p) {
    if (local_name(p) != package) {
      return true;
    }
    for_each_descendant(p, [&](const pugi::xml_node& n) {
      if (local_name(n) == "Timecode") {
        found = read_timecode(n);
      }
      if (found) {
        found->package = p;
      }
      return !found;
    });
    return !found;
  };
  if (visit_package(root)) {
    for_each_descendant(root, visit_package);
  }
  return found;
}

pugi::xml_node last_file_source_package(const pugi::xml_node& root) {
  pugi::xml_node file_package;
  for_each_descendant(root, [&](const pugi::xml_node& n) {
    if (local_name(n) == "SourcePackage" && is_file_source_package(n)) {
      file_package = n;
    }
    return true;
  });
  return file_package;
}

// A clip recorded on a tape: the file package's SourceClip enters the tape package at a
// StartPosition, while the tape's timecode track starts at the tape's origin. The clip's
// own start is that many edit units later; returns them as frames at the timecode's rate.
std::optional<std::int64_t> clip_offset_frames(const pugi::xml_node& root,
                                               const TimecodeStart& tc) {
  const pugi::xml_node file_package = last_file_source_package(root);
  const auto tape_id = child_text(tc.package, "PackageID");
  if (!file_package || file_package == tc.package || !tape_id) {
    return std::nullopt;
  }
  std::optional<std::int64_t> offset;
  for_each_descendant(file_package, [&](const pugi::xml_node& n) {
    if (local_name(n) != "SourceClip" || child_text(n, "SourcePackageID") != tape_id) {
      return true;
    }
    const auto position_text = child_text(n, "StartPosition");
    const auto position = position_text ? parse_i64(*position_text) : std::nullopt;
    const auto clip_rate = track_edit_rate(n);
    if (!position || !clip_rate || !(*clip_rate > 0)) {
      return true;
    }
    const double tc_rate = tc.rate > 0 ? tc.rate : static_cast<double>(tc.fps);
    const double frames = std::round(static_cast<double>(*position) / *clip_rate * tc_rate);
    if (frames < 0) {
      offset = -static_cast<std::int64_t>(std::min(saturate_u64(-frames), std::uint64_t{1} << 62));
    } else {
      offset = static_cast<std::int64_t>(std::min(saturate_u64(frames), std::uint64_t{1} << 62));
    }
    return false;
  });
  return offset;
}

std::uint64_t add_offset(std::uint64_t frames, std::int64_t offset) {
  if (offset < 0) {
    const auto back = static_cast<std::uint64_t>(-offset);
    return frames > back ? frames - back : 0;
  }
  std::uint64_t out = 0;
  if (__builtin_add_overflow(frames, static_cast<std::uint64_t>(offset), &out)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return out;
}

std::string format_timecode(std::uint64_t start, std::uint64_t fps) {
  const std::uint64_t seconds = start / fps;
  char text[96];
  std::snprintf(text, sizeof text, "%02llu%02llu%02llu%02llu",
                static_cast<unsigned long long>(seconds / 3600),
                static_cast<unsigned long long>((seconds / 60) % 60),
                static_cast<unsigned long long>(seconds % 60),
                static_cast<unsigned long long>(start % fps));
  return text;
}

}  // namespace

// ---- element helpers -------------------------------------------------------------------

std::string_view local_name(const pugi::xml_node& element) {
  const std::string_view name = element.name();
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::optional<std::string> child_text(const pugi::xml_node& element, std::string_view name) {
  for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling()) {
    if (is_element(c) && local_name(c) == name) {
      const std::string text = element_text(c);
      const std::string_view trimmed = trim(text);
      if (trimmed.empty()) {
        return std::nullopt;
      }
      return std::string(trimmed);
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t> parse_u32_field(const pugi::xml_node& element, std::string_view name) {
  const auto text = child_text(element, name);
  const auto value = text ? parse_u64(*text) : std::nullopt;
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    if (__builtin_mul_overflow(value, 10, &value) ||
        __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value)) {
      return std::nullopt;
    }
  }
  return value;
}

std::uint64_t saturate_u64(double value) noexcept {
  // 2^64, exactly representable.
  constexpr double kLimit = 18446744073709551616.0;
  if (std::isnan(value) || value <= 0) {
    return 0;
  }
  if (value >= kLimit) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(value);
}

std::optional<double> parse_rational(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) {
    return parse_double(trim(text));
  }
  const auto numerator = parse_double(trim(text.substr(0, slash)));
  const auto denominator = parse_double(trim(text.substr(slash + 1)));
  if (!numerator || !denominator || *denominator == 0) {
    return std::nullopt;
  }
  return *numerator / *denominator;
}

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

// ---- label names -----------------------------------------------------------------------

std::string operational_pattern_name(const std::optional<std::string>& label) {
  if (!label) {
    return "";
  }
  std::string_view t = *label;
  if (starts_with(t, kUlPrefix)) {
    const auto groups = split(t.substr(kUlPrefix.size()), '.');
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
  const std::string upper = ascii_upper(symbol ? *symbol : std::string());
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

std::string reformat_timestamp(std::string_view text) {
  while (!text.empty() && text.back() == 'Z') {
    text.remove_suffix(1);
  }
  std::string out(text);
  if (const std::size_t t = out.find('T'); t != std::string::npos) {
    out[t] = ' ';
  }
  if (out.find('.') == std::string::npos) {
    out += ".000";
  }
  return out;
}

std::optional<std::string> find_timecode(const pugi::xml_node& root, std::string_view package) {
  auto tc = first_timecode(root, package);
  if (!tc) {
    return std::nullopt;
  }
  if (package == "SourcePackage") {
    if (const auto offset = clip_offset_frames(root, *tc)) {
      tc->frames = add_offset(tc->frames, *offset);
    }
  }
  return format_timecode(tc->frames, tc->fps);
}

// ---- entry points ----------------------------------------------------------------------

Result<MxfMetadata> parse_regxml(std::string_view xml, std::uint64_t file_size) {
  if (const auto bad = utf8_error(xml)) {
    return fail(Error::mxf_parse("RegXML is not UTF-8: " + *bad));
  }
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    return fail(Error::mxf_parse(std::string("RegXML parse: ") + parsed.description() +
                                 " at offset " + std::to_string(parsed.offset)));
  }
  const pugi::xml_node root = doc.document_element();

  MxfMetadata md;
  md.operational_pattern = operational_pattern_name(child_text(root, "OperationalPattern"));
  const DocumentIndex index = index_document(root);
  const PackageFields packages = read_packages(index, md);
  if (packages.names.empty()) {
    return fail(Error::missing_field("PackageName"));
  }
  md.package_name = join_names(packages.names);
  read_essence(index, file_size, md);
  const auto& date = packages.material_date ? packages.material_date : packages.file_date;
  if (date) {
    md.last_modified = reformat_timestamp(*date);
  }
  md.start_timecode = find_timecode(root, "MaterialPackage");
  if (!md.start_timecode) {
    md.start_timecode = find_timecode(root, "SourcePackage");
  }
  return md;
}

}  // namespace core
