// The start timecode, from documents holding Timecode components.
#include "mxf/timecode.hpp"

#include "parse_ok.hpp"
#include "regxml_doc.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace core {
namespace {

using namespace regxml_doc;

TEST(StartTimecode, EditRateConversion) {
  struct Case {
    std::string start;
    std::string fps;
    std::string edit_rate;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"90000", "25", "25/1", "01000000"},
      {"108000", "30", "30/1", "01000000"},
      // 30 fps timecode on a 29.97 track counts labelled frames: no conversion (converting
      // would turn 01:00:00:00 into 01:00:03:18).
      {"108000", "30", "30000/1001", "01000000"},
      {"86400", "24", "24000/1001", "01000000"},
      {"1458000", "30", "30000/1001", "13300000"},
      // Other track rates count the start in edit units.
      {"180000", "25", "50/1", "01000000"},
      {"172800000", "25", "48000/1", "01000000"},
      {"3", "25", "50/1", "00000002"},  // 1.5 frames: halves away from zero
      {"+1", "25", "not a rate", "00000001"},
      {"360000", "25", "0/1", "04000000"},     // a zero edit rate does not convert
      {"9000000", "25", "25/1", "100000000"},  // hours are not reduced to a day
      {"1", "0", "25/1", std::nullopt},
      {"-1", "25", "25/1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start + " @ " + c.fps + " in " + c.edit_rate);
    const std::string doc = preface({material(
        {.name = "Clip", .tracks = tracks({track(c.edit_rate, {timecode(c.start, c.fps)})})})});
    EXPECT_EQ(parse_ok(doc).start_timecode, c.expected);
  }
}

TEST(StartTimecode, FirstUsableTimecodeMaterialBeforeSource) {
  const std::string source_tc =
      source({.name = "Tape",
              .id = umid('3'),
              .tracks = tracks({track("25/1", {timecode("90000", "25")})}),
              .descriptor = tape()});
  // An unusable Timecode (no frame rate) is passed over for the next one.
  const std::string doc_material = preface(
      {source_tc, material({.name = "Clip",
                            .tracks = tracks({track("25/1", {timecode("5", "0")}),
                                              track("25/1", {timecode("180000", "25")})})})});
  EXPECT_EQ(parse_ok(doc_material).start_timecode, "02000000");

  const std::string doc_source = preface({material({.name = "Clip"}), source_tc});
  EXPECT_EQ(parse_ok(doc_source).start_timecode, "01000000");

  EXPECT_EQ(parse_ok(preface({material({.name = "Clip"})})).start_timecode, std::nullopt);
}

// Clips recorded on a tape: the file package enters the tape package at a StartPosition,
// and the tape's timecode track starts at the tape's origin.
TEST(StartTimecode, TapeTimecodePlusTheFileClipOffset) {
  struct Case {
    const char* what;
    std::string file_edit_rate;
    std::string start_position;
    std::string tape_edit_rate;
    std::string tape_fps;
    std::string tape_start;
    std::string expected;
  };
  const Case cases[] = {
      {"25 fps picture", "25/1", "930750", "25/1", "25", "0", "10203000"},
      {"48 kHz sound", "48000/1", "1818000000", "25/1", "25", "0", "10311500"},
      {"29.97 picture", "30000/1001", "1116900", "30000/1001", "30", "0", "10203000"},
      {"29.97 sound", "48000/1", "1788827040", "30000/1001", "30", "0", "10203000"},
      {"tape not at zero", "25/1", "25", "25/1", "25", "90000", "01000100"},
      {"clip at the tape origin", "25/1", "0", "25/1", "25", "90000", "01000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string doc = preface({
        material({.name = "Clip",
                  .id = umid('0'),
                  .tracks = tracks({track(c.file_edit_rate, {source_clip(umid('1'))})})}),
        source({.id = umid('1'),
                .tracks =
                    tracks({track(c.file_edit_rate, {source_clip(umid('3'), c.start_position)})}),
                .descriptor = wave("144000")}),
        source({.name = "A001",
                .id = umid('3'),
                .tracks = tracks({track(c.tape_edit_rate, {timecode(c.tape_start, c.tape_fps)})}),
                .descriptor = tape()}),
    });
    EXPECT_EQ(parse_ok(doc).start_timecode, c.expected);
  }
}

TEST(StartTimecode, OffsetOnlyForThePackageTheFileClipEnters) {
  const auto file_package = [](const std::string& target) {
    return source({.id = umid('1'),
                   .tracks = tracks({track("25/1", {source_clip(target, "930750")})}),
                   .descriptor = wave("144000")});
  };
  const std::string tape_package = source({.name = "A001",
                                           .id = umid('3'),
                                           .tracks = tracks({track("25/1", {timecode("0", "25")})}),
                                           .descriptor = tape()});
  // The file package enters another package: the tape's timecode stays as it is.
  EXPECT_EQ(parse_ok(preface({material({.name = "Clip"}), file_package(umid('7')), tape_package}))
                .start_timecode,
            "00000000");
  // A material package timecode is taken as it is.
  const std::string material_tc =
      material({.name = "Clip", .tracks = tracks({track("25/1", {timecode("810000", "25")})})});
  EXPECT_EQ(parse_ok(preface({material_tc, file_package(umid('3')), tape_package})).start_timecode,
            "09000000");
  // A timecode in the file package itself gets no offset.
  const std::string file_with_tc =
      source({.id = umid('1'),
              .tracks = tracks({track("25/1", {timecode("810000", "25")}),
                                track("25/1", {source_clip(umid('3'), "930750")})}),
              .descriptor = wave("144000")});
  EXPECT_EQ(
      parse_ok(preface({material({.name = "Clip"}), file_with_tc, tape_package})).start_timecode,
      "09000000");
}

}  // namespace
}  // namespace core
