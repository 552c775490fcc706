/*
 * Lays the elements of a document out as an array in document order and answers questions about it
 * by position. FlatTree builds that array from pugixml nodes and HeaderTree takes it from a header
 * document; both supply texts on request, with marked escapes undone. child_text finds and trims a
 * property, and the strict number parsers turn it into a value or nothing. The package and track
 * queries rest on the array's order: they scan forward from an element to its end for what it
 * contains, or climb parent positions for what contains it.
 */
#include "fields/xml_tree.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include "core/fields/parser.hpp"
#include "regxml/utf8.hpp"

namespace core {
namespace {

// Compares characters directly, so the result does not depend on the locale and the bytes of a
// non-ASCII character never count as space.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_element(const pugi::xml_node& n) {
  return n.type() == pugi::node_element;
}

// std::from_chars takes a leading minus but no plus, so one plus is removed first.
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
  // The number must use up the whole text: "25 fps" stops at the space and is refused.
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

bool is_source_reference_descriptor(std::string_view name) {
  return name == "TapeDescriptor" || name == "ImportDescriptor";
}

// The nearest ancestor that is a track (a name of at least five characters ending "Track").
std::size_t enclosing_track(const ElementTree& tree, std::size_t i) {
  // The climb starts at the parent, so a track element is not its own enclosing track.
  for (std::size_t a = tree.parent(i); a != kNone; a = tree.parent(a)) {
    const std::string_view name = tree.name(a);
    if (name.size() >= 5 && name.ends_with("Track")) {
      return a;
    }
  }
  return kNone;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// The escape "$#x...;" at text[at]: its character and length, or a length of 0.
std::size_t read_escape(std::string_view text, std::size_t at, char32_t& cp) {
  if (text.substr(at, 3) != "$#x") {
    return 0;
  }
  cp = 0;
  std::size_t i = at + 3;
  for (; i < text.size() && hex_digit(text[i]) >= 0; ++i) {
    cp = cp * 16 + static_cast<char32_t>(hex_digit(text[i]));
    // Testing after each digit keeps cp small enough that the next multiplication by 16 cannot
    // overflow, however many digits follow.
    if (cp > 0x10FFFF) {
      return 0;
    }
  }
  // Refuses an escape with no digits, with no closing semicolon, or naming a surrogate. cp may
  // already hold a partial value here, so callers must go by the returned length.
  if (i == at + 3 || i >= text.size() || text[i] != ';' || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  // For "$#x41;" at 0 the loop stops at the semicolon, index 5, giving a length of 6.
  return i + 1 - at;
}

}  // namespace

std::string unescape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t len = text[i] == '$' ? read_escape(text, i, cp) : 0;
    // Only one character is copied before scanning resumes, so an escape right after a stray
    // dollar sign is still found: "$$#x41;" becomes "$A".
    if (len == 0) {
      out.push_back(text[i++]);
      continue;
    }
    regxml::append_utf8_code_point(out, cp);
    i += len;
  }
  return out;
}

bool is_marked_escaped(const pugi::xml_node& element) {
  for (const pugi::xml_attribute a : element.attributes()) {
    const std::string_view name = a.name();
    const std::size_t colon = name.rfind(':');
    // The first attribute with this local name decides; a later one under another prefix is not
    // looked at.
    if ((colon == std::string_view::npos ? name : name.substr(colon + 1)) == "escape") {
      const std::string_view value = trim(a.value());
      return value == "true" || value == "1";
    }
  }
  return false;
}

std::string element_text(const pugi::xml_node& element) {
  std::string text;
  // Only direct children are joined, so text inside nested elements is left out, while text split
  // by a comment or a child element comes back as one string.
  for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
      text += c.value();
    }
  }
  return text;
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

std::optional<std::string> child_text(const ElementTree& tree, std::size_t i,
                                      std::string_view name) {
  const std::size_t c = tree.child(i, name);
  if (c == kNone) {
    return std::nullopt;
  }
  // The trimmed view points into this local string, which must outlive it; the result is therefore
  // returned as a copy.
  const std::string text = tree.text(c);
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  return std::string(trimmed);
}

std::optional<std::uint32_t> parse_u32_field(const ElementTree& tree, std::size_t i,
                                             std::string_view name) {
  const auto text = child_text(tree, i, name);
  const auto value = text ? parse_u64(*text) : std::nullopt;
  // Parsing at 64 bits first lets a value too large for 32 bits be refused instead of wrapped:
  // 4294967296 gives nothing, not 0.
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
    // Both steps can overflow. For 18446744073709551616 the last multiplication still fits, giving
    // 18446744073709551610, and adding the 6 goes past the maximum.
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
  // Converting a double outside the target's range is undefined behaviour, so the cast below is
  // reached only by values above 0 and below 2^64. NaN needs its own test because it compares
  // false with everything.
  if (std::isnan(value) || value <= 0) {
    return 0;
  }
  if (value >= kLimit) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(value);
}

// Accepts a plain number or a fraction: "30000/1001" gives about 29.97. A second slash ends up in
// the denominator text and fails to parse there. The sign is not checked, so callers that need a
// positive rate must test for it.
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

std::optional<std::uint64_t> u64_child(const ElementTree& tree, std::size_t i,
                                       std::string_view name) {
  const auto text = child_text(tree, i, name);
  return text ? parse_u64(*text) : std::nullopt;
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const auto magnitude = parse_u64(text);
  // parse_u64 accepts a plus of its own, so without the second test "-+5" would pass as -5. A
  // minus left after the first sign already fails there as a non-digit.
  if (!magnitude || (!text.empty() && (text.front() == '+'))) {
    return std::nullopt;
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    // The negative range reaches one further than the positive: 9223372036854775808 is valid only
    // with a minus. It is returned as the minimum directly, since that magnitude does not fit in
    // an int64_t to be negated.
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

FlatTree::FlatTree(const pugi::xml_node& root) {
  if (root) {
    // Positions of the elements entered but not yet closed, innermost last; this stack takes the
    // place of recursion. An empty root node skips the walk and leaves an empty tree.
    std::vector<std::size_t> open{add(root, kNone)};
    pugi::xml_node n = root.first_child();
    while (!open.empty()) {
      if (!n) {
        const std::size_t done = open.back();
        open.pop_back();
        // No siblings are left, so the innermost open element is complete and everything added
        // since lies inside it. For a root holding b (which holds c) and then d, at positions 0 to
        // 3, b and c end at 3, d and the root at 4.
        own_[done].end = own_.size();
        // Once the root itself closes the walk stops, so the root's own siblings are not indexed.
        n = open.empty() ? pugi::xml_node() : nodes_[done].next_sibling();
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
  // Set only after the last add, because growing own_ can move its storage and leave an earlier
  // span dangling.
  elements_ = own_;
}

// Appends to both arrays together so that one position serves both. The end stays 0 until the walk
// closes the element. The stored nodes are handles that do not own the document, so it must
// outlive the tree.
std::size_t FlatTree::add(const pugi::xml_node& n, std::size_t parent) {
  own_.push_back({local_name(n), 0, parent});
  nodes_.push_back(n);
  return own_.size() - 1;
}

std::string FlatTree::text(std::size_t i) const {
  std::string text = element_text(nodes_[i]);
  return is_marked_escaped(nodes_[i]) ? unescape_text(text) : text;
}

HeaderTree::HeaderTree(regxml::HeaderDocument document) : document_(std::move(document)) {
  // Taken from the member, not the parameter, whose contents have been moved away by now.
  elements_ = document_.elements();
}

std::string HeaderTree::text(std::size_t i) const {
  bool escaped = false;
  std::string text = document_.text(i, escaped);
  return escaped ? unescape_text(text) : text;
}

// Only the first child element is judged: a descriptor that follows a TapeDescriptor or
// ImportDescriptor is not considered.
std::size_t own_descriptor(const ElementTree& tree, std::size_t essence_description) {
  const std::size_t first = tree.first_child(essence_description);
  if (first == kNone || is_source_reference_descriptor(tree.name(first))) {
    return kNone;
  }
  return first;
}

// Looks at descendants of any depth, and one EssenceDescription with an own descriptor is enough.
bool is_file_source_package(const ElementTree& tree, std::size_t package) {
  for (std::size_t j = package + 1; j < tree.end(package); ++j) {
    if (tree.name(j) == "EssenceDescription" && own_descriptor(tree, j) != kNone) {
      return true;
    }
  }
  return false;
}

// Not the opposite of is_file_source_package: a package with no EssenceDescription, or only empty
// ones, answers false to both.
bool is_tape_or_import_package(const ElementTree& tree, std::size_t package) {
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

std::size_t last_file_package(const ElementTree& tree) {
  std::size_t last = kNone;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    if (tree.name(i) == "SourcePackage" && is_file_source_package(tree, i)) {
      // The scan goes on after a match so that a later package replaces an earlier one.
      last = i;
    }
  }
  return last;
}

std::optional<double> track_edit_rate(const ElementTree& tree, std::size_t i) {
  const std::size_t track = enclosing_track(tree, i);
  if (track == kNone) {
    return std::nullopt;
  }
  // Only the nearest track is asked: if its EditRate is missing or does not parse, the result is
  // absent even when an outer track has one.
  const auto text = child_text(tree, track, "EditRate");
  return text ? parse_rational(*text) : std::nullopt;
}

}  // namespace core
