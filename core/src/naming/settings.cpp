/*
 * Converts the three enum settings (naming mode, slash mode, operation) to their text names and
 * back. One constant table per enum serves both directions, so writing and parsing can't drift
 * apart. Parsing reports unknown text as an error, and applying a set of texts parses all of them
 * before it changes the settings.
 */
#include "core/naming/settings.hpp"

#include <array>
#include <optional>
#include <utility>

namespace core {
namespace {

// Compares exactly, case included: "copy" finds Operation::Copy, while "Copy" or "copy " gives
// nullopt, which the parse functions turn into an error.
template <class Enum, std::size_t N>
std::optional<Enum> find_text(const std::array<std::pair<Enum, std::string_view>, N>& table,
                              std::string_view text) {
  for (const auto& [value, name] : table) {
    if (name == text) {
      return value;
    }
  }
  return std::nullopt;
}

// A value the table lacks gets the first entry's text, so the table must not be empty and its
// first entry doubles as the fallback. The returned view points at a string literal and stays
// valid for the whole run.
template <class Enum, std::size_t N>
std::string_view text_in(const std::array<std::pair<Enum, std::string_view>, N>& table,
                         Enum value) {
  for (const auto& [v, name] : table) {
    if (v == value) {
      return name;
    }
  }
  return table.front().second;
}

constexpr std::array<std::pair<NamingMode, std::string_view>, 2> kNamingModes = {
    {{NamingMode::PackageName, "package_name"}, {NamingMode::Variables, "variables"}}};
constexpr std::array<std::pair<SlashMode, std::string_view>, 3> kSlashModes = {
    {{SlashMode::Combine, "combine"}, {SlashMode::Left, "left"}, {SlashMode::Right, "right"}}};
constexpr std::array<std::pair<Operation, std::string_view>, 2> kOperations = {
    {{Operation::Copy, "copy"}, {Operation::Move, "move"}}};

}  // namespace

std::string_view text_of(NamingMode mode) {
  return text_in(kNamingModes, mode);
}

std::string_view text_of(SlashMode mode) {
  return text_in(kSlashModes, mode);
}

std::string_view text_of(Operation operation) {
  return text_in(kOperations, operation);
}

Result<NamingMode> parse_naming_mode(std::string_view text) {
  if (auto mode = find_text(kNamingModes, text)) {
    return *mode;
  }
  return fail(Error::invalid_pattern("Invalid naming mode: " + std::string(text)));
}

Result<SlashMode> parse_slash_mode(std::string_view text) {
  if (auto mode = find_text(kSlashModes, text)) {
    return *mode;
  }
  return fail(Error::invalid_pattern("Invalid slash_mode: " + std::string(text) +
                                     " (expected combine, left, or right)"));
}

Result<Operation> parse_operation(std::string_view text) {
  if (auto operation = find_text(kOperations, text)) {
    return *operation;
  }
  return fail(Error::invalid_pattern("Invalid operation: " + std::string(text) +
                                     " (expected copy or move)"));
}

SettingsTexts texts_of(const Settings& settings) {
  return {std::string(text_of(settings.mode)), std::string(text_of(settings.operation)),
          std::string(text_of(settings.slash.mode))};
}

Result<void> apply_texts(Settings& settings, const SettingsTexts& texts) {
  // Errors surface in the order mode, slash_mode, operation, and only the first is returned.
  auto mode = parse_naming_mode(texts.mode);
  if (!mode) {
    return fail(mode.error());
  }
  auto slash_mode = parse_slash_mode(texts.slash_mode);
  if (!slash_mode) {
    return fail(slash_mode.error());
  }
  auto operation = parse_operation(texts.operation);
  if (!operation) {
    return fail(operation.error());
  }
  // Assigning starts only once all three texts have parsed, so a bad operation after a valid mode
  // leaves `settings` untouched.
  settings.mode = *mode;
  settings.slash.mode = *slash_mode;
  settings.operation = *operation;
  return {};
}

}  // namespace core
