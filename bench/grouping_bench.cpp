// Grouping and the missing-essence check of one job, as the plan view recomputes them: a
// synthetic job shaped like the reel and card fixtures (V01, A01, A02 per package; half the
// packages at two resolutions in sibling folders, the rest in a card folder where the audio
// inherits the video's class; one package in ten lost a track).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/naming/grouping.hpp"

namespace {

using core::MxfFile;

std::string umid(std::size_t n) {
  return "urn:smpte:umid:060a2b34.01010101.01010f00.13000000.6b285823." + std::to_string(n) +
         ".060e2b34.7f7f2a80";
}

// One package's three files in `folder`; ids are numbered from `first_id`.
void add_package(std::vector<MxfFile>& files, const std::string& folder, const std::string& name,
                 const char* codec, std::size_t first_id, bool lose_a_track) {
  const char* tracks[] = {"V01", "A01", "A02"};
  const std::vector<std::string> refs = {umid(first_id), umid(first_id + 1), umid(first_id + 2)};
  for (std::size_t t = 0; t < 3; ++t) {
    if (lose_a_track && t == 2) {
      continue;
    }
    MxfFile f;
    f.file_name = name + "." + tracks[t] + ".1A2B3C4D.mxf";
    f.path = folder + "/" + f.file_name;
    f.track.kind = t == 0 ? core::TrackKind::Video : core::TrackKind::Audio;
    f.track.number = 1;
    f.metadata.package_name = name + " / REEL07";
    f.metadata.file_package_id = refs[t];
    f.metadata.referenced_source_ids = refs;
    f.metadata.source_package_ids = {refs[t]};
    f.metadata.material_tracks = {{{core::TrackKind::Video, 1}, refs[0]},
                                  {{core::TrackKind::Audio, 1}, refs[1]},
                                  {{core::TrackKind::Audio, 2}, refs[2]}};
    f.metadata.last_modified = "2026-01-15 10:20:30.000";
    f.metadata.start_timecode = "10203000";
    if (t == 0) {
      f.metadata.codec = codec;
      f.metadata.bitrate = 120'000'000;
    }
    files.push_back(std::move(f));
  }
}

std::vector<MxfFile> job(std::size_t packages) {
  std::vector<MxfFile> files;
  std::size_t id = 0;
  for (std::size_t p = 0; p < packages; ++p) {
    const std::string name = "PRJ_A" + std::to_string(100 + p % 900) + "_" + std::to_string(p) +
                             "_10h20m30s-" + std::to_string(p % 9);
    const bool lose = p % 10 == 0;
    if (p % 2 == 0) {
      add_package(files, "/media/show/reel_HiRes", name, "DNxHD 185x", id, lose);
      add_package(files, "/media/show/reel_proxy", name, "DNxHD 36", id + 3, false);
      id += 6;
    } else {
      add_package(files, "/media/show/card_A", name, "AVC-Intra 100", id, lose);
      id += 3;
    }
  }
  return files;
}

void BM_GroupFiles(benchmark::State& state) {
  const std::vector<MxfFile> files = job(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto groups = core::group_files(files, core::kResolutionThresholdMbps);
    benchmark::DoNotOptimize(groups);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
  state.counters["files"] = static_cast<double>(files.size());
}
BENCHMARK(BM_GroupFiles)->Arg(300)->Arg(3'000)->Unit(benchmark::kMillisecond);

void BM_MissingEssences(benchmark::State& state) {
  const std::vector<MxfFile> files = job(static_cast<std::size_t>(state.range(0)));
  const auto groups = core::group_files(files, core::kResolutionThresholdMbps);
  for (auto _ : state) {
    auto gaps = core::missing_essences(groups, files);
    benchmark::DoNotOptimize(gaps);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
  state.counters["files"] = static_cast<double>(files.size());
}
BENCHMARK(BM_MissingEssences)->Arg(300)->Arg(3'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
