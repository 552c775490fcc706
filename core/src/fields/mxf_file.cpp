#include "core/fields/mxf_file.hpp"

#include <charconv>
#include <cstddef>
#include <string>
#include <system_error>

#include "core/ascii.hpp"

namespace core {
namespace {

// Only ASCII digits count: a track number is two plain digits in the name.
using ascii::is_digit;

bool is_run_at(std::string_view name, std::size_t i) {
  return i + 2 < name.size() && (name[i] == 'V' || name[i] == 'A') && is_digit(name[i + 1]) &&
         is_digit(name[i + 2]);
}

// A letter or digit, as the edge of a word; bytes of non-ASCII text count as letters, so a
// run glued to such a word is part of it too.
bool is_word_byte(char c) {
  return is_digit(c) || ascii::is_alpha(c) || static_cast<unsigned char>(c) >= 0x80;
}

// A run that stands as a token of its own: no letter or digit before it, no digit after it.
// "A001" in a camera clip name or a reel is no track ("A00" then a digit), nor is "C001V01".
bool is_token_at(std::string_view name, std::size_t i) {
  return is_run_at(name, i) && (i == 0 || !is_word_byte(name[i - 1])) &&
         (i + 3 == name.size() || !is_digit(name[i + 3]));
}

bool ends_name_at(std::string_view name, std::size_t i) {
  const std::string_view rest = name.substr(i);
  return rest.empty() || (rest.size() == 4 && rest[0] == '.' && ascii::lower(rest) == ".mxf");
}

// Position of the track token, or npos. A token that ends the name, just before its ".mxf",
// comes first: Quillo and most tools end their names with the track ("A01_C003_Lo_V01.mxf"),
// after a clip or reel name that may hold a token of its own. Then the last token between
// dots, where Avid puts it, after the clip name ("CLIP.V01.1A2B3C4D.mxf"); then the last
// token.
std::size_t find_track_run(std::string_view name) {
  std::size_t dotted = std::string_view::npos;
  std::size_t last = std::string_view::npos;
  for (std::size_t i = 0; i + 2 < name.size(); ++i) {
    if (!is_token_at(name, i)) {
      continue;
    }
    if (ends_name_at(name, i + 3)) {
      return i;
    }
    last = i;
    if (i > 0 && name[i - 1] == '.' && i + 3 < name.size() && name[i + 3] == '.') {
      dotted = i;
    }
  }
  return dotted != std::string_view::npos ? dotted : last;
}

// The leftmost match of 8 to 11 hex digits followed by ".mxf" in any letter case (an MXF
// file's extension everywhere else too) at the very end of the name (not before a trailing
// newline): of a longer hex run only its last eleven digits can start a match.
std::optional<std::string> find_uuid(std::string_view name) {
  constexpr std::string_view kSuffix = ".mxf";
  constexpr std::size_t kMin = 8;
  constexpr std::size_t kMax = 11;
  if (name.size() < kSuffix.size() ||
      ascii::lower(name.substr(name.size() - kSuffix.size())) != kSuffix) {
    return std::nullopt;
  }
  const std::size_t end = name.size() - kSuffix.size();
  std::size_t begin = end;
  while (begin > 0 && end - begin < kMax && ascii::is_hex_digit(name[begin - 1])) {
    --begin;
  }
  if (end - begin < kMin) {
    return std::nullopt;
  }
  return std::string(name.substr(begin, end - begin));
}

}  // namespace

std::optional<std::string> parse_track_uuid(std::string_view file_name) {
  return find_uuid(file_name);
}

std::string HeaderTrack::identifier() const {
  std::string id(1, kind == TrackKind::Video ? 'V' : 'A');
  if (number < 10) {
    id += '0';
  }
  id += std::to_string(number);
  return id;
}

std::string TrackInfo::track_identifier() const { return HeaderTrack{kind, number}.identifier(); }

Result<TrackInfo> parse_track_from_filename(std::string_view file_name) {
  const std::size_t at = find_track_run(file_name);
  if (at == std::string_view::npos) {
    return fail(
        Error::metadata_parse("Cannot parse track info from filename: " + std::string(file_name)));
  }
  TrackInfo track;
  track.kind = file_name[at] == 'V' ? TrackKind::Video : TrackKind::Audio;
  // Two ASCII digits always fit; the check stays so a wider digit rule cannot slip through.
  const std::string_view digits = file_name.substr(at + 1, 2);
  const auto [ptr, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), track.number);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) {
    return fail(
        Error::metadata_parse("Invalid track number: " + std::make_error_code(ec).message()));
  }
  track.uuid = parse_track_uuid(file_name);
  return track;
}

}  // namespace core
