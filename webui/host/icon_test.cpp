/*
 * Checks that Icon::from_png accepts one small valid PNG and returns an error for truncated,
 * altered or non-PNG bytes, with each bad input derived from or set against the same shared
 * sample.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "webui/gtk_host.hpp"

namespace webui {
namespace {

// A 2 x 2 RGBA PNG; its last 12 bytes are the IEND chunk.
const std::vector<std::uint8_t> kPng = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x72,
    0xb6, 0x0d, 0x24, 0x00, 0x00, 0x00, 0x11, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
    0xcf, 0xc0, 0xf0, 0x1f, 0x84, 0x41, 0x08, 0x0c, 0x01, 0x45, 0xcc, 0x07, 0xf9, 0xca, 0x27,
    0x19, 0xcf, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

TEST(IconTest, APngDecodesAndAnythingCutBeforeItsEndIsReported) {
  auto icon = Icon::from_png(kPng);
  // Stops the test here on failure, since the lines below dereference the icon.
  ASSERT_TRUE(icon.has_value()) << icon.error().text();
  EXPECT_EQ(icon->width(), 2);
  EXPECT_EQ(icon->height(), 2);
  // With 74 bytes in kPng, n runs from 0 (an empty span) to 61; adding 12 to n avoids the unsigned
  // wrap that subtracting from a shorter size would cause.
  for (std::size_t n = 0; n + 12 < kPng.size(); ++n) {
    SCOPED_TRACE(n);
    auto cut = Icon::from_png({kPng.data(), n});
    ASSERT_FALSE(cut.has_value());
    // Matches the fixed part of HostError's BadIcon text, so the decoder's own reason may vary.
    EXPECT_NE(cut.error().text().find("does not decode"), std::string::npos) << cut.error().text();
  }
}

TEST(IconTest, ADamagedByteIsReported) {
  for (std::size_t at : {0u, 12u, 20u, 45u, 60u, 70u}) {
    SCOPED_TRACE(at);
    // A fresh copy each pass keeps exactly one bit flipped at a time.
    std::vector<std::uint8_t> bad = kPng;
    bad[at] ^= 0x01;
    EXPECT_FALSE(Icon::from_png(bad).has_value());
  }
}

TEST(IconTest, OtherImageFormatsAreNotTakenForPng) {
  const std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
  // Only the refusal is checked, not the error's wording.
  EXPECT_FALSE(Icon::from_png(gif).has_value());
}

}  // namespace
}  // namespace webui
