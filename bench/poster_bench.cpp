// Poster frames: one made from a 1080 DNxHD picture file (open, decode the first frame, scale,
// encode the JPEG), and one served from the cache folder.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "poster/poster.hpp"
#include "poster/poster_cache.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kMxf = fs::path(QUILLO_FIXTURES_DIR) / "mxf";

void make(benchmark::State& state, const fs::path& file) {
  for (auto _ : state) {
    auto poster = poster::make_poster(file);
    if (!poster || poster->kind != poster::PosterKind::Picture) {
      state.SkipWithError("no picture");
      return;
    }
    benchmark::DoNotOptimize(poster->jpeg.data());
  }
}

// bmx, DNxHD 120 (CID 1237), 1920 x 1080.
void BM_Poster1080DnxhdBmx(benchmark::State& state) {
  make(state, kMxf / "card_A/PRJ_A001_0115_10h20m30s-2.V01.FB2B1E79.mxf");
}
BENCHMARK(BM_Poster1080DnxhdBmx)->Unit(benchmark::kMillisecond);

// bmx, DNxHD 185x 10-bit (CID 1235), 1920 x 1080.
void BM_Poster1080Dnxhd10Bit(benchmark::State& state) {
  make(state, kMxf / "card_A/PRJ_A001_0117_10h31m15s-1.V01.79722F2C.mxf");
}
BENCHMARK(BM_Poster1080Dnxhd10Bit)->Unit(benchmark::kMillisecond);

// ffmpeg, DNxHD 36 (CID 1253), 1920 x 1080.
void BM_Poster1080DnxhdFfmpeg(benchmark::State& state) {
  make(state, kMxf / "ffmpeg_opatom/FFM_C001_0001.V01.60DF1E75.mxf");
}
BENCHMARK(BM_Poster1080DnxhdFfmpeg)->Unit(benchmark::kMillisecond);

void BM_PosterCacheHit(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "quillo-bench-XXXXXX").string();
  const fs::path folder = ::mkdtemp(pattern.data());
  const poster::PosterCache cache(folder);
  const fs::path file = kMxf / "card_A/PRJ_A001_0115_10h20m30s-2.V01.FB2B1E79.mxf";
  (void)cache.get(file);
  for (auto _ : state) {
    auto found = cache.get(file);
    if (!found || !found->from_cache) {
      state.SkipWithError("not served from the cache");
      break;
    }
    benchmark::DoNotOptimize(found->poster.jpeg.data());
  }
  fs::remove_all(folder);
}
BENCHMARK(BM_PosterCacheHit)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
