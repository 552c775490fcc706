// The start timecode, from documents holding Timecode components.
#include "fields/timecode.hpp"

#include "parse_ok.hpp"
#include "regxml_doc.hpp"

#include <cstdint>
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

TEST(TimecodeLabel, DropFrameAtBothRates) {
  struct Case {
    std::uint64_t frames;
    std::uint64_t fps;
    std::string expected;
  };
  const Case cases[] = {
      // 29.97: two labels skipped at each minute but every tenth.
      {0, 30, "00000000"},
      {1799, 30, "00005929"},
      {1800, 30, "00010002"},  // 00:01:00;00 and ;01 do not exist
      {1801, 30, "00010003"},
      {3597, 30, "00015929"},
      {3598, 30, "00020002"},
      {17981, 30, "00095929"},
      {17982, 30, "00100000"},  // the tenth minute keeps its first labels
      {17983, 30, "00100001"},
      {19781, 30, "00105929"},
      {19782, 30, "00110002"},
      {107891, 30, "00595929"},
      {107892, 30, "01000000"},
      {2589407, 30, "23595929"},  // the last frame before midnight
      {2589408, 30, "24000000"},  // hours are not reduced to a day
      // 59.94: four labels.
      {3599, 60, "00005959"},
      {3600, 60, "00010004"},
      {35963, 60, "00095959"},
      {35964, 60, "00100000"},
      {215784, 60, "01000000"},
      {5178815, 60, "23595959"},
      {5178816, 60, "24000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.frames) + " @ " + std::to_string(c.fps));
    EXPECT_EQ(timecode_label(c.frames, c.fps, true), c.expected);
  }
  // Non-drop counting, and rates without a drop-frame form, count every label.
  EXPECT_EQ(timecode_label(17982, 30, false), "00095912");
  EXPECT_EQ(timecode_label(90000, 25, true), "01000000");
  EXPECT_EQ(timecode_label(86400, 24, true), "01000000");
  EXPECT_EQ(timecode_label(180000, 50, true), "01000000");
}

TEST(StartTimecode, DropFrameComponentsAreLabelledDropFrame) {
  struct Case {
    std::string start;
    std::string fps;
    std::string edit_rate;
    std::string drop;
    std::string expected;
    bool drop_frame;  // what the metadata says of the label's counting
  };
  const Case cases[] = {
      {"17982", "30", "30000/1001", "True", "00100000", true},
      {"17982", "30", "30000/1001", "False", "00095912", false},
      {"3600", "60", "60000/1001", "True", "00010004", true},
      // 25 fps has no drop-frame form, whatever the component says.
      {"90000", "25", "25/1", "True", "01000000", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start + " @ " + c.fps + " drop " + c.drop);
    const std::string doc = preface({material(
        {.name = "Clip",
         .tracks = tracks({track(c.edit_rate, {timecode(c.start, c.fps, c.drop)})})})});
    const MxfMetadata md = parse_ok(doc);
    EXPECT_EQ(md.start_timecode, c.expected);
    EXPECT_EQ(md.start_timecode_drop_frame, c.drop_frame);
  }
  // A tape's drop-frame timecode with the file's clip offset: the label of the sum.
  const std::string doc = preface({
      material({.name = "Clip",
                .id = umid('0'),
                .tracks = tracks({track("30000/1001", {source_clip(umid('1'))})})}),
      source({.id = umid('1'),
              .tracks = tracks({track("30000/1001", {source_clip(umid('3'), "17982")})}),
              .descriptor = wave("144000")}),
      source({.name = "A001",
              .id = umid('3'),
              .tracks = tracks({track("30000/1001", {timecode("0", "30", "True")})}),
              .descriptor = tape()}),
  });
  const MxfMetadata md = parse_ok(doc);
  EXPECT_EQ(md.start_timecode, "00100000");
  EXPECT_TRUE(md.start_timecode_drop_frame);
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
