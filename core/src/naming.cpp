/*
 * Turns one MXF file's metadata and track into an output file name, driven by a NamingConfig.
 * NamingEngine::create checks the mode and slash strings and compiles the optional regex once;
 * generate_filename then takes one of two routes per file. The plain route joins the resolved
 * package name, an optional Hi or Lo marker and the track. The variables route gathers values from
 * the header, the convention, the regex and the package parser, fills them into the pattern in a
 * fixed order, then tidies the result. Both routes end in sanitize_filename, and neither changes
 * the engine.
 */
#include "core/naming.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

// Must come before the pcre2.h include: it maps the unsuffixed PCRE2 names to the 8-bit library,
// whose code units are bytes, which is what the casts from char data below rely on.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "core/convention.hpp"
#include "core/mxf/package_components.hpp"

namespace core {

// Owns one compiled pattern. Engines hold it through a shared_ptr to const, so copies of an engine
// share the same code and the last one frees it.
struct NamingEngine::CompiledRegex {
  struct Free {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
  };
  // Read-only after compiling, so threads may match against it together; each match
  // brings its own match data.
  std::unique_ptr<pcre2_code, Free> code;
};

namespace {

constexpr std::string_view kMxf = ".mxf";

// The named groups of the package regex that feed variables.
enum class Group { Camera, Group, Prefix, Take, Original8 };
// Same order as Group, whose values index both this array and Captures through group(). Add or
// move an entry in both places together.
constexpr std::array<const char*, 5> kGroupNames = {"camera", "group", "prefix", "take",
                                                    "original_8"};

using Captures = std::array<std::optional<std::string>, kGroupNames.size()>;

struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

struct SubstringFree {
  void operator()(PCRE2_UCHAR* text) const { pcre2_substring_free(text); }
};

std::string pcre2_message(int code) {
  std::array<PCRE2_UCHAR, 256> buffer{};
  // A negative result means the code is unknown or the text did not fit the buffer; the number
  // alone is reported then.
  if (pcre2_get_error_message(code, buffer.data(), buffer.size()) < 0) {
    return "error " + std::to_string(code);
  }
  return reinterpret_cast<const char*>(buffer.data());
}

// Group values of the leftmost match; a group that took no part or matched nothing is
// absent. A subject PCRE2 refuses (not UTF-8, match limit reached) has no captures.
Captures capture_groups(const pcre2_code* code, std::string_view subject) {
  Captures out;
  std::unique_ptr<pcre2_match_data, MatchDataFree> data(
      pcre2_match_data_create_from_pattern(code, nullptr));
  if (!data) {
    return out;
  }
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                             0, data.get(), nullptr);
  // Covers a plain non-match as well as errors. Zero, meaning too few slots for the groups, cannot
  // occur because the match data was sized from the pattern.
  if (rc < 0) {
    return out;
  }
  for (std::size_t i = 0; i < kGroupNames.size(); ++i) {
    PCRE2_UCHAR* text = nullptr;
    PCRE2_SIZE length = 0;
    // Fails when the pattern has no group of this name or the group took no part in the match, so
    // a regex need not define all the names.
    if (pcre2_substring_get_byname(data.get(), reinterpret_cast<PCRE2_SPTR>(kGroupNames[i]), &text,
                                   &length) != 0) {
      continue;
    }
    // PCRE2 allocated this copy, so it has to go back through pcre2_substring_free, also when the
    // string construction below throws.
    std::unique_ptr<PCRE2_UCHAR, SubstringFree> owned(text);
    // An empty capture stays absent so that first_of moves on to the next source instead of
    // stopping at an empty string.
    if (length > 0) {
      out[i] = std::string(reinterpret_cast<const char*>(text), length);
    }
  }
  return out;
}

const std::optional<std::string>& group(const Captures& captures, Group g) {
  return captures[static_cast<std::size_t>(g)];
}

// Every non-overlapping occurrence, left to right; inserted text is not searched again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // `from` must not be empty: an empty search text is found at every position and the loop would
  // not end.
  std::size_t at = text.find(from);
  while (at != std::string::npos) {
    text.replace(at, from.size(), to);
    // Resuming after the inserted text is what makes the loop end when `to` itself contains
    // `from`.
    at = text.find(from, at + to.size());
  }
}

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Byte offset just past the first `count` characters of `text` (or its size).
std::size_t char_offset(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  while (at < text.size() && count > 0) {
    // The first byte is taken whatever it is, so a stray continuation byte at the start counts as
    // a character. For "é1" in UTF-8, a count of 1 gives offset 2.
    ++at;
    while (at < text.size() && is_continuation(text[at])) {
      ++at;
    }
    --count;
  }
  return at;
}

// Counts characters the way char_offset steps over them.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The i == 0 case mirrors char_offset, which also counts a leading continuation byte. The two
    // must agree, since apply_date_format passes a count from here to char_offset.
    count += (i == 0 || !is_continuation(text[i])) ? 1 : 0;
  }
  return count;
}

// Decodes the code point starting at `at`; invalid bytes decode as U+FFFD, one byte long.
char32_t decode_at(std::string_view text, std::size_t at, std::size_t& length) {
  // `at` must be inside `text`. A length of 0 marks a byte that cannot start a character: a
  // continuation byte or one from 0xF8 up.
  const auto lead = static_cast<unsigned char>(text[at]);
  length = lead < 0x80   ? 1
           : lead < 0xC0 ? 0
           : lead < 0xE0 ? 2
           : lead < 0xF0 ? 3
           : lead < 0xF8 ? 4
                         : 0;
  if (length == 0 || at + length > text.size()) {
    length = 1;
    return 0xFFFD;
  }
  if (length == 1) {
    return lead;
  }
  // Keeps the payload bits of the lead byte. For 0xC3 0xA9 the length is 2, the mask is 0x1F, c
  // starts as 3, and the loop gives (3 << 6) | 0x29 = 0xE9.
  char32_t c = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if (!is_continuation(text[at + i])) {
      // Reporting one byte lets the caller try again at the very next byte. U+FFFD is not a space,
      // so trimming keeps invalid bytes.
      length = 1;
      return 0xFFFD;
    }
    c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  }
  return c;
}

// The Unicode White_Space property.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!is_unicode_space(decode_at(text, begin, length))) {
      break;
    }
    begin += length;
  }
  // Walk forward once more, remembering where the last non-space character ends.
  std::size_t end = begin;
  // `end` starts at `begin`, so text made up of spaces alone yields an empty view.
  for (std::size_t at = begin; at < text.size();) {
    std::size_t length = 0;
    const bool space = is_unicode_space(decode_at(text, at, length));
    at += length;
    if (!space) {
      end = at;
    }
  }
  return text.substr(begin, end - begin);
}

// Pieces that are empty after trimming are dropped: "A / / B" gives "A" and "B", and "/" gives
// nothing. The views point into `name`, which must outlive them.
std::vector<std::string_view> split_at_slash(std::string_view name) {
  std::vector<std::string_view> pieces;
  for (std::string_view piece : split_keeping_empty(name, "/")) {
    piece = trim_unicode_space(piece);
    if (!piece.empty()) {
      pieces.push_back(piece);
    }
  }
  return pieces;
}

// True for empty text, so a caller that needs digits to be present has to check the size as well,
// as date_from_package does.
bool is_ascii_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Takes the separators out of a timecode: "01:02:03:04" becomes "01020304".
std::string digits_only(std::string_view text) {
  std::string out;
  std::copy_if(text.begin(), text.end(), std::back_inserter(out),
               [](char c) { return c >= '0' && c <= '9'; });
  return out;
}

// Everything the variables are filled from, gathered once per file.
struct Sources {
  // The package name after slash handling; the package parser, the convention and the regex all
  // work on this form, not on the raw name.
  std::string name;
  std::optional<PackageComponents> package;
  std::optional<ConventionComponents> convention;
  Captures captures;
};

// The first argument that holds a value wins, so argument order is priority. An optional holding
// an empty string counts as a value and ends the search.
template <typename... Options>
std::optional<std::string> first_of(const Options&... options) {
  std::optional<std::string> found;
  ((found = found ? found : options), ...);
  return found;
}

std::optional<std::string> date_from_header(const MxfMetadata& metadata, std::string_view format) {
  if (!metadata.last_modified) {
    return std::nullopt;
  }
  std::string_view day = *metadata.last_modified;
  // Drops the time of day, so "2023-05-01T12:34:56Z" and "2023-05-01 12:34:56.000" both leave
  // "2023-05-01". The checks below look at the piece lengths, not at whether they are digits.
  day = day.substr(0, day.find_first_of("T "));
  const auto pieces = split_keeping_empty(day, "-");
  if (pieces.size() < 3 || pieces[0].size() != 4 || pieces[1].size() != 2 ||
      pieces[2].size() != 2) {
    return std::nullopt;
  }
  return apply_date_format(format, pieces[0], pieces[1], pieces[2]);
}

// The package date is read as month and day, so "0501" with format "MM-DD" gives "05-01". It
// carries no year, so a format with "YY" (and thus "YYYY") gets no date rather than one with
// unfilled letters.
std::optional<std::string> date_from_package(const Sources& s, std::string_view format) {
  if (!s.package || s.package->date.size() != 4 || !is_ascii_digits(s.package->date) ||
      format.find("YY") != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view date = s.package->date;
  return apply_date_format(format, std::nullopt, date.substr(0, 2), date.substr(2, 2));
}

std::optional<std::string> convention_value(const Sources& s,
                                            std::optional<std::string> ConventionComponents::*f) {
  return s.convention ? (*s.convention).*f : std::nullopt;
}

// Holds a value whenever the package name was parsed, even if the field is empty, so it belongs
// last in a first_of list.
std::optional<std::string> package_value(const Sources& s, std::string PackageComponents::*f) {
  return s.package ? std::optional<std::string>((*s.package).*f) : std::nullopt;
}

std::optional<std::string> original_8(const Sources& s, const NamingConfig& config) {
  std::optional<std::string> value = group(s.captures, Group::Original8);
  if (!value && s.package) {
    value = s.package->prefix + "_" + s.package->camera;
  }
  if (!value) {
    return value;
  }
  // A limit of 0 means no limit. char_offset stops at the size, so this resize never lengthens the
  // value and never cuts a character in half.
  if (config.original_first_chars != 0) {
    value->resize(char_offset(*value, config.original_first_chars));
  }
  // Works on what the first cut left: "A001C002_X" with a first limit of 8 and a last limit of 4
  // becomes "A001C002", then "C002".
  if (config.original_last_chars != 0 && value->size() > config.original_last_chars) {
    // Skips as many characters as the byte length exceeds the limit: the last that many
    // characters for ASCII text.
    value->erase(0, char_offset(*value, value->size() - config.original_last_chars));
  }
  return value;
}

// Steps 4 and 5 of a variables-mode name: split off a short extension, collapse "__" in
// the stem and trim '_' from its ends.
std::string tidy_underscores(const std::string& text) {
  const std::size_t dot = text.rfind('.');
  // The dot counts towards the 5, so an extension has at most four bytes after it. With a longer
  // tail the whole text is treated as stem.
  const bool has_extension = dot != std::string::npos && text.size() - dot <= 5;
  std::string stem = has_extension ? text.substr(0, dot) : text;
  const std::string_view extension =
      has_extension ? std::string_view(text).substr(dot) : std::string_view();
  std::size_t at;
  // Takes out one underscore per round, so a run of any length shrinks to a single one.
  while ((at = stem.find("__")) != std::string::npos) {
    stem.erase(at, 1);
  }
  const std::size_t first = stem.find_first_not_of('_');
  // A stem of nothing but underscores, or an empty one, needs its own branch: substr would throw
  // when given npos as its start.
  if (first == std::string::npos) {
    stem.clear();
  } else {
    stem = stem.substr(first, stem.find_last_not_of('_') - first + 1);
  }
  return stem.append(extension);
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Steps 6 and 7: every name carries its track and ends with ".mxf".
void ensure_track_and_extension(std::string& text, const std::string& track) {
  // A plain substring test: the track may stand anywhere in the text. If it is missing, trailing
  // ".mxf" endings come off first so the track lands before the extension: "A.mxf.mxf" with track
  // "V1" becomes "A_V1", then "A_V1.mxf".
  if (text.find(track) == std::string::npos) {
    while (ends_with(text, kMxf)) {
      text.resize(text.size() - kMxf.size());
    }
    text.append("_").append(track);
  }
  if (!ends_with(text, kMxf)) {
    text.append(kMxf);
  }
}

}  // namespace

NamingEngine::NamingEngine(NamingConfig config, SlashMode slash_mode, bool variables_mode,
                           std::shared_ptr<const CompiledRegex> regex)
    : config_(std::move(config)),
      slash_mode_(slash_mode),
      variables_mode_(variables_mode),
      regex_(std::move(regex)) {}

// Mode and slash strings are matched exactly, including case. The first bad setting is returned as
// an invalid_pattern error and no engine is built.
Result<NamingEngine> NamingEngine::create(NamingConfig config) {
  bool variables = false;
  if (config.mode == "variables") {
    variables = true;
  } else if (config.mode != "package_name") {
    return fail(Error::invalid_pattern("Invalid naming mode: " + config.mode));
  }

  SlashMode slash;
  if (config.slash_mode == "combine") {
    slash = SlashMode::Combine;
  } else if (config.slash_mode == "left") {
    slash = SlashMode::Left;
  } else if (config.slash_mode == "right") {
    slash = SlashMode::Right;
  } else {
    return fail(Error::invalid_pattern("Invalid slash_mode: " + config.slash_mode +
                                       " (expected combine, left, or right)"));
  }

  std::shared_ptr<const CompiledRegex> regex;
  // Compiled in both modes, so a malformed regex is rejected even when the mode is "package_name",
  // which never matches against it.
  if (config.package_regex) {
    int code = 0;
    PCRE2_SIZE offset = 0;
    const std::string& source = *config.package_regex;
    // PCRE2_UTF makes pattern and subjects UTF-8, so a dot matches a whole character. The length
    // is passed explicitly, so no terminating zero is relied on.
    pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                                         PCRE2_UTF, &code, &offset, nullptr);
    if (compiled == nullptr) {
      return fail(Error::invalid_pattern("Invalid package_regex: " + pcre2_message(code) +
                                         " at offset " + std::to_string(offset)));
    }
    auto owned = std::make_shared<CompiledRegex>();
    owned->code.reset(compiled);
    regex = std::move(owned);
  }
  return NamingEngine(std::move(config), slash, variables, std::move(regex));
}

std::string NamingEngine::resolve_package_name(std::string_view package_name) const {
  // A name without a slash comes back unchanged, surrounding spaces included; trimming applies
  // only to the pieces of a split name.
  if (package_name.find('/') == std::string_view::npos) {
    return std::string(package_name);
  }
  const auto pieces = split_at_slash(package_name);
  if (pieces.empty()) {
    return {};
  }
  // For "A / B", Left gives "A" and Right gives "B". Combine leaves the switch and joins the
  // pieces, giving "A_B" with a separator of "_".
  switch (slash_mode_) {
    case SlashMode::Left:
      return std::string(pieces.front());
    case SlashMode::Right:
      return std::string(pieces.back());
    case SlashMode::Combine:
      break;
  }
  std::string joined(pieces.front());
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    joined.append(config_.slash_separator).append(pieces[i]);
  }
  return joined;
}

Result<std::string> NamingEngine::generate_filename(const MxfFile& file,
                                                    Resolution group_resolution) const {
  if (variables_mode_) {
    return variables_mode_name(file, group_resolution);
  }
  return package_name_mode(file, group_resolution);
}

// "Reel1" with track "V1" becomes "Reel1_V1.mxf", or "Reel1_Hi_V1.mxf" for a HiRes group when
// res_marker is set. UnknownRes gets no marker.
std::string NamingEngine::package_name_mode(const MxfFile& file,
                                            Resolution group_resolution) const {
  std::string text = resolve_package_name(file.metadata.package_name);
  text.append("_");
  if (config_.res_marker && group_resolution != Resolution::UnknownRes) {
    text.append(group_resolution == Resolution::HiRes ? "Hi" : "Lo").append("_");
  }
  text.append(file.track.track_identifier()).append(kMxf);
  return sanitize_filename(text);
}

Result<std::string> NamingEngine::variables_mode_name(const MxfFile& file,
                                                      Resolution group_resolution) const {
  // create accepts a config without a pattern, so the lack of one shows up here, for each file.
  if (!config_.pattern) {
    return fail(Error::invalid_pattern("Pattern required for variables mode"));
  }
  Sources s;
  s.name = resolve_package_name(file.metadata.package_name);
  s.package = parse_package_components_from(s.name);
  if (config_.convention) {
    s.convention = parse_with_convention(s.name, *config_.convention);
  }
  if (regex_) {
    s.captures = capture_groups(regex_->code.get(), s.name);
  }
  const MxfMetadata& meta = file.metadata;
  const std::string track = file.track.track_identifier();
  using CC = ConventionComponents;
  using PC = PackageComponents;

  // A copy, because the fills below rewrite it in place while the engine's pattern must stay
  // intact for the next file.
  std::string text = *config_.pattern;
  // An absent value removes the variable from the text. The separators around it remain, which is
  // why tidy_underscores runs later: "{camera}_{group}_{track}" without a group leaves "A__V1",
  // then "A_V1".
  const auto fill = [&text](std::string_view variable, const std::optional<std::string>& value) {
    replace_all(text, variable, value ? std::string_view(*value) : std::string_view());
  };
  // The order matters: a value may itself hold a variable that a later step fills.
  fill("{prefix}", config_.prefix);
  // Looked for after the prefix went in, so a "{date}" inside the prefix is filled too. Without
  // the variable, no date is worked out.
  if (text.find("{date}") != std::string::npos) {
    fill("{date}",
         first_of(date_from_header(meta, config_.date_format), convention_value(s, &CC::date),
                  date_from_package(s, config_.date_format)));
  }
  // Reduced to digits because sanitize_filename would otherwise turn the colons into dashes.
  const auto convention_tc = convention_value(s, &CC::timecode);
  fill("{timecode_in}",
       first_of(
           meta.start_timecode,
           convention_tc ? std::optional<std::string>(digits_only(*convention_tc)) : std::nullopt,
           s.package ? s.package->clean_timecode() : std::nullopt));
  // The convention outranks the regex, and the regex outranks the package parser; {package_prefix}
  // and {take} keep the same order.
  fill("{camera}", first_of(convention_value(s, &CC::camera), group(s.captures, Group::Camera),
                            package_value(s, &PC::camera)));
  fill("{project}", convention_value(s, &CC::project));
  fill("{series}", convention_value(s, &CC::series));
  fill("{rx}", convention_value(s, &CC::rx));
  fill("{group}", group(s.captures, Group::Group));
  fill("{package_prefix}",
       first_of(convention_value(s, &CC::project), group(s.captures, Group::Prefix),
                package_value(s, &PC::prefix)));
  fill("{take}", first_of(convention_value(s, &CC::take), group(s.captures, Group::Take),
                          s.package ? s.package->take : std::nullopt));
  fill("{original_8}", original_8(s, config_));
  fill("{resolution}", config_.include_resolution
                           ? std::optional<std::string>(resolution_text(group_resolution))
                           : std::nullopt);
  // Filled near the end, so of the variables a package name might contain, only {track} and {uuid}
  // are still replaced; a "{camera}" in it stays as text.
  fill("{package_name}", s.name);
  fill("{track}", track);
  fill("{uuid}", file.track.uuid);

  // Tidying comes before the track is added, so a trailing underscore does not double up with the
  // one put before the track. Sanitizing comes last because filled values may hold slashes or
  // other replaced characters.
  text = tidy_underscores(text);
  ensure_track_and_extension(text, track);
  return sanitize_filename(text);
}

std::string apply_date_format(std::string_view format, std::optional<std::string_view> year,
                              std::string_view month, std::string_view day) {
  std::string text(format);
  if (year) {
    // "YYYY" has to go before "YY", or a four-letter year would be filled as two short years:
    // "2323" instead of "2023". Without a year, both stay in the text as they are.
    replace_all(text, "YYYY", *year);
    const std::size_t chars = char_count(*year);
    const std::string_view short_year =
        chars > 2 ? year->substr(char_offset(*year, chars - 2)) : *year;
    replace_all(text, "YY", short_year);
  }
  replace_all(text, "MM", month);
  replace_all(text, "DD", day);
  return text;
}

std::string sanitize_filename(std::string_view name) {
  std::string out(name);
  // Working byte by byte cannot damage UTF-8, since the replaced characters are ASCII and the
  // bytes of longer sequences are all 0x80 or above. The length stays the same: "A/B:C?" becomes
  // "A-B-C_".
  for (char& c : out) {
    switch (c) {
      case ':':
      case '/':
      case '\\':
        c = '-';
        break;
      case '*':
      case '?':
      case '<':
      case '>':
      case '|':
      case '\0':
        c = '_';
        break;
      case '"':
        c = '\'';
        break;
      default:
        break;
    }
  }
  return out;
}

}  // namespace core
