// Metadata extraction over the fixture media: files per second with the shared dictionary
// already built (every file after the first), and with the dictionary built anew before the
// files (what the first file of a process pays), plus the parts of one file's extraction.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/mxf/parser.hpp"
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
      state.SkipWithError(built.error().c_str());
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

}  // namespace

BENCHMARK_MAIN();
