// Resolution classes of media: from the folder name, the codec or the bit rate.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace core {

// Declared in sort order.
enum class Resolution { HiRes, LoRes, UnknownRes };

// "HiRes", "LoRes" or "UnknownRes".
std::string_view resolution_text(Resolution r) noexcept;

// Every caller passes 100 Mbit/s.
inline constexpr std::uint64_t kResolutionThresholdMbps = 100;

// First rule that applies wins: folder words, then codec words, then bit rate.
Resolution detect_resolution(const std::filesystem::path& folder,
                             std::optional<std::string_view> codec,
                             std::optional<std::uint64_t> bitrate, std::uint64_t threshold_mbps);

}  // namespace core
