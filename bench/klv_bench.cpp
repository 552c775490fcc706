// Reading the header metadata of each MXF fixture: open the file, find the header
// partition, read the partition pack, primer and every header set. One benchmark per file.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "klv/byte_source.hpp"
#include "mxf_header/header_metadata.hpp"
#include "mxf_header/header_seek.hpp"

namespace {

namespace fs = std::filesystem;

// Walks the two fixture folders and keeps each regular .mxf file whose direct parent is not named
// not_mxf. A folder that is absent is skipped first, because the recursive iterator throws when
// its root does not exist.
std::vector<fs::path> fixture_files() {
  std::vector<fs::path> files;
  const fs::path root = QUILLO_FIXTURES_DIR;
  for (const char* dir : {"regxml", "mxf"}) {
    if (!fs::is_directory(root / dir)) {
      continue;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root / dir)) {
      const fs::path& p = entry.path();
      if (entry.is_regular_file() && p.extension() == ".mxf" &&
          p.parent_path().filename() != "not_mxf") {
        files.push_back(p);
      }
    }
  }
  // Directory iteration has no defined order; sorting keeps the benchmarks registered, and so
  // listed, in the same order on each run.
  std::sort(files.begin(), files.end());
  return files;
}

void read_header(benchmark::State& state, const std::string& path) {
  std::size_t sets = 0;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    auto source = klv::BufferedFileSource::open(path);
    if (!source) {
      state.SkipWithError(source.error().text().c_str());
      return;
    }
    auto header = mxf_header::read_header_metadata(*source);
    if (!header) {
      state.SkipWithError(header.error().text().c_str());
      return;
    }
    sets = header->sets.size();
    bytes = source->os_bytes();
    benchmark::DoNotOptimize(header->sets.data());
  }
  state.counters["sets"] = static_cast<double>(sets);
  state.counters["bytes_read"] = static_cast<double>(bytes);
}

// Drops the page cache so that the next reads come from the disk; false when not permitted.
bool drop_page_cache() {
  ::sync();
  std::FILE* f = std::fopen("/proc/sys/vm/drop_caches", "w");
  if (f == nullptr) {
    return false;
  }
  const bool ok = std::fputs("3\n", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

// Every header of a media set (QUILLO_COLD_SET, made by bench/make_media_set.py) read from a
// cold page cache, one file after the other: what a first look at a card costs.
void BM_ColdMediaSet(benchmark::State& state) {
  const char* root = std::getenv("QUILLO_COLD_SET");
  if (root == nullptr) {
    state.SkipWithError("set QUILLO_COLD_SET to a media set folder");
    return;
  }
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.path().extension() == ".mxf") {
      files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  std::uint64_t bytes = 0;
  bool cold = true;
  for (auto _ : state) {
    state.PauseTiming();
    cold = drop_page_cache() && cold;
    bytes = 0;
    state.ResumeTiming();
    for (const std::string& path : files) {
      auto source = klv::BufferedFileSource::open(path);
      if (!source) {
        state.SkipWithError(source.error().text().c_str());
        return;
      }
      auto header = mxf_header::read_header_metadata(*source);
      benchmark::DoNotOptimize(header);
      bytes += source->os_bytes();
    }
  }
  state.counters["files"] = static_cast<double>(files.size());
  state.counters["bytes_per_file"] = files.empty() ? 0.0 : static_cast<double>(bytes) / files.size();
  state.counters["cold"] = cold ? 1 : 0;
}
BENCHMARK(BM_ColdMediaSet)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The worst run-in search: 64 KiB of junk before the pack, in memory.
void BM_SeekHeaderPartition_MaxRunIn(benchmark::State& state) {
  std::vector<std::uint8_t> bytes(mxf_header::kMaxRunIn, 0x55);
  const std::uint8_t key[16] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01,
                                0x0d, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00};
  bytes.insert(bytes.end(), key, key + 16);
  for (auto _ : state) {
    klv::MemorySource source(bytes);
    auto at = mxf_header::seek_header_partition(source);
    benchmark::DoNotOptimize(at);
  }
}
BENCHMARK(BM_SeekHeaderPartition_MaxRunIn);

}  // namespace

int main(int argc, char** argv) {
  const fs::path root = QUILLO_FIXTURES_DIR;
  for (const fs::path& file : fixture_files()) {
    std::string name = "BM_ReadHeaderMetadata/" + fs::relative(file, root).string();
    benchmark::RegisterBenchmark(name.c_str(), read_header, file.string())
        ->Unit(benchmark::kMicrosecond);
  }
  // Registration has to come before the run call below, as the set of benchmarks is known only
  // once the folders are read. Initialize takes the library's own flags out of argv, so what
  // remains is reported as unrecognized.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
