// Name conventions: what each delimiter-separated part of a house-style package name means,
// how a convention is stored as JSON, and how a name is read with one.
// Pure functions on plain values; safe to use from several threads.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/split.hpp"

namespace core {

// Declared in cycling order, which is also the order of their stored names.
enum class SegmentRole { Project, Series, Date, Camera, Rx, Timecode, Take, Ignore };

inline constexpr std::array<SegmentRole, 8> kSegmentRoles = {
    SegmentRole::Project, SegmentRole::Series,   SegmentRole::Date, SegmentRole::Camera,
    SegmentRole::Rx,      SegmentRole::Timecode, SegmentRole::Take, SegmentRole::Ignore};

// The stored name of a role: "Project", "Series", ..., "Ignore".
std::string_view segment_role_name(SegmentRole role) noexcept;

// The role whose stored name is exactly `name`; none for any other text.
std::optional<SegmentRole> parse_segment_role(std::string_view name) noexcept;

// The following role in cycling order; Ignore wraps round to Project.
SegmentRole next_role(SegmentRole role) noexcept;

// A first proposal for the role of one part of a name, from its text and 0-based position.
SegmentRole guess_role(std::string_view part, std::size_t position);

// Values read out of a name with a convention; Ignore has no component. A present but
// empty value means the name had an empty part in that place.
struct ConventionComponents {
  std::optional<std::string> project;
  std::optional<std::string> series;
  std::optional<std::string> date;
  std::optional<std::string> camera;
  std::optional<std::string> rx;
  std::optional<std::string> timecode;
  std::optional<std::string> take;

  bool operator==(const ConventionComponents&) const = default;
};

struct NameConvention {
  // One Unicode character; '-' or '_' when built from a sample.
  char32_t delimiter = U'_';
  // One role per part; a name fits only when it has exactly this many parts.
  std::vector<SegmentRole> segments;

  // A delimiter and as many roles as the sample has parts; none when the sample has no
  // '-' or '_' or its part count differs from the number of roles.
  static std::optional<NameConvention> from_sample(std::string_view sample,
                                                   std::vector<SegmentRole> roles);

  // Compact JSON: {"delimiter":"_","segments":["Project",...]}. Fails (kind Json) only for
  // a delimiter that is not a Unicode scalar value.
  [[nodiscard]] Result<std::string> to_json() const;

  // Reads the form to_json writes. Fails (kind Json) on malformed JSON, a missing key, a
  // delimiter that is not exactly one character, or a role name other than the eight.
  [[nodiscard]] static Result<NameConvention> from_json(std::string_view text);

  // The delimiter as UTF-8 text; empty when it is not a Unicode scalar value.
  std::string delimiter_text() const;

  bool operator==(const NameConvention&) const = default;
};

// '-' when the name holds more '-' than '_', '_' when it holds any '_' otherwise (a tie
// included), none when it holds neither.
std::optional<char> detect_delimiter(std::string_view name) noexcept;

// The components of a name that has exactly as many parts as the convention has roles;
// none otherwise. Each part is taken without white space at its ends (the spaces of a joiner
// such as " - "). When several parts carry one role the last of them wins.
std::optional<ConventionComponents> parse_with_convention(std::string_view name,
                                                          const NameConvention& convention);

}  // namespace core
