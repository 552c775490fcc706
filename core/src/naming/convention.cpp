/*
 * Turns a naming convention, one delimiter character plus an ordered list of segment roles, into
 * JSON and back, and uses it to cut names into components. Stored text goes through from_json and
 * convention_from, which check every part before a NameConvention exists. A convention can also be
 * built from a sample name, with the delimiter detected and the roles supplied by the caller.
 * parse_with_convention then needs a name to have exactly one part per role. Reading and writing
 * share segment_role_name, so each role has a single spelling.
 */
#include "core/naming/convention.hpp"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/ascii.hpp"
#include "core/utf8_check.hpp"

namespace core {
namespace {

using nlohmann::json;


// `upper` is `tag` followed by one or more ASCII digits.
bool is_tag_and_number(std::string_view upper, std::string_view tag) {
  // The size test makes a bare tag fail: "S" is no series, "S1" is.
  return upper.size() > tag.size() && upper.substr(0, tag.size()) == tag &&
         ascii::all_digits(upper.substr(tag.size()));
}

// Digits with optional ':' and '.', at least one digit needed: "10:30" and "250101" pass, ":" and
// empty text do not.
bool looks_like_clock_or_date(std::string_view part) {
  bool any_digit = false;
  for (char c : part) {
    if (ascii::is_digit(c)) {
      any_digit = true;
    } else if (c != ':' && c != '.') {
      return false;
    }
  }
  return any_digit;
}

// Surrogates (0xD800 to 0xDFFF) lie inside the Unicode range but have no UTF-8 form.
bool is_scalar_value(char32_t c) {
  return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// Empty text means `c` cannot be encoded; parse_with_convention relies on that. Example: 0xB7
// takes the two-byte branch and gives 0xC2 0xB7.
std::string encode_utf8(char32_t c) {
  std::string out;
  if (!is_scalar_value(c)) {
    return out;
  }
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// The single code point of `text`, which the JSON reader has already checked to be UTF-8.
std::optional<char32_t> single_code_point(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  const auto lead = static_cast<unsigned char>(text[0]);
  // The lead byte tells how long the first character is; any other total size means more than one
  // character. "--" has lead 0x2D, so length 1, but size 2, and is refused.
  std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (text.size() != length) {
    return std::nullopt;
  }
  if (length == 1) {
    return lead;
  }
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
  // For 0xC2 0xB7 it leaves 2, and (2 << 6) | 0x37 gives 0xB7.
  char32_t c = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  }
  return c;
}

// The slot in `out` that a role fills, or null for Ignore, whose part is dropped. The pointer is
// valid only as long as `out`.
std::optional<std::string>* component_for(ConventionComponents& out, SegmentRole role) {
  switch (role) {
    case SegmentRole::Project:
      return &out.project;
    case SegmentRole::Series:
      return &out.series;
    case SegmentRole::Date:
      return &out.date;
    case SegmentRole::Camera:
      return &out.camera;
    case SegmentRole::Rx:
      return &out.rx;
    case SegmentRole::Timecode:
      return &out.timecode;
    case SegmentRole::Take:
      return &out.take;
    case SegmentRole::Ignore:
      return nullptr;
  }
  return nullptr;
}

// Stops at the first problem; keys other than the two read here are ignored. An empty "segments"
// array is accepted, but such a convention fits no name, since a name has at least one part.
Result<NameConvention> convention_from(const json& doc) {
  if (!doc.is_object()) {
    return fail(Error::json("a naming convention must be a JSON object"));
  }
  const auto delimiter = doc.find("delimiter");
  if (delimiter == doc.end() || !delimiter->is_string()) {
    return fail(Error::json("a naming convention needs a \"delimiter\" string"));
  }
  const auto code_point = single_code_point(delimiter->get_ref<const std::string&>());
  if (!code_point) {
    return fail(Error::json("the delimiter of a naming convention must be one character, not \"" +
                            delimiter->get<std::string>() + "\""));
  }
  const auto segments = doc.find("segments");
  if (segments == doc.end() || !segments->is_array()) {
    return fail(Error::json("a naming convention needs a \"segments\" array"));
  }
  NameConvention convention{*code_point, {}};
  convention.segments.reserve(segments->size());
  for (const auto& item : *segments) {
    const auto role =
        item.is_string() ? parse_segment_role(item.get_ref<const std::string&>()) : std::nullopt;
    if (!role) {
      // dump() prints an item of any JSON type, so a number in the array is reported as well as a
      // misspelt name.
      return fail(Error::json("unknown segment role " + item.dump() +
                              " (expected Project, Series, Date, Camera, Rx, Timecode, Take or "
                              "Ignore)"));
    }
    convention.segments.push_back(*role);
  }
  return convention;
}

}  // namespace

// These names are also the stored JSON form, so changing one makes existing conventions
// unreadable.
std::string_view segment_role_name(SegmentRole role) noexcept {
  switch (role) {
    case SegmentRole::Project:
      return "Project";
    case SegmentRole::Series:
      return "Series";
    case SegmentRole::Date:
      return "Date";
    case SegmentRole::Camera:
      return "Camera";
    case SegmentRole::Rx:
      return "Rx";
    case SegmentRole::Timecode:
      return "Timecode";
    case SegmentRole::Take:
      return "Take";
    case SegmentRole::Ignore:
      return "Ignore";
  }
  return "Ignore";
}

// Exact and case-sensitive: "camera" gives nothing. Only roles listed in kSegmentRoles can be read
// back.
std::optional<SegmentRole> parse_segment_role(std::string_view name) noexcept {
  for (SegmentRole role : kSegmentRoles) {
    if (segment_role_name(role) == name) {
      return role;
    }
  }
  return std::nullopt;
}

// Steps through the roles in a circle, the last leading back to the first. The enumerator's value
// serves as its index, so kSegmentRoles must keep the enum's order.
SegmentRole next_role(SegmentRole role) noexcept {
  const auto index = static_cast<std::size_t>(role);
  return kSegmentRoles[(index + 1) % kSegmentRoles.size()];
}

// The first matching rule wins, so the order matters: tagged numbers are tested before position,
// and "S01" is a Series even as the first part, while "A" is a Project there and a Camera later.
SegmentRole guess_role(std::string_view part, std::size_t position) {
  const std::string upper = ascii::upper(part);
  if (is_tag_and_number(upper, "S")) {
    return SegmentRole::Series;
  }
  if (is_tag_and_number(upper, "RX") || is_tag_and_number(upper, "EP")) {
    return SegmentRole::Rx;
  }
  if (is_tag_and_number(upper, "C")) {
    return SegmentRole::Camera;
  }
  const auto has = [part](char c) { return part.find(c) != std::string_view::npos; };
  // Searches `part`, not `upper`, so only lower-case letters count, as in "10h20m30s".
  if (has('h') && has('m') && has('s')) {
    return SegmentRole::Timecode;
  }
  if (looks_like_clock_or_date(part)) {
    return (has(':') || has('.')) ? SegmentRole::Timecode : SegmentRole::Date;
  }
  if (position == 0) {
    return SegmentRole::Project;
  }
  // Short letter-only parts are camera letters (A, B, AB); anything else is noise.
  if (part.size() > 2) {
    return SegmentRole::Ignore;
  }
  return std::all_of(part.begin(), part.end(), ascii::is_alpha) ? SegmentRole::Camera
                                                               : SegmentRole::Ignore;
}

// Gives nothing when the sample has neither '-' nor '_', or when the number of roles differs from
// the number of parts.
std::optional<NameConvention> NameConvention::from_sample(std::string_view sample,
                                                          std::vector<SegmentRole> roles) {
  const auto delimiter = detect_delimiter(sample);
  if (!delimiter) {
    return std::nullopt;
  }
  const char text[] = {*delimiter, '\0'};
  if (split_keeping_empty(sample, text).size() != roles.size()) {
    return std::nullopt;
  }
  return NameConvention{static_cast<char32_t>(*delimiter), std::move(roles)};
}

Result<std::string> NameConvention::to_json() const {
  // Checked first because delimiter_text would turn such a value into empty text, which from_json
  // refuses.
  if (!is_scalar_value(delimiter)) {
    return fail(Error::json("the delimiter of a naming convention is not a Unicode character"));
  }
  // Insertion order is the stored key order.
  nlohmann::ordered_json doc;
  doc["delimiter"] = delimiter_text();
  doc["segments"] = nlohmann::ordered_json::array();
  for (SegmentRole role : segments) {
    doc["segments"].push_back(std::string(segment_role_name(role)));
  }
  return doc.dump();
}

Result<NameConvention> NameConvention::from_json(std::string_view text) {
  try {
    // The parser throws on malformed text; the catch turns that into an error result for the
    // caller.
    return convention_from(json::parse(text));
  } catch (const json::exception& e) {
    return fail(Error::json(e.what()));
  }
}

std::string NameConvention::delimiter_text() const {
  return encode_utf8(delimiter);
}

// A tie goes to '_': "A-B_C" has one of each and gives '_'.
std::optional<char> detect_delimiter(std::string_view name) noexcept {
  const auto hyphens = std::count(name.begin(), name.end(), '-');
  const auto underscores = std::count(name.begin(), name.end(), '_');
  if (hyphens == 0 && underscores == 0) {
    return std::nullopt;
  }
  return hyphens > underscores ? '-' : '_';
}

std::optional<ConventionComponents> parse_with_convention(std::string_view name,
                                                          const NameConvention& convention) {
  const std::string delimiter = convention.delimiter_text();
  // An empty delimiter would be found at every position without moving forward, and the counting
  // loop would never end.
  if (delimiter.empty()) {
    return std::nullopt;
  }
  // Count first: most names that do not fit are turned away without copying anything.
  std::size_t parts = 1;
  for (std::size_t at = name.find(delimiter); at != std::string_view::npos;
       at = name.find(delimiter, at + delimiter.size())) {
    ++parts;
  }
  if (parts != convention.segments.size()) {
    return std::nullopt;
  }
  ConventionComponents out;
  std::size_t start = 0;
  for (SegmentRole role : convention.segments) {
    // The last part has no delimiter after it, so npos is cut down to the end of the name. The
    // count above keeps `start` within the name for every role.
    const std::size_t at = std::min(name.find(delimiter, start), name.size());
    // A role listed twice keeps its last part. A blank part is stored as empty text, which differs
    // from an absent component.
    if (auto* slot = component_for(out, role)) {
      // A joiner such as " - " leaves its spaces around the parts; they are not the part.
      *slot = std::string(utf8_check::trim_white_space(name.substr(start, at - start)));
    }
    start = at + delimiter.size();
  }
  return out;
}

}  // namespace core
