// The choices a user makes about naming and processing, as types: the naming mode, what a
// '/' in a package name becomes, and whether files are copied or moved. Their texts are what
// the project store, the rename history, the window and the tools read and write; they are
// converted here and nowhere else. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace core {

// How new names are made: from the package name, or from a pattern of variables.
enum class NamingMode : std::uint8_t { PackageName, Variables };

// How a package name holding '/' is reduced.
enum class SlashMode : std::uint8_t { Combine, Left, Right };

// What processing does with each file.
enum class Operation : std::uint8_t { Copy, Move };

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

}  // namespace core
