// The ASC MHL hash formats over data in memory (the speed a copy can hash at, before the
// disk is the limit), one benchmark per format; compare with `xxhsum -b`.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/disk/content_hash.hpp"

namespace {

const std::vector<unsigned char>& data() {
  static const std::vector<unsigned char> bytes = [] {
    std::vector<unsigned char> b(std::size_t{64} << 20);
    std::uint64_t x = 0x9e3779b97f4a7c15ULL;
    for (auto& c : b) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<unsigned char>(x);
    }
    return b;
  }();
  return bytes;
}

void BM_Hash(benchmark::State& state, core::HashFormat format) {
  const auto& bytes = data();
  constexpr std::size_t kStretch = std::size_t{8} << 20;  // what a copy hands over at a time
  for (auto _ : state) {
    core::ContentHash hash(format);
    for (std::size_t at = 0; at < bytes.size(); at += kStretch) {
      hash.update(bytes.data() + at, kStretch);
    }
    benchmark::DoNotOptimize(hash.finish_hex());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// The whole file named by QUILLO_BENCH_HASH_FILE (on tmpfs, to compare with xxhsum, md5sum
// and sha1sum on the same file), as a copy's source is hashed.
void BM_HashFile(benchmark::State& state, core::HashFormat format) {
  const char* file = std::getenv("QUILLO_BENCH_HASH_FILE");
  if (file == nullptr) {
    state.SkipWithError("set QUILLO_BENCH_HASH_FILE");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(core::hash_of_file(file, format));
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(file)));
}

BENCHMARK_CAPTURE(BM_HashFile, xxh64, core::HashFormat::Xxh64)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HashFile, xxh3, core::HashFormat::Xxh3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HashFile, xxh128, core::HashFormat::Xxh128)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HashFile, md5, core::HashFormat::Md5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HashFile, sha1, core::HashFormat::Sha1)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_Hash, xxh64, core::HashFormat::Xxh64)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hash, xxh3, core::HashFormat::Xxh3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hash, xxh128, core::HashFormat::Xxh128)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hash, md5, core::HashFormat::Md5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hash, sha1, core::HashFormat::Sha1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
