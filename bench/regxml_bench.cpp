// Dictionary build from the embedded registers, and header metadata to RegXML per file.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "dictionary/registers.hpp"
#include "dictionary/shared_dict.hpp"
#include "klv/byte_source.hpp"
#include "mxf_header/header_metadata.hpp"
#include "regxml/regxml.hpp"

namespace {

// Takes the whole file into memory, so that the benchmarks calling it leave disk reads out of
// their timed loops. A file that cannot be opened gives an empty vector and no error here.
std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The iterator pair copies raw bytes, line breaks and zeros included; a char of -1 becomes 255.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds from all four registers on each pass instead of calling shared_dict(), which the
// conversion benchmarks fetch once, ahead of their loops.
void BM_BuildDictionary(benchmark::State& state) {
  for (auto _ : state) {
    auto built = dictionary::build_shared_dictionary(
        dictionary::elements_register(), dictionary::groups_register(),
        dictionary::types_register(), dictionary::labels_register());
    if (!built) {
      state.SkipWithError(built.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(built);
  }
}
BENCHMARK(BM_BuildDictionary)->Unit(benchmark::kMillisecond);

// Passes the same registers as BM_BuildDictionary except the labels.
void BM_ImportRegistersOnly(benchmark::State& state) {
  for (auto _ : state) {
    auto dict =
        dictionary::import_registers({dictionary::elements_register(),
                                      dictionary::groups_register(), dictionary::types_register()});
    benchmark::DoNotOptimize(dict);
  }
}
BENCHMARK(BM_ImportRegistersOnly)->Unit(benchmark::kMillisecond);

// The whole conversion from an in-memory file: header reading and writing the document.
void BM_Convert(benchmark::State& state, const std::string& path) {
  // Fetched before the loop, so that no conversion time includes getting the dictionary.
  const auto& shared = dictionary::shared_dict();
  if (!shared) {
    state.SkipWithError(shared.error().text().c_str());
    return;
  }
  const auto bytes = read_file(path);
  // Kept outside the loop because its size is read after the last pass.
  std::string xml;
  for (auto _ : state) {
    // A new source on each pass, so that no read position carries over from the pass before.
    klv::MemorySource source(bytes);
    auto r = regxml::write_regxml(source, shared->dict, xml);
    if (!r) {
      // SkipWithError does not leave the loop by itself, hence the return, which also skips the
      // counter below.
      state.SkipWithError(r.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(xml.data());
  }
  state.counters["xml_bytes"] = static_cast<double>(xml.size());
}

// Header reading alone, to tell the writer's share from the reader's.
void BM_ReadHeaderOnly(benchmark::State& state, const std::string& path) {
  // No dictionary is fetched: reading the header does not take one.
  const auto bytes = read_file(path);
  for (auto _ : state) {
    klv::MemorySource source(bytes);
    auto header = mxf_header::read_header_metadata(source);
    if (!header) {
      state.SkipWithError(header.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(header);
  }
}

// The same through the buffered file reader the program uses.
void BM_ConvertFile(benchmark::State& state, const std::string& path) {
  const auto& shared = dictionary::shared_dict();
  std::string xml;
  for (auto _ : state) {
    // Opening the file is timed here, unlike in BM_Convert, where the bytes are loaded beforehand.
    auto source = klv::BufferedFileSource::open(path);
    // The order matters: `source` is dereferenced only once the open has succeeded.
    if (!source || !regxml::write_regxml(*source, shared->dict, xml)) {
      state.SkipWithError("conversion failed");
      return;
    }
    benchmark::DoNotOptimize(xml.data());
  }
}

// A std::string, since two string literals cannot be joined with +. It has to stay at namespace
// scope: the capture macro uses it inside a lambda that captures nothing.
const std::string kFixtures = QUILLO_FIXTURES_DIR;

// Listed as BM_Convert/regxml_video1. The path is put together when the benchmark function is
// called, before its timed loop.
BENCHMARK_CAPTURE(BM_Convert, regxml_video1, kFixtures + "/regxml/video1.mxf")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Convert, regxml_video2, kFixtures + "/regxml/video2.mxf")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Convert, regxml_audio1, kFixtures + "/regxml/audio1.mxf")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Convert, regxml_audio2, kFixtures + "/regxml/audio2.mxf")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Convert, ffmpeg_opatom_V01,
                  kFixtures + "/mxf/ffmpeg_opatom/FFM_C001_0001.V01.60DF1E75.mxf")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Convert, bmx_avid_V01,
                  kFixtures + "/mxf/card_A/PRJ_A001_0116_10h24m02s-1.V01.82779BFD.mxf")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Convert, bmx_avid_A01,
                  kFixtures + "/mxf/card_A/PRJ_A001_0116_10h24m02s-1.A01.A8CDF688.mxf")
    ->Unit(benchmark::kMicrosecond);
// Same input as BM_Convert/regxml_video1, so the two times can be subtracted.
BENCHMARK_CAPTURE(BM_ReadHeaderOnly, regxml_video1, kFixtures + "/regxml/video1.mxf")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReadHeaderOnly, ffmpeg_opatom_V01,
                  kFixtures + "/mxf/ffmpeg_opatom/FFM_C001_0001.V01.60DF1E75.mxf")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReadHeaderOnly, bmx_avid_V01,
                  kFixtures + "/mxf/card_A/PRJ_A001_0116_10h24m02s-1.V01.82779BFD.mxf")
    ->Unit(benchmark::kMicrosecond);
// Same input as BM_Convert/bmx_avid_V01, which leaves the way the bytes are reached as the
// difference.
BENCHMARK_CAPTURE(BM_ConvertFile, bmx_avid_V01_file,
                  kFixtures + "/mxf/card_A/PRJ_A001_0116_10h24m02s-1.V01.82779BFD.mxf")
    ->Unit(benchmark::kMicrosecond);

}  // namespace

// Defines main, so it must stay outside the unnamed namespace.
BENCHMARK_MAIN();
