#include "core/naming/naming.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/ascii.hpp"
#include "core/utf8_check.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "core/naming/convention.hpp"
#include "core/fields/package_components.hpp"

namespace core {

namespace {

constexpr std::string_view kMxf = ".mxf";

// The named groups of the package regex that feed variables.
enum class Group { Camera, Group, Prefix, Take, Original8 };
constexpr std::array<const char*, 5> kGroupNames = {"camera", "group", "prefix", "take",
                                                    "original_8"};

using Captures = std::array<std::optional<std::string>, kGroupNames.size()>;

struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

std::string pcre2_message(int code) {
  std::array<PCRE2_UCHAR, 256> buffer{};
  if (pcre2_get_error_message(code, buffer.data(), buffer.size()) < 0) {
    return "error " + std::to_string(code);
  }
  return reinterpret_cast<const char*>(buffer.data());
}

struct CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};

// A compiled package regex with the numbers of the groups behind each variable's name, in
// ascending order (a name may be given to several groups with (?J) or in (?| ... )).
struct PackageRegex {
  std::unique_ptr<pcre2_code, CodeFree> code;
  std::array<std::vector<std::uint32_t>, kGroupNames.size()> numbers;
};

void find_group_numbers(PackageRegex& regex) {
  std::uint32_t count = 0;
  std::uint32_t entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(regex.code.get(), PCRE2_INFO_NAMECOUNT, &count);
  pcre2_pattern_info(regex.code.get(), PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(regex.code.get(), PCRE2_INFO_NAMETABLE, &table);
  // Each entry: the group number in two bytes, most significant first, then the name
  // ending in a NUL.
  for (std::uint32_t e = 0; e < count; ++e) {
    const PCRE2_SPTR entry = table + static_cast<std::size_t>(e) * entry_size;
    const std::uint32_t number = (std::uint32_t{entry[0]} << 8) | entry[1];
    const std::string_view name(reinterpret_cast<const char*>(entry + 2));
    for (std::size_t i = 0; i < kGroupNames.size(); ++i) {
      if (name == kGroupNames[i]) {
        regex.numbers[i].push_back(number);
      }
    }
  }
  for (auto& numbers : regex.numbers) {
    std::sort(numbers.begin(), numbers.end());
  }
}

// Group values of the leftmost match: for each name the first of its groups that took
// part. A group that took no part or matched nothing is absent. A subject PCRE2 refuses
// (not UTF-8, match limit reached) has no captures.
Captures capture_groups(const PackageRegex& regex, std::string_view subject) {
  Captures out;
  std::unique_ptr<pcre2_match_data, MatchDataFree> data(
      pcre2_match_data_create_from_pattern(regex.code.get(), nullptr));
  if (!data) {
    return out;
  }
  const int rc = pcre2_match(regex.code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                             subject.size(), 0, 0, data.get(), nullptr);
  if (rc < 0) {
    return out;
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  const std::uint32_t pairs = pcre2_get_ovector_count(data.get());
  for (std::size_t i = 0; i < kGroupNames.size(); ++i) {
    for (std::uint32_t number : regex.numbers[i]) {
      if (number >= pairs || number >= static_cast<std::uint32_t>(rc) ||
          ovector[2 * number] == PCRE2_UNSET) {
        continue;
      }
      const PCRE2_SIZE begin = ovector[2 * number];
      const PCRE2_SIZE end = ovector[2 * number + 1];
      if (end > begin) {
        out[i] = std::string(subject.substr(begin, end - begin));
      }
      break;
    }
  }
  return out;
}

// Every non-overlapping occurrence, left to right; inserted text is not searched again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = text.find(from);
  while (at != std::string::npos) {
    text.replace(at, from.size(), to);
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
    count += (i == 0 || !is_continuation(text[i])) ? 1 : 0;
  }
  return count;
}

std::vector<std::string_view> split_at_slash(std::string_view name) {
  std::vector<std::string_view> pieces;
  for (std::string_view piece : split_keeping_empty(name, "/")) {
    piece = utf8_check::trim_white_space(piece);
    if (!piece.empty()) {
      pieces.push_back(piece);
    }
  }
  return pieces;
}

std::string digits_only(std::string_view text) {
  std::string out;
  std::copy_if(text.begin(), text.end(), std::back_inserter(out),
               ascii::is_digit);
  return out;
}

using Value = std::optional<std::string>;
using CC = ConventionComponents;
using PC = PackageComponents;

bool holds_date_letters(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return c == 'Y' || c == 'M' || c == 'D'; });
}

// Fills the fields left to right. For values without the letters Y, M and D this gives the
// text of replacing every YYYY, then every YY, MM and DD in turn.
std::string fill_date_in_one_pass(std::string_view format, std::optional<std::string_view> year,
                                  std::string_view short_year, std::string_view month,
                                  std::string_view day) {
  std::string out;
  out.reserve(format.size() + 4);
  for (std::size_t i = 0; i < format.size();) {
    const std::string_view rest = format.substr(i);
    if (year && rest.starts_with("YYYY")) {
      out.append(*year);
      i += 4;
    } else if (year && rest.starts_with("YY")) {
      out.append(short_year);
      i += 2;
    } else if (rest.starts_with("MM")) {
      out.append(month);
      i += 2;
    } else if (rest.starts_with("DD")) {
      out.append(day);
      i += 2;
    } else {
      out.push_back(format[i++]);
    }
  }
  return out;
}

// Everything the variables are filled from. Each source is worked out on first use, so a
// pattern pays only for the variables it holds.
class Sources {
 public:
  Sources(const NamingConfig& config, const PackageRegex* regex, const MxfFile& file,
          Resolution resolution, std::string_view name)
      : config(config), file(file), resolution(resolution), name(name), regex_(regex) {}

  const NamingConfig& config;
  const MxfFile& file;
  const Resolution resolution;
  // The package name after '/' handling.
  const std::string_view name;

  const std::optional<PackageComponents>& package() {
    if (!package_) {
      package_.emplace(parse_package_components_from(name));
    }
    return *package_;
  }

  const std::optional<ConventionComponents>& convention() {
    if (!convention_) {
      convention_.emplace(config.convention ? parse_with_convention(name, *config.convention)
                                            : std::nullopt);
    }
    return *convention_;
  }

  const Value& group(Group g) {
    if (!captures_) {
      captures_.emplace(regex_ ? capture_groups(*regex_, name) : Captures{});
    }
    return (*captures_)[static_cast<std::size_t>(g)];
  }

  Value convention_value(Value CC::*field) {
    const auto& c = convention();
    return c ? (*c).*field : std::nullopt;
  }

  Value package_value(std::string PC::*field) {
    const auto& p = package();
    return p ? Value((*p).*field) : std::nullopt;
  }

 private:
  // Null without a package regex.
  const PackageRegex* regex_;
  std::optional<std::optional<PackageComponents>> package_;
  std::optional<std::optional<ConventionComponents>> convention_;
  std::optional<Captures> captures_;
};

Value date_from_header(const MxfMetadata& metadata, std::string_view format) {
  if (!metadata.last_modified) {
    return std::nullopt;
  }
  std::string_view day = *metadata.last_modified;
  day = day.substr(
      0, static_cast<std::size_t>(
             std::find_if(day.begin(), day.end(), [](char c) { return c == 'T' || c == ' '; }) -
             day.begin()));
  // The first three '-'-separated pieces must be 4, 2 and 2 bytes long: '-' at 4 and 7
  // (and at 10 when more follows), nowhere before.
  if (day.size() < 10 || (day.size() > 10 && day[10] != '-')) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < 10; ++i) {
    if ((day[i] == '-') != (i == 4 || i == 7)) {
      return std::nullopt;
    }
  }
  return apply_date_format(format, day.substr(0, 4), day.substr(5, 2), day.substr(8, 2));
}

// A four-digit month-and-day component; only usable by a template that needs no year.
Value date_from_package(Sources& s) {
  const auto& package = s.package();
  const std::string_view format = s.config.date_format;
  if (!package || package->date.size() != 4 || !ascii::all_digits(package->date) ||
      format.find("YY") != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view date = package->date;
  return apply_date_format(format, std::nullopt, date.substr(0, 2), date.substr(2, 2));
}

Value prefix_value(Sources& s) {
  return s.config.prefix.empty() ? std::nullopt : Value(s.config.prefix);
}

Value date_value(Sources& s) {
  if (auto v = date_from_header(s.file.metadata, s.config.date_format)) {
    return v;
  }
  if (auto v = s.convention_value(&CC::date)) {
    return v;
  }
  return date_from_package(s);
}

Value timecode_value(Sources& s) {
  if (s.file.metadata.start_timecode) {
    return s.file.metadata.start_timecode;
  }
  if (auto v = s.convention_value(&CC::timecode)) {
    return digits_only(*v);
  }
  const auto& package = s.package();
  return package ? package->clean_timecode() : std::nullopt;
}

Value camera_value(Sources& s) {
  if (auto v = s.convention_value(&CC::camera)) {
    return v;
  }
  if (const auto& v = s.group(Group::Camera)) {
    return v;
  }
  return s.package_value(&PC::camera);
}

Value project_value(Sources& s) {
  return s.convention_value(&CC::project);
}
Value series_value(Sources& s) {
  return s.convention_value(&CC::series);
}
Value rx_value(Sources& s) {
  return s.convention_value(&CC::rx);
}
Value group_value(Sources& s) {
  return s.group(Group::Group);
}

Value package_prefix_value(Sources& s) {
  if (auto v = s.convention_value(&CC::project)) {
    return v;
  }
  if (const auto& v = s.group(Group::Prefix)) {
    return v;
  }
  return s.package_value(&PC::prefix);
}

Value take_value(Sources& s) {
  if (auto v = s.convention_value(&CC::take)) {
    return v;
  }
  if (const auto& v = s.group(Group::Take)) {
    return v;
  }
  const auto& package = s.package();
  return package ? package->take : std::nullopt;
}

Value original_8_value(Sources& s) {
  Value value = s.group(Group::Original8);
  if (!value) {
    const auto& package = s.package();
    if (!package) {
      return std::nullopt;
    }
    value = package->prefix + "_" + package->camera;
  }
  const NamingConfig& config = s.config;
  if (config.original_first_chars != 0) {
    value->resize(char_offset(*value, config.original_first_chars));
  }
  if (config.original_last_chars != 0 && value->size() > config.original_last_chars) {
    // Skips as many characters as the byte length exceeds the limit: the last that many
    // characters for ASCII text.
    value->erase(0, char_offset(*value, value->size() - config.original_last_chars));
  }
  return value;
}

Value resolution_value(Sources& s) {
  return s.config.include_resolution ? Value(resolution_text(s.resolution)) : std::nullopt;
}

Value package_name_value(Sources& s) {
  return std::string(s.name);
}
Value track_value(Sources& s) {
  return s.file.track.track_identifier();
}
Value uuid_value(Sources& s) {
  return s.file.track.uuid;
}

struct Variable {
  std::string_view token;
  Value (*value)(Sources&);
};

// Filled in this order; a value may hold a variable that a later entry fills.
constexpr std::array<Variable, 15> kVariables = {{
    {"{prefix}", prefix_value},
    {"{date}", date_value},
    {"{timecode_in}", timecode_value},
    {"{camera}", camera_value},
    {"{project}", project_value},
    {"{series}", series_value},
    {"{rx}", rx_value},
    {"{group}", group_value},
    {"{package_prefix}", package_prefix_value},
    {"{take}", take_value},
    {"{original_8}", original_8_value},
    {"{resolution}", resolution_value},
    {"{package_name}", package_name_value},
    {"{track}", track_value},
    {"{uuid}", uuid_value},
}};

// Bit i is set when kVariables[i], for i >= first, occurs in the text.
std::uint32_t tokens_in(std::string_view text, std::size_t first) {
  std::uint32_t present = 0;
  for (std::size_t at = text.find('{'); at != std::string_view::npos; at = text.find('{', at + 1)) {
    const std::string_view rest = text.substr(at);
    for (std::size_t i = first; i < kVariables.size(); ++i) {
      if (rest.starts_with(kVariables[i].token)) {
        present |= std::uint32_t{1} << i;
        break;
      }
    }
  }
  return present;
}

// One piece of a cut pattern: literal text of the pattern, or the variable kVariables[variable].
struct PatternPiece {
  std::size_t begin = 0;
  std::size_t length = 0;
  std::optional<std::size_t> variable;
};

// Cuts the pattern at its variables. True when every '{' in it begins one of them.
bool cut_pattern(std::string_view pattern, std::vector<PatternPiece>& pieces,
                 std::uint32_t& variables) {
  bool every_brace_a_variable = true;
  std::size_t literal = 0;
  for (std::size_t at = pattern.find('{'); at != std::string_view::npos;) {
    const std::string_view rest = pattern.substr(at);
    const auto found =
        std::find_if(kVariables.begin(), kVariables.end(),
                     [rest](const Variable& v) { return rest.starts_with(v.token); });
    if (found == kVariables.end()) {
      every_brace_a_variable = false;
      at = pattern.find('{', at + 1);
      continue;
    }
    const auto index = static_cast<std::size_t>(found - kVariables.begin());
    if (at > literal) {
      pieces.push_back({literal, at - literal, std::nullopt});
    }
    pieces.push_back({at, found->token.size(), index});
    variables |= std::uint32_t{1} << index;
    literal = at + found->token.size();
    at = pattern.find('{', literal);
  }
  if (literal < pattern.size()) {
    pieces.push_back({literal, pattern.size() - literal, std::nullopt});
  }
  return every_brace_a_variable;
}

// Fills the pattern variable after variable, as the naming rules state it.
std::string fill_in_order(std::string text, Sources& sources) {
  for (std::uint32_t present = tokens_in(text, 0); present != 0;) {
    const auto index = static_cast<std::size_t>(std::countr_zero(present));
    const Variable& variable = kVariables[index];
    const Value value = variable.value(sources);
    replace_all(text, variable.token, value ? std::string_view(*value) : std::string_view());
    // The value, or the text closing up round the gap, may hold later variables.
    present = tokens_in(text, index + 1);
  }
  return text;
}

// The same text in one pass over a cut pattern; none when a value holds a '{', which could
// start a variable that a later step would fill.
std::optional<std::string> fill_in_one_pass(std::string_view pattern,
                                            const std::vector<PatternPiece>& pieces,
                                            std::uint32_t variables, Sources& sources) {
  std::array<Value, kVariables.size()> values;
  for (std::uint32_t left = variables; left != 0; left &= left - 1) {
    const auto index = static_cast<std::size_t>(std::countr_zero(left));
    values[index] = kVariables[index].value(sources);
    if (values[index] && values[index]->find('{') != std::string::npos) {
      return std::nullopt;
    }
  }
  std::string out;
  out.reserve(pattern.size() + 64);
  for (const PatternPiece& piece : pieces) {
    if (!piece.variable) {
      out.append(pattern.substr(piece.begin, piece.length));
    } else if (const Value& value = values[*piece.variable]) {
      out.append(*value);
    }
  }
  return out;
}

// Split off a short extension, collapse runs of '_' in the stem and trim '_' from its ends.
void tidy_underscores(std::string& text) {
  const std::size_t dot = text.rfind('.');
  const bool has_extension = dot != std::string::npos && text.size() - dot <= 5;
  const std::size_t stem_end = has_extension ? dot : text.size();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < stem_end; ++i) {
    // Replacing "__" by "_" until none is left keeps one '_' of every run.
    if (text[i] == '_' && (kept == 0 || text[kept - 1] == '_')) {
      continue;
    }
    text[kept++] = text[i];
  }
  if (kept > 0 && text[kept - 1] == '_') {
    --kept;
  }
  text.erase(kept, stem_end - kept);
}

// What each byte becomes in a file name: the characters file systems reject are replaced.
constexpr std::array<char, 256> kSafeByte = [] {
  std::array<char, 256> table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i] = static_cast<char>(i);
  }
  for (unsigned char c : {':', '/', '\\'}) {
    table[c] = '-';
  }
  for (unsigned char c : {'*', '?', '<', '>', '|'}) {
    table[c] = '_';
  }
  // Control characters: a NUL would cut the name short at the system call, a tab or a line
  // break in a file name breaks scripts and media tools.
  for (std::size_t c = 0; c < 0x20; ++c) {
    table[c] = '_';
  }
  table[0x7f] = '_';
  table[static_cast<unsigned char>('"')] = '\'';
  return table;
}();

void sanitize_in_place(std::string& text) {
  for (char& c : text) {
    c = kSafeByte[static_cast<unsigned char>(c)];
  }
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Every name carries its track and ends with ".mxf", whatever the pattern left out.
void ensure_track_and_extension(std::string& text, const std::string& track) {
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

struct NamingEngine::Prepared {
  // Absent without a package regex. Read-only after compiling, so threads may match against
  // it together; each match brings its own match data.
  std::optional<PackageRegex> regex;
  // The pattern cut at its variables, with the set of variables it holds.
  std::vector<PatternPiece> pieces;
  std::uint32_t variables = 0;
  // Every '{' of the pattern begins a variable, so filling it in one pass gives the same
  // text as filling variable after variable whenever no value brings a '{' of its own.
  bool single_pass = false;
};

NamingEngine::NamingEngine(NamingConfig config, std::shared_ptr<const Prepared> prepared)
    : config_(std::move(config)), prepared_(std::move(prepared)) {}

Result<NamingEngine> NamingEngine::create(NamingConfig config) {
  auto prepared = std::make_shared<Prepared>();
  if (config.package_regex) {
    int code = 0;
    PCRE2_SIZE offset = 0;
    const std::string& source = *config.package_regex;
    PackageRegex regex;
    regex.code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                                   PCRE2_UTF, &code, &offset, nullptr));
    if (!regex.code) {
      return fail(Error::invalid_pattern("Invalid package_regex: " + pcre2_message(code) +
                                         " at offset " + std::to_string(offset)));
    }
    find_group_numbers(regex);
    prepared->regex = std::move(regex);
  }
  if (config.mode == NamingMode::Variables) {
    prepared->single_pass = cut_pattern(config.pattern, prepared->pieces, prepared->variables);
  }
  return NamingEngine(std::move(config), std::move(prepared));
}

std::string NamingEngine::resolve_package_name(std::string_view package_name) const {
  if (package_name.find('/') == std::string_view::npos) {
    return std::string(package_name);
  }
  const auto pieces = split_at_slash(package_name);
  if (pieces.empty()) {
    return {};
  }
  switch (config_.slash.mode) {
    case SlashMode::Left:
      return std::string(pieces.front());
    case SlashMode::Right:
      return std::string(pieces.back());
    case SlashMode::Combine:
      break;
  }
  std::string joined(pieces.front());
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    joined.append(config_.slash.separator).append(pieces[i]);
  }
  return joined;
}

Result<std::string> NamingEngine::generate_filename(const MxfFile& file,
                                                    Resolution group_resolution) const {
  if (variables_mode()) {
    return variables_mode_name(file, group_resolution);
  }
  return package_name_mode(file, group_resolution);
}

std::string NamingEngine::package_name_mode(const MxfFile& file,
                                            Resolution group_resolution) const {
  std::string text = resolve_package_name(file.metadata.package_name);
  text.append("_");
  if (config_.res_marker && group_resolution != Resolution::UnknownRes) {
    text.append(group_resolution == Resolution::HiRes ? "Hi" : "Lo").append("_");
  }
  text.append(file.track.track_identifier()).append(kMxf);
  sanitize_in_place(text);
  return text;
}

Result<std::string> NamingEngine::variables_mode_name(const MxfFile& file,
                                                      Resolution group_resolution) const {
  const std::string& package_name = file.metadata.package_name;
  std::string resolved;
  std::string_view name = package_name;
  if (package_name.find('/') != std::string::npos) {
    resolved = resolve_package_name(package_name);
    name = resolved;
  }
  Sources sources(config_, prepared_->regex ? &*prepared_->regex : nullptr, file, group_resolution,
                  name);
  std::optional<std::string> filled;
  if (prepared_->single_pass) {
    filled = fill_in_one_pass(config_.pattern, prepared_->pieces, prepared_->variables, sources);
  }
  std::string text = filled ? std::move(*filled) : fill_in_order(config_.pattern, sources);
  tidy_underscores(text);
  ensure_track_and_extension(text, file.track.track_identifier());
  sanitize_in_place(text);
  return text;
}

std::string apply_date_format(std::string_view format, std::optional<std::string_view> year,
                              std::string_view month, std::string_view day) {
  std::string_view short_year;
  if (year) {
    const std::size_t chars = char_count(*year);
    short_year = chars > 2 ? year->substr(char_offset(*year, chars - 2)) : *year;
  }
  if (!holds_date_letters(year.value_or("")) && !holds_date_letters(month) &&
      !holds_date_letters(day)) {
    return fill_date_in_one_pass(format, year, short_year, month, day);
  }
  // Values that hold template letters could form new fields: replace field after field.
  std::string text(format);
  if (year) {
    replace_all(text, "YYYY", *year);
    replace_all(text, "YY", short_year);
  }
  replace_all(text, "MM", month);
  replace_all(text, "DD", day);
  return text;
}

std::string sanitize_filename(std::string_view name) {
  std::string out(name);
  sanitize_in_place(out);
  return out;
}

std::vector<std::string> unknown_pattern_variables(std::string_view pattern) {
  std::vector<std::string> unknown;
  for (std::size_t at = pattern.find('{'); at != std::string_view::npos;) {
    const std::string_view rest = pattern.substr(at);
    const auto known =
        std::find_if(kVariables.begin(), kVariables.end(),
                     [rest](const Variable& v) { return rest.starts_with(v.token); });
    if (known != kVariables.end()) {
      at = pattern.find('{', at + known->token.size());
      continue;
    }
    // Up to its closing brace, or, unclosed, up to the next brace or the end.
    const std::size_t close = rest.find('}');
    const std::size_t next = rest.find('{', 1);
    const bool closed = close != std::string_view::npos && close < next;
    std::string text(rest.substr(0, closed ? close + 1 : next));
    if (std::find(unknown.begin(), unknown.end(), text) == unknown.end()) {
      unknown.push_back(std::move(text));
    }
    at = pattern.find('{', at + 1);
  }
  return unknown;
}

}  // namespace core
