// What a Mac leaves on a card beside the media: the AppleDouble companion "._NAME" of each
// file NAME (its extended attributes, on a file system that has none), and the folders macOS
// keeps for itself. Neither is media; a companion goes wherever its file goes, so that the
// Mac still finds the file's attributes under its new name. Pure apart from reading a
// companion's first bytes; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fields/mxf_file.hpp"
#include "core/plan/plan.hpp"

namespace core {

// (media file, its companion), in the media's path order.
using CompanionPairs = std::vector<std::pair<std::filesystem::path, std::filesystem::path>>;

// ".Spotlight-V100", ".fseventsd", ".Trashes" or ".TemporaryItems", in any letter case: a
// folder macOS keeps for itself, never walked.
bool is_macos_system_folder(std::string_view name);

// "NAME" for a file name "._NAME"; none for any other name (and for "._" alone).
std::optional<std::string_view> companion_media_name(std::string_view name);

// Whether the file begins with the AppleDouble signature (00 05 16 07). False when it cannot
// be read.
bool is_apple_double(const std::filesystem::path& file);

// Where the companion of a file that goes to `target` goes: "._" + its name, beside it.
std::filesystem::path companion_target(const std::filesystem::path& target);

// Gives every plan item whose source file has a companion in `companions` that companion
// (PlanItem::companion); items of other files are left without one.
void attach_companions(Plan& plan, std::span<const MxfFile> files,
                       const CompanionPairs& companions);

}  // namespace core
