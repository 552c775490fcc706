// The choices a user makes about naming and processing, as types: the naming mode, what a
// '/' in a package name becomes, whether files are copied or moved, and the one Settings
// value that holds them all. Their texts are what the project store, the rename history, the
// window and the tools read and write; they are converted here and nowhere else. Plain
// values and pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/naming/convention.hpp"
#include "core/error.hpp"

namespace core {

// How new names are made: from the package name, or from a pattern of variables.
enum class NamingMode : std::uint8_t { PackageName, Variables };

// How a package name holding '/' is reduced.
enum class SlashMode : std::uint8_t { Combine, Left, Right };

// What processing does with each file.
enum class Operation : std::uint8_t { Copy, Move };

// What a '/' in a package name becomes: the side, and the joiner of the pieces in Combine.
struct SlashChoice {
  SlashMode mode = SlashMode::Combine;
  std::string separator = " - ";

  bool operator==(const SlashChoice&) const = default;
};

// The user's naming and processing choices. The project store remembers every field but
// `destination`.
struct Settings {
  NamingMode mode = NamingMode::PackageName;
  // The variables-mode pattern.
  std::string pattern = "{prefix}_{date}_{camera}_{resolution}_{track}";
  // Value of "{prefix}".
  std::string prefix;
  // Add _Hi / _Lo in package-name mode.
  bool res_marker = true;
  bool in_place = true;
  // Used only when not renaming in place; renaming in place always moves.
  Operation operation = Operation::Copy;
  std::optional<std::string> destination{};
  // Copies only: the destinations beside the first, each written from the same read of the
  // sources; never remembered either.
  std::vector<std::string> more_destinations{};
  SlashChoice slash;
  // What each part of the package name means.
  std::optional<NameConvention> convention;
  // The '/' choice was saved as the project's default.
  bool slash_remembered = false;
  // After a run without failures, move the Avid media databases of the folders written into
  // aside, so that the editing system rebuilds them.
  bool set_aside_avid_databases = false;
  // The hash format of the ASC MHL generations a run writes: "xxh64", "xxh128", "xxh3",
  // "md5" or "sha1".
  std::string mhl_hash = "xxh64";

  bool operator==(const Settings&) const = default;
};

// "package_name", "variables".
std::string_view text_of(NamingMode mode);
// "combine", "left", "right".
std::string_view text_of(SlashMode mode);
// "copy", "move".
std::string_view text_of(Operation operation);

// The texts above, exactly (letter case included). Every failure is of kind InvalidPattern:
// "Invalid naming mode: <text>", "Invalid slash_mode: <text> (expected combine, left, or
// right)", "Invalid operation: <text> (expected copy or move)".
[[nodiscard]] Result<NamingMode> parse_naming_mode(std::string_view text);
[[nodiscard]] Result<SlashMode> parse_slash_mode(std::string_view text);
[[nodiscard]] Result<Operation> parse_operation(std::string_view text);

// The texts of the three choices as they are stored and entered.
struct SettingsTexts {
  std::string mode;
  std::string operation;
  std::string slash_mode;

  bool operator==(const SettingsTexts&) const = default;
};

SettingsTexts texts_of(const Settings& settings);
// Sets the three choices of `settings` from their texts, read in the order mode, slash mode,
// operation; the first refusal is returned and leaves `settings` unchanged.
[[nodiscard]] Result<void> apply_texts(Settings& settings, const SettingsTexts& texts);

}  // namespace core
