// Codec and label naming, from tables of labels.
#include "fields/codec_name.hpp"

#include "parse_ok.hpp"
#include "regxml_doc.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/fields/parser.hpp"

namespace core {
namespace {

using namespace regxml_doc;

// label_name compares the whole label without regard to letter case: the first two rows spell one
// label both ways and get the same symbol. A label cut to three groups, a UUID urn, a bare symbol
// and an empty string each give nullopt, so the caller can tell an unregistered label from a named
// one.
TEST(LabelName, RegisteredLabelsOnly) {
  struct Case {
    const char* urn;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"urn:smpte:ul:060e2b34.0401010a.04010202.71030000", "SMPTEVC3ID1237"},
      {"urn:smpte:ul:060E2B34.0401010A.04010202.71030000", "SMPTEVC3ID1237"},
      {"urn:smpte:ul:060e2b34.04010102.0d010201.10030000", "MXFOPAtomNTracksNSourceClips"},
      // The registry version byte is part of the label.
      {"urn:smpte:ul:060e2b34.0401010d.04010202.71030000", std::nullopt},
      {"urn:smpte:ul:060e2b34.0401010a.04010202", std::nullopt},
      {"urn:uuid:14d51d6b-c05d-4f06-727e-3dd49c8b2024", std::nullopt},
      {"SMPTEVC3ID1237", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.urn);
    EXPECT_EQ(label_name(c.urn), c.expected);
  }
}

// ---- codec naming ----------------------------------------------------------------------

TEST(CodecName, FromTheLabelStructure) {
  struct Case {
    std::string third;
    std::string fourth;
    std::string expected;
  };
  // The third group separates uncompressed from compressed picture, and the first two bytes of the
  // fourth then pick the codec. Under 71 the second byte falls into ranges: 01 to 13 is DNxHD, 16
  // to 28 is DNxHR, and values outside both, such as 00, 14 and 29, give plain DNx. Rows sit on
  // both ends of each range, so a shifted bound shows up here.
  const Case cases[] = {
      {"04010201", "01010000", "Uncompressed"},
      {"04010201", "", "Uncompressed"},
      {"04010202", "71010000", "DNxHD"},
      {"04010202", "71130000", "DNxHD"},
      {"04010202", "710a0000", "DNxHD"},  // compared as text: "0a" lies between "01" and "13"
      {"04010202", "71000000", "DNx"},
      {"04010202", "71140000", "DNx"},
      {"04010202", "71160000", "DNxHR"},
      {"04010202", "711a0000", "DNxHR"},
      {"04010202", "71280000", "DNxHR"},
      {"04010202", "71290000", "DNx"},
      {"04010202", "01310000", "AVC"},
      {"04010202", "01400000", "HEVC"},
      {"04010202", "01100000", "MPEG-1"},
      {"04010202", "01020000", "MPEG-2"},
      {"04010202", "01200000", "MPEG-4"},
      {"04010202", "02020000", "DV"},
      {"04010202", "03010000", "JPEG 2000"},
      {"04010202", "03020000", "TIFF/EP"},
      {"04010202", "03030000", "VC-2"},
      {"04010202", "03040000", "ACES"},
      {"04010202", "03050000", "VC-5"},
      {"04010202", "03060000", "ProRes"},
      {"04010202", "03070000", "DNx Uncompressed"},
      {"04010202", "03080000", "JPEG XS"},
      {"04010202", "03090000", "FFV1"},
      {"04010202", "72000000", "VC-1"},
  };
  for (const auto& c : cases) {
    const std::string label = ul(c.third, c.fourth);
    SCOPED_TRACE(label);
    EXPECT_EQ(base_codec_name(label, std::nullopt), c.expected);
    // The structure wins over the register symbol.
    EXPECT_EQ(base_codec_name(label, "SomeProResSymbol"), c.expected);
  }
}

TEST(CodecName, AvidDnxhdLabelIsDnxhdWithTheClassRule) {
  const std::string avid = "urn:smpte:ul:060e2b34.04010101.0e040201.02040100";
  EXPECT_EQ(base_codec_name(avid, std::nullopt), "DNxHD");
  EXPECT_EQ(base_codec_name("urn:smpte:ul:060e2b34.0401010a.0e040201.02040100", std::nullopt),
            "DNxHD");  // the version byte does not matter
  // The same essence reads the same whichever label it carries.
  const PictureInfo picture{25.0, 1920, 1080, 10};
  // Scaled from 25 to the reference 29.97 frames a second, 153 Mbit/s becomes about 183, which
  // lies in the band from 165 to 290. That class is called 185 at 25 frames, and the depth of 10
  // bits adds the x.
  EXPECT_EQ(codec_name(avid, 153000000, picture), "DNxHD 185x");
  EXPECT_EQ(codec_name(ul("04010202", "71010000"), 153000000, picture), "DNxHD 185x");
  // Without a bit rate there is nothing to class by, so the base name stays and the 10-bit depth
  // adds no x.
  EXPECT_EQ(codec_name(avid, std::nullopt, picture), "DNxHD");
}

TEST(CodecName, FromTheSymbolWhenTheStructureSaysNothing) {
  // A private label of Avid's that names no codec by its structure.
  const std::string avid = "urn:smpte:ul:060e2b34.04010101.0e040201.02059900";
  struct Case {
    std::string label;
    std::optional<std::string> symbol;
    std::string expected;
  };
  // The symbol is searched for codec names in any letter case, and the order of the tests matters:
  // "dnxhd_vc-3" holds two names and must give DNxHD, while VC-3 alone gives only DNx. A symbol
  // with no known name in it, such as CineForm, is returned as it stands. With an empty or absent
  // symbol the label itself becomes the name, so the result is not blank.
  const Case cases[] = {
      {avid, "AvidDNxHR_HQ", "DNxHR"},
      {avid, "dnxhd_vc-3", "DNxHD"},
      {avid, "SMPTE VC-3", "DNx"},
      {avid, "AvidDNX", "DNx"},
      {avid, "MPEG-4 AVC", "AVC"},  // AVC is tested before MPEG-4
      {avid, "H.264Intra", "AVC"},
      {avid, "HEVCMain", "HEVC"},
      {avid, "H.265", "HEVC"},
      {avid, "AppleProRes", "ProRes"},
      {avid, "MPEG-2 Long GOP", "MPEG-2"},
      {avid, "MPEG-4 Visual", "MPEG-4"},
      {avid, "JPEG 2000 Profile", "JPEG 2000"},
      {avid, "VC-2 LD", "VC-2"},
      {avid, "SMPTE VC-1", "VC-1"},
      {avid, "UncompressedPicture", "Uncompressed"},
      {avid, "CineForm", "CineForm"},
      {avid, "", avid},
      {avid, std::nullopt, avid},
      // A fourth group under four characters, a short third group, an unknown prefix.
      {ul("04010202", "713"), "ProResX", "ProRes"},
      {ul("0401020", "71030000"), std::nullopt, ul("0401020", "71030000")},
      {ul("04010202", "05000000"), "Other", "Other"},
      {"urn:smpte:ul:060e2b34.04010202", std::nullopt, "urn:smpte:ul:060e2b34.04010202"},
  };
  for (const auto& c : cases) {
    // An absent symbol is traced as "(none)", which keeps its row apart from the one with an empty
    // symbol.
    SCOPED_TRACE(c.label + " / " + c.symbol.value_or("(none)"));
    EXPECT_EQ(base_codec_name(c.label, c.symbol), c.expected);
  }
}

TEST(CodecName, ClassRefinements) {
  struct Case {
    std::string fourth;
    std::optional<std::uint32_t> width;
    std::string expected;
  };
  // For ProRes and DNxHR the fourth group alone decides the class, and a value without a class of
  // its own (03060700, 71160000) keeps the base name. For AVC-Intra the label is the same in each
  // row and the width decides: 1 and 1440 give 50, 1920 gives 100 and 3840 gives 200. A width of 0
  // counts as unknown and gives 100, just as a missing one does; it must not fall in with the
  // small widths.
  const Case cases[] = {
      {"03060100", 1920, "ProRes 422 Proxy"},
      {"03060200", 1920, "ProRes 422 LT"},
      {"03060300", 1920, "ProRes 422"},
      {"03060400", 1920, "ProRes 422 HQ"},
      {"03060500", 1920, "ProRes 4444"},
      {"03060600", 1920, "ProRes 4444 XQ"},
      {"03060700", 1920, "ProRes"},
      {"71240000", 1920, "DNxHR 444"},
      {"71250000", 1920, "DNxHR HQX"},
      {"71260000", 1920, "DNxHR HQ"},
      {"71270000", 1920, "DNxHR SQ"},
      {"71280000", 1920, "DNxHR LB"},
      {"71160000", 1920, "DNxHR"},
      {"01322101", 1440, "AVC-Intra 50"},
      {"01322101", 1, "AVC-Intra 50"},
      {"01322101", 1920, "AVC-Intra 100"},
      {"01322101", 0, "AVC-Intra 100"},
      {"01322101", std::nullopt, "AVC-Intra 100"},
      {"01322101", 3840, "AVC-Intra 200"},
      {"01311000", 1920, "AVC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fourth);
    Picture p{.coding = ul("04010202", c.fourth), .essence_length = "25"};
    // The condition asks whether a width is present, not whether it is nonzero, so the 0 case is
    // written out as "0" and differs from the case that leaves the width out.
    p.stored_width = c.width ? std::optional(std::to_string(*c.width)) : std::nullopt;
    EXPECT_EQ(parse_ok(picture_doc(p)).codec, c.expected);
  }
  // AVC-Intra without any picture group at all.
  EXPECT_EQ(refine_codec_name("AVC", ul("04010202", "01322101"), std::nullopt, std::nullopt),
            "AVC-Intra 100");
}

TEST(CodecName, DnxhdClassBoundaries) {
  struct Case {
    std::uint64_t bitrate;
    std::optional<std::uint32_t> depth;
    std::string expected;
  };
  // Each band includes its lower bound and excludes its upper one: 28 to 65 Mbit/s is class 45,
  // 100 to 165 is 145, 165 to 290 is 220 and 380 to 500 is 444. Rates in the gaps, such as 80,
  // keep the plain name. A depth of 10 adds the x to 45 and 220 but not to 444, and a depth of 9
  // or none adds nothing.
  const Case cases[] = {
      {27999999, 8, "DNxHD"},
      {28000000, 8, "DNxHD 45"},
      {64999999, 10, "DNxHD 45x"},
      {65000000, 8, "DNxHD"},
      {99999999, 8, "DNxHD"},
      {100000000, 8, "DNxHD 145"},
      {164999999, 9, "DNxHD 145"},
      {165000000, 8, "DNxHD 220"},
      {220000000, 10, "DNxHD 220x"},
      {220000000, 8, "DNxHD 220"},
      {220000000, std::nullopt, "DNxHD 220"},
      {289999999, 8, "DNxHD 220"},
      {290000000, 8, "DNxHD"},
      {379999999, 8, "DNxHD"},
      {380000000, 10, "DNxHD 444"},
      {499999999, 8, "DNxHD 444"},
      {500000000, 8, "DNxHD"},
      {80000000, 10, "DNxHD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bitrate);
    // This is the reference rate and size, so scaling leaves the bit rate as it is and the bounds
    // can be tested to the single bit.
    const PictureInfo picture{29.97, 1920, 1080, c.depth};
    EXPECT_EQ(refine_codec_name("DNxHD", ul("04010202", "71030000"), c.bitrate, picture),
              c.expected);
  }
  const std::string label = ul("04010202", "71030000");
  // The rate is scaled to 1920 x 1080 at 29.97 first: 145 Mbit/s of 720p at 59.94 counts as
  // 163, 60 Mbit/s of 960 x 540 at 29.97 as 240.
  EXPECT_EQ(refine_codec_name("DNxHD", label, 145000000, PictureInfo{59.94, 1280, 720, 8}),
            "DNxHD 145");
  EXPECT_EQ(refine_codec_name("DNxHD", label, 60000000, PictureInfo{29.97, 960, 540, 8}),
            "DNxHD 220");
  // Missing or zero rate and geometry fall back to 1920 x 1080 at 29.97, and are named so.
  EXPECT_EQ(refine_codec_name("DNxHD", label, 120000000, PictureInfo{0.0, 0, 1080, 8}),
            "DNxHD 145");
  EXPECT_EQ(refine_codec_name("DNxHD", label, 120000000, std::nullopt), "DNxHD 145");
  EXPECT_EQ(refine_codec_name("DNxHD", label, std::nullopt, PictureInfo{29.97, 1920, 1080, 10}),
            "DNxHD");
}

// The class the scaled rate finds is named as at the media's own rate and size.
TEST(CodecName, DnxhdClassNamedAtTheMediasOwnRateAndSize) {
  const std::string label = ul("04010202", "71030000");
  // Each row takes two steps. 121 Mbit/s of 720p at 50 scales by 29.97/50 and by 2.25 for the
  // frame area to about 163, which finds class 145; at that rate and size the class is called 115.
  // The same 121 at 1920 x 1080 and 25 scales to about 145, also class 145, but is called 120
  // there.
  const struct {
    // Exact fractions such as 24000/1001 stand beside whole rates such as 24.0, because both must
    // find the names of the same nominal rate.
    double rate;
    // 1440 has to be scaled like 1920. Taken by its own width, 121 Mbit/s at 25 would come to
    // about 193 instead of 145 and land in class 220.
    std::uint32_t width;
    std::uint32_t height;
    // The rate at the media's own frame rate and size, before any scaling.
    double mbps;
    std::uint32_t depth;
    const char* expected;
  } cases[] = {
      {24000.0 / 1001, 1920, 1080, 36, 8, "DNxHD 36"},
      {24000.0 / 1001, 1920, 1080, 116, 8, "DNxHD 115"},
      {24.0, 1920, 1080, 176, 10, "DNxHD 175x"},
      {25.0, 1920, 1080, 36, 8, "DNxHD 36"},
      {25.0, 1920, 1080, 121, 8, "DNxHD 120"},
      {25.0, 1920, 1080, 184, 8, "DNxHD 185"},
      {25.0, 1920, 1080, 184, 10, "DNxHD 185x"},
      {30000.0 / 1001, 1920, 1080, 45, 8, "DNxHD 45"},
      {30.0, 1920, 1080, 146, 8, "DNxHD 145"},
      {30000.0 / 1001, 1920, 1080, 220, 10, "DNxHD 220x"},
      {50.0, 1920, 1080, 75, 8, "DNxHD 75"},
      {50.0, 1920, 1080, 242, 8, "DNxHD 240"},
      {50.0, 1920, 1080, 367, 10, "DNxHD 365x"},
      {60000.0 / 1001, 1920, 1080, 91, 8, "DNxHD 90"},
      {60.0, 1920, 1080, 291, 8, "DNxHD 290"},
      {60000.0 / 1001, 1920, 1080, 440, 8, "DNxHD 440"},
      // The thin raster at the bit rates of the full one.
      {25.0, 1440, 1080, 121, 8, "DNxHD 120"},
      {30000.0 / 1001, 1440, 1080, 146, 8, "DNxHD 145"},
      {24000.0 / 1001, 1280, 720, 58, 8, "DNxHD 60"},
      {25.0, 1280, 720, 88, 8, "DNxHD 90"},
      {30000.0 / 1001, 1280, 720, 73, 8, "DNxHD 75"},
      {30000.0 / 1001, 1280, 720, 110, 10, "DNxHD 110x"},
      {50.0, 1280, 720, 121, 8, "DNxHD 115"},
      {50.0, 1280, 720, 183, 8, "DNxHD 175"},
      {60000.0 / 1001, 1280, 720, 145, 8, "DNxHD 145"},
      {60.0, 1280, 720, 220, 8, "DNxHD 220"},
      // Rates and sizes without names of their own keep the reference names.
      {12.0, 1920, 1080, 24, 8, "DNxHD 36"},
      {29.97, 960, 540, 60, 8, "DNxHD 220"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const PictureInfo picture{c.rate, c.width, c.height, c.depth};
    EXPECT_EQ(refine_codec_name("DNxHD", label, static_cast<std::uint64_t>(c.mbps * 1e6), picture),
              c.expected);
  }
}

}  // namespace
}  // namespace core
