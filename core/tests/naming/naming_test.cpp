/*
 * Checks how output file names are built from a clip's metadata, a naming configuration and a
 * resolution, and how broken configurations are refused. Most tests are tables: a FileFields chain
 * describes the clip, variables() and with() describe the configuration, and a loop builds an
 * engine with engine_for(), turns the fields into an MxfFile with make_file() and compares the
 * generated name. The variables-mode tables share that loop in check_variables(). Other tests call
 * the date, sanitising and pattern helpers directly, read generated names back through the track
 * parser, or use copies of one engine on several threads. Many expected values lean on the
 * defaults in FileFields, so changing one of those shifts several tables at once.
 */
#include "core/naming/naming.hpp"

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/naming/convention.hpp"

namespace core {
namespace {

using R = SegmentRole;

// Describes a clip by the few values that naming reads. The defaults agree with each other: the
// header date 2025-01-15 matches the package component 0115, and the package also yields camera
// A001, timecode 102030 and take 2. A case written as {} therefore has a value for each of these,
// while uuid and the header timecode are absent until a case sets them.
struct FileFields {
  std::string package_name = "PRJ_A001_0115_10h20m30s-2";
  TrackKind kind = TrackKind::Video;
  std::uint8_t number = 1;
  std::optional<std::string> uuid;
  std::optional<std::string> last_modified = "2025-01-15 10:20:30.000";
  std::optional<std::string> start_timecode;

  // The setters return *this so that calls can be chained on a temporary. The result is a
  // reference to that temporary, so it has to be copied into a FileFields within the same
  // expression, as the tables do; keeping the reference would leave it dangling.
  FileFields& name(std::string v) {
    package_name = std::move(v);
    return *this;
  }
  FileFields& audio(std::uint8_t n) {
    kind = TrackKind::Audio;
    number = n;
    return *this;
  }
  FileFields& with_uuid(std::string v) {
    uuid = std::move(v);
    return *this;
  }
  // Takes an optional, unlike the other setters, so that a case can pass std::nullopt to remove
  // the default header date and reach the date sources behind it.
  FileFields& modified(std::optional<std::string> v) {
    last_modified = std::move(v);
    return *this;
  }
  FileFields& timecode(std::string v) {
    start_timecode = std::move(v);
    return *this;
  }
};

// The file name and path are the same for each clip and hold no track text, so the track in an
// expected name comes from the TrackInfo set here.
MxfFile make_file(const FileFields& fields) {
  MxfFile file;
  file.metadata.package_name = fields.package_name;
  file.metadata.last_modified = fields.last_modified;
  file.metadata.start_timecode = fields.start_timecode;
  file.track = TrackInfo{fields.kind, fields.number, fields.uuid};
  file.file_name = "clip.mxf";
  file.path = "/media/card/clip.mxf";
  return file;
}

NamingConfig variables(std::string pattern) {
  NamingConfig config;
  config.mode = NamingMode::Variables;
  config.pattern = std::move(pattern);
  return config;
}

// Takes the configuration by value, so a caller can reuse its own copy for another engine. The
// check is an EXPECT because gtest's ASSERT macros return without a value and so can't be used in
// a function that returns an engine.
NamingEngine engine_for(NamingConfig config) {
  auto engine = NamingEngine::create(std::move(config));
  EXPECT_TRUE(engine.has_value()) << engine.error().display();
  return std::move(engine).value();
}

// Each pattern is malformed in its own way: an unclosed group, an unclosed named group, a reversed
// range, a repeat whose minimum exceeds its maximum, and a group name starting with a digit.
TEST(NamingEngineCreate, ReportsTheRegexCompilerMessage) {
  for (const char* bad : {"(", "(?<camera>a", "[z-a]", "a{2,1}", "(?<1x>a)"}) {
    SCOPED_TRACE(bad);
    NamingConfig config;
    config.package_regex = bad;
    const auto engine = NamingEngine::create(config);
    ASSERT_FALSE(engine.has_value());
    EXPECT_EQ(engine.error().kind(), ErrorKind::InvalidPattern);
    const std::string prefix = "Invalid package_regex: ";
    // Searching backwards from position 0 can only match at the very start, so this is a
    // starts-with test. The size check after it requires some text behind the prefix, without
    // tying the test to the exact wording of the regex compiler.
    ASSERT_EQ(engine.error().cause().rfind(prefix, 0), 0u) << engine.error().cause();
    EXPECT_GT(engine.error().cause().size(), prefix.size());
  }
}

TEST(NamingEngineCreate, AcceptsEveryKnownModeAndSlashMode) {
  for (const NamingMode mode : {NamingMode::PackageName, NamingMode::Variables}) {
    for (const SlashMode slash : {SlashMode::Combine, SlashMode::Left, SlashMode::Right}) {
      SCOPED_TRACE(std::string(text_of(mode)) + " / " + std::string(text_of(slash)));
      NamingConfig config;
      config.mode = mode;
      config.slash.mode = slash;
      config.package_regex = "(?<camera>[A-Z]\\d{3})";
      const auto engine = NamingEngine::create(config);
      ASSERT_TRUE(engine.has_value()) << engine.error().display();
      EXPECT_EQ(engine->variables_mode(), mode == NamingMode::Variables);
      EXPECT_EQ(engine->slash_mode(), slash);
    }
  }
}

// The name is cut at each '/', white space is trimmed from the pieces and empty ones are dropped;
// then the mode joins what is left or picks one end. "A//B/" gives "A", "", "B" and "", of which
// "A" and "B" are joined. If nothing is left, the result is empty in all three modes. A name
// without '/' skips the whole process, so its outer spaces survive.
TEST(ResolvePackageName, ReducesSlashesPerMode) {
  struct Case {
    std::string name;
    std::string slash_mode;
    std::string separator;
    std::string expected;
  };
  // The NO-BREAK SPACE case is split into two literals because a hex escape takes as many hex
  // digits as follow it: written in one piece, the letter A would become part of \xA0.
  const std::vector<Case> cases = {
      {"Day1 / Scene 12", "combine", " - ", "Day1 - Scene 12"},
      {"Day1 / Scene 12", "left", " - ", "Day1"},
      {"Day1 / Scene 12", "right", " - ", "Scene 12"},
      {"A/B", "right", " - ", "B"},
      {"A/B/C", "combine", "+", "A+B+C"},
      {"A//B/", "combine", " - ", "A - B"},  // empty pieces are dropped
      {" / ", "combine", " - ", ""},
      {" / ", "left", " - ", ""},
      {"/", "right", " - ", ""},
      {"  no slash  ", "combine", " - ", "  no slash  "},  // untouched without '/'
      // NO-BREAK SPACE, IDEOGRAPHIC SPACE and a tab are white space; the word joiner is not.
      {"\xC2\xA0"
       "A\xE3\x80\x80/\tB\n",
       "combine", "|", "A|B"},
      {"A\xE3\x80\x80/B\xC2\xA0", "combine", "|", "A|B"},  // multi-byte spaces at the ends
      {"A/ \x80", "right", "|", "\x80"},                   // a stray byte is kept, not trimmed
      {"A/B\xC2", "right", "|", "B\xC2"},                  // so is a cut-off character
      {"A\xE2\x81\xA0/B", "left", "|", "A\xE2\x81\xA0"},
      {"\xC3\xA9t\xC3\xA9 / nuit", "combine", " & ", "\xC3\xA9t\xC3\xA9 & nuit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " (" + c.slash_mode + ")");
    NamingConfig config;
    config.slash = {parse_slash_mode(c.slash_mode).value(), c.separator};
    EXPECT_EQ(engine_for(config).resolve_package_name(c.name), c.expected);
  }
}

// The name is the resolved package name, "_Hi" or "_Lo" when the marker is on and the resolution
// is known, "_" with the track, and ".mxf". Track numbers are padded to two digits, so audio 2
// becomes A02. An empty package name doesn't remove the underscore before the track: " / " gives
// "_V01.mxf".
TEST(PackageNameMode, BuildsNameMarkerAndTrack) {
  struct Case {
    std::string label;
    FileFields file;
    Resolution resolution;
    bool marker;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"hi marker", FileFields().name("Scene_12"), Resolution::HiRes, true, "Scene_12_Hi_V01.mxf"},
      {"lo marker, audio", FileFields().name("Scene_12").audio(2), Resolution::LoRes, true,
       "Scene_12_Lo_A02.mxf"},
      {"marker off", FileFields().name("Scene_12"), Resolution::HiRes, false, "Scene_12_V01.mxf"},
      {"unknown resolution", FileFields().name("Scene_12"), Resolution::UnknownRes, true,
       "Scene_12_V01.mxf"},
      {"only a slash", FileFields().name(" / "), Resolution::UnknownRes, true, "_V01.mxf"},
      {"slash combined then sanitised", FileFields().name("Day1 / Sc:12"), Resolution::HiRes, false,
       "Day1 - Sc-12_V01.mxf"},
      {"track 12", FileFields().name("P").audio(12), Resolution::LoRes, false, "P_A12.mxf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    NamingConfig config;
    config.res_marker = c.marker;
    config.prefix = "IGNORED";
    config.pattern = "{prefix}";  // package-name mode uses neither
    const auto name = engine_for(config).generate_filename(make_file(c.file), c.resolution);
    ASSERT_TRUE(name.has_value()) << name.error().display();
    EXPECT_EQ(*name, c.expected);
  }
}

struct VariablesCase {
  std::string label;
  NamingConfig config;
  FileFields file;
  Resolution resolution;
  std::string expected;
};

// Works on its own copy of the configuration and runs the callback before returning. That is why
// the lambdas passed in may capture locals and parameters by reference, and why a base
// configuration can be shared between cases.
NamingConfig with(NamingConfig config, const std::function<void(NamingConfig&)>& change) {
  change(config);
  return config;
}

// ASSERT_TRUE returns from this helper only, so a name that can't be generated ends the current
// table but not the test that called it. SCOPED_TRACE adds the label to a failure, which would
// otherwise point at the same line for each case.
void check_variables(const std::vector<VariablesCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto name = engine_for(c.config).generate_filename(make_file(c.file), c.resolution);
    ASSERT_TRUE(name.has_value()) << name.error().display();
    EXPECT_EQ(*name, c.expected);
  }
}

const char* const kDefaultPattern = "{prefix}_{date}_{camera}_{resolution}_{track}";

// Variables without a value are replaced by nothing, which leaves stray underscores; runs of them
// are then collapsed and the ends trimmed. Without a prefix the default pattern first becomes
// "_250115_A001_HiRes_V01" and then loses its leading underscore. If the track isn't found in the
// result, "_V01" is added after the clean-up, so a pattern that resolves to nothing keeps that
// underscore and gives "_V01.mxf". Finding the track text anywhere is enough: "V01{camera}" gets
// no second one.
TEST(VariablesMode, DefaultPatternAndCleanUp) {
  check_variables({
      {"default pattern, no prefix",
       variables(kDefaultPattern),
       {},
       Resolution::HiRes,
       "250115_A001_HiRes_V01.mxf"},
      {"default pattern with prefix",
       with(variables(kDefaultPattern), [](NamingConfig& c) { c.prefix = "SHOW"; }),
       FileFields().audio(2), Resolution::LoRes, "SHOW_250115_A001_LoRes_A02.mxf"},
      {"camera alone", variables("{camera}"), {}, Resolution::HiRes, "A001_V01.mxf"},
      {"prefix alone without prefix", variables("{prefix}"), {}, Resolution::HiRes, "_V01.mxf"},
      {"no components at all", variables(kDefaultPattern),
       FileFields().name("Plain").modified(std::nullopt), Resolution::UnknownRes,
       "UnknownRes_V01.mxf"},
      {"resolution left out",
       with(variables("{resolution}_{track}"),
            [](NamingConfig& c) { c.include_resolution = false; }),
       {},
       Resolution::HiRes,
       "V01.mxf"},
      {"runs of underscores collapse and ends are trimmed",
       variables("__{prefix}__{camera}___"),
       {},
       Resolution::HiRes,
       "A001_V01.mxf"},
      {"unknown variables stay",
       variables("{foo}_{track}"),
       {},
       Resolution::HiRes,
       "{foo}_V01.mxf"},
      {"track anywhere counts", variables("V01{camera}"), {}, Resolution::HiRes, "V01A001.mxf"},
      {"uuid", variables("{camera}_{uuid}"), FileFields().with_uuid("1A2B3C4D"), Resolution::HiRes,
       "A001_1A2B3C4D_V01.mxf"},
      {"no uuid", variables("{uuid}"), {}, Resolution::HiRes, "_V01.mxf"},
      {"package name after slash handling", variables("{package_name}_{track}"),
       FileFields().name("Day1 / Scene 12"), Resolution::HiRes, "Day1 - Scene 12_V01.mxf"},
      {"values are sanitised", variables("{timecode_in}_{track}"),
       FileFields().timecode("10:20:30:00"), Resolution::HiRes, "10-20-30-00_V01.mxf"},
  });
}

// The filled pattern is split at a dot with a short tail, and only the part before the dot has its
// underscores cleaned. "A001__.mov" becomes "A001.mov", while "x._a_" keeps its tail, so adding
// "_V01" gives two underscores in a row. A lower-case ".mxf" written in the pattern is removed
// before the track is added, so the name doesn't end up as "A001.mxf_V01.mxf"; when the track is
// already present, that ".mxf" serves as the final extension.
TEST(VariablesMode, ExtensionSplit) {
  check_variables({
      {"short extension kept, track appended after it",
       variables("x.mov"),
       {},
       Resolution::HiRes,
       "x.mov_V01.mxf"},
      {"underscores before the extension are trimmed",
       variables("{camera}__.mov"),
       {},
       Resolution::HiRes,
       "A001.mov_V01.mxf"},
      {"extension is not cleaned", variables("x._a_"), {}, Resolution::HiRes, "x._a__V01.mxf"},
      {"long tail is no extension",
       variables("{track}.toolong"),
       {},
       Resolution::HiRes,
       "V01.toolong.mxf"},
      {"dot first: all extension", variables(".{track}"), {}, Resolution::HiRes, ".V01.mxf"},
      {"own .mxf dropped before the track",
       variables("{camera}.mxf"),
       {},
       Resolution::HiRes,
       "A001_V01.mxf"},
      {"every trailing .mxf dropped",
       variables("{camera}.mxf.mxf"),
       {},
       Resolution::HiRes,
       "A001_V01.mxf"},
      {".mxf kept when the track is there",
       variables("{track}_{camera}.mxf"),
       {},
       Resolution::HiRes,
       "V01_A001.mxf"},
      {"upper-case .MXF is not the extension",
       variables("{track}.MXF"),
       {},
       Resolution::HiRes,
       "V01.MXF.mxf"},
  });
}

// Variables are replaced one after another in a fixed order over the whole text, so a value can
// bring in a variable whose turn is still to come. The cases pin prefix and date before camera,
// and track after prefix. With "{camera}{date}" and a camera named "{date}", the date is filled
// first and the camera's text then stays as it is; the opposite order would print 250115 twice.
// Reordering the replacements changes the names users get.
TEST(VariablesMode, ReplacementOrder) {
  check_variables({
      {"a prefix holding a later variable is filled",
       with(variables("{prefix}"), [](NamingConfig& c) { c.prefix = "{camera}-{track}"; }),
       {},
       Resolution::HiRes,
       "A001-V01.mxf"},
      {"a camera holding an earlier variable stays", variables("{camera}_{track}"),
       FileFields().name("X_{prefix}_0115_tc"), Resolution::HiRes, "{prefix}_V01.mxf"},
      {"a variable closing up round an empty one",
       variables("{cam{prefix}era}_{track}"),
       {},
       Resolution::HiRes,
       "A001_V01.mxf"},
      {"a value holding a variable that is already done", variables("{camera}{date}"),
       FileFields().name("X_{date}_0115_tc"), Resolution::HiRes, "{date}250115_V01.mxf"},
  });
}

// Three sources are tried in turn: the header date, the convention's date part, then the date
// component of the package name. A header date is reformatted with the template, a convention date
// is used as written (0301 stays 0301), and a component must be four digits, read as month and
// day. As a component has no year, it is used only if the template has no year field: 0115 fits
// "DD.MM" as 15.01 but leaves the default template empty.
TEST(VariablesMode, DateSources) {
  // Read with this convention, "P-0301-T1" gives project P, date 0301 and take T1.
  const NameConvention date_convention{U'-', {R::Project, R::Date, R::Take}};
  const auto with_convention = [&](std::string pattern, std::string format = "YYMMDD") {
    return with(variables(std::move(pattern)), [&](NamingConfig& c) {
      c.convention = date_convention;
      c.date_format = format;
    });
  };
  check_variables({
      {"header date, long template",
       with(variables("{date}"), [](NamingConfig& c) { c.date_format = "DD.MM.YYYY"; }),
       {},
       Resolution::HiRes,
       "15.01.2025_V01.mxf"},
      {"header date with T", variables("{date}"), FileFields().modified("2025-01-15T10:20:30Z"),
       Resolution::HiRes, "250115_V01.mxf"},
      {"header date beats the convention", with_convention("{date}"),
       FileFields().name("P-0301-T1"), Resolution::HiRes, "250115_V01.mxf"},
      {"convention date, unchanged", with_convention("{date}"),
       FileFields().name("P-0301-T1").modified(std::nullopt), Resolution::HiRes, "0301_V01.mxf"},
      {"misshapen header date falls through", with_convention("{date}"),
       FileFields().name("P-0301-T1").modified("2025-1-15 10:00:00"), Resolution::HiRes,
       "0301_V01.mxf"},
      {"header date with a short first piece falls through",
       with(variables("{date}"), [](NamingConfig& c) { c.date_format = "YYYY.MM.DD"; }),
       FileFields().modified("2-25-01-15 10:00:00"), Resolution::HiRes, "_V01.mxf"},
      {"header date with more pieces", variables("{date}"),
       FileFields().modified("2025-01-15-7 10:00:00"), Resolution::HiRes, "250115_V01.mxf"},
      {"header date with a long third piece falls through", variables("{date}"),
       FileFields().modified("2025-01-150"), Resolution::HiRes, "_V01.mxf"},
      {"four-digit component with a template without YY",
       with(variables("{date}"), [](NamingConfig& c) { c.date_format = "DD.MM"; }),
       FileFields().modified(std::nullopt), Resolution::HiRes, "15.01_V01.mxf"},
      {"four-digit component but the template needs a year", variables("{date}"),
       FileFields().modified(std::nullopt), Resolution::HiRes, "_V01.mxf"},
      {"component date that is not four digits",
       with(variables("{date}"), [](NamingConfig& c) { c.date_format = "MMDD"; }),
       FileFields().name("P_C_01a5_tc").modified(std::nullopt), Resolution::HiRes, "_V01.mxf"},
  });
}

// A convention that fits the name is the only source for the camera, even when its camera part is
// empty; the package components are consulted just when it doesn't fit. "SHOW-EP12_CAM_0115_tc"
// has two parts at '-' where four roles are expected, so the camera comes from the components and
// {project} stays empty.
TEST(VariablesMode, ConventionComponentsWinEvenWhenEmpty) {
  // "SHOW-EP12--X_CAM_0115_tc" read with '-' has an empty camera part; read at '_' its
  // package components say CAM.
  const NameConvention convention{U'-', {R::Project, R::Rx, R::Camera, R::Ignore}};
  const auto conv = [&](std::string pattern) {
    return with(variables(std::move(pattern)), [&](NamingConfig& c) { c.convention = convention; });
  };
  const FileFields file = FileFields().name("SHOW-EP12--X_CAM_0115_tc");
  // Here the third part is C7, so the convention and the components (CAM) disagree and the result
  // shows which one was used. {package_prefix} also follows the convention: it gives SHOW, not the
  // "SHOW-EP12-C7-X" found before the first underscore.
  const FileFields filled = FileFields().name("SHOW-EP12-C7-X_CAM_0115_tc");
  check_variables({
      {"empty convention camera wins", conv("{camera}_{track}"), file, Resolution::HiRes,
       "V01.mxf"},
      {"without the convention the components speak", variables("{camera}_{track}"), file,
       Resolution::HiRes, "CAM_V01.mxf"},
      {"filled convention camera", conv("{camera}"), filled, Resolution::HiRes, "C7_V01.mxf"},
      {"project, rx and package prefix", conv("{project}_{rx}_{package_prefix}"), filled,
       Resolution::HiRes, "SHOW_EP12_SHOW_V01.mxf"},
      {"name that does not fit the convention", conv("{camera}_{project}"),
       FileFields().name("SHOW-EP12_CAM_0115_tc"), Resolution::HiRes, "CAM_V01.mxf"},
      {"convention-only variables without a convention", variables("{project}{series}{rx}"), filled,
       Resolution::HiRes, "_V01.mxf"},
  });
}

// The header timecode comes first, then the convention's, then the package component. The last two
// are reduced to digits: "10h20m30s:12" becomes 10203012, and the component "10h20m30s-2" becomes
// 102030 because the take after the hyphen is not part of it. As with the camera, an empty
// convention part still counts as the answer.
TEST(VariablesMode, TimecodeSources) {
  const NameConvention tc{U'-', {R::Project, R::Timecode}};
  const auto conv = with(variables("{timecode_in}"), [&](NamingConfig& c) { c.convention = tc; });
  check_variables({
      {"header timecode first", conv, FileFields().name("P-10:20").timecode("10203000"),
       Resolution::HiRes, "10203000_V01.mxf"},
      {"convention timecode keeps only digits", conv, FileFields().name("P-10h20m30s:12"),
       Resolution::HiRes, "10203012_V01.mxf"},
      {"empty convention timecode wins", conv, FileFields().name("P-"), Resolution::HiRes,
       "_V01.mxf"},
      {"cleaned component timecode",
       variables("{timecode_in}"),
       {},
       Resolution::HiRes,
       "102030_V01.mxf"},
  });
}

// A named group overrides the package components only if it captured at least one character; an
// empty group, an unused one or a failed match falls back to them. The group called prefix feeds
// {package_prefix}, and {group} has no source other than the regex. With (?J) two groups may share
// a name, and the first that took part is taken even if it is empty: (?<camera>X*) captures ""
// ahead of PRJ, so the camera falls back to A001.
TEST(VariablesMode, RegexGroups) {
  std::string many_groups;
  // Puts 300 optional groups in front, so the camera group gets number 301. A group number kept in
  // a single byte would wrap and read one of the unused groups instead.
  for (int i = 0; i < 300; ++i) {
    many_groups += "(z)?";
  }
  const auto rx = [](std::string pattern, std::string regex) {
    // Moving from regex is fine because with() calls this lambda exactly once; a second call would
    // set an empty pattern.
    return with(variables(std::move(pattern)),
                [&](NamingConfig& c) { c.package_regex = std::move(regex); });
  };
  check_variables({
      {"group beats the components",
       rx("{camera}", "^(?<camera>PRJ)"),
       {},
       Resolution::HiRes,
       "PRJ_V01.mxf"},
      {"empty group does not",
       rx("{camera}", "^(?<camera>X*)"),
       {},
       Resolution::HiRes,
       "A001_V01.mxf"},
      {"group that took no part does not",
       rx("{camera}", "(?<camera>ZZZ)?PRJ"),
       {},
       Resolution::HiRes,
       "A001_V01.mxf"},
      {"no match at all",
       rx("{camera}", "NOPE(?<camera>.)"),
       {},
       Resolution::HiRes,
       "A001_V01.mxf"},
      {"leftmost match", rx("{group}", "(?<group>\\d)"), FileFields().name("a7b8"),
       Resolution::HiRes, "7_V01.mxf"},
      {"group only from the regex",
       rx("{group}", "(?<other>PRJ)"),
       {},
       Resolution::HiRes,
       "_V01.mxf"},
      {"prefix and take groups",
       rx("{package_prefix}_{take}", "^(?<prefix>\\w{2}).*-(?<take>\\d+)$"),
       {},
       Resolution::HiRes,
       "PR_2_V01.mxf"},
      {"a duplicate name: the group that took part",
       rx("{camera}", "(?J)(?<camera>ZZ)|(?<camera>PRJ)"),
       {},
       Resolution::HiRes,
       "PRJ_V01.mxf"},
      {"a duplicate name: the first that took part, even if empty",
       rx("{camera}", "(?J)^(?<camera>X*)(?<camera>PRJ)"),
       {},
       Resolution::HiRes,
       "A001_V01.mxf"},
      {"a named group numbered past 255",
       rx("{camera}", many_groups + "(?<camera>PRJ)"),
       {},
       Resolution::HiRes,
       "PRJ_V01.mxf"},
      {"take from the components", variables("{take}"), {}, Resolution::HiRes, "2_V01.mxf"},
      {"UTF mode: a group of one character", rx("{camera}", "^(?<camera>.)"),
       FileFields().name("\xC3\xA9X"), Resolution::HiRes, "\xC3\xA9_V01.mxf"},
      {"invalid UTF-8 name: no captures, no crash", rx("{camera}", "(?<camera>.+)"),
       FileFields().name("\xFF_A001_0115_tc"), Resolution::HiRes, "A001_V01.mxf"},
  });
}

// {original_8} is the regex group of that name if there is one, otherwise prefix and camera joined
// as "PRJ_A001". The first-characters cut is applied before the last-characters cut, and 0 means
// no cut. With 6 and 3 the value goes from "PRJ_A0" to "_A0", and the usual trimming then removes
// the underscore. The cuts apply to a regex group too: A001 cut to 3 is A00.
TEST(VariablesMode, Original8) {
  const auto cut = [](std::size_t first, std::size_t last) {
    return with(variables("{original_8}"), [&](NamingConfig& c) {
      c.original_first_chars = first;
      c.original_last_chars = last;
    });
  };
  check_variables({
      {"prefix and camera", cut(0, 0), {}, Resolution::HiRes, "PRJ_A001_V01.mxf"},
      {"first chars", cut(5, 0), {}, Resolution::HiRes, "PRJ_A_V01.mxf"},
      {"last chars", cut(0, 4), {}, Resolution::HiRes, "A001_V01.mxf"},
      {"first then last", cut(6, 3), {}, Resolution::HiRes, "A0_V01.mxf"},
      {"cuts longer than the value", cut(50, 50), {}, Resolution::HiRes, "PRJ_A001_V01.mxf"},
      // "é_CAM" is 6 bytes: two characters are skipped, leaving three.
      {"last chars on multi-byte text", cut(0, 4), FileFields().name("\xC3\xA9_CAM_0115_tc"),
       Resolution::HiRes, "CAM_V01.mxf"},
      {"first chars never split a character", cut(1, 0), FileFields().name("\xC3\xA9_CAM_0_t"),
       Resolution::HiRes, "\xC3\xA9_V01.mxf"},
      {"regex group first",
       with(cut(3, 0), [](NamingConfig& c) { c.package_regex = "_(?<original_8>[^_]+)_0115"; }),
       {},
       Resolution::HiRes,
       "A00_V01.mxf"},
      {"no components, no value", cut(0, 0), FileFields().name("Plain"), Resolution::HiRes,
       "_V01.mxf"},
  });
}

// An empty pattern is a pattern: the name is the track and the extension after a "_".
TEST(VariablesMode, AnEmptyPatternNamesTheTrack) {
  const auto name = engine_for(variables("")).generate_filename(make_file({}), Resolution::HiRes);
  ASSERT_TRUE(name.has_value()) << name.error().display();
  EXPECT_EQ(*name, "_V01.mxf");
}

// Quillo reads its own names back: whatever the settings, the track a file's new name
// carries is the track it was named for, so opening a folder Quillo wrote plans no change.
// The package names hold camera and reel names with track-like runs of their own.
TEST(OwnNamesReadBack, EveryNamingSettingKeepsTheTrack) {
  // Splits at underscores, so "A01_C003_0101" fits with project A01 and camera C003. That puts
  // text shaped like an audio track at the front of the new name, where it must not be mistaken
  // for the real track.
  const NameConvention convention{U'_', {R::Project, R::Camera, R::Ignore}};
  const struct {
    const char* label;
    NamingConfig config;
  } settings[] = {
      {"package name, marker", NamingConfig()},
      {"package name, no marker", with(NamingConfig(), [](NamingConfig& c) { c.res_marker = false; })},
      {"slash left", with(NamingConfig(), [](NamingConfig& c) { c.slash.mode = SlashMode::Left; })},
      {"slash right", with(NamingConfig(), [](NamingConfig& c) { c.slash.mode = SlashMode::Right; })},
      {"slash combine, own joiner",
       with(NamingConfig(), [](NamingConfig& c) { c.slash.separator = "."; })},
      {"variables, default pattern", variables("{prefix}_{date}_{camera}_{resolution}_{track}")},
      {"variables, prefix", with(variables("{prefix}_{date}_{camera}_{resolution}_{track}"),
                                 [](NamingConfig& c) { c.prefix = "A02"; })},
      {"variables, package and uuid", variables("{package_name}.{track}.{uuid}")},
      {"variables, no track in the pattern", variables("{package_name}_{timecode_in}")},
      {"variables, convention", with(variables("{project}_{camera}_{track}"),
                                     [&](NamingConfig& c) { c.convention = convention; })},
  };
  // Several of these contain text shaped like a track. "Interview A02" written for video 1 becomes
  // "Interview A02_Hi_V01.mxf" under the first setting, and reading it back must give V01, not
  // A02.
  const std::string packages[] = {
      "PRJ_A001_0115_10h20m30s-2", "A001C001", "A001C001_210101_R1AB", "A01_C003_0101",
      "Interview A02", "SHOW-EP12-C1", "A001 / A01_C003", "Clip.V02.take", "V03",
  };
  const struct {
    TrackKind kind;
    std::uint8_t number;
  } tracks[] = {{TrackKind::Video, 1}, {TrackKind::Audio, 1}, {TrackKind::Audio, 2}};
  // Runs each setting against each package, track and resolution: 10 x 9 x 3 x 2 = 540 names. One
  // engine serves all the names of a setting, so a name must not depend on those generated before
  // it.
  for (const auto& setting : settings) {
    const NamingEngine engine = engine_for(setting.config);
    for (const std::string& package : packages) {
      for (const auto& track : tracks) {
        FileFields fields = FileFields().name(package).with_uuid("1A2B3C4D").timecode("10203000");
        fields.kind = track.kind;
        fields.number = track.number;
        const MxfFile file = make_file(fields);
        for (const Resolution resolution : {Resolution::HiRes, Resolution::LoRes}) {
          const auto name = engine.generate_filename(file, resolution);
          ASSERT_TRUE(name.has_value()) << name.error().display();
          // Has to come after the ASSERT above, because building the message dereferences name.
          SCOPED_TRACE(std::string(setting.label) + ": " + *name);
          const auto read = parse_track_from_filename(*name);
          ASSERT_TRUE(read.has_value()) << read.error().display();
          EXPECT_EQ(read->track_identifier(), file.track.track_identifier());
          // The name it gives is the name it has: a second run changes nothing.
          MxfFile again = file;
          again.file_name = *name;
          // Replaces the whole TrackInfo, uuid included. For the setting with {uuid} in its
          // pattern, the uuid must therefore survive the reading too, or the second name would
          // differ. The metadata stays the same, since renaming a file doesn't change its package
          // name.
          again.track = *read;
          EXPECT_EQ(engine.generate_filename(again, resolution).value(), *name);
        }
      }
    }
  }
}

// YYYY is replaced first, then YY, MM and DD, each throughout the text. The longer field has to go
// first: with YY first, "YYYY-YY" would give "2525-25" instead of "2025-25". Letters that don't
// fill a field stay, so "YYYYY" gives "2025Y" and "MMM" gives "01M".
TEST(ApplyDateFormat, FillsTemplates) {
  struct Case {
    std::string format;
    std::optional<std::string> year;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"YYMMDD", "2025", "250115"},
      {"DD.MM.YYYY", "2025", "15.01.2025"},
      {"YYYY-YY", "2025", "2025-25"},
      {"YYYYYY", "2025", "202525"},
      {"YYMMDD", std::nullopt, "YY0115"},  // no year: year fields stay
      {"MMDD", std::nullopt, "0115"},
      {"DD/MM/DD", std::nullopt, "15/01/15"},
      {"plain", "2025", "plain"},
      {"YYYYY", "2025", "2025Y"},
      {"MMM-DDDD", std::nullopt, "01M-1515"},
      // A year holding template letters takes part in the later replacements.
      {"YYYY-MM", "Y2MM", "Y201-01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    // The view borrows the string held in the table, which outlives the call.
    const std::optional<std::string_view> year =
        c.year ? std::optional<std::string_view>(*c.year) : std::nullopt;
    EXPECT_EQ(apply_date_format(c.format, year, "01", "15"), c.expected);
  }
}

// Each rejected character is swapped for exactly one other, so nothing is trimmed or merged:
// colons and both slashes become '-', a double quote becomes a single one, and the remaining
// rejected and control characters become '_'. Outer spaces and dots pass through unchanged.
TEST(SanitizeFilename, ReplacesRejectedAndControlCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The NUL case passes its length, 7, because a std::string built from the bare literal would
  // stop at the NUL and hold only "a".
  const std::vector<Case> cases = {
      {"a:b*c", "a-b_c"},
      {"say \"hi\"", "say 'hi'"},
      {"a/b\\c", "a-b-c"},
      {"<>|?*", "_____"},
      {"  spaced . name  ", "  spaced . name  "},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"..", ".."},
      {std::string("a\0b.mxf", 7), "a_b.mxf"},  // a NUL would cut the name short
      {"tab\there\nline\rcr", "tab_here_line_cr"},
      {"\x01\x1f\x7f", "___"},
      {"$#x1;cost $5", "$#x1;cost $5"},
      {"\xC2\x85", "\xC2\x85"},  // only single-byte controls; UTF-8 stays whole
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(sanitize_filename(c.in), c.out);
  }
}

// Names are first generated one by one as a reference, then again by four threads, each with its
// own copy of the engine. A copy that shared scratch memory for regex matches with the others
// could mix up captures, which would show as a name belonging to another file. The camera and
// group differ for each of the 200 files, so such a mix-up can't go unnoticed.
TEST(NamingEngineSharing, CopiesAndThreadsGiveTheSameNames) {
  NamingConfig config = variables("{package_prefix}_{camera}_{take}_{group}_{resolution}_{track}");
  config.package_regex = "^(?<prefix>[A-Z]+)_(?<camera>[A-Z]\\d+)_(?<group>\\d+)";
  const NamingEngine engine = engine_for(config);

  std::vector<MxfFile> files;
  for (int i = 0; i < 200; ++i) {
    FileFields fields =
        FileFields().name("PRJ_B" + std::to_string(i) + "_" + std::to_string(1000 + i) +
                          "_10h00m00s-" + std::to_string(i % 7));
    fields.kind = i % 3 == 0 ? TrackKind::Video : TrackKind::Audio;
    fields.number = static_cast<std::uint8_t>(i % 4 + 1);
    files.push_back(make_file(fields));
  }
  std::vector<std::string> expected;
  for (const auto& file : files) {
    expected.push_back(engine.generate_filename(file, Resolution::LoRes).value());
  }
  // Traces one file by hand, so that the reference itself is checked: for i = 7 the camera is B7,
  // the group 1007 and the take 7 % 7 = 0, while 7 % 3 = 1 makes it audio and 7 % 4 + 1 = 4 gives
  // A04.
  EXPECT_EQ(expected[7], "PRJ_B7_0_1007_LoRes_A04.mxf");

  // Sized before the threads start, so the outer vector never reallocates while they run and each
  // thread writes only to its own element. That is why no lock is needed.
  std::vector<std::vector<std::string>> results(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t) {
    // t is captured by value because the loop goes on changing it after the thread has started.
    // The engine is copied here, on the launching thread.
    threads.emplace_back([&, t, copy = engine] {
      for (int round = 0; round < 20; ++round) {
        // Each round starts over, so the comparison sees the names of the twentieth round.
        results[t].clear();
        for (const auto& file : files) {
          results[t].push_back(copy.generate_filename(file, Resolution::LoRes).value());
        }
      }
    });
  }
  // Joining must come before results is read; it also keeps the captured locals alive until the
  // last thread is done with them.
  for (auto& thread : threads) {
    thread.join();
  }
  for (const auto& result : results) {
    EXPECT_EQ(result, expected);
  }

  // A moved-to engine must still have its compiled regex and settings. The source is not used
  // after the move.
  NamingEngine original = engine_for(config);
  const NamingEngine moved = std::move(original);
  EXPECT_EQ(moved.generate_filename(files[7], Resolution::LoRes).value(), expected[7]);
}

// Unknown names are returned with their braces, once each, in order of first appearance, and case
// matters. An opening brace that never closes is reported up to the next known variable or the end
// of the text: "{cam_{track}" gives "{cam_". In "{{track}}" only the spare opening brace is
// reported, not the closing one.
TEST(UnknownPatternVariables, NamesWhatNoVariableReads) {
  struct Case {
    std::string pattern;
    std::vector<std::string> unknown;
  };
  const std::vector<Case> cases = {
      {"{prefix}_{date}_{camera}_{resolution}_{track}", {}},
      {"plain text", {}},
      {"{nonsense}_{track}", {"{nonsense}"}},
      {"{camera}_{nonsense}_{nonsense}_{x}", {"{nonsense}", "{x}"}},
      {"{camera", {"{camera"}},
      {"{cam_{track}", {"{cam_"}},
      {"{track}{", {"{"}},
      {"{{track}}", {"{"}},
      {"{Track}", {"{Track}"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(unknown_pattern_variables(c.pattern), c.unknown);
  }
}

}  // namespace
}  // namespace core
