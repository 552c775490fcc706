// The rename history and the file primitives at the sizes of a large card: recording the
// outcome of every item of a run, appending and reloading a run, rolling a move run back,
// copying a clip-sized file and rolling a copy run back; rolling back a card's whole history
// of many runs.
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/disk/fs_ops.hpp"
#include "core/history/rollback.hpp"

namespace {

namespace fs = std::filesystem;

class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "quillo-bench-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

core::rollback::PathPairs pairs_in(const fs::path& dir, std::size_t n) {
  core::rollback::PathPairs pairs;
  for (std::size_t i = 0; i < n; ++i) {
    std::string id = std::to_string(100000 + i);
    pairs.emplace_back(dir / "Avid MediaFiles" / "MXF" / "1" / ("A001C" + id + "V.mxf"),
                       dir / "Avid MediaFiles" / "MXF" / "1" / ("SHOW_A001_C" + id + "_V01.mxf"));
  }
  return pairs;
}

// What a processing run does after each item: find the entry and mark it.
void BM_RecordEveryResult(benchmark::State& state) {
  const auto pairs = pairs_in("/media/card", static_cast<std::size_t>(state.range(0)));
  core::RollbackRecord run{"2025-01-15T10:20:30Z", "move", {}};
  for (const auto& [from, to] : pairs) {
    run.entries.push_back({from, to, core::EntryStatus::Planned, std::nullopt});
  }
  for (auto _ : state) {
    core::RollbackRecord copy = run;
    for (const auto& [from, to] : pairs) {
      core::rollback::record_result(copy, from, to, std::nullopt);
    }
    benchmark::DoNotOptimize(copy.entries.back().status);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RecordEveryResult)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Appending a run (load, add, atomic synced write) and reading the history back.
void BM_AppendAndLoad(benchmark::State& state) {
  Scratch dir;
  const auto pairs = pairs_in(dir.path(), static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(dir.path() / "rollback.quillo");
    state.ResumeTiming();
    auto written = core::rollback::append_run(dir.path(), pairs, core::Operation::Move);
    auto loaded = core::rollback::load_history(dir.path());
    if (!written || !loaded) {
      state.SkipWithError("history write or load failed");
      break;
    }
    benchmark::DoNotOptimize(loaded->runs.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AppendAndLoad)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Rolling back a move run of n small files in one folder.
void BM_UndoMoveRun(benchmark::State& state) {
  Scratch dir;
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  std::vector<core::RollbackRecord> runs(1);
  runs[0].operation = "move";
  for (std::size_t i = 0; i < n; ++i) {
    fs::path from = dir.path() / ("A" + std::to_string(i) + ".mxf");
    fs::path to = dir.path() / ("SHOW_A" + std::to_string(i) + ".mxf");
    runs[0].entries.push_back({from, to, core::EntryStatus::Done, std::nullopt});
  }
  for (auto _ : state) {
    state.PauseTiming();
    for (auto& e : runs[0].entries) {
      std::error_code ec;
      fs::remove(e.original_path, ec);
      std::ofstream(e.new_path) << "x";
      e.status = core::EntryStatus::Done;
    }
    state.ResumeTiming();
    auto results = core::rollback::undo_runs(runs, 0, dir.path());
    benchmark::DoNotOptimize(results.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UndoMoveRun)->Arg(1000)->Unit(benchmark::kMillisecond);

// Copying a clip-sized file with an exclusive create and a final sync.
void BM_CopyExclusive(benchmark::State& state) {
  Scratch dir;
  const fs::path from = dir.path() / "clip.mxf";
  const fs::path to = dir.path() / "copy.mxf";
  {
    std::ofstream out(from, std::ios::binary);
    std::string block(1 << 20, '\x5a');
    for (int64_t i = 0; i < state.range(0); ++i) {
      out << block;
    }
  }
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(to);
    state.ResumeTiming();
    if (!core::copy_exclusive(from, to)) {
      state.SkipWithError("copy failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * (1 << 20));
}
BENCHMARK(BM_CopyExclusive)->Arg(256)->Unit(benchmark::kMillisecond);

// Rolling back a copy run of 16 clip-sized files: each copy is compared byte for byte with its
// original before it is deleted, so both are read in full (here from the page cache).
void BM_UndoCopyRun(benchmark::State& state) {
  Scratch card;
  Scratch dest;
  const std::size_t files = 16;
  const std::string block(1 << 20, '\x5a');
  std::vector<core::RollbackRecord> runs(1);
  runs[0].operation = "copy";
  for (std::size_t i = 0; i < files; ++i) {
    fs::path from = card.path() / ("A" + std::to_string(i) + ".mxf");
    std::ofstream out(from, std::ios::binary);
    for (int64_t mib = 0; mib < state.range(0); ++mib) {
      out << block;
    }
    runs[0].entries.push_back({from, dest.path() / ("SHOW_A" + std::to_string(i) + ".mxf"),
                               core::EntryStatus::Done, std::nullopt});
  }
  for (auto _ : state) {
    state.PauseTiming();
    for (auto& e : runs[0].entries) {
      std::error_code ec;
      fs::copy_file(e.original_path, e.new_path, fs::copy_options::overwrite_existing, ec);
      e.status = core::EntryStatus::Done;
    }
    state.ResumeTiming();
    auto results = core::rollback::undo_runs(runs, 0, dest.path());
    if (results.size() != files || !results.front().succeeded()) {
      state.SkipWithError("rollback failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(files) * state.range(0) *
                          (1 << 20));
}
BENCHMARK(BM_UndoCopyRun)->Arg(16)->Unit(benchmark::kMillisecond);

// Rolling back a history of 50 move runs of 2,000 small files each (100,000 entries, every
// one moved back) in one folder, through the folder's lock, load and checkpointed saves.
// peak_rss_MiB is the process's high-water mark, the setup's history in memory included.
void BM_RollBackFolderOfManyRuns(benchmark::State& state) {
  Scratch dir;
  const std::size_t runs = static_cast<std::size_t>(state.range(0));
  const std::size_t per_run = 2000;
  core::RollbackHistory history;
  for (std::size_t r = 0; r < runs; ++r) {
    core::rollback::PathPairs pairs;
    for (std::size_t i = 0; i < per_run; ++i) {
      const std::string id = std::to_string(r) + "_" + std::to_string(100000 + i);
      pairs.emplace_back(dir.path() / ("A001C" + id + ".V01.mxf"),
                         dir.path() / ("SHOW_A001_C" + id + "_V01.mxf"));
    }
    history.runs.push_back(core::rollback::new_run(dir.path(), pairs, core::Operation::Move));
    for (auto& e : history.runs.back().entries) {
      e.status = core::EntryStatus::Done;
      e.size = 1;
    }
  }
  for (auto _ : state) {
    state.PauseTiming();
    for (const auto& run : history.runs) {
      for (const auto& e : run.entries) {
        std::error_code ec;
        fs::remove(e.original_path, ec);
        std::ofstream(e.new_path) << "x";
      }
    }
    if (!core::rollback::save_history(dir.path(), history)) {
      state.SkipWithError("history save failed");
      break;
    }
    state.ResumeTiming();
    auto report = core::rollback::roll_back_folder(dir.path(), 0);
    if (!report || report->save_error || report->results.size() != runs * per_run ||
        !report->results.back().succeeded()) {
      state.SkipWithError("rollback failed");
      break;
    }
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["history_MiB"] =
      static_cast<double>(fs::file_size(dir.path() / "rollback.quillo")) / (1 << 20);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(runs * per_run));
}
BENCHMARK(BM_RollBackFolderOfManyRuns)->Arg(5)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
