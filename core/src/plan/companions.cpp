/*
 * Pairs macOS "._" companion files with the media they sit beside, mostly by name. Stripping the
 * prefix gives the media name a companion belongs to, and adding it to a planned target gives the
 * companion's new name. attach_companions then copies each known companion path onto the plan item
 * whose source is its media file.
 */
#include "core/plan/companions.hpp"

#include "disk/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#include "core/ascii.hpp"

namespace core {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCompanionPrefix = "._";
// The first four bytes of every AppleDouble file.
constexpr std::array<unsigned char, 4> kAppleDoubleMagic = {0x00, 0x05, 0x16, 0x07};

bool equal_ascii_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii::lower(a) == ascii::lower(b);
}

}  // namespace

bool is_macos_system_folder(std::string_view name) {
  static constexpr std::string_view kFolders[] = {".Spotlight-V100", ".fseventsd", ".Trashes",
                                                  ".TemporaryItems"};
  return std::any_of(std::begin(kFolders), std::end(kFolders),
                     [&](std::string_view f) { return equal_ascii_ignoring_case(name, f); });
}

std::optional<std::string_view> companion_media_name(std::string_view name) {
  // The prefix alone names nothing: "._" gives no value, while "._A.mxf" gives "A.mxf". The view
  // points into `name`, which must outlive it.
  if (name.size() <= kCompanionPrefix.size() || !name.starts_with(kCompanionPrefix)) {
    return std::nullopt;
  }
  return name.substr(kCompanionPrefix.size());
}

bool is_apple_double(const fs::path& file) {
  // O_NONBLOCK keeps a pipe by that name from blocking the open until a writer comes.
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  std::array<unsigned char, 4> head{};
  return fd.valid() && ::pread(fd.get(), head.data(), head.size(), 0) == 4 &&
         head == kAppleDoubleMagic;
}

fs::path companion_target(const fs::path& target) {
  return target.parent_path() / (std::string(kCompanionPrefix) + target.filename().native());
}

void attach_companions(Plan& plan, std::span<const MxfFile> files,
                       const CompanionPairs& companions) {
  if (companions.empty()) {
    return;
  }
  std::unordered_map<std::string, const fs::path*> by_media;
  by_media.reserve(companions.size());
  for (const auto& [media, companion] : companions) {
    // For a repeated media path emplace keeps the first companion. Paths match by exact text.
    by_media.emplace(media.native(), &companion);
  }
  for (PlanItem& item : plan.items) {
    auto it = by_media.find(files[item.source].path.native());
    if (it != by_media.end()) {
      item.companion = *it->second;
    }
  }
}

}  // namespace core
