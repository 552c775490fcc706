/*
 * Turns a RegXML document into one metadata record: package ids and names, codec, bit rate and
 * start timecode. parse_regxml loads the text with pugixml, flattens the elements into an array in
 * document order, indexes the packages in one scan and hands both to the field steps. The array
 * holds handles and names that point into the pugixml document, so that document must outlive it.
 * Picture details and bit rate have to be read before the codec name is refined, because the DNxHD
 * and AVC-Intra classes depend on them. Most unreadable fields are left empty; bad UTF-8, bad XML
 * or a document without a package name fails the parse.
 */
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

#include "core/ascii.hpp"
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
  // Unlike std::isspace this does not depend on the locale, and it is defined for the negative
  // char values that bytes of UTF-8 text can have.
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Returns a view into the caller's text, so that text must live as long as the result.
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

// The pieces are views into `s`. Empty ones are kept so that a label's groups stay at fixed
// positions, and even an empty text gives one piece.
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
  // UTF-8 continuation bytes have the bit pattern 10xxxxxx; counting all other bytes counts
  // characters.
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) {
    n += is_continuation(c) ? 0 : 1;
  }
  return n;
}

// An index past the last character gives the size of the text, which is what lets chars() clip
// instead of failing.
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
  // `first` must be at least 1, or the subtraction wraps around. For "71160000" with first 3 and
  // count 2, the offsets are 2 and 4 and the result is "16".
  const std::size_t begin = byte_offset_of_char(s, first - 1);
  const std::size_t end = byte_offset_of_char(s, first - 1 + count);
  return s.substr(begin, end - begin);
}

std::optional<double> parse_double(std::string_view text) {
  // std::from_chars does not accept a leading plus, so it is taken off here.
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
  // The whole text has to be a number: "25fps" is refused. "nan" is read as a number, and the rate
  // checks written as `> 0` turn it away later.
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
  // parse_u64 accepts a plus of its own, so without this second test "-+5" and "++5" would pass as
  // numbers.
  if (!magnitude || (!text.empty() && (text.front() == '+'))) {
    return std::nullopt;
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    // The negative side reaches one further than the positive. A magnitude of 2^63 is returned as
    // the minimum directly, because negating it as a signed value would overflow.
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

// A product that does not fit becomes the largest value instead of wrapping to a small, believable
// one.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return out;
}

// ---- tree helpers ----------------------------------------------------------------------

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

bool is_element(const pugi::xml_node& n) {
  return n.type() == pugi::node_element;
}

// Joins the element's own text nodes, since a CDATA section can split the text into several. Text
// of nested elements is left out.
std::string element_text(const pugi::xml_node& element) {
  std::string text;
  for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
      text += c.value();
    }
  }
  return text;
}

// The document's elements in document order with their local names, built in one walk so
// that the field steps scan an array instead of walking the tree again. The elements inside
// item i are the items from i + 1 up to (not including) its `end`. Built without recursion,
// so a deeply nested document cannot exhaust the stack.
class FlatTree {
 public:
  struct Item {
    // Handle and name stay valid only while the pugixml document exists.
    pugi::xml_node node;
    std::string_view name;  // local name; points into the document
    std::size_t end = 0;
    std::size_t parent = kNone;
  };

  // An empty root gives a tree of size zero, over which the scans simply find nothing.
  explicit FlatTree(const pugi::xml_node& root) {
    if (!root) {
      return;
    }
    // `open` holds the elements whose children are being walked, innermost last, and `n` is the
    // next node to look at. When `n` runs out, the innermost element closes and its `end` becomes
    // the current item count. For a(b(c), d) the items are a, b, c, d at 0 to 3, and their ends
    // are 4, 3, 3, 4.
    std::vector<std::size_t> open{add(root, kNone)};
    pugi::xml_node n = root.first_child();
    while (!open.empty()) {
      if (!n) {
        const std::size_t done = open.back();
        open.pop_back();
        items_[done].end = items_.size();
        // Once the root is closed the walk stops, so nodes beside the root are not visited.
        n = open.empty() ? pugi::xml_node() : items_[done].node.next_sibling();
        continue;
      }
      if (is_element(n)) {
        open.push_back(add(n, open.back()));
        n = n.first_child();
        continue;
      }
      n = n.next_sibling();
    }
  }

  std::size_t size() const { return items_.size(); }
  const Item& operator[](std::size_t i) const { return items_[i]; }
  std::string_view name(std::size_t i) const { return items_[i].name; }
  const pugi::xml_node& node(std::size_t i) const { return items_[i].node; }
  std::size_t end(std::size_t i) const { return items_[i].end; }
  std::size_t parent(std::size_t i) const { return items_[i].parent; }

  // The first child element of item i, or kNone.
  std::size_t first_child(std::size_t i) const { return end(i) > i + 1 ? i + 1 : kNone; }

  // The first element inside item i called `wanted`, or kNone.
  std::size_t find_inside(std::size_t i, std::string_view wanted) const {
    // Everything inside an element lies in one unbroken index range, so this loop covers all
    // depths without recursion.
    for (std::size_t j = i + 1; j < end(i); ++j) {
      if (name(j) == wanted) {
        return j;
      }
    }
    return kNone;
  }

 private:
  // `end` is filled in when the element closes. The index is returned, not a reference, because a
  // growing vector moves its items.
  std::size_t add(const pugi::xml_node& n, std::size_t parent) {
    items_.push_back({n, local_name(n), 0, parent});
    return items_.size() - 1;
  }

  std::vector<Item> items_;
};

bool is_source_reference_descriptor(std::string_view name) {
  return name == "TapeDescriptor" || name == "ImportDescriptor";
}

// The file's own essence descriptor held by an EssenceDescription (its first child element,
// unless that describes a tape or an import), or kNone.
std::size_t own_descriptor(const FlatTree& tree, std::size_t essence_description) {
  const std::size_t first = tree.first_child(essence_description);
  if (first == kNone || is_source_reference_descriptor(tree.name(first))) {
    return kNone;
  }
  return first;
}

// A source package describing the tape or the imported file the clip came from.
bool is_tape_or_import_package(const FlatTree& tree, std::size_t package) {
  for (std::size_t j = package + 1; j < tree.end(package); ++j) {
    if (tree.name(j) == "EssenceDescription") {
      const std::size_t first = tree.first_child(j);
      if (first != kNone && is_source_reference_descriptor(tree.name(first))) {
        return true;
      }
    }
  }
  return false;
}

// A package whose EssenceDescription has no child element is neither a file package nor a tape or
// import package.
bool is_file_source_package(const FlatTree& tree, std::size_t package) {
  for (std::size_t j = package + 1; j < tree.end(package); ++j) {
    if (tree.name(j) == "EssenceDescription" && own_descriptor(tree, j) != kNone) {
      return true;
    }
  }
  return false;
}

// The nearest ancestor that is a track (a name of at least five characters ending "Track").
std::size_t enclosing_track(const FlatTree& tree, std::size_t i) {
  for (std::size_t a = tree.parent(i); a != kNone; a = tree.parent(a)) {
    const std::string_view name = tree.name(a);
    if (name.size() >= 5 && name.ends_with("Track")) {
      return a;
    }
  }
  return kNone;
}

// Gives the rate of the innermost track around the element; absent when there is no such track, or
// its EditRate is missing or malformed.
std::optional<double> track_edit_rate(const FlatTree& tree, std::size_t i) {
  const std::size_t track = enclosing_track(tree, i);
  if (track == kNone) {
    return std::nullopt;
  }
  const auto text = child_text(tree.node(track), "EditRate");
  return text ? parse_rational(*text) : std::nullopt;
}

// Looks only at what follows the last colon: zeros and dots alone make the null UMID, which in MXF
// ends a chain of sources. An empty tail counts as null too.
bool is_zero_umid(std::string_view id) {
  const std::size_t colon = id.rfind(':');
  const std::string_view tail = colon == std::string_view::npos ? id : id.substr(colon + 1);
  return tail.find_first_not_of("0.") == std::string_view::npos;
}

// ---- the fields ------------------------------------------------------------------------

// Packages in document order, and the elements later steps need, gathered in one scan.
struct DocumentIndex {
  std::vector<std::size_t> packages;  // MaterialPackage and SourcePackage elements
  // Filled in step with `packages`: read_packages uses one index for both lists, so a push to one
  // needs a push to the other.
  std::vector<bool> is_file_package;  // per entry of `packages`
  std::size_t descriptor = kNone;     // first own essence descriptor in the document
  std::size_t first_material_package = kNone;
  std::size_t last_file_package = kNone;
};

DocumentIndex index_document(const FlatTree& tree) {
  DocumentIndex index;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const std::string_view name = tree.name(i);
    if (name == "MaterialPackage") {
      index.packages.push_back(i);
      index.is_file_package.push_back(false);
      if (index.first_material_package == kNone) {
        index.first_material_package = i;
      }
    } else if (name == "SourcePackage") {
      const bool file = is_file_source_package(tree, i);
      index.packages.push_back(i);
      index.is_file_package.push_back(file);
      if (file) {
        // Overwritten by each later file package, whereas the first material package is kept once
        // found.
        index.last_file_package = i;
      }
    } else if (name == "EssenceDescription" && index.descriptor == kNone) {
      // own_descriptor may answer kNone, for a tape description for instance; the search then goes
      // on with the next EssenceDescription.
      index.descriptor = own_descriptor(tree, i);
    }
  }
  return index;
}

struct PackageFields {
  // Distinct names in document order; parse_regxml joins them and fails when there are none.
  std::vector<std::string> names;
  std::optional<std::string> material_date;
  std::optional<std::string> file_date;
};

// Collects ids from any depth of the material package in first-seen order. `ids` may already hold
// those of an earlier material package, so repeats across packages are dropped as well.
void add_referenced_ids(const FlatTree& tree, std::size_t material, std::vector<std::string>& ids) {
  for (std::size_t j = material + 1; j < tree.end(material); ++j) {
    if (tree.name(j) != "SourcePackageID") {
      continue;
    }
    std::string id(trim(element_text(tree.node(j))));
    if (!is_zero_umid(id) && std::find(ids.begin(), ids.end(), id) == ids.end()) {
      ids.push_back(std::move(id));
    }
  }
}

PackageFields read_packages(const FlatTree& tree, const DocumentIndex& index, MxfMetadata& md) {
  PackageFields fields;
  for (std::size_t k = 0; k < index.packages.size(); ++k) {
    const std::size_t package = index.packages[k];
    const pugi::xml_node& node = tree.node(package);
    if (auto name = child_text(node, "PackageName")) {
      if (std::find(fields.names.begin(), fields.names.end(), *name) == fields.names.end()) {
        fields.names.push_back(std::move(*name));
      }
    }
    if (tree.name(package) == "MaterialPackage") {
      // With several material packages the id and date of the last one stand, while the referenced
      // ids add up.
      md.material_package_id = child_text(node, "PackageID");
      fields.material_date = child_text(node, "PackageLastModified");
      add_referenced_ids(tree, package, md.referenced_source_ids);
      continue;
    }
    const auto id = child_text(node, "PackageID");
    if (id) {
      md.source_package_ids.push_back(*id);
    }
    if (index.is_file_package[k]) {
      // A file package without an id leaves the earlier id in place; the date below is replaced
      // either way.
      if (id) {
        md.file_package_id = id;
      }
      // Left in `fields` rather than `md`, since it is used only when the material package has no
      // date.
      fields.file_date = child_text(node, "PackageLastModified");
    } else if (!md.source_name && is_tape_or_import_package(tree, package)) {
      // Stays empty if this package has no name, so a later tape or import package can still
      // supply one.
      md.source_name = child_text(node, "PackageName");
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
  // Written as a negation so that NaN is refused together with zero and negative durations.
  if (!(duration > 0)) {
    return std::nullopt;
  }
  return static_cast<double>(file_size) * 8.0 / duration;
}

// Bit rate from the material package's first track when the descriptor cannot give one.
std::optional<double> material_track_rate(const FlatTree& tree, std::size_t material,
                                          std::uint64_t file_size) {
  if (material == kNone) {
    return std::nullopt;
  }
  std::size_t track = kNone;
  // The second condition ends the scan at the first track, whatever kind of track it is.
  for (std::size_t j = material + 1; j < tree.end(material) && track == kNone; ++j) {
    if (tree.name(j).ends_with("Track")) {
      track = j;
    }
  }
  if (track == kNone) {
    return std::nullopt;
  }
  // Searched at every depth, because ComponentLength sits in the track's segment and not directly
  // under the track.
  const std::size_t rate_el = tree.find_inside(track, "EditRate");
  const std::size_t length_el = tree.find_inside(track, "ComponentLength");
  if (rate_el == kNone || length_el == kNone) {
    return std::nullopt;
  }
  const auto rate = parse_rational(trim(element_text(tree.node(rate_el))));
  const auto length = parse_u64(trim(element_text(tree.node(length_el))));
  if (!rate || !length || !(*rate > 0)) {
    return std::nullopt;
  }
  // 250 units at 25/1 last 10 seconds, so a file of 12,500,000 bytes gives 10,000,000 bits per
  // second.
  return size_rate(file_size, static_cast<double>(*length) / *rate);
}

std::optional<std::uint64_t> computed_bitrate(const FlatTree& tree, const DocumentIndex& index,
                                              std::uint64_t file_size) {
  // The descriptor counts as usable only when its length reads as a number and its rate is above
  // zero. Otherwise the material package's first track supplies the duration.
  if (index.descriptor != kNone) {
    const pugi::xml_node& descriptor = tree.node(index.descriptor);
    const auto length_text = child_text(descriptor, "EssenceLength");
    const auto rate_text = child_text(descriptor, "SampleRate");
    const auto length = length_text ? parse_u64(*length_text) : std::nullopt;
    const auto rate = rate_text ? parse_rational(*rate_text) : std::nullopt;
    // A usable descriptor decides alone, even when its duration comes out as zero.
    if (length && rate && *rate > 0) {
      const auto bits = size_rate(file_size, static_cast<double>(*length) / *rate);
      return bits ? std::optional(saturate_u64(*bits)) : std::nullopt;
    }
  }
  const auto bits = material_track_rate(tree, index.first_material_package, file_size);
  return bits ? std::optional(saturate_u64(*bits)) : std::nullopt;
}

PictureInfo read_picture(const pugi::xml_node& descriptor) {
  PictureInfo picture;
  if (const auto rate = child_text(descriptor, "SampleRate")) {
    picture.sample_rate = parse_rational(*rate);
  }
  picture.width = parse_u32_field(descriptor, "StoredWidth");
  // The sampled size steps in when the stored one is missing or not a number. Width and height
  // fall back separately.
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
  // child_text treats a blank element as absent, so a blank PictureCompression also leads to the
  // second name.
  auto label = child_text(descriptor, "PictureCompression");
  return label ? label : child_text(descriptor, "PictureEssenceCoding");
}

void read_essence(const FlatTree& tree, const DocumentIndex& index, std::uint64_t file_size,
                  MxfMetadata& md) {
  const bool has_descriptor = index.descriptor != kNone;
  const pugi::xml_node descriptor = has_descriptor ? tree.node(index.descriptor) : pugi::xml_node();
  const auto label = has_descriptor ? coding_label(descriptor) : std::nullopt;
  const auto bits = computed_bitrate(tree, index, file_size);
  // A coding label is what marks the file as picture. Without one, and also without any
  // descriptor, the rate is stored as the audio bit rate and no codec is set.
  if (label) {
    md.picture = read_picture(descriptor);
    md.bitrate = bits;
    md.codec = refine_codec_name(base_codec_name(*label, label_name(*label)), *label, md.bitrate,
                                 md.picture);
    return;
  }
  const auto bytes_per_second =
      has_descriptor ? child_text(descriptor, "AverageBytesPerSecond") : std::nullopt;
  // The rate the descriptor states is preferred to the one worked out from the file size: 192,000
  // bytes per second becomes 1,536,000 bits per second.
  const auto average = bytes_per_second ? parse_u64(*bytes_per_second) : std::nullopt;
  md.audio_bitrate = average ? std::optional(saturating_mul(*average, 8)) : bits;
}

// ---- codec tables ----------------------------------------------------------------------

struct PrefixRow {
  // Holds a leading text, a keyword or a two-character id, depending on the table that uses the
  // row.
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
  // Characters 3 and 4 of the group carry the ID: "7104" gives "04" and so DNxHD, "7116" gives
  // "16" and so DNxHR. The range test compares text, which for two decimal digits is the same as
  // comparing numbers. The caller has checked that the group has at least four characters.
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
  // The prefix is optional, so a bare dotted label is read the same way.
  if (starts_with(label, kUlPrefix)) {
    label.remove_prefix(kUlPrefix.size());
  }
  const auto groups = split(label, '.');
  // Any other shape yields nothing here, and base_codec_name then turns to the symbol from the
  // dictionary.
  if (groups.size() < 3 || char_count(groups[2]) != 8) {
    return std::nullopt;
  }
  // Decided by the third group alone, so it must come before the test that requires a fourth.
  if (groups[2] == "04010201") {
    return "Uncompressed";
  }
  const std::string_view fourth = groups.size() > 3 ? groups[3] : std::string_view();
  if (groups[2] != "04010202" || char_count(fourth) < 4) {
    return std::nullopt;
  }
  // These labels carry a compression ID after "71" and cannot be named by a row of the table, so
  // they are handled first.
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

// A label without a dot is returned whole.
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
  // The profile is in characters 5 and 6: "03060400" gives "04", ProRes 422 HQ. An id outside the
  // table keeps the plain family name.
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
  // Reads the same two characters as vc3_family. Its ids 16, 18, 19 and 1a have no row here, so
  // they stay plain "DNxHR".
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
  // A missing or zero rate or size leaves the reference value in place, which makes its factor 1
  // and keeps the division below away from zero.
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
  // For 1920 x 1080 at 23.976 and 175 Mbit/s this is 175 * 1.25 = 218.75, inside the 220 band
  // although the raw rate is well under 220.
  const double n = mbps * (kReferenceRate / rate) * (kReferencePixels / pixels);
  // An unknown depth gets no suffix, just like 8 bits.
  const std::string suffix = depth && *depth >= 10 ? "x" : "";
  // The bands leave gaps on purpose of the tests below: a value such as 80 or 300 matches none of
  // them and gives plain "DNxHD", not the nearest class.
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
  // An unknown width becomes 0, which neither range takes, so it ends as class 100 like a width of
  // 1920. A width of 1440 gives class 50.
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
  std::uint64_t frames = 0;  // timecode frames from midnight
  std::uint64_t fps = 0;
  double frame_rate = 0;  // the rate those frames run at (30000/1001 for 30 fps NDF)
  // Set by first_timecode; read_timecode leaves it at kNone.
  std::size_t package = kNone;
};

// A timecode counts frames at its rounded base: 30 fps timecode on a 30000/1001 track is
// still 30 labelled frames a second, so an edit rate that rounds to the frame rate is the
// timecode's own rate, not a different unit.
bool is_own_rate(double rate, std::uint64_t fps) {
  // 30000/1001 is about 29.97 and rounds to 30, so it is the own rate of 30 fps timecode; a 50/1
  // track is not the own rate of 25 fps timecode.
  return rate > 0 && std::round(rate) == static_cast<double>(fps);
}

std::optional<std::uint64_t> u64_child(const pugi::xml_node& element, std::string_view name) {
  const auto text = child_text(element, name);
  return text ? parse_u64(*text) : std::nullopt;
}

std::optional<TimecodeStart> read_timecode(const FlatTree& tree, std::size_t timecode) {
  const auto start = u64_child(tree.node(timecode), "StartTimecode");
  const auto fps = u64_child(tree.node(timecode), "FramesPerSecond");
  // A zero frame rate is refused here because format_timecode divides by it.
  if (!start || !fps || *fps == 0) {
    return std::nullopt;
  }
  TimecodeStart tc{*start, *fps, static_cast<double>(*fps), kNone};
  // Without a readable track rate the timecode's own rate is used, and the start is left
  // unchanged.
  const double rate = track_edit_rate(tree, timecode).value_or(tc.frame_rate);
  // A 24 fps timecode on a 24000/1001 track keeps its count and takes the exact rate. A 25 fps
  // timecode on a 50/1 track with start 90000 is converted: 90000 / 50 * 25 = 45000 frames.
  if (is_own_rate(rate, tc.fps)) {
    tc.frame_rate = rate;
  } else if (rate > 0 && std::fabs(rate - tc.frame_rate) > kEpsilon) {
    // Any other track rate means the start was counted in the track's edit units.
    tc.frames = saturate_u64(std::round(static_cast<double>(tc.frames) / rate * tc.frame_rate));
  }
  return tc;
}

std::optional<TimecodeStart> first_timecode(const FlatTree& tree, std::string_view package) {
  // Tries each package of this name in document order. A timecode that cannot be read is passed
  // over, so a later one can still answer.
  for (std::size_t p = 0; p < tree.size(); ++p) {
    if (tree.name(p) != package) {
      continue;
    }
    for (std::size_t j = p + 1; j < tree.end(p); ++j) {
      if (tree.name(j) != "Timecode") {
        continue;
      }
      if (auto tc = read_timecode(tree, j)) {
        tc->package = p;
        return tc;
      }
    }
  }
  return std::nullopt;
}

std::int64_t clamp_frames(double frames) {
  // Limiting the size to 2^62 keeps the value within a signed 64-bit integer, so add_offset can
  // negate it without overflow. NaN comes out as 0.
  constexpr auto kLimit = std::uint64_t{1} << 62;
  return frames < 0 ? -static_cast<std::int64_t>(std::min(saturate_u64(-frames), kLimit))
                    : static_cast<std::int64_t>(std::min(saturate_u64(frames), kLimit));
}

// A clip recorded on a tape: the file package's SourceClip enters the tape package at a
// StartPosition, while the tape's timecode track starts at the tape's origin. The clip's
// own start is that many edit units later; returns them as frames at the timecode's rate.
std::optional<std::int64_t> clip_offset_frames(const FlatTree& tree, const TimecodeStart& tc,
                                               std::size_t file_package) {
  // A timecode found in the file package itself is not a tape's, so there is no offset to add.
  if (file_package == kNone || file_package == tc.package) {
    return std::nullopt;
  }
  const auto tape_id = child_text(tree.node(tc.package), "PackageID");
  if (!tape_id) {
    return std::nullopt;
  }
  for (std::size_t j = file_package + 1; j < tree.end(file_package); ++j) {
    // Both sides are optionals and `tape_id` is known to be set, so a clip without a
    // SourcePackageID does not match.
    if (tree.name(j) != "SourceClip" || child_text(tree.node(j), "SourcePackageID") != tape_id) {
      continue;
    }
    const auto position_text = child_text(tree.node(j), "StartPosition");
    const auto position = position_text ? parse_i64(*position_text) : std::nullopt;
    // StartPosition is counted in units of the track that holds this clip, not of the tape's
    // timecode track.
    const auto clip_rate = track_edit_rate(tree, j);
    // A matching clip with an unreadable position or rate is skipped in favour of the next one.
    if (position && clip_rate && *clip_rate > 0) {
      // Position 500 on a 50/1 track is 10 seconds, hence 250 frames at a timecode rate of 25.
      return clamp_frames(std::round(static_cast<double>(*position) / *clip_rate * tc.frame_rate));
    }
  }
  return std::nullopt;
}

std::uint64_t add_offset(std::uint64_t frames, std::int64_t offset) {
  // A start that would fall before zero is held at zero, as unsigned subtraction would wrap to a
  // huge count.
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

// `fps` must not be zero. 90012 frames at 25 fps are 3600 seconds and 12 frames, written
// "01000012". Hours are not wrapped at 24, and a value over 99 takes more than two digits.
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

std::optional<std::string> find_timecode_in(const FlatTree& tree, std::string_view package,
                                            std::size_t file_package) {
  auto tc = first_timecode(tree, package);
  if (!tc) {
    return std::nullopt;
  }
  // Only a source package's timecode is shifted to the clip's start; a material package's timecode
  // is used as it stands.
  if (package == "SourcePackage") {
    if (const auto offset = clip_offset_frames(tree, *tc, file_package)) {
      tc->frames = add_offset(tc->frames, *offset);
    }
  }
  return format_timecode(tc->frames, tc->fps);
}

}  // namespace

// ---- element helpers -------------------------------------------------------------------

std::string_view local_name(const pugi::xml_node& element) {
  // "r:Track" gives "Track". The view points into the pugixml document, which has to stay alive.
  const std::string_view name = element.name();
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Looks at direct children only. The first one with the name decides: when it is blank the result
// is absent, even if a later sibling of that name has text.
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
  // A value above 32 bits is reported as absent, not cut down to its low bits.
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*value);
}

// Takes digits after at most one plus. Spaces are refused, so callers trim first.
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
    // Both steps are checked for overflow, so 18446744073709551616, one more than the largest
    // value, is absent and does not wrap to 0.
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
  // Converting NaN or an out-of-range double to an integer is undefined behaviour, so those cases
  // are settled before the cast. Fractions are cut off by the cast.
  if (std::isnan(value) || value <= 0) {
    return 0;
  }
  if (value >= kLimit) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(value);
}

// "30000/1001" gives about 29.97 and "25" gives 25. Only the first slash divides, so "1/2/3" fails
// on its second part, and a zero denominator gives nothing.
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

// A label that does not parse, a dictionary that did not load and a label it does not list all
// give the same absent result, so naming carries on with a fallback.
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
  // A missing label gives an empty name; one that is present but not recognised gives "Unknown".
  if (!label) {
    return "";
  }
  std::string_view t = *label;
  if (starts_with(t, kUlPrefix)) {
    const auto groups = split(t.substr(kUlPrefix.size()), '.');
    if (groups.size() >= 4) {
      // In a fourth group "01010900" the first two characters select the "01" branch and
      // characters 3 and 4, "01", make it OP1a.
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
  // Reached when the text has no UL prefix, too few groups, or a fourth group that starts
  // otherwise.
  const auto symbol = label_name(t);
  return symbol ? *symbol : "Unknown";
}

std::string base_codec_name(std::string_view label, const std::optional<std::string>& symbol) {
  // The label's structure is tried before its symbol, so labels it covers get their name even when
  // the dictionary has no entry.
  if (auto name = codec_from_structure(label)) {
    return *name;
  }
  const std::string upper = ascii::upper(symbol ? *symbol : std::string());
  // "DNX" is contained in "DNXHR" and "DNXHD", so those longer keywords have to be tried first.
  for (const PrefixRow& row : kSymbolKeywords) {
    if (upper.find(row.prefix) != std::string::npos) {
      return std::string(row.codec);
    }
  }
  // With no keyword found, the symbol itself is the name, and failing that the raw label text.
  if (symbol && !symbol->empty()) {
    return *symbol;
  }
  return std::string(label);
}

std::string refine_codec_name(std::string name, std::string_view label,
                              std::optional<std::uint64_t> bitrate,
                              const std::optional<PictureInfo>& picture) {
  const std::string_view g = last_group(label);
  // Compares with the exact family names that base_codec_name returns; a name such as "DNx" passes
  // through unchanged.
  if (name == "ProRes") {
    return prores_profile(g);
  }
  if (name == "DNxHR") {
    return dnxhr_class(g);
  }
  if (name == "DNxHD") {
    // The label alone does not settle the class, so without a bit rate the family name stays.
    return bitrate ? dnxhd_class(*bitrate, picture) : name;
  }
  // Other AVC labels keep the plain name; only this group start leads to a class chosen by width.
  if (name == "AVC" && starts_with(g, "0132")) {
    return avc_intra_class(picture);
  }
  return name;
}

std::string reformat_timestamp(std::string_view text) {
  // A time part "T10:20:30Z" becomes " 10:20:30.000"; a text that already has a dot keeps its
  // fraction as it is.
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
  // Flattens and indexes the tree anew on each call; parse_regxml calls find_timecode_in directly
  // to reuse the tree it has.
  const FlatTree tree(root);
  return find_timecode_in(tree, package, index_document(tree).last_file_package);
}

// ---- entry points ----------------------------------------------------------------------

Result<MxfMetadata> parse_regxml(std::string_view xml, std::uint64_t file_size) {
  // Checked before loading, so that the character counting in the label helpers works on valid
  // UTF-8.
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
  const FlatTree tree(root);
  const DocumentIndex index = index_document(tree);
  // Writes ids and source name straight into `md`, and returns the names and dates that still need
  // a choice or a join.
  const PackageFields packages = read_packages(tree, index, md);
  // One named package of any kind is enough to pass.
  if (packages.names.empty()) {
    return fail(Error::missing_field("PackageName"));
  }
  md.package_name = join_names(packages.names);
  read_essence(tree, index, file_size, md);
  // The file package's date is used only when the material package gave none.
  const auto& date = packages.material_date ? packages.material_date : packages.file_date;
  if (date) {
    md.last_modified = reformat_timestamp(*date);
  }
  md.start_timecode = find_timecode_in(tree, "MaterialPackage", index.last_file_package);
  // Source packages are asked only when no material package has a readable timecode; the clip's
  // offset into a tape is then added.
  if (!md.start_timecode) {
    md.start_timecode = find_timecode_in(tree, "SourcePackage", index.last_file_package);
  }
  return md;
}

}  // namespace core
