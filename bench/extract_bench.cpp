// Metadata extraction over the fixture media: files per second with the shared dictionary
// already built (every file after the first), and with the dictionary built anew before the
// files (what the first file of a process pays), plus the parts of one file's extraction.
#include "sparse_mxf.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/fields/parser.hpp"
#include "dictionary/registers.hpp"
#include "dictionary/shared_dict.hpp"
#include "klv/byte_source.hpp"
#include "regxml/regxml.hpp"

namespace {

namespace fs = std::filesystem;

// Every readable MXF file of the fixture folders (the deliberately broken ones left out).
const std::vector<fs::path>& fixture_files() {
  static const std::vector<fs::path> files = [] {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(fs::path(QUILLO_FIXTURES_DIR) / "mxf")) {
      const fs::path& p = e.path();
      if (e.is_regular_file() && p.extension() == ".mxf" &&
          p.parent_path().filename() != "not_mxf") {
        out.push_back(p);
      }
    }
    return out;
  }();
  return files;
}

void set_files_counter(benchmark::State& state, std::size_t files_per_iteration) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files_per_iteration));
  state.counters["files"] = static_cast<double>(files_per_iteration);
}

// Warm dictionary: the steady state of an analysis after its first file.
void BM_ExtractFixtureFiles(benchmark::State& state) {
  const auto& files = fixture_files();
  if (!dictionary::shared_dict()) {
    state.SkipWithError("dictionary build failed");
    return;
  }
  for (auto _ : state) {
    for (const fs::path& f : files) {
      auto file = core::extract_metadata_native(f);
      if (!file) {
        state.SkipWithError(file.error().display().c_str());
        return;
      }
      benchmark::DoNotOptimize(file);
    }
  }
  set_files_counter(state, files.size());
}
BENCHMARK(BM_ExtractFixtureFiles)->Unit(benchmark::kMillisecond);

// The dictionary built from the carried registers before the files, as the first file of a
// process pays it. The shared instance cannot be rebuilt, so each iteration builds its own
// and converts the first `count` fixture files with it.
void extract_with_new_dictionary(benchmark::State& state, std::size_t count) {
  const auto& files = fixture_files();
  std::string xml;
  for (auto _ : state) {
    auto built = dictionary::build_shared_dictionary(
        dictionary::elements_register(), dictionary::groups_register(),
        dictionary::types_register(), dictionary::labels_register());
    if (!built) {
      state.SkipWithError(built.error().text().c_str());
      return;
    }
    for (std::size_t i = 0; i < count; ++i) {
      auto source = klv::BufferedFileSource::open(files[i].string());
      if (!source || !regxml::write_regxml(*source, built->dict, xml)) {
        state.SkipWithError("conversion failed");
        return;
      }
      auto md = core::parse_regxml(xml, fs::file_size(files[i]));
      benchmark::DoNotOptimize(md);
    }
  }
  set_files_counter(state, count);
}

void BM_ExtractFixtureFilesWithDictionaryBuild(benchmark::State& state) {
  extract_with_new_dictionary(state, fixture_files().size());
}
BENCHMARK(BM_ExtractFixtureFilesWithDictionaryBuild)->Unit(benchmark::kMillisecond);

// The first file of a process alone: the dictionary build and one conversion.
void BM_FirstFileWithDictionaryBuild(benchmark::State& state) {
  extract_with_new_dictionary(state, 1);
}
BENCHMARK(BM_FirstFileWithDictionaryBuild)->Unit(benchmark::kMillisecond);

// One bmx picture file, split into the conversion and the document parse.
const fs::path kOneFile =
    fs::path(QUILLO_FIXTURES_DIR) / "mxf" / "card_A" / "PRJ_A001_0115_10h20m30s-2.V01.FB2B1E79.mxf";

void BM_WriteRegxmlOneFile(benchmark::State& state) {
  const auto& shared = dictionary::shared_dict();
  std::string xml;
  for (auto _ : state) {
    auto source = klv::BufferedFileSource::open(kOneFile.string());
    if (!source || !regxml::write_regxml(*source, shared->dict, xml)) {
      state.SkipWithError("conversion failed");
      return;
    }
    benchmark::DoNotOptimize(xml);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteRegxmlOneFile)->Unit(benchmark::kMicrosecond);

void BM_ParseRegxmlOneFile(benchmark::State& state) {
  const auto& shared = dictionary::shared_dict();
  std::string xml;
  auto source = klv::BufferedFileSource::open(kOneFile.string());
  if (!source || !regxml::write_regxml(*source, shared->dict, xml)) {
    state.SkipWithError("conversion failed");
    return;
  }
  const auto size = fs::file_size(kOneFile);
  for (auto _ : state) {
    auto md = core::parse_regxml(xml, size);
    benchmark::DoNotOptimize(md);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_ParseRegxmlOneFile)->Unit(benchmark::kMicrosecond);

// One Avid-style file (about 570 header sets) as the analysis reads it now: header,
// element tree, record. The same file through the written text and its parse, as
// extraction read it before, is the peer.
void BM_ExtractAvidFile(benchmark::State& state) {
  if (!dictionary::shared_dict()) {
    state.SkipWithError("dictionary build failed");
    return;
  }
  for (auto _ : state) {
    auto file = core::extract_metadata_native(kOneFile);
    if (!file) {
      state.SkipWithError(file.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(file);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExtractAvidFile)->Unit(benchmark::kMicrosecond);

void BM_ExtractAvidFileThroughText(benchmark::State& state) {
  const auto& shared = dictionary::shared_dict();
  const auto size = fs::file_size(kOneFile);
  std::string xml;
  for (auto _ : state) {
    auto source = klv::BufferedFileSource::open(kOneFile.string());
    if (!source || !regxml::write_regxml(*source, shared->dict, xml)) {
      state.SkipWithError("conversion failed");
      return;
    }
    auto md = core::parse_regxml(xml, size);
    benchmark::DoNotOptimize(md);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExtractAvidFileThroughText)->Unit(benchmark::kMicrosecond);

// One picture file of each writer's layout grown sparse to 4 MiB and to 4 GiB: the time and
// the bytes taken from the file (counter bytes_read) should not depend on the size.
struct SparseCopies {
  std::map<std::pair<std::string, std::uint64_t>, fs::path> paths;
  ~SparseCopies() {
    for (const auto& [key, path] : paths) {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  }
};

const fs::path& sparse_copy(const std::string& writer, std::uint64_t size) {
  static SparseCopies made;
  auto& path = made.paths[{writer, size}];
  if (path.empty()) {
    const fs::path source = fs::path(QUILLO_FIXTURES_DIR) / "mxf" /
                            (writer == "bmx" ? "card_A/PRJ_A001_0115_10h20m30s-2.V01.FB2B1E79.mxf"
                                             : "ffmpeg_opatom/FFM_C001_0001.V01.60DF1E75.mxf");
    path = fs::temp_directory_path() /
           ("quillo-bench-" + writer + "-" + std::to_string(size >> 20) + "MiB.V01.mxf");
    sparse_mxf::write_sparse_copy(source, path, size);
  }
  return path;
}

void BM_ExtractSparseFile(benchmark::State& state, const std::string& writer, std::uint64_t size) {
  const fs::path& file = sparse_copy(writer, size);
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    auto source = klv::BufferedFileSource::open(file.string());
    if (!source) {
      state.SkipWithError(source.error().text().c_str());
      return;
    }
    auto md = core::extract_metadata_from_source(*source, size);
    if (!md) {
      state.SkipWithError(md.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(md);
    bytes = source->os_bytes();
  }
  state.counters["bytes_read"] = static_cast<double>(bytes);
}
constexpr std::uint64_t k4MiB = std::uint64_t{4} << 20;
constexpr std::uint64_t k4GiB = std::uint64_t{4} << 30;
BENCHMARK_CAPTURE(BM_ExtractSparseFile, bmx_4MiB, std::string("bmx"), k4MiB)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ExtractSparseFile, bmx_4GiB, std::string("bmx"), k4GiB)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ExtractSparseFile, ffmpeg_4MiB, std::string("ffmpeg"), k4MiB)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ExtractSparseFile, ffmpeg_4GiB, std::string("ffmpeg"), k4GiB)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
