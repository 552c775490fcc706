// Grouping and naming of one large job: 10,000 synthetic files shaped like the camera-card,
// reel and proxy fixtures (three to four files per package, DNxHD video, PCM audio, some
// package names joined with " / ").
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/naming/convention.hpp"
#include "core/naming/grouping.hpp"
#include "core/naming/naming.hpp"

namespace {

using core::MxfFile;

// Both the job and the item counters use this number, so a change keeps the files-per-second rate
// correct. Five consecutive packages hold 4 + 4 * 3 = 16 files, so 10,000 files are 625 such
// rounds, or 3,125 packages, and the last package is complete.
constexpr std::size_t kFiles = 10'000;

std::string hex8(std::uint32_t v) {
  // Eight digits and the terminating null; a 32-bit value never needs more.
  char buffer[9];
  std::snprintf(buffer, sizeof buffer, "%08X", v);
  return buffer;
}

std::string umid(std::uint32_t v) {
  return "060A2B340101010101010F00130000006B285823" + hex8(v) + "6667060E2B347F7F2A80";
}

// A package name in one of the house styles found on the fixture cards.
std::string package_name(std::size_t i) {
  const std::string n = std::to_string(i);
  // Starting at 10 keeps this at two digits (10 to 99) without padding. Package 12 takes the first
  // style and becomes "PRJ_A112_1012_10h22m22s-3".
  const std::string two = std::to_string(10 + i % 90);
  switch (i % 6) {
    case 0:
      return "PRJ_A" + std::to_string(100 + i % 900) + "_" + std::to_string(1000 + i % 9000) +
             "_10h" + two + "m" + two + "s-" + std::to_string(i % 9);
    case 1:
      return "SHOW-EP" + two + "-C" + std::to_string(i % 4 + 1) + "-" + n;
    case 2:
      return "FFM_C" + std::to_string(100 + i % 900) + "_" + n;
    case 3:
      return "REEL" + two + "_SC" + two + "_TK" + n;
    case 4:
      // The only style with a slash, which make_file has to replace before it builds a path.
      return "Day" + std::to_string(i % 30) + " / Scene " + n;
    default:
      return "Interview " + n + "_B-cam";
  }
}

const char* folder(std::size_t package) {
  switch (package % 4) {
    case 0:
      return "/media/card_A/";
    case 1:
      return "/media/reel_HiRes/";
    case 2:
      return "/media/reel_proxy/";
    default:
      return "/media/ffmpeg_opatom/";
  }
}

// Builds one file record in memory; nothing is written to disk. Files of a package share its name,
// date and start timecode, while the ids come from `serial` and differ from file to file. Track 0
// is the picture, higher tracks are audio.
MxfFile make_file(std::size_t package, std::size_t track, std::uint32_t serial) {
  MxfFile file;
  auto& md = file.metadata;
  md.package_name = package_name(package);
  md.operational_pattern = "OP-Atom";
  // The offset keeps the day at two digits and inside January: 10 to 29.
  md.last_modified = "2025-01-" + std::to_string(10 + package % 20) + " 10:20:30.000";
  md.start_timecode = "1020" + std::to_string(10 + package % 50) + "00";
  md.material_package_id = umid(serial);
  md.file_package_id = umid(serial + 1);
  // Each file refers to its own file package alone, so these ids give no link between the files of
  // one package.
  md.referenced_source_ids = {umid(serial + 1)};
  const bool video = track == 0;
  file.track.kind = video ? core::TrackKind::Video : core::TrackKind::Audio;
  file.track.number = static_cast<std::uint8_t>(video ? 1 : track);
  // The product wraps modulo 2^32. Because the multiplier is odd, different serials always give
  // different values: serial 0 gives "00000000", serial 7 gives "538453D7".
  file.track.uuid = hex8(serial * 2654435761u);
  if (video) {
    md.codec = package % 3 == 0 ? "DNxHD 36" : "DNxHD 120";
    md.bitrate = package % 3 == 0 ? 36'000'000 : 120'000'000;
    md.picture = core::PictureInfo{25.0, 1920, 1080, 8};
  } else {
    md.audio_bitrate = 1'152'000;
  }
  const std::string id = video ? "V01" : "A0" + std::to_string(track);
  // Only the copy used in the file name loses its slashes; the metadata keeps the original. "Day4
  // / Scene 4" becomes "Day4 - Scene 4".
  std::string safe_name = md.package_name;
  for (char& c : safe_name) {
    c = c == '/' ? '-' : c;
  }
  file.file_name = safe_name + "." + id + "." + *file.track.uuid + ".mxf";
  file.path = std::string(folder(package)) + file.file_name;
  return file;
}

// Built once, on the first call, then shared read-only by the benchmarks. They call it ahead of
// their timing loops, so the construction is not measured.
const std::vector<MxfFile>& job_files() {
  static const std::vector<MxfFile> files = [] {
    std::vector<MxfFile> out;
    out.reserve(kFiles);
    for (std::size_t package = 0; out.size() < kFiles; ++package) {
      const std::size_t tracks = package % 5 == 0 ? 4 : 3;  // V01 and two or three audio files
      for (std::size_t t = 0; t < tracks && out.size() < kFiles; ++t) {
        // Each file uses the ids `serial` and `serial + 1`, so serials must lie at least 2 apart;
        // the step of 7 keeps all ids in the job distinct.
        out.push_back(make_file(package, t, static_cast<std::uint32_t>(out.size() * 7)));
      }
    }
    return out;
  }();
  return files;
}

core::NamingConfig package_name_config() {
  core::NamingConfig config;
  config.res_marker = true;
  return config;
}

core::NamingConfig variables_config() {
  core::NamingConfig config;
  config.mode = core::NamingMode::Variables;
  config.pattern = "{prefix}_{date}_{camera}_{resolution}_{track}";
  return config;
}

core::NamingConfig convention_config() {
  core::NamingConfig config = variables_config();
  config.pattern = "{project}_{rx}_{camera}_{timecode_in}_{take}_{resolution}_{track}";
  config.prefix = "SHOW";
  // Four roles for names with four dash-separated parts, such as "SHOW-EP11-C2-1" of package 1.
  // The other name styles do not have that shape, so the job mixes fitting and unfitting names.
  config.convention = core::NameConvention{U'-',
                                           {core::SegmentRole::Project, core::SegmentRole::Rx,
                                            core::SegmentRole::Camera, core::SegmentRole::Take}};
  return config;
}

core::NamingConfig regex_config() {
  core::NamingConfig config = variables_config();
  config.pattern = "{package_prefix}_{camera}_{group}_{take}_{track}";
  // Fits two of the six name styles: "PRJ_A112_1012..." gives PRJ, A112 and 1012, and "FFM_C102_2"
  // gives FFM, C102 and 2. The rest do not match, so the run covers both outcomes.
  config.package_regex = "^(?<prefix>[A-Z]+)[_-](?<camera>[A-Z]+\\d+)[_-](?<group>\\d+)";
  return config;
}

// A configuration that is refused ends the whole program with its message, so no benchmark runs
// without an engine.
core::NamingEngine engine(core::NamingConfig config) {
  auto built = core::NamingEngine::create(std::move(config));
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().display().c_str());
    std::abort();
  }
  return std::move(built).value();
}

// Names every file of every group; returns the number of names made.
std::size_t name_all(const std::vector<MxfFile>& files, const std::vector<core::FileGroup>& groups,
                     const core::NamingEngine& e) {
  std::size_t count = 0;
  for (const auto& group : groups) {
    // These are indices into `files`, so the groups must have been made from that same vector, in
    // the same order.
    for (std::size_t i : group.files) {
      auto name = e.generate_filename(files[i], group.resolution);
      benchmark::DoNotOptimize(name);
      // A file that cannot be named is left out of the count and does not stop the run.
      count += name.has_value() ? 1 : 0;
    }
  }
  return count;
}

void set_counters(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFiles));
}

// The machine is shared: the fastest of several repetitions is the figure to compare.
double fastest(const std::vector<double>& v) {
  // `v` holds one value per repetition and must not be empty, since the end iterator would be
  // dereferenced.
  return *std::min_element(v.begin(), v.end());
}

void BM_GroupFiles(benchmark::State& state) {
  const auto& files = job_files();
  for (auto _ : state) {
    auto groups = core::group_files(files, core::kResolutionThresholdMbps);
    benchmark::DoNotOptimize(groups);
  }
  set_counters(state);
}
BENCHMARK(BM_GroupFiles)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

template <core::NamingConfig (*Config)()>
void BM_NameFiles(benchmark::State& state) {
  const auto& files = job_files();
  // Groups and engine are prepared before the loop, so naming alone is timed.
  const auto groups = core::group_files(files, core::kResolutionThresholdMbps);
  const core::NamingEngine e = engine(Config());
  for (auto _ : state) {
    benchmark::DoNotOptimize(name_all(files, groups, e));
  }
  set_counters(state);
}
BENCHMARK_TEMPLATE(BM_NameFiles, package_name_config)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);
BENCHMARK_TEMPLATE(BM_NameFiles, variables_config)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);
BENCHMARK_TEMPLATE(BM_NameFiles, convention_config)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);
BENCHMARK_TEMPLATE(BM_NameFiles, regex_config)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

// What one plan recomputation costs: group the job's files where the analysis keeps them,
// build the engine and name every file.
template <core::NamingConfig (*Config)()>
void BM_GroupAndName(benchmark::State& state) {
  const auto& files = job_files();
  const core::NamingConfig config = Config();
  for (auto _ : state) {
    const auto groups = core::group_files(files, core::kResolutionThresholdMbps);
    // The engine takes its configuration by value, so the copy and the engine's construction count
    // in every iteration, unlike in BM_NameFiles.
    const core::NamingEngine e = engine(config);
    benchmark::DoNotOptimize(name_all(files, groups, e));
  }
  set_counters(state);
}
BENCHMARK_TEMPLATE(BM_GroupAndName, package_name_config)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);
BENCHMARK_TEMPLATE(BM_GroupAndName, variables_config)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);
BENCHMARK_TEMPLATE(BM_GroupAndName, convention_config)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();
