/*
 * Checks the RegXML metadata parser from its small text helpers up to whole documents. Builders
 * from regxml_doc nest strings (clips and timecodes in tracks, tracks in packages, packages in a
 * preface), and the result goes through parse_regxml, usually by way of parse_ok, so that a test
 * compares fields of the returned MxfMetadata. Tests of codec names, labels, numbers and
 * timestamps also call the helpers directly, which lets them set exact boundary values without
 * building a document. Many tests walk a table of cases, with SCOPED_TRACE putting the current
 * case into a failure message. The tests share only constants and pure builders, so they can run
 * in any order.
 */
#include "core/mxf/parser.hpp"

#include "mxf/parser_detail.hpp"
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

// File size in bytes where a test does not care about it. Bit rates are computed from the size:
// 1000000 bytes are 8000000 bits, so essence lasting 2 seconds gives 4000000 bit/s.
constexpr std::uint64_t kSize = 1000000;

// Parses a document that is expected to be good. EXPECT_TRUE records a failure without ending the
// test, so an error is reported together with the document text and a default MxfMetadata is
// returned; the caller's own expectations then run on empty fields instead of dereferencing an
// error.
MxfMetadata parse_ok(const std::string& xml, std::uint64_t size = kSize) {
  auto md = parse_regxml(xml, size);
  EXPECT_TRUE(md.has_value()) << (md ? "" : md.error().display()) << "\n" << xml;
  return md ? *md : MxfMetadata{};
}

// The smallest document that parses: one named material package.
std::string named(std::initializer_list<std::string> more = {},
                  const std::optional<std::string>& op = std::nullopt) {
  // The name is what makes the document acceptable: without a package name anywhere, parse_regxml
  // returns a MissingField error.
  std::string packages = material({.name = "Clip", .id = umid('0')});
  for (const auto& m : more) {
    packages += m;
  }
  // Without op the preface gets no operational pattern label, which is a different case from an
  // unknown label: the first parses to an empty string, the second to "Unknown".
  return preface({packages}, op);
}

// A file source package with a picture descriptor of the given coding label.
std::string picture_doc(const Picture& p, std::initializer_list<std::string> material_tracks = {}) {
  // The tracks are joined into one string because they all go into a single PackageTracks property
  // of the material package. They matter for the bit rate, which falls back to a material track
  // when the descriptor gives no usable duration.
  std::string mtracks;
  for (const auto& t : material_tracks) {
    mtracks += t;
  }
  // Only the material package is named, which is enough for the document to parse, and
  // package_name stays "Clip" whatever the source package holds.
  return preface(
      {material({.name = "Clip", .id = umid('0'), .tracks = prop("PackageTracks", mtracks)}),
       source({.id = umid('1'), .descriptor = cdci(p)})});
}

// ---- field helpers ---------------------------------------------------------------------

TEST(ParseRational, Forms) {
  struct Case {
    const char* text;
    std::optional<double> expected;
  };
  // Spaces around either part are ignored, but not inside a number, and one sign is accepted. Text
  // without a slash reads as a plain decimal. A zero denominator gives no value, and "1/-0" is
  // listed because negative zero compares equal to zero. A missing part or a second slash rejects
  // the whole text instead of using what was read so far.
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
    // ASSERT leaves the test on a mismatch, so the dereference of c.expected below runs only when
    // both sides hold a value.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.expected);
    }
  }
}

// The first Name has a prefix and the second has none, so the lookup must ignore prefixes and
// still stop at the first match. The comment inside Split divides its text into two nodes, and
// child_text has to join them to return "abcd".
TEST(ChildText, FirstChildByLocalNameTrimmed) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(
      "<a:Set xmlns:a='x' xmlns:b='y'><b:Name>  Clip 1 \n</b:Name><Name>second</Name>"
      "<Blank>   </Blank><Empty/><Blank>later</Blank><Split>ab<!-- c -->cd</Split></a:Set>"));
  // The node is only a handle into doc, so doc has to outlive it.
  const pugi::xml_node set = doc.document_element();
  EXPECT_EQ(child_text(set, "Name"), "Clip 1");
  // Only the first child of a name counts, even when it is blank and a later one is not.
  EXPECT_EQ(child_text(set, "Blank"), std::nullopt);
  // Empty, blank and absent elements all give no value, so a caller cannot tell them apart and
  // never receives an empty string from these cases.
  EXPECT_EQ(child_text(set, "Empty"), std::nullopt);
  EXPECT_EQ(child_text(set, "Missing"), std::nullopt);
  EXPECT_EQ(child_text(set, "Split"), "abcd");
  EXPECT_EQ(local_name(set), "Set");
}

TEST(ParseU32Field, DecimalWithOptionalPlus) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> expected;
  };
  // 4294967295 is the largest 32-bit value; one more must give no value instead of wrapping round
  // to 0. The last case is too long even for 64 bits. Signs other than plus, exponents and
  // hexadecimal are rejected as a whole, so "1e3" does not come back as 1.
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
    // The text is pasted in unescaped, so a case must not contain characters that XML treats as
    // markup. The empty case becomes an element without text.
    const std::string xml = std::string("<S><W>") + c.text + "</W></S>";
    ASSERT_TRUE(doc.load_string(xml.c_str()));
    EXPECT_EQ(parse_u32_field(doc.document_element(), "W"), c.expected);
  }
}

// Converting a double that is out of range to an integer is undefined in C++, so the helper has to
// clamp first. 18446744073709551616.0 is 2 to the 64th, the first value that no longer fits, and
// is exact as a double, whereas the 64-bit maximum itself is not. Not-a-number compares false with
// everything and needs its own result, 0.
TEST(SaturateU64, TruncatesAndClamps) {
  EXPECT_EQ(saturate_u64(-5.0), 0u);
  EXPECT_EQ(saturate_u64(std::numeric_limits<double>::quiet_NaN()), 0u);
  EXPECT_EQ(saturate_u64(12.99), 12u);
  EXPECT_EQ(saturate_u64(18446744073709551616.0), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturate_u64(std::numeric_limits<double>::infinity()),
            std::numeric_limits<std::uint64_t>::max());
}

TEST(LabelName, RegisteredLabelsOnly) {
  struct Case {
    const char* urn;
    std::optional<std::string> expected;
  };
  // Hex digits match in either case, but the label must be complete: with the last group missing,
  // nothing is found instead of the nearest entry. A symbol is not accepted as input, so passing a
  // result back in gives no value.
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

// ---- operational pattern ---------------------------------------------------------------

TEST(OperationalPattern, NamedFromTheLabel) {
  struct Case {
    std::optional<std::string> label;
    std::string expected;
  };
  // The fourth group decides. Both 10030000 and 10000000 give OP-Atom, and groups beginning 0101,
  // 0102 and 0103 give OP1a, OP1b and OP1c. Other groups beginning 01 give plain OP1, even when
  // the group is cut down to "01". What fits neither family is looked up in the register, and
  // "Unknown" is the last resort for a label that is present.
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
  // Names are trimmed before they are compared. In the third document the names are Tape, Clip,
  // Tape and " Clip ", so the last two are duplicates and the result is "Tape / Clip". The order
  // is that of the document, so a source package placed first also comes first in the result.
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

TEST(PackageName, NoNameIsAMissingField) {
  // Calls parse_regxml directly because parse_ok would record the expected error as a failure. The
  // material package has no name and the source package has an empty one, which counts as missing
  // too.
  const auto md = parse_regxml(preface({material({.id = umid('0')}), source({.name = ""})}), 1);
  ASSERT_FALSE(md);
  EXPECT_EQ(md.error().kind(), ErrorKind::MissingField);
  EXPECT_EQ(md.error().display(), "Missing required metadata field: PackageName");
}

TEST(PackageIds, MaterialFileAndSourceIds) {
  // Package 1, with the picture descriptor, is the file package; the tape, the import and the
  // package without a descriptor are listed as sources but do not supply file_package_id. The
  // material clips refer to 1, zero, 2 and 1 in that order, so the repeated 1 and the zero drop
  // out. Package 2 is listed although the document does not contain it, and 3 is not, because only
  // package 1 refers to it.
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
  EXPECT_THAT(md.source_package_ids, ElementsAre(umid('1'), umid('3'), umid('4'), umid('5')));
  // The zero UMID ends a chain; references in source packages are not listed.
  EXPECT_THAT(md.referenced_source_ids, ElementsAre(umid('1'), umid('2')));
}

TEST(PackageIds, ZeroUmidInAnyFormIsSkipped) {
  // A UMID counts as zero by its digits, not by its length: the short "0000" is skipped like the
  // full form, while a single 1 at the end makes a real reference.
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
  // Neither the second material package nor the second file package has a date, so both earlier
  // dates are gone and there is nothing left to fall back on.
  EXPECT_EQ(md.last_modified, std::nullopt);
}

TEST(LastModified, MaterialDateElseFileDateReformatted) {
  struct Case {
    std::optional<std::string> material_date;
    std::optional<std::string> file_date;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"2023-05-01T12:34:56Z", "1999-01-01T00:00:00Z", "2023-05-01 12:34:56.000"},
      {"2023-05-01T12:34:56.120Z", std::nullopt, "2023-05-01 12:34:56.120"},
      {std::nullopt, "2024-02-29T23:59:59Z", "2024-02-29 23:59:59.000"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.value_or("(none)"));
    // The tape package carries a date in all cases, and the last case still expects none: only the
    // dates of the material package and of the file package count.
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
  // The conversion works on the text alone and does not check that it is a date. Trailing Z
  // characters are dropped, the T between date and time becomes a space, and ".000" is added when
  // there is no fraction. A second T stays in place, as in "56T.000", and a lone "Z" leaves only
  // the added ".000".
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

// ---- codec naming ----------------------------------------------------------------------

TEST(CodecName, FromTheLabelStructure) {
  struct Case {
    std::string third;
    std::string fourth;
    std::string expected;
  };
  // The third group 04010201 alone means uncompressed, so its fourth group may be empty. Under
  // 04010202 the leading digits of the fourth group choose the family. For 71 the next two digits
  // split it further: 01 to 13 is DNxHD, 16 to 28 is DNxHR, and 00, 14 and 29 lie outside both
  // ranges and give plain DNx.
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

TEST(CodecName, FromTheSymbolWhenTheStructureSaysNothing) {
  // The structure rules do not cover this label, so the result depends on the symbol alone.
  const std::string avid = "urn:smpte:ul:060e2b34.04010101.0e040201.02040100";
  struct Case {
    std::string label;
    std::optional<std::string> symbol;
    std::string expected;
  };
  // Symbols are searched for known names without regard to case, and the more specific name has to
  // be tried first: "dnxhd_vc-3" also contains VC-3, which alone would give only DNx. A symbol
  // without a known name is returned unchanged, and when the symbol is empty or absent the label
  // itself is returned, so the result is not empty here.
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
  // ProRes and DNxHR take their class from the label, and a class without a name of its own, such
  // as 03060700, keeps the plain family name. AVC-Intra needs the picture width as well: 1440
  // gives 50, 1920 gives 100 and 3840 gives 200. A width of 0 is treated like a missing one and
  // gives 100, not the 50 of a narrow picture. 01311000 is AVC but not Intra, so the width does
  // not matter.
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
    // A case without a width has to clear the field, or the default width of Picture would stand
    // in for it.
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
  // Lower bounds are included and upper bounds are not: 28 to 65 Mbit/s is 36, 100 to 165 is 145,
  // 165 to 290 is 220, and 380 to 500 is 444. Rates in the gaps between them keep the plain name
  // instead of moving to the nearest class. A depth of 10 adds an x to 36 and 220 but not to 444,
  // and an unknown depth adds none.
  const Case cases[] = {
      {27999999, 8, "DNxHD"},
      {28000000, 8, "DNxHD 36"},
      {64999999, 10, "DNxHD 36x"},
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
    // This is the reference size and rate, so scaling leaves the bit rate as it is and the cases
    // hit the bounds exactly.
    const PictureInfo picture{29.97, 1920, 1080, c.depth};
    EXPECT_EQ(refine_codec_name("DNxHD", ul("04010202", "71030000"), c.bitrate, picture),
              c.expected);
  }
  const std::string label = ul("04010202", "71030000");
  // The rate is scaled to 1920 x 1080 at 29.97 first: 145 Mbit/s of 720p at 59.94 counts as
  // 163, 60 Mbit/s of 960 x 540 at 29.97 as 240.
  EXPECT_EQ(refine_codec_name("DNxHD", label, 145000000, PictureInfo{59.94, 1280, 720, 8}),
            "DNxHD 145");
  // 960 x 540 is a quarter of the reference area, hence the factor 4. Unscaled, 60 Mbit/s would
  // fall into the 28 to 65 band and give DNxHD 36.
  EXPECT_EQ(refine_codec_name("DNxHD", label, 60000000, PictureInfo{29.97, 960, 540, 8}),
            "DNxHD 220");
  // Missing or zero rate and geometry fall back to 1920 x 1080 at 29.97.
  EXPECT_EQ(refine_codec_name("DNxHD", label, 120000000, PictureInfo{0.0, 0, 1080, 8}),
            "DNxHD 145");
  // Without picture data the depth is unknown too, but the rate alone still selects a class.
  EXPECT_EQ(refine_codec_name("DNxHD", label, 120000000, std::nullopt), "DNxHD 145");
  // Without a bit rate no class can be chosen, and the depth of 10 adds nothing to the plain name.
  EXPECT_EQ(refine_codec_name("DNxHD", label, std::nullopt, PictureInfo{29.97, 1920, 1080, 10}),
            "DNxHD");
}

TEST(CodecName, DnxhdFromADocument) {
  // 1920 x 1080 at 30000/1001 over 1001 seconds (30000 frames).
  Picture p{.coding = ul("04010202", "71030000"),
            .sample_rate = "30000/1001",
            .essence_length = "30000",
            .depth = "10"};
  // File size that yields 220 Mbit/s: bits per second times 1001 seconds, divided by 8, is
  // 27527500000 bytes. The ull suffix keeps the product, about 220 billion, from being computed in
  // a 32-bit int.
  const std::uint64_t size_220 = 220000000ull * 1001 / 8;
  EXPECT_EQ(parse_ok(picture_doc(p), size_220).codec, "DNxHD 220x");
  p.depth = "8";
  EXPECT_EQ(parse_ok(picture_doc(p), size_220).codec, "DNxHD 220");
  // 80 Mbit/s lies in the gap between 65 and 100, so the name stays plain.
  EXPECT_EQ(parse_ok(picture_doc(p), 80000000ull * 1001 / 8).codec, "DNxHD");
}

TEST(Picture, FieldsAndFallbacks) {
  // The stored width is left out, so the sampled width of 1920 must be used. Both heights are
  // present and differ, which shows that the stored 1080 wins over the sampled 1088. The fallback
  // works for width and height separately.
  Picture p{.coding = ul("04010202", "71030000"),
            .sample_rate = "30000/1001",
            .stored_width = std::nullopt,
            .stored_height = "1080",
            .sampled_width = "1920",
            .sampled_height = "1088",
            .depth = "10",
            .coding_property = "PictureEssenceCoding"};
  const MxfMetadata md = parse_ok(picture_doc(p));
  // Ends the test here if there is no picture, because the next lines dereference it.
  ASSERT_TRUE(md.picture);
  EXPECT_DOUBLE_EQ(md.picture->sample_rate.value_or(0), 30000.0 / 1001.0);
  EXPECT_EQ(md.picture->width, 1920u);
  EXPECT_EQ(md.picture->height, 1080u);
  EXPECT_EQ(md.picture->component_depth, 10u);
  // The document has no essence length and no material track, so there is no bit rate and the name
  // gets no class.
  EXPECT_EQ(md.codec, "DNxHD");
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
  // 144000 bytes per second times 8. Because the first own descriptor is a sound one, the rate is
  // reported as audio, and the later picture descriptor leaves codec and picture unset.
  EXPECT_EQ(md.audio_bitrate, 1152000u);
}

// ---- bit rate --------------------------------------------------------------------------

TEST(BitRate, DescriptorFirstThenMaterialTrack) {
  // Fifty units at 25 per second last 2 seconds. With the 2000000 bytes used in the fallback cases
  // that makes 8000000 bit/s.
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
  // A length of zero is a valid number, so the descriptor is used and gives no rate, without a
  // look at the material track. A length or rate that is missing or unreadable, or a rate of zero,
  // moves on to the track instead. In the last case one unit lasts a millionth of a millionth of a
  // second, so the result exceeds 64 bits and is clamped to the maximum.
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
    // A file with a picture reports its rate in bitrate only, even when the value came from a
    // material track.
    EXPECT_EQ(md.audio_bitrate, std::nullopt);
  }
}

TEST(BitRate, MaterialTrackFallbackNeedsBothFields) {
  struct Case {
    const char* what;
    std::string track;
    std::optional<std::uint64_t> expected;
  };
  // For the first case 100 units at 50 per second last 2 seconds, and 4000000 bytes over 2 seconds
  // are 16000000 bit/s. Zero or unreadable values leave no duration, and as this is the last
  // resort the rate stays unset.
  const Case cases[] = {
      {"both", track("50/1", {}, "100"), 16000000},
      {"zero length", track("25/1", {}, "0"), std::nullopt},
      {"zero rate", track("0/25", {}, "100"), std::nullopt},
      {"length not a number", track("25/1", {}, "ten"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // No essence length is set, so the descriptor cannot give a rate and the material track has
    // to.
    const Picture p{.coding = ul("04010202", "71030000")};
    EXPECT_EQ(parse_ok(picture_doc(p, {c.track}), 1000000 * 4).bitrate, c.expected);
  }
}

TEST(BitRate, SoundFiles) {
  // 96000 samples at 48000 per second last 2 seconds, which turns the 1000000 bytes below into
  // 4000000 bit/s.
  const std::string mtrack = tracks({track("48000/1", {}, "96000")});
  struct Case {
    const char* what;
    std::string descriptor;
    std::optional<std::uint64_t> expected;
  };
  // The stated average wins even when a length is present: 144000 x 8 is 1152000, not the computed
  // 4000000. In the last case 4611686018427387904 is 2 to the 62nd, and multiplying it by 8 would
  // wrap to 0 in 64 bits, so the product must saturate.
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
    EXPECT_EQ(md.bitrate, std::nullopt);
    EXPECT_EQ(md.codec, std::nullopt);
    EXPECT_EQ(md.picture, std::nullopt);
  }
}

// ---- timecode --------------------------------------------------------------------------

TEST(StartTimecode, EditRateConversion) {
  struct Case {
    std::string start;
    std::string fps;
    std::string edit_rate;
    std::optional<std::string> expected;
  };
  // Results are hours, minutes, seconds and frames, two digits each, from a start counted in
  // frames: 90000 / 25 is 3600 seconds, or one hour. When the track rate is not the timecode's
  // own, the start is converted first: 180000 units at 50 per second are 3600 seconds, or 90000
  // frames at 25. An unusable edit rate skips the conversion, but a zero frame rate or a negative
  // start gives no timecode at all.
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
  // Its timecode starts at one hour, so a result of 01000000 shows that the tape was used, and
  // 02000000 the material package.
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
  // The tape package stands first in the document, yet the material package wins, so the choice
  // follows the kind of package and not the order.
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
  // The offset is turned from the file track's units into seconds and then into frames at the
  // tape's edit rate: 930750 / 25 is 37230 seconds, or 10:20:30. For the 29.97 sound case,
  // 1788827040 / 48000 x 30000 / 1001 is 1116900 frames, which are then labelled at 30 per second;
  // converting with 30 instead of 30000/1001 would end about 37 seconds too late. The tape's own
  // start is added last: 90000 + 25 is one hour and one second.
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
    // The file package has a clip but no timecode, so the search goes on to the tape package,
    // whose UMID that clip names. That link is what makes the start position count.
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
  // The start position equals 10:20:30:00 at 25 fps, so an offset added where none belongs changes
  // the expected result visibly.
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
  // The material timecode is 810000 / 25 or 32400 seconds, nine hours. The file package does enter
  // the tape here, so only the choice of the material timecode keeps the offset out.
  EXPECT_EQ(parse_ok(preface({material_tc, file_package(umid('3')), tape_package})).start_timecode,
            "09000000");
  // A timecode in the file package itself gets no offset.
  const std::string file_with_tc =
      source({.id = umid('1'),
              .tracks = tracks({track("25/1", {timecode("810000", "25")}),
                                track("25/1", {source_clip(umid('3'), "930750")})}),
              .descriptor = wave("144000")});
  // Adding the offset by mistake would give 19203000 here, since 810000 + 930750 frames at 25 fps
  // are 69630 seconds.
  EXPECT_EQ(
      parse_ok(preface({material({.name = "Clip"}), file_with_tc, tape_package})).start_timecode,
      "09000000");
}

// ---- document errors -------------------------------------------------------------------

TEST(ParseRegxml, DocumentErrors) {
  struct Case {
    std::string bytes;
    ErrorKind kind;
    std::string prefix;
  };
  // The encoding is checked before the XML: the fourth input is also an unclosed element, but the
  // UTF-8 message is expected. The byte count covers the part that could still begin a character:
  // e2 82 is a good start of a three-byte sequence, so 2 bytes are reported, while ed cannot be
  // followed by a0, so only 1 is. Index 3 is the first byte after "<a>". The last document is well
  // formed and fails only because it names no package.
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
    ASSERT_FALSE(md);
    EXPECT_EQ(md.error().kind(), c.kind);
    // Only the start is compared, because the first case's index depends on the length of the
    // document and the XML cases end in details from the XML parser.
    EXPECT_THAT(md.error().display(), ::testing::StartsWith(c.prefix));
  }
}

// The name holds a two-byte, a three-byte and a four-byte sequence, and they must pass the UTF-8
// check and come out byte for byte, without being replaced or cut.
TEST(ParseRegxml, ValidMultiByteTextIsKept) {
  const std::string doc =
      preface({material({.name = "Szene \xc3\xa4 \xe6\x97\xa5 \xf0\x9f\x8e\xac"})});
  EXPECT_EQ(parse_ok(doc).package_name, "Szene \xc3\xa4 \xe6\x97\xa5 \xf0\x9f\x8e\xac");
}

TEST(ParseRegxml, ADocumentWithoutPictureOrSound) {
  // Missing data shows up in two ways: the pattern and the lists are empty, while the other fields
  // checked here have no value. The size is still passed in, but without a duration it must not
  // produce a rate of either kind.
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
