/*
 * Checks how a RegXML document and a file size become an MxfMetadata, and how an unusable document
 * becomes an error. Some tests call single helpers such as parse_rational or unescape_text
 * directly; the others build a document with the regxml_doc builders, pass it through parse_ok or
 * parse_regxml and compare the resulting fields. The size argument is independent of the XML
 * text's own length and feeds the bit rates. Many tests are tables whose loop puts the row into
 * SCOPED_TRACE, so a failure names the row. The tests share no mutable state and can run in any
 * order.
 */
#include "core/fields/parser.hpp"

#include "fields/parser_detail.hpp"
#include "fields/xml_tree.hpp"
#include "parse_ok.hpp"
#include "regxml_doc.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

namespace core {
namespace {

using namespace regxml_doc;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The smallest document that parses: one named material package.
std::string named(std::initializer_list<std::string> more = {},
                  const std::optional<std::string>& op = std::nullopt) {
  // This package supplies the name, without which parsing ends in a MissingField error. Packages
  // from `more` are appended after it, so they come later in document order, which matters
  // wherever the first or last package decides.
  std::string packages = material({.name = "Clip", .id = umid('0')});
  for (const auto& m : more) {
    packages += m;
  }
  return preface({packages}, op);
}

// ---- field helpers ---------------------------------------------------------------------

TEST(ParseRational, Forms) {
  // An empty `expected` means the text must be rejected as a whole. Blanks are allowed around the
  // number and around each side of the slash, but not inside a number: " 24 / 1 " is 24, while "1
  // 2" is nothing. A zero denominator is refused whatever its sign, so neither 1/0 nor 1/-0 can
  // yield an infinity.
  struct Case {
    const char* text;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"25/1", 25.0},          {"30000/1001", 30000.0 / 1001.0},
      {" 24 / 1 ", 24.0},      {"2.5", 2.5},
      {" 50 ", 50.0},          {"+3", 3.0},
      {"-1/2", -0.5},          {"1/0", std::nullopt},
      {"1/-0", std::nullopt},  {"x/1", std::nullopt},
      {"1/", std::nullopt},    {"/1", std::nullopt},
      {"1/2/3", std::nullopt}, {"", std::nullopt},
      {"abc", std::nullopt},   {"1 2", std::nullopt},
      {"+-1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parse_rational(c.text);
    // The assertion ends the test at the first row where presence differs, so below it `got` and
    // `c.expected` are either both set or both empty and dereferencing the two together is valid.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.expected);
    }
  }
}

// The names are looked up without their prefix, so b:Name answers to "Name" and comes before the
// unprefixed one. Index 0 is the root element of the flattened tree.
TEST(ChildText, FirstChildByLocalNameTrimmed) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(
      "<a:Set xmlns:a='x' xmlns:b='y'><b:Name>  Clip 1 \n</b:Name><Name>second</Name>"
      "<Blank>   </Blank><Empty/><Blank>later</Blank><Split>ab<!-- c -->cd</Split></a:Set>"));
  const FlatTree tree(doc.document_element());
  EXPECT_EQ(child_text(tree, 0, "Name"), "Clip 1");
  // Only the first child of a name counts, even when it is blank and a later one is not.
  EXPECT_EQ(child_text(tree, 0, "Blank"), std::nullopt);
  // An element without content and a child that does not exist give the same empty result, so a
  // caller can't tell them apart.
  EXPECT_EQ(child_text(tree, 0, "Empty"), std::nullopt);
  EXPECT_EQ(child_text(tree, 0, "Missing"), std::nullopt);
  // The XML comment cuts the content into two text nodes, "ab" and "cd". Reading just the first
  // node would return "ab".
  EXPECT_EQ(child_text(tree, 0, "Split"), "abcd");
  EXPECT_EQ(tree.name(0), "Set");
}

// The range ends exactly at the type's limit: 4294967295 is accepted and 4294967296 gives nothing
// instead of wrapping to 0. Signs other than plus, exponents and hex notation are refused, so
// "1e3" must not come back as 1.
TEST(ParseU32Field, DecimalWithOptionalPlus) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> expected;
  };
  const Case cases[] = {
      {"1920", 1920u},
      {" +5 ", 5u},
      {"0", 0u},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"-1", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    pugi::xml_document doc;
    // The text is wrapped in an element because the helper reads a named child of a tree node,
    // here W under the root at index 0.
    const std::string xml = std::string("<S><W>") + c.text + "</W></S>";
    ASSERT_TRUE(doc.load_string(xml.c_str()));
    EXPECT_EQ(parse_u32_field(FlatTree(doc.document_element()), 0, "W"), c.expected);
  }
}

// Converting a NaN, a negative or a too large double straight to an unsigned integer is undefined
// behaviour in C++, so these inputs need defined results: 0 for NaN and negatives, the maximum for
// anything too large.
TEST(SaturateU64, TruncatesAndClamps) {
  EXPECT_EQ(saturate_u64(-5.0), 0u);
  EXPECT_EQ(saturate_u64(std::numeric_limits<double>::quiet_NaN()), 0u);
  EXPECT_EQ(saturate_u64(12.99), 12u);
  // This literal is 2^64, one more than the largest uint64_t. The maximum itself has no exact
  // double, so a comparison against it converted to double would be against 2^64 as well.
  EXPECT_EQ(saturate_u64(18446744073709551616.0), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturate_u64(std::numeric_limits<double>::infinity()),
            std::numeric_limits<std::uint64_t>::max());
}

// ---- operational pattern ---------------------------------------------------------------

TEST(OperationalPattern, NamedFromTheLabel) {
  // The last group of the label picks the name. One starting with 10 gives OP-Atom; one starting
  // with 01 gives OP1, with a, b or c added when the next pair is 01, 02 or 03, so 01020900 is
  // OP1b and 01040000 plain OP1. A label that can't be named gives "Unknown", while a document
  // without a label gives an empty string.
  struct Case {
    std::optional<std::string> label;
    std::string expected;
  };
  const Case cases[] = {
      {"urn:smpte:ul:060e2b34.04010102.0d010201.10030000", "OP-Atom"},
      {"urn:smpte:ul:060e2b34.04010102.0d010201.10000000", "OP-Atom"},
      {"urn:smpte:ul:060e2b34.04010101.0d010201.01010100", "OP1a"},
      {"urn:smpte:ul:060e2b34.04010101.0d010201.01020900", "OP1b"},
      {"urn:smpte:ul:060e2b34.04010101.0d010201.01030000", "OP1c"},
      {"urn:smpte:ul:060e2b34.04010101.0d010201.01040000", "OP1"},
      {"urn:smpte:ul:060e2b34.04010101.0d010201.01", "OP1"},
      // Not OP1 or OP-Atom: the register's symbol.
      {"urn:smpte:ul:060e2b34.04010101.0d010201.02010100",
       "MXFOP2aPlaylistItemsSinglePackageUniTrackStreamInternalNoProcessing"},
      {"urn:smpte:ul:060e2b34.04010101.0d010201.7f000000", "Unknown"},
      {"urn:smpte:ul:060e2b34.04010101.0d010201", "Unknown"},
      {"urn:uuid:14d51d6b-c05d-4f06-727e-3dd49c8b2024", "Unknown"},
      {"OP1a", "Unknown"},
      {std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label.value_or("(none)"));
    EXPECT_EQ(parse_ok(named({}, c.label)).operational_pattern, c.expected);
  }
}

// ---- packages --------------------------------------------------------------------------

TEST(PackageName, DistinctNamesJoinedInDocumentOrder) {
  struct Case {
    std::string doc;
    std::string expected;
  };
  // Order follows the document and not the package kind, so a tape placed before the material
  // package gives "Tape / Clip". Names are trimmed before they are compared, which is why " Clip "
  // counts as a repeat of "Clip".
  const Case cases[] = {
      {preface({material({.name = "Clip"}), source({.name = "Clip"})}), "Clip"},
      {preface({material({.name = "Clip"}), source({.name = "Tape 1"})}), "Clip / Tape 1"},
      {preface({source({.name = "Tape"}), material({.name = "Clip"}), source({.name = "Tape"}),
                source({.name = " Clip "})}),
       "Tape / Clip"},
      // A blank name counts as none; a file package without a name adds nothing.
      {preface({material({.name = "Clip"}), source({.name = "  "}), source({}),
                source({.name = "A001"})}),
       "Clip / A001"},
      {preface({source({.name = "Only source"})}), "Only source"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    EXPECT_EQ(parse_ok(c.doc).package_name, c.expected);
  }
}

// Neither an absent name nor an empty one satisfies the requirement, and having a package id does
// not help. The whole parse fails; no metadata with an empty name is returned.
TEST(PackageName, NoNameIsAMissingField) {
  const auto md = parse_regxml(preface({material({.id = umid('0')}), source({.name = ""})}), 1);
  ASSERT_FALSE(md);
  EXPECT_EQ(md.error().kind(), ErrorKind::MissingField);
  EXPECT_EQ(md.error().display(), "Missing required metadata field: PackageName");
}

TEST(PackageIds, MaterialFileAndSourceIds) {
  // The package with the CDCI descriptor, umid 1, is the file package; tape and import descriptors
  // and a missing descriptor don't qualify. The second track repeats umid 1, and umid 3 is
  // referenced from inside a source package, so both duplicates and nested references are covered.
  const std::string doc = preface({
      material({.name = "Clip",
                .id = umid('0'),
                .tracks = tracks({track("25/1", {source_clip(umid('1'))}),
                                  track("48000/1", {source_clip(kZeroUmid), source_clip(umid('2')),
                                                    source_clip(umid('1'))})})}),
      source({.id = umid('1'),
              .tracks = tracks({track("25/1", {source_clip(umid('3'))})}),
              .descriptor = cdci({.coding = ul("04010202", "71030000")})}),
      source({.name = "A001", .id = umid('3'), .descriptor = tape()}),
      source({.name = "Import", .id = umid('4'), .descriptor = import_descriptor()}),
      source({.id = umid('5'), .descriptor = ""}),
  });
  const MxfMetadata md = parse_ok(doc);
  EXPECT_EQ(md.material_package_id, umid('0'));
  EXPECT_EQ(md.file_package_id, umid('1'));
  // Every source package is listed here in document order, including the file package itself and
  // the one that has no descriptor.
  EXPECT_THAT(md.source_package_ids, ElementsAre(umid('1'), umid('3'), umid('4'), umid('5')));
  // The zero UMID ends a chain; references in source packages are not listed.
  EXPECT_THAT(md.referenced_source_ids, ElementsAre(umid('1'), umid('2')));
}

// The descriptor decides and not the name alone: the package called "Other" has a name but no tape
// or import descriptor, so it leaves source_name empty. When both kinds are present the earlier
// one wins, here the tape A001.
TEST(PackageIds, TapeOrImportNameIsTheFirstSuchPackagesName) {
  const std::string clip = material({.name = "Clip", .id = umid('0')});
  const std::string file = source({.id = umid('1'), .descriptor = wave("96000")});
  struct Case {
    const char* name;
    std::string doc;
    std::optional<std::string> expected;
  } cases[] = {
      {"a tape, then an import",
       preface({clip, file, source({.name = "A001", .id = umid('3'), .descriptor = tape()}),
                source({.name = "Import", .id = umid('4'), .descriptor = import_descriptor()})}),
       "A001"},
      {"an import",
       preface({clip, file, source({.name = "clip.mov", .descriptor = import_descriptor()})}),
       "clip.mov"},
      {"neither", preface({clip, file, source({.name = "Other", .descriptor = ""})}),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_ok(c.doc).source_name, c.expected);
  }
}

// Zero is recognised by its digits, not by comparing with one fixed string, so the short form
// "0000" is dropped too. A single nonzero digit at the end is enough to keep a reference.
TEST(PackageIds, ZeroUmidInAnyFormIsSkipped) {
  const std::string doc = preface({material(
      {.name = "Clip",
       .tracks = tracks({track("25/1", {source_clip(kZeroUmid), source_clip("urn:smpte:umid:0000"),
                                        source_clip("urn:smpte:umid:00000000.00000001")})})})});
  EXPECT_THAT(parse_ok(doc).referenced_source_ids, ElementsAre("urn:smpte:umid:00000000.00000001"));
}

TEST(PackageIds, LaterPackagesReplaceEarlierOnes) {
  // A later material package without an id or date clears them; a later file package
  // without an id keeps the id but replaces the date.
  const std::string doc = preface({
      material({.name = "A", .id = umid('0'), .modified = "2020-01-01T00:00:00Z"}),
      source({.id = umid('1'), .modified = "2021-01-01T00:00:00Z", .descriptor = wave("96000")}),
      material({.name = "B"}),
      source({.descriptor = wave("96000")}),
  });
  const MxfMetadata md = parse_ok(doc);
  EXPECT_EQ(md.material_package_id, std::nullopt);
  EXPECT_EQ(md.file_package_id, umid('1'));
  // Both dates are gone by now: package B cleared the material date and the second file package
  // cleared the file date, so no date is left to fall back on.
  EXPECT_EQ(md.last_modified, std::nullopt);
}

TEST(LastModified, MaterialDateElseFileDateReformatted) {
  struct Case {
    std::optional<std::string> material_date;
    std::optional<std::string> file_date;
    std::optional<std::string> expected;
  };
  // The material package's date wins when it is usable, and only then is the file package's date
  // tried. Year 0000 alone does not make a date void: 0000-01-01 has nonzero month and day digits
  // and is kept.
  const Case cases[] = {
      {"2023-05-01T12:34:56Z", "1999-01-01T00:00:00Z", "2023-05-01 12:34:56.000"},
      {"2023-05-01T12:34:56.120Z", std::nullopt, "2023-05-01 12:34:56.120"},
      {std::nullopt, "2024-02-29T23:59:59Z", "2024-02-29 23:59:59.000"},
      {std::nullopt, std::nullopt, std::nullopt},
      // An all-zero timestamp (ffmpeg's when it has no date) is no date.
      {"0000-00-00T00:00:00Z", "0000-00-00T00:00:00Z", std::nullopt},
      {"0000-00-00T00:00:00Z", "2024-02-29T23:59:59Z", "2024-02-29 23:59:59.000"},
      {"2023-05-01T12:34:56Z", "0000-00-00T00:00:00Z", "2023-05-01 12:34:56.000"},
      {"0000-01-01T00:00:00Z", std::nullopt, "0000-01-01 00:00:00.000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.value_or("(none)"));
    // The tape package carries a 1980 date in every row. It must not show up in any result, not
    // even where the other two dates are absent.
    const std::string doc = preface(
        {material({.name = "Clip", .modified = c.material_date}),
         source({.modified = c.file_date, .descriptor = wave("96000")}),
         source({.name = "Tape", .modified = "1980-01-01T00:00:00Z", .descriptor = tape()})});
    EXPECT_EQ(parse_ok(doc).last_modified, c.expected);
  }
}

TEST(LastModified, TimestampForms) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Trailing Z letters are removed, the first T becomes a space, and ".000" is added when there is
  // no fraction. A second T stays, hence "12:34:56T.000", and a lone "Z" shrinks to nothing before
  // the fraction is added. The text is not checked for being a real date.
  const Case cases[] = {
      {"2023-05-01T12:34:56Z", "2023-05-01 12:34:56.000"},
      {"2023-05-01T12:34:56.004Z", "2023-05-01 12:34:56.004"},
      {"2023-05-01T12:34:56ZZ", "2023-05-01 12:34:56.000"},
      {"2023-05-01 12:34:56", "2023-05-01 12:34:56.000"},
      {"2023-05-01T12:34:56T", "2023-05-01 12:34:56T.000"},
      {"Z", ".000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(reformat_timestamp(c.text), c.expected);
  }
}

// ---- codec naming in a document --------------------------------------------------------

TEST(CodecName, DnxhdFromADocument) {
  // 1920 x 1080 at 30000/1001 over 1001 seconds (30000 frames).
  Picture p{.coding = ul("04010202", "71030000"),
            .sample_rate = "30000/1001",
            .essence_length = "30000",
            .depth = "10"};
  // At 30000/1001 per second, 30000 frames last 1001 s, so 220 Mbit/s needs 220000000 x 1001 / 8
  // bytes. Multiplying before dividing keeps the value exact, and the ull suffix keeps the product
  // in 64 bits.
  const std::uint64_t size_220 = 220000000ull * 1001 / 8;
  EXPECT_EQ(parse_ok(picture_doc(p), size_220).codec, "DNxHD 220x");
  // Only the depth changes between the two checks. The same label, size and duration lose the "x"
  // once the component depth is 8 and not 10.
  p.depth = "8";
  EXPECT_EQ(parse_ok(picture_doc(p), size_220).codec, "DNxHD 220");
  // 80 Mbit/s fits no class for this frame size and rate, so the name stays "DNxHD" without a
  // number rather than taking the nearest one.
  EXPECT_EQ(parse_ok(picture_doc(p), 80000000ull * 1001 / 8).codec, "DNxHD");
}

// The coding label sits under PictureEssenceCoding here, and it must still be found. Width and
// height fall back separately: the missing stored width is taken from the sampled 1920, while the
// stored height 1080 is present and beats the sampled 1088.
TEST(Picture, FieldsAndFallbacks) {
  Picture p{.coding = ul("04010202", "71030000"),
            .sample_rate = "30000/1001",
            .stored_width = std::nullopt,
            .stored_height = "1080",
            .sampled_width = "1920",
            .sampled_height = "1088",
            .depth = "10",
            .coding_property = "PictureEssenceCoding"};
  const MxfMetadata md = parse_ok(picture_doc(p));
  ASSERT_TRUE(md.picture);
  EXPECT_DOUBLE_EQ(md.picture->sample_rate.value_or(0), 30000.0 / 1001.0);
  EXPECT_EQ(md.picture->width, 1920u);
  EXPECT_EQ(md.picture->height, 1080u);
  EXPECT_EQ(md.picture->component_depth, 10u);
  EXPECT_EQ(md.codec, "DNxHD");
}

TEST(Picture, GeometryIsTheFrameTheUserSees) {
  struct Case {
    const char* what;
    Picture p;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
  };
  // A row has to ask for an absent size explicitly, because leaving a member out keeps the Picture
  // builder's default. The saturating row sets no width, for example, and still expects 1920.
  const auto none = std::nullopt;
  // Each dimension is taken from the display size, then the stored size, then the sampled size,
  // and the height is doubled afterwards for separate fields. In the 625i row the display height
  // 288 wins over the stored 304 and doubles to 576. In the last row 2 x 4000000000 exceeds 32
  // bits, so the height stops at 4294967295 instead of wrapping.
  const Case cases[] = {
      {"ffmpeg 1080p: display size, not the coded 1088",
       {.stored_width = "1920",
        .stored_height = "1088",
        .sampled_width = "1920",
        .sampled_height = "1080",
        .display_width = "1920",
        .display_height = "1080",
        .frame_layout = "FullFrame"},
       1920,
       1080},
      {"ffmpeg 1080i: per-field sizes, doubled",
       {.stored_width = "1920",
        .stored_height = "544",
        .sampled_width = "1920",
        .sampled_height = "540",
        .display_width = "1920",
        .display_height = "540",
        .frame_layout = "SeparateFields"},
       1920,
       1080},
      {"625i with vertical blanking stored",
       {.stored_width = "720",
        .stored_height = "304",
        .sampled_width = "720",
        .sampled_height = "304",
        .display_width = "720",
        .display_height = "288",
        .frame_layout = "SeparateFields"},
       720,
       576},
      {"an unnamed layout value 1 is SeparateFields",
       {.stored_width = "720", .stored_height = "288", .frame_layout = "1"},
       720,
       576},
      {"no display size: stored", {.stored_width = "1280", .stored_height = "720"}, 1280, 720},
      {"stored fields without a display size",
       {.stored_width = "1920", .stored_height = "540", .frame_layout = "SeparateFields"},
       1920,
       1080},
      {"mixed fields are whole frames",
       {.stored_width = "1920", .stored_height = "1080", .frame_layout = "MixedFields"},
       1920,
       1080},
      {"sampled only",
       {.stored_width = none,
        .stored_height = none,
        .sampled_width = "1440",
        .sampled_height = "1080"},
       1440,
       1080},
      {"display width alone", {.stored_height = none, .display_width = "1280"}, 1280, none},
      {"a field height too large to double saturates",
       {.stored_height = "4000000000", .frame_layout = "SeparateFields"},
       1920,
       4294967295u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows are const, so a copy takes the coding label that all of them share.
    Picture p = c.p;
    p.coding = ul("04010202", "71030000");
    const MxfMetadata md = parse_ok(picture_doc(p));
    ASSERT_TRUE(md.picture);
    EXPECT_EQ(md.picture->width, c.width);
    EXPECT_EQ(md.picture->height, c.height);
  }
  // The DNxHD class is figured on the frame: 145 Mbit/s of 1080i at 29.97 is DNxHD 145,
  // where the per-field height would have doubled the scaled rate.
  const Picture interlaced{.coding = ul("04010202", "71080000"),
                           .sample_rate = "30000/1001",
                           .essence_length = "2",
                           .stored_width = "1920",
                           .stored_height = "544",
                           .display_width = "1920",
                           .display_height = "540",
                           .frame_layout = "SeparateFields"};
  // Two frames at 30000/1001 last about 0.0667 s, and 1219641 bytes are 9757128 bits, which makes
  // about 146.2 Mbit/s. That is near enough to the nominal 145 to be given that class.
  EXPECT_EQ(parse_ok(picture_doc(interlaced), 1219641).codec, "DNxHD 145");
}

TEST(Picture, UncompressedPictureIsVideo) {
  // All three descriptor classes must count as picture by their element name alone, because with
  // no coding label nothing else marks them as video.
  for (const char* cls : {"CDCIDescriptor", "RGBADescriptor", "PictureDescriptor"}) {
    SCOPED_TRACE(cls);
    const Picture p{.coding = std::nullopt,
                    .essence_length = "50",
                    .stored_width = "720",
                    .stored_height = "288",
                    .frame_layout = "SeparateFields",
                    .descriptor_class = cls};
    // The size is 50 frames of 720 x 576 at 2 bytes per pixel. The doubled field height and the
    // rate below therefore describe the same two seconds of video.
    const MxfMetadata md = parse_ok(picture_doc(p), 41472000);
    EXPECT_EQ(md.codec, "Uncompressed");
    ASSERT_TRUE(md.picture);
    EXPECT_EQ(md.picture->width, 720u);
    EXPECT_EQ(md.picture->height, 576u);
    EXPECT_EQ(md.bitrate, 165888000u);  // 41472000 bytes in 2 s
    EXPECT_EQ(md.audio_bitrate, std::nullopt);
  }
  // A sound descriptor without a coding label stays sound.
  const MxfMetadata sound = parse_ok(preface(
      {material({.name = "Clip"}), source({.id = umid('1'), .descriptor = wave("96000")})}));
  EXPECT_EQ(sound.codec, std::nullopt);
  EXPECT_EQ(sound.picture, std::nullopt);
  // 96000 average bytes per second times 8 bits.
  EXPECT_EQ(sound.audio_bitrate, 768000u);
}

// A material package track of the given data definition and track number, whose clip
// references `target`.
std::string essence_track(std::string_view definition, std::optional<std::string> number,
                          const std::string& target) {
  // A `number` of nullopt stands for a track that has no EssenceTrackNumber. The definition sits
  // on the Sequence inside the track and not on the track element, so the parser has to descend to
  // it to learn the kind.
  return set(
      "TimelineTrack",
      {prop("TrackID", "1"), opt_prop("EssenceTrackNumber", number), prop("EditRate", "25/1"),
       strong("TrackSegment", {set("Sequence", {prop("ComponentDataDefinition", definition),
                                                prop("ComponentObjects", source_clip(target))})})});
}

TEST(HeaderTrack, TheMaterialTrackThatReferencesTheFile) {
  const std::string picture = "urn:smpte:ul:060e2b34.04010101.01030202.01000000";
  const std::string sound = "urn:smpte:ul:060e2b34.04010101.01030202.02000000";
  const std::string timecode_def = "urn:smpte:ul:060e2b34.04010101.01030201.01000000";
  const std::string legacy_sound = "urn:uuid:78e1ebe1-6cef-11d2-807d-006008143e6f";
  const std::string file = umid('1');
  const std::string other = umid('2');
  struct Case {
    const char* what;
    std::string tracks;
    std::optional<HeaderTrack> expected;
  };
  // A track number from 1 to 99 is used as it is; 0, an absent number or a larger one is replaced
  // by the track's place among tracks of its own kind. In the "no number" row the tracks are
  // sound, picture, sound, so the last is audio 2 although it stands third. Timecode tracks are
  // not counted, which leaves the ffmpeg picture track at 1.
  const Case cases[] = {
      {"bmx: numbered tracks",
       essence_track(picture, "1", other) + essence_track(sound, "1", other) +
           essence_track(sound, "2", file),
       HeaderTrack{TrackKind::Audio, 2}},
      {"ffmpeg: number 0, a timecode track first",
       essence_track(timecode_def, "0", other) + essence_track(picture, "0", file),
       HeaderTrack{TrackKind::Video, 1}},
      {"no number: the place among tracks of its kind",
       essence_track(sound, std::nullopt, other) + essence_track(picture, std::nullopt, other) +
           essence_track(sound, std::nullopt, file),
       HeaderTrack{TrackKind::Audio, 2}},
      {"a number above 99 gives the place", essence_track(picture, "369164801", file),
       HeaderTrack{TrackKind::Video, 1}},
      {"AAF legacy sound", essence_track(legacy_sound, "3", file),
       HeaderTrack{TrackKind::Audio, 3}},
      {"no track references the file", essence_track(sound, "1", other), std::nullopt},
      {"a track of neither kind", essence_track(timecode_def, "1", file), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The source package has the id held in `file` and a sound descriptor in every row, even where
    // a picture track references it. The kind therefore comes from the track's definition and not
    // from the file's descriptor.
    const std::string doc = preface(
        {material({.name = "Clip", .id = umid('0'), .tracks = prop("PackageTracks", c.tracks)}),
         source({.id = file, .descriptor = wave("96000")})});
    EXPECT_EQ(parse_ok(doc).header_track, c.expected);
  }
}

TEST(HeaderTrack, EveryPictureAndSoundTrackWithTheFilePackageItReferences) {
  // What a file of the package would carry, per track: the reader names missing files by it.
  const std::string picture = "urn:smpte:ul:060e2b34.04010101.01030202.01000000";
  const std::string sound = "urn:smpte:ul:060e2b34.04010101.01030202.02000000";
  const std::string timecode_def = "urn:smpte:ul:060e2b34.04010101.01030201.01000000";
  const std::string zero =
      "urn:smpte:umid:00000000.00000000.00000000.00000000.00000000.00000000.00000000.00000000";
  // The track with the zero reference is left out of the result but still takes a place: the track
  // numbered 400 is the third sound track and so becomes audio 3, not 2. The timecode track is
  // dropped altogether.
  const std::string tracks =
      essence_track(picture, "1", umid('1')) + essence_track(timecode_def, "1", umid('7')) +
      essence_track(sound, "1", umid('2')) + essence_track(sound, "2", zero) +
      essence_track(sound, "400", umid('3'));
  const std::string doc = preface(
      {material({.name = "Clip", .id = umid('0'), .tracks = prop("PackageTracks", tracks)}),
       source({.id = umid('2'), .descriptor = wave("96000")})});
  const MxfMetadata md = parse_ok(doc);
  // The video track is expected although no package with umid 1 exists in this document, because a
  // reference is listed whether or not its package is present.
  const std::vector<MaterialTrack> expected = {{{TrackKind::Video, 1}, umid('1')},
                                               {{TrackKind::Audio, 1}, umid('2')},
                                               {{TrackKind::Audio, 3}, umid('3')}};
  EXPECT_EQ(md.material_tracks, expected);
  // The file package is umid 2, which the first sound track references, so this header track is
  // also one of the entries above.
  EXPECT_EQ(md.header_track, (HeaderTrack{TrackKind::Audio, 1}));
  // The identifier is a letter for the kind and the number padded to two digits.
  EXPECT_EQ(md.material_tracks[2].track.identifier(), "A03");
}

TEST(Picture, DescriptorIsTheFirstOwnOneInTheDocument) {
  // The tape description comes first and is not the file's descriptor; the first own
  // descriptor decides even when a later one has a coding label.
  const std::string doc = preface({
      material({.name = "Clip"}),
      source({.name = "Tape", .descriptor = tape()}),
      source({.id = umid('1'), .descriptor = wave("144000")}),
      source({.id = umid('2'), .descriptor = cdci({.coding = ul("04010202", "71030000")})}),
  });
  const MxfMetadata md = parse_ok(doc);
  EXPECT_EQ(md.codec, std::nullopt);
  EXPECT_EQ(md.picture, std::nullopt);
  // The first file package's 144000 bytes per second times 8.
  EXPECT_EQ(md.audio_bitrate, 1152000u);
}

// ---- bit rate --------------------------------------------------------------------------

TEST(BitRate, DescriptorFirstThenMaterialTrack) {
  // 50 units at 25 per second last 2 s. The descriptor rows that reach this fallback use a 2000000
  // byte file, which gives 2000000 x 8 / 2 = 8000000.
  const std::string fallback_track = track("25/1", {source_clip(umid('1'), "0", "50")}, "50");
  struct Case {
    const char* what;
    Picture picture;
    std::uint64_t size;
    std::optional<std::uint64_t> expected;
  };
  const auto coded = [](std::optional<std::string> length, std::optional<std::string> rate) {
    return Picture{
        .coding = ul("04010202", "71030000"), .sample_rate = rate, .essence_length = length};
  };
  // A descriptor length of zero is a valid answer and ends the search with no rate, while an
  // absent or unreadable length, or a rate that is zero or unreadable, passes on to the material
  // track. In the last row one unit lasts 10^-12 s, so the rate of the largest possible size is
  // far beyond 64 bits and stops at the maximum.
  const Case cases[] = {
      {"from the descriptor", coded("50", "25/1"), 1000000, 4000000},
      {"zero length: no fallback", coded("0", "25/1"), 1000000, std::nullopt},
      {"no length: the material track", coded(std::nullopt, "25/1"), 2000000, 8000000},
      {"zero rate: the material track", coded("50", "0/1"), 2000000, 8000000},
      {"bad rate: the material track", coded("50", "fast"), 2000000, 8000000},
      {"length not a number", coded("-50", "25/1"), 2000000, 8000000},
      {"saturates", coded("1", "1000000000000/1"), std::numeric_limits<std::uint64_t>::max(),
       std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const MxfMetadata md = parse_ok(picture_doc(c.picture, {fallback_track}), c.size);
    EXPECT_EQ(md.bitrate, c.expected);
    EXPECT_EQ(md.audio_bitrate, std::nullopt);
  }
}

// The picture descriptor has no length, so the track alone decides. 100 units at 50 per second are
// 2 s, and 4000000 bytes over that give 16000000. A zero length, a zero rate or an unreadable
// length leaves no duration and so no rate.
TEST(BitRate, MaterialTrackFallbackNeedsBothFields) {
  struct Case {
    const char* what;
    std::string track;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {"both", track("50/1", {}, "100"), 16000000},
      {"zero length", track("25/1", {}, "0"), std::nullopt},
      {"zero rate", track("0/25", {}, "100"), std::nullopt},
      {"length not a number", track("25/1", {}, "ten"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Picture p{.coding = ul("04010202", "71030000")};
    EXPECT_EQ(parse_ok(picture_doc(p, {c.track}), 1000000 * 4).bitrate, c.expected);
  }
}

TEST(BitRate, SoundFiles) {
  // 96000 units at 48000 per second are 2 s, so a rate computed from the 1000000 byte file is
  // 4000000.
  const std::string mtrack = tracks({track("48000/1", {}, "96000")});
  struct Case {
    const char* what;
    std::string descriptor;
    std::optional<std::uint64_t> expected;
  };
  // A stated average byte rate takes precedence over size and duration: the first row could also
  // be computed as 4000000 but expects 144000 x 8 = 1152000. In the last row 2^62 x 8 is 2^65,
  // which does not fit 64 bits and stops at the maximum.
  const Case cases[] = {
      {"average bytes per second", wave("144000", "96000"), 1152000},
      {"computed from the descriptor", wave(std::nullopt, "96000"), 4000000},
      {"computed from the material track", wave(std::nullopt), 4000000},
      {"no descriptor: the material track", "", 4000000},
      {"saturating", wave("4611686018427387904"), std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string doc = preface({material({.name = "Clip", .tracks = mtrack}),
                                     source({.id = umid('1'), .descriptor = c.descriptor})});
    const MxfMetadata md = parse_ok(doc, 1000000);
    EXPECT_EQ(md.audio_bitrate, c.expected);
    // Without a picture the rate is reported as sound only, even in the row that has no descriptor
    // to say what the file holds.
    EXPECT_EQ(md.bitrate, std::nullopt);
    EXPECT_EQ(md.codec, std::nullopt);
    EXPECT_EQ(md.picture, std::nullopt);
  }
}

// A MultipleDescriptor's sub-descriptors, as OP1a files carry them.
TEST(InterleavedEssence, SubDescriptorsGivePictureAndSound) {
  const std::string mtrack = tracks({track("25/1", {}, "50")});  // 2 s
  const std::string dnxhd = cdci({.coding = ul("04010202", "71030000")});
  // The wrapper gives a sample rate but no length, so the duration has to come from the material
  // track: 50 units at 25 per second.
  const auto multiple = [](const std::string& subs) {
    return "<r0:MultipleDescriptor>" + prop("SampleRate", "25/1") +
           prop("FileDescriptors", subs) + "</r0:MultipleDescriptor>";
  };
  struct Case {
    const char* what;
    std::string descriptor;
    bool picture;
    std::optional<std::uint64_t> bitrate;
    std::optional<std::uint64_t> audio_bitrate;
    std::uint32_t pictures;
    std::uint32_t sounds;
  };
  // 30 MB over 2 s: 120 Mbit/s, less 2 x 1.152 Mbit/s of sound.
  const Case cases[] = {
      {"picture and two sounds", multiple(dnxhd + wave("144000") + wave("144000")), true,
       117696000, 2304000, 1, 2},
      {"sound without its rate", multiple(dnxhd + wave(std::nullopt)), true, 120000000,
       std::nullopt, 1, 1},
      {"sound only", multiple(wave("144000") + wave("144000")), false, std::nullopt, 2304000, 0,
       2},
      {"no sub-descriptors", multiple(""), false, std::nullopt, 120000000, 0, 0},
      {"atom picture", dnxhd, true, 120000000, std::nullopt, 1, 0},
      {"atom sound", wave("144000"), false, std::nullopt, 1152000, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string doc = preface({material({.name = "Clip", .tracks = mtrack}),
                                     source({.id = umid('1'), .descriptor = c.descriptor})});
    const MxfMetadata md = parse_ok(doc, 30000000);
    EXPECT_EQ(md.picture.has_value(), c.picture);
    EXPECT_EQ(md.codec.has_value(), c.picture);
    EXPECT_EQ(md.bitrate, c.bitrate);
    EXPECT_EQ(md.audio_bitrate, c.audio_bitrate);
    EXPECT_EQ(md.picture_essences, c.pictures);
    EXPECT_EQ(md.sound_essences, c.sounds);
  }
}

// ---- document errors -------------------------------------------------------------------

TEST(ParseRegxml, DocumentErrors) {
  struct Case {
    std::string bytes;
    ErrorKind kind;
    std::string prefix;
  };
  // Encoding is checked before the XML, so the row that is both unclosed and cut off in
  // mid-character reports the UTF-8 error. Index 3 is the byte after "<a>". E2 82 followed by "<"
  // is a two byte error, ED fails alone because A0 would make it a surrogate, and E2 82 at the
  // very end is incomplete rather than invalid. "<Preface/>" is well formed and fails only for its
  // missing name.
  const Case cases[] = {
      {named() + "\xff", ErrorKind::MxfParse,
       "MXF native parse failed: RegXML is not UTF-8: invalid utf-8 sequence of 1 bytes from "
       "index"},
      {"<a>\xe2\x82</a>", ErrorKind::MxfParse,
       "MXF native parse failed: RegXML is not UTF-8: invalid utf-8 sequence of 2 bytes from "
       "index 3"},
      {"<a>\xed\xa0\x80</a>", ErrorKind::MxfParse,
       "MXF native parse failed: RegXML is not UTF-8: invalid utf-8 sequence of 1 bytes from "
       "index 3"},
      {"<a>\xe2\x82", ErrorKind::MxfParse,
       "MXF native parse failed: RegXML is not UTF-8: incomplete utf-8 byte sequence from index 3"},
      {"<r0:Preface><r0:MaterialPackage>", ErrorKind::MxfParse,
       "MXF native parse failed: RegXML parse: "},
      {"", ErrorKind::MxfParse, "MXF native parse failed: RegXML parse: "},
      {"<Preface/>", ErrorKind::MissingField, "Missing required metadata field: PackageName"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    const auto md = parse_regxml(c.bytes, 10);
    // This stops the test when a parse succeeds, so that error() is read only from a failed
    // result.
    ASSERT_FALSE(md);
    EXPECT_EQ(md.error().kind(), c.kind);
    EXPECT_THAT(md.error().display(), ::testing::StartsWith(c.prefix));
  }
}

TEST(ParseRegxml, ValidMultiByteTextIsKept) {
  const std::string doc =
      preface({material({.name = "Szene \xc3\xa4 \xe6\x97\xa5 \xf0\x9f\x8e\xac"})});
  EXPECT_EQ(parse_ok(doc).package_name, "Szene \xc3\xa4 \xe6\x97\xa5 \xf0\x9f\x8e\xac");
}

TEST(TextEscapes, UndoneToTheCharactersTheyStandFor) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"CTRL$#x1;A", std::string("CTRL\x01" "A")},
      {"tab$#x9;nl$#xa;cr$#xd;", "tab\tnl\ncr\r"},
      {"$#x24;5 and $#x24;#x41;", "$5 and $#x41;"},
      {"$#x0;", std::string(1, '\0')},
      {"$#xE9;$#x1F3AC;", "\xc3\xa9\xf0\x9f\x8e\xac"},
      // What is no escape stays as written.
      {"$5 $#x; $#xg1; $#x41 $x41;", "$5 $#x; $#xg1; $#x41 $x41;"},
      {"$#xd800; $#x110000; $#x", "$#xd800; $#x110000; $#x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(unescape_text(c.in), c.out);
  }
}

TEST(TextEscapes, ReadBackInElementsMarkedEscaped) {
  // The attribute text goes inside the PackageName start tag and brings its own leading space, so
  // an empty string yields a plain tag. The namespaces are declared by hand because the escape
  // attribute uses the r0 prefix.
  const auto doc = [](std::string_view attribute) {
    return "<r1:Preface xmlns:r1=\"http://www.smpte-ra.org/reg/395/2014/13/1/aaf\" "
           "xmlns:r0=\"http://sandflow.com/ns/SMPTEST2001-1/baseline\">"
           "<r1:ContentStorageObject><r1:ContentStorage><r1:Packages><r1:MaterialPackage>"
           "<r1:PackageName" +
           std::string(attribute) +
           ">CTRL$#x1;A$#x24;5</r1:PackageName>"
           "</r1:MaterialPackage></r1:Packages></r1:ContentStorage></r1:ContentStorageObject>"
           "</r1:Preface>";
  };
  // The literal is split after \x01 because a hex escape takes every hex digit that follows, and
  // "A" would be read as part of it.
  EXPECT_EQ(parse_ok(doc(" r0:escape=\"true\"")).package_name, std::string("CTRL\x01" "A$5"));
  // Unmarked text is what it says, escape or not.
  EXPECT_EQ(parse_ok(doc("")).package_name, "CTRL$#x1;A$#x24;5");
  EXPECT_EQ(parse_ok(doc(" r0:escape=\"false\"")).package_name, "CTRL$#x1;A$#x24;5");
}

// Having no essence is not an error. With one named package and nothing else the lists are empty,
// the optional fields are unset and the pattern is an empty string, since it is not optional.
TEST(ParseRegxml, ADocumentWithoutPictureOrSound) {
  const MxfMetadata md = parse_ok(named());
  EXPECT_EQ(md.package_name, "Clip");
  EXPECT_EQ(md.operational_pattern, "");
  EXPECT_THAT(md.source_package_ids, IsEmpty());
  EXPECT_THAT(md.referenced_source_ids, IsEmpty());
  EXPECT_EQ(md.file_package_id, std::nullopt);
  EXPECT_EQ(md.codec, std::nullopt);
  EXPECT_EQ(md.bitrate, std::nullopt);
  EXPECT_EQ(md.audio_bitrate, std::nullopt);
  EXPECT_EQ(md.start_timecode, std::nullopt);
}

}  // namespace
}  // namespace core
