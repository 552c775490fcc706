// A card that has been used on a Mac: a fixture folder with the AppleDouble companion
// ("._NAME") macOS writes beside each file, and the folders macOS keeps for itself, each
// holding a copy of a real media file that must never be read.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "path_plan.hpp"

namespace core::testing {

// Found through the build: <repository>/<room>/tests.
inline const std::filesystem::path kAppleDoubleCompanion =
    std::filesystem::path(QUILLO_TESTS_DIR).parent_path().parent_path() / "core" / "tests" /
    "plan" / "fixtures" / "mac_card" / "._FFM_C001_0001.V01.60DF1E75.mxf";

inline constexpr const char* kMacSystemFolders[] = {".Spotlight-V100/Store-V2", ".fseventsd",
                                                    ".Trashes/501", ".TemporaryItems/folders.501"};

struct MacCard {
  std::filesystem::path root;
  // The media files and their companions, in path order.
  std::vector<std::filesystem::path> media;
  std::vector<std::filesystem::path> companions;
};

// A copy of fixture folder `name` inside `into` as a Mac leaves it. The companion of the
// first sound file holds a copy of that file, as some tools leave one: still no media.
inline MacCard make_mac_card(const std::filesystem::path& into,
                             const std::string& name = "ffmpeg_opatom") {
  namespace fs = std::filesystem;
  MacCard card;
  fs::create_directories(into);
  card.root = copy_fixture(name, into);
  for (const auto& e : fs::directory_iterator(card.root)) {
    card.media.push_back(e.path());
  }
  std::sort(card.media.begin(), card.media.end());
  bool header_copied = false;
  for (const fs::path& media : card.media) {
    const fs::path companion = media.parent_path() / ("._" + media.filename().string());
    const bool sound = media.filename().string().find(".A01.") != std::string::npos;
    fs::copy_file(sound && !header_copied ? media : kAppleDoubleCompanion, companion);
    header_copied = header_copied || sound;
    card.companions.push_back(companion);
  }
  for (const char* folder : kMacSystemFolders) {
    fs::create_directories(card.root / folder);
    fs::copy_file(card.media.front(), card.root / folder / card.media.front().filename());
  }
  return card;
}

}  // namespace core::testing
