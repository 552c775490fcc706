#include "core/fields/mxf_file.hpp"

#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace core {
namespace {

struct TrackCase {
  std::string name;
  TrackKind kind;
  int number;
  std::optional<std::string> uuid;
};

TEST(ParseTrackFromFilename, ReadsKindNumberAndUuid) {
  const TrackCase cases[] = {
      {"Clip.V01.1A2B3C4D.mxf", TrackKind::Video, 1, "1A2B3C4D"},
      {"Clip.A12.mxf", TrackKind::Audio, 12, std::nullopt},
      {"Clip.A00.mxf", TrackKind::Audio, 0, std::nullopt},
      {"Clip.V99.mxf", TrackKind::Video, 99, std::nullopt},
      // A run counts only as a token of its own: the "A00" of a camera clip name is none.
      {"A001C003_V01.mxf", TrackKind::Video, 1, std::nullopt},
      {"Clip_A02.mxf", TrackKind::Audio, 2, std::nullopt},
      {"V01.mxf", TrackKind::Video, 1, std::nullopt},
      {"Clip V01.mxf", TrackKind::Video, 1, std::nullopt},
      {"V07", TrackKind::Video, 7, std::nullopt},
      {"Clip-A03x.mxf", TrackKind::Audio, 3, std::nullopt},
      // A run between dots is the track, also after a clip name that holds a run of its own.
      {"PRJ_A001_0115_10h20m30s-2.V01.FB2B1E79.mxf", TrackKind::Video, 1, "FB2B1E79"},
      {"PRJ_A001_0115_10h20m30s-2.A02.FE8B6F1D.mxf", TrackKind::Audio, 2, "FE8B6F1D"},
      {"A001C003.V01.mxf", TrackKind::Video, 1, std::nullopt},
      {"SHOW-A01-C1.V02.1A2B3C4D.mxf", TrackKind::Video, 2, "1A2B3C4D"},
      // Of several dotted runs the last one counts; a run needs a dot on both sides.
      {"X.A03.V04.mxf", TrackKind::Video, 4, std::nullopt},
      {"X.A05.mxf.V06x", TrackKind::Audio, 5, std::nullopt},
      {"X.V123.A07x.mxf", TrackKind::Audio, 7, std::nullopt},
      // Without a dotted token the last token counts: the track ends Quillo's own names,
      // after a clip or reel name that may hold one of its own.
      {"A01_C003_0101_Lo_V01.mxf", TrackKind::Video, 1, std::nullopt},
      {"Interview A02_Hi_A01.mxf", TrackKind::Audio, 1, std::nullopt},
      // A token that ends the name comes before one between dots.
      {"REEL.A02.take_Lo_V01.mxf", TrackKind::Video, 1, std::nullopt},
      {"X.A05.mxf.V06", TrackKind::Video, 6, std::nullopt},
      {"Clip.A01.V02.MXF", TrackKind::Video, 2, std::nullopt},
      {"PRJ_2024-01-15_A001_Lo_V01.mxf", TrackKind::Video, 1, std::nullopt},
      // A lone letter or one digit is no run; scanning goes on past it.
      {"V1_A_A07.mxf", TrackKind::Audio, 7, std::nullopt},
      {"V_A01.mxf", TrackKind::Audio, 1, std::nullopt},
      // Lower-case letters are not track letters.
      {"v01.a02.V03.mxf", TrackKind::Video, 3, std::nullopt},
      // A run of 12 hex digits yields its last 11; 11 and 8 are taken whole.
      {"Clip.V01.0123456789AB.mxf", TrackKind::Video, 1, "123456789AB"},
      {"Clip.V01.0123456789A.mxf", TrackKind::Video, 1, "0123456789A"},
      {"Clip.V01.deadbeef.mxf", TrackKind::Video, 1, "deadbeef"},
      {"Clip.V01.aBcD1234.mxf", TrackKind::Video, 1, "aBcD1234"},
      // The extension in any letter case, as for collecting MXF files.
      {"Clip.V01.1A2B3C4D.MXF", TrackKind::Video, 1, "1A2B3C4D"},
      {"Clip.V01.1A2B3C4D.Mxf", TrackKind::Video, 1, "1A2B3C4D"},
      // Too short, or not at the end: no uuid.
      {"Clip.V01.1A2B3C4.mxf", TrackKind::Video, 1, std::nullopt},
      {"Clip.V01.1A2B3C4D.mxf.bak", TrackKind::Video, 1, std::nullopt},
      {"Clip.V01.1A2B3C4D.mxf\n", TrackKind::Video, 1, std::nullopt},
      {"Clip.V01.1A2B3C4Dmxf", TrackKind::Video, 1, std::nullopt},
      // The hex digits must touch the ".mxf"; a non-hex letter breaks the run.
      {"Clip.V01.1A2B3C4G.mxf", TrackKind::Video, 1, std::nullopt},
      {"Clip.V01.G1A2B3C4D.mxf", TrackKind::Video, 1, "1A2B3C4D"},
      // The track run itself may be part of the hex run ("A12" has hex A).
      {"A12BCDEF.mxf", TrackKind::Audio, 12, "A12BCDEF"},
      {"V01ABCDEF0.mxf", TrackKind::Video, 1, "01ABCDEF0"},
      // Non-ASCII text around the run is left alone.
      {"Clíp_ü.A05.ABCDEF12.mxf", TrackKind::Audio, 5, "ABCDEF12"},
  };
  for (const TrackCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<TrackInfo> track = parse_track_from_filename(c.name);
    ASSERT_TRUE(track.has_value()) << track.error().display();
    EXPECT_EQ(track->kind, c.kind);
    EXPECT_EQ(track->number, c.number);
    EXPECT_EQ(track->uuid, c.uuid);
  }
}

TEST(ParseTrackFromFilename, FailsWithoutTrackRun) {
  const std::string names[] = {
      "Clip.mxf",
      "",
      "V",
      "A0",
      "V0x1.mxf",
      "a01.mxf",
      "Clip.V.01.mxf",
      // Runs inside words or numbers are no tokens.
      "A001C001.MXF",
      "A001C001_210101_R1AB.mxf",
      "xV02A03.mxf",
      "VA01.mxf",
      "Clip.V123.mxf",
      "A1234567.mxf",
      "C001V01.mxf",
      "Take2V01.mxf",
      "Szene\u00e4V01.mxf",
      // Non-ASCII digits are not track digits (Arabic-Indic and full-width one, one).
      "Clip.V\u0661\u0661.mxf",
      "Clip.A\uFF11\uFF11.mxf",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const Result<TrackInfo> track = parse_track_from_filename(name);
    ASSERT_FALSE(track.has_value());
    EXPECT_EQ(track.error().kind(), ErrorKind::MetadataParse);
    EXPECT_EQ(track.error().display(),
              "Failed to parse metadata: Cannot parse track info from filename: " + name);
  }
}

TEST(ParseTrackFromFilename, NonAsciiTextDoesNotHideALaterToken) {
  const Result<TrackInfo> track = parse_track_from_filename("A\u0661\u0662_V04.mxf");
  ASSERT_TRUE(track.has_value()) << track.error().display();
  EXPECT_EQ(track->kind, TrackKind::Video);
  EXPECT_EQ(track->number, 4);
}

TEST(TrackIdentifier, PadsToTwoDigits) {
  const struct {
    TrackKind kind;
    int number;
    const char* expected;
  } cases[] = {
      {TrackKind::Audio, 3, "A03"}, {TrackKind::Video, 1, "V01"},  {TrackKind::Audio, 12, "A12"},
      {TrackKind::Video, 0, "V00"}, {TrackKind::Video, 99, "V99"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    TrackInfo track;
    track.kind = c.kind;
    track.number = static_cast<std::uint8_t>(c.number);
    EXPECT_EQ(track.track_identifier(), c.expected);
  }
}

TEST(TrackIdentifier, RoundTripsEveryParsedTrack) {
  for (const char letter : {'V', 'A'}) {
    for (int n = 0; n <= 99; ++n) {
      const std::string run = std::string(1, letter) + static_cast<char>('0' + n / 10) +
                              static_cast<char>('0' + n % 10);
      SCOPED_TRACE(run);
      const Result<TrackInfo> track = parse_track_from_filename("Clip." + run + ".mxf");
      ASSERT_TRUE(track.has_value());
      EXPECT_EQ(track->track_identifier(), run);
    }
  }
}

// Group 1 and 2 of the leftmost match of `pattern` in `subject`, by a real regex engine.
struct RegexMatch {
  std::string group1;
  std::string group2;
};

std::optional<RegexMatch> regex_search(const char* pattern, const std::string& subject) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                   PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr);
  EXPECT_NE(code, nullptr);
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                             0, data, nullptr);
  std::optional<RegexMatch> match;
  if (rc > 0) {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
    match = RegexMatch{subject.substr(ov[2], ov[3] - ov[2]),
                       rc > 2 ? subject.substr(ov[4], ov[5] - ov[4]) : std::string()};
  }
  pcre2_match_data_free(data);
  pcre2_code_free(code);
  return match;
}

// Random names over the characters that matter agree with the patterns the rule is defined
// by: the track token that ends the name (before ".mxf"), else the last one between dots,
// else the last one; and the leftmost hex run anchored at the very end.
TEST(ParseTrackFromFilename, AgreesWithTheRegexRules) {
  const std::string alphabet = "VA0159aFfG.mxMX_\n";
  std::mt19937 rng(20261220);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 24);
  const std::string suffixes[] = {"", ".mxf", ".MXF", ".mxf\n", "mxf"};
  std::uniform_int_distribution<std::size_t> pick_suffix(0, std::size(suffixes) - 1);
  for (int round = 0; round < 20000; ++round) {
    std::string name;
    for (int n = length(rng); n > 0; --n) {
      name += alphabet[pick(rng)];
    }
    // A hex run of 0 to 14 digits before the suffix reaches every uuid length.
    const std::string hex_digits = "0123456789abcdefABCDEF";
    std::uniform_int_distribution<std::size_t> pick_hex(0, hex_digits.size() - 1);
    for (int n = length(rng) % 15; n > 0; --n) {
      name += hex_digits[pick_hex(rng)];
    }
    name += suffixes[pick_suffix(rng)];
    SCOPED_TRACE(name);
    std::optional<RegexMatch> run =
        regex_search("(?<![A-Za-z0-9])([VA])([0-9]{2})(?:\\.[mM][xX][fF])?$", name);
    if (!run) {
      run = regex_search("^[\\s\\S]*\\.([VA])([0-9]{2})\\.", name);
    }
    if (!run) {
      run = regex_search("^[\\s\\S]*(?<![A-Za-z0-9])([VA])([0-9]{2})(?![0-9])", name);
    }
    const std::optional<RegexMatch> hex = regex_search("([0-9A-Fa-f]{8,11})\\.[mM][xX][fF]$", name);
    const Result<TrackInfo> track = parse_track_from_filename(name);
    ASSERT_EQ(track.has_value(), run.has_value());
    if (!run) {
      continue;
    }
    EXPECT_EQ(track->kind, run->group1 == "V" ? TrackKind::Video : TrackKind::Audio);
    EXPECT_EQ(track->number, std::stoi(run->group2));
    EXPECT_EQ(track->uuid.has_value(), hex.has_value());
    if (hex) {
      EXPECT_EQ(track->uuid, hex->group1);
    }
  }
}

}  // namespace
}  // namespace core
