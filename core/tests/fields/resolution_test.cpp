/*
 * Checks how a clip is classed as high or low resolution from its folder name, codec text and bit
 * rate. Tables of cases pass through one adapter into detect_resolution, which tries the three
 * sources in that order and gives UnknownRes when none decides. Separate tests call it directly
 * with other thresholds and fix the text of the results. The cases share no state, so their order
 * is free.
 */
#include "core/fields/resolution.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace core {
namespace {

// An absent codec or bit rate is nullopt, which differs from an empty or zero value: a rate of 0
// yields LoRes, while no rate yields UnknownRes.
struct DetectCase {
  const char* label;
  std::string folder;
  std::optional<std::string> codec;
  std::optional<std::uint64_t> bitrate;
  Resolution expected;
};

Resolution detect(const DetectCase& c) {
  std::optional<std::string_view> codec;
  if (c.codec) {
    // The view borrows the characters held by the case, so the case must outlive the call; a view
    // of a temporary string would dangle.
    codec = *c.codec;
  }
  // The bit rate cases rely on this constant being 100: 100'999'999 truncates to 100 and is low,
  // 101'000'000 gives 101 and is high.
  return detect_resolution(c.folder, codec, c.bitrate, kResolutionThresholdMbps);
}

// Words match anywhere in the name and in either case. Where a codec or rate is given, it mostly
// points the other way, so the result shows which rule decided: proxy followed by a stray 0xff
// byte yields HiRes from AVC, not LoRes.
TEST(DetectResolution, FolderWordsComeFirst) {
  const DetectCase cases[] = {
      {"overflow holds low", "/media/Overflow", std::nullopt, std::nullopt, Resolution::LoRes},
      {"high words tested first", "/media/HighLow", std::nullopt, std::nullopt, Resolution::HiRes},
      {"full", "/m/FullRes", std::nullopt, std::nullopt, Resolution::HiRes},
      {"hires", "/m/reel_HIRES", std::nullopt, std::nullopt, Resolution::HiRes},
      {"proxy", "/m/reel_proxy", std::nullopt, std::nullopt, Resolution::LoRes},
      {"lores", "/m/LoRes", std::nullopt, std::nullopt, Resolution::LoRes},
      // The folder beats a codec and a bit rate that say the opposite.
      {"folder over codec", "/m/Proxy", "AVC-Intra 100", 500'000'000, Resolution::LoRes},
      {"folder over rate", "/m/High", "DNxHD 36", 1'000'000, Resolution::HiRes},
      // Only the last component counts, a trailing separator or "." aside.
      {"parent ignored", "/hires/clips", std::nullopt, std::nullopt, Resolution::UnknownRes},
      {"trailing separator", "/m/proxy/", std::nullopt, std::nullopt, Resolution::LoRes},
      {"trailing dot", "/m/proxy/.", std::nullopt, std::nullopt, Resolution::LoRes},
      {"relative", "proxy", std::nullopt, std::nullopt, Resolution::LoRes},
      {"dot-dot ends the path", "/m/proxy/..", std::nullopt, std::nullopt, Resolution::UnknownRes},
      {"root", "/", std::nullopt, std::nullopt, Resolution::UnknownRes},
      {"current folder", ".", std::nullopt, std::nullopt, Resolution::UnknownRes},
      {"empty path", "", std::nullopt, std::nullopt, Resolution::UnknownRes},
      // A folder name that is not UTF-8 skips the rule and leaves it to the codec.
      {"invalid utf-8", "/m/proxy\xff", "AVC", std::nullopt, Resolution::HiRes},
      {"overlong utf-8", "/m/low\xc0\xaf", std::nullopt, 1, Resolution::LoRes},
      {"truncated utf-8", "/m/high\xe2\x82", std::nullopt, 500'000'000, Resolution::HiRes},
      {"surrogate utf-8", "/m/proxy\xed\xa0\x80", std::nullopt, 500'000'000, Resolution::HiRes},
      {"valid non-ascii", "/m/Pr\u00f6xy_low_\u00e9", std::nullopt, 500'000'000, Resolution::LoRes},
      {"four-byte utf-8", "/m/\U0001F3A5high", std::nullopt, 1, Resolution::HiRes},
  };
  for (const DetectCase& c : cases) {
    // All rows share one EXPECT_EQ, so the label is what identifies a failing row.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(detect(c), c.expected);
  }
}

// The folder "card" holds no resolution word, which leaves the decision to the codec, then the
// rate. HEVC does not contain "avc", so its result depends on the rate alone.
TEST(DetectResolution, CodecWordsThenBitRate) {
  const DetectCase cases[] = {
      {"dnx upper-cased", "/m/card", "DNxHD 220x", std::nullopt, Resolution::LoRes},
      {"avc", "/m/card", "AVC-Intra 100", std::nullopt, Resolution::HiRes},
      {"h264 lower", "/m/card", "h264", std::nullopt, Resolution::HiRes},
      {"h.264", "/m/card", "MPEG-4 h.264", std::nullopt, Resolution::HiRes},
      {"vc-3", "/m/card", "vc-3 family", 500'000'000, Resolution::LoRes},
      // High codec words are tested first.
      {"avc and dnx", "/m/card", "DNX-AVC", std::nullopt, Resolution::HiRes},
      {"hevc falls through", "/m/card", "HEVC", 500'000'000, Resolution::HiRes},
      {"hevc without rate", "/m/card", "HEVC", std::nullopt, Resolution::UnknownRes},
      {"empty codec", "/m/card", "", 1'000'000, Resolution::LoRes},
      {"vc3 without dash", "/m/card", "VC3", std::nullopt, Resolution::UnknownRes},
      // Whole Mbit/s, truncated, at most the threshold is low.
      {"just under 101", "/m/card", std::nullopt, 100'999'999, Resolution::LoRes},
      {"101", "/m/card", std::nullopt, 101'000'000, Resolution::HiRes},
      {"zero", "/m/card", std::nullopt, 0, Resolution::LoRes},
      {"huge", "/m/card", std::nullopt, UINT64_MAX, Resolution::HiRes},
      {"nothing known", "/m/card", std::nullopt, std::nullopt, Resolution::UnknownRes},
  };
  for (const DetectCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(detect(c), c.expected);
  }
}

TEST(DetectResolution, ThresholdIsAParameter) {
  EXPECT_EQ(detect_resolution("/m", std::nullopt, 50'000'000, 49), Resolution::HiRes);
  // A rate equal to the threshold is still low.
  EXPECT_EQ(detect_resolution("/m", std::nullopt, 50'000'000, 50), Resolution::LoRes);
  // Guards against overflow: scaling this threshold up to bits per second would wrap to just below
  // UINT64_MAX and turn the result into HiRes.
  EXPECT_EQ(detect_resolution("/m", std::nullopt, UINT64_MAX, UINT64_MAX), Resolution::LoRes);
}

TEST(ResolutionText, TextsSortInDeclarationOrder) {
  EXPECT_EQ(resolution_text(Resolution::HiRes), "HiRes");
  EXPECT_EQ(resolution_text(Resolution::LoRes), "LoRes");
  EXPECT_EQ(resolution_text(Resolution::UnknownRes), "UnknownRes");
  // The order rests on the first letters, H before L before U, so rewording a text can break
  // sorting by it.
  EXPECT_LT(resolution_text(Resolution::HiRes), resolution_text(Resolution::LoRes));
  EXPECT_LT(resolution_text(Resolution::LoRes), resolution_text(Resolution::UnknownRes));
}

}  // namespace
}  // namespace core
