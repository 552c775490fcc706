// Pipeline benchmarks: analysing a folder of 2,000 MXF files, an in-place rename run of
// 2,000 files (history written as it goes), and copying a 1 GiB file with the pipeline's
// copy against the system's cp. Working folders are made once per process under the
// temporary directory and removed at exit.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/plan/collect.hpp"
#include "core/run/execute.hpp"
#include "core/history/rollback.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFiles = 2000;
constexpr std::uintmax_t kLargeSize = std::uintmax_t{1} << 30;

class Workspace {
 public:
  Workspace() {
    std::string pattern = (fs::temp_directory_path() / "quillo-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    root_ = pattern;
  }
  ~Workspace() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

Workspace& workspace() {
  static Workspace w;
  return w;
}

// 2,000 real MXF files: copies of the card's twelve in numbered folders.
const fs::path& analysis_folder() {
  static const fs::path folder = [] {
    fs::path root = workspace().root() / "analysis";
    const fs::path card = fs::path(QUILLO_FIXTURES_DIR) / "mxf" / "card_A";
    std::vector<fs::path> sources;
    for (const auto& e : fs::directory_iterator(card)) {
      sources.push_back(e.path());
    }
    for (std::size_t i = 0; i < kFiles; ++i) {
      fs::path dir = root / ("reel_" + std::to_string(i / sources.size()));
      fs::create_directories(dir);
      const fs::path& source = sources[i % sources.size()];
      fs::copy_file(source, dir / source.filename());
    }
    return root;
  }();
  return folder;
}

void BM_Analysis(benchmark::State& state) {
  const fs::path& folder = analysis_folder();
  std::size_t files = 0;
  for (auto _ : state) {
    core::Analysis analysis = core::run_analysis({folder}, {});
    files = analysis.files.size() + analysis.errors.size();
    benchmark::DoNotOptimize(analysis);
  }
  state.counters["files"] = static_cast<double>(files);
  state.counters["per_file"] =
      benchmark::Counter(static_cast<double>(files * state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Analysis)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

core::MxfFile media_file(const fs::path& p) {
  core::MxfFile f;
  f.path = p;
  f.file_name = p.filename().string();
  return f;
}

// One rename per file of `files`, the n-th to <to><n>.mxf.
core::Plan rename_plan(const fs::path& folder, const std::string& to,
                       const std::vector<core::MxfFile>& files) {
  core::Plan plan;
  for (std::size_t i = 0; i < files.size(); ++i) {
    plan.items.push_back({i, folder / (to + std::to_string(i) + ".mxf")});
  }
  return plan;
}

std::vector<core::MxfFile> numbered_files(const fs::path& folder, const std::string& stem) {
  std::vector<core::MxfFile> files;
  for (std::size_t i = 0; i < kFiles; ++i) {
    files.push_back(media_file(folder / (stem + std::to_string(i) + ".mxf")));
  }
  return files;
}

// 2,000 small files "CLIP_<n>.mxf" made in `folder`.
std::vector<core::MxfFile> make_clips(const fs::path& folder) {
  fs::create_directories(folder);
  for (std::size_t i = 0; i < kFiles; ++i) {
    std::ofstream(folder / ("CLIP_" + std::to_string(i) + ".mxf")) << "essence " << i;
  }
  return numbered_files(folder, "CLIP_");
}

// A plan and the files it renames.
struct Leg {
  core::Plan plan;
  std::vector<core::MxfFile> files;
};

// `there` carried out in `folder`, then `home`, one each iteration; after each run (untimed)
// `between` sets the history up for the next. Returns the failed items.
std::size_t run_legs(benchmark::State& state, const fs::path& folder, const Leg& there,
                     const Leg& home, const std::function<void()>& between) {
  bool at_start = true;
  std::size_t failed = 0;
  for (auto _ : state) {
    const Leg& leg = at_start ? there : home;
    auto report = core::execute_plan(leg.plan, leg.files, core::Operation::Move, folder, {});
    state.PauseTiming();
    if (!report) {
      state.SkipWithError(report.error().display().c_str());
      break;
    }
    failed += report->failed.size();
    at_start = !at_start;
    between();
    state.ResumeTiming();
  }
  return failed;
}

// The 2,000 clips of `folder` renamed in place, and back again on the next iteration.
std::size_t run_back_and_forth(benchmark::State& state, const fs::path& folder,
                               const std::function<void()>& between) {
  const auto clips = numbered_files(folder, "CLIP_");
  const auto renamed = numbered_files(folder, "renamed_");
  return run_legs(state, folder, {rename_plan(folder, "renamed_", clips), clips},
                  {rename_plan(folder, "CLIP_", renamed), renamed}, between);
}

// Renames 2,000 small files in place and back again on the next iteration; each iteration
// starts with an empty history, so every run writes the same amount.
void BM_InPlaceRun(benchmark::State& state) {
  const fs::path folder = workspace().root() / "rename";
  make_clips(folder);
  const std::size_t failed =
      run_back_and_forth(state, folder, [&] { fs::remove(folder / "rollback.quillo"); });
  state.counters["failed"] = static_cast<double>(failed);
  state.counters["per_file"] =
      benchmark::Counter(static_cast<double>(kFiles * state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_InPlaceRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The same with 2,000 real MXF files as the analysis read them, each package's files one
// package of the plan: the run first looks at every source again (its header's file package
// UMID) and every target, so this is BM_InPlaceRun plus that look.
void BM_InPlaceRunAnalysed(benchmark::State& state) {
  const fs::path folder = workspace().root() / "rename_analysed";
  fs::copy(analysis_folder(), folder, fs::copy_options::recursive);
  Leg there{{}, core::run_analysis({folder}, {}).files};
  Leg home{{}, there.files};
  std::map<std::string, std::size_t> packages;
  for (std::size_t i = 0; i < there.files.size(); ++i) {
    const fs::path dir = there.files[i].path.parent_path();
    const std::size_t package =
        packages
            .try_emplace(dir.string() + "|" + there.files[i].metadata.package_name,
                         packages.size())
            .first->second;
    home.files[i].path = dir / ("renamed_" + std::to_string(i) + ".mxf");
    there.plan.items.push_back({i, home.files[i].path, std::nullopt, package});
    home.plan.items.push_back({i, there.files[i].path, std::nullopt, package});
  }
  const std::size_t failed = run_legs(state, folder, there, home, [&] {
    fs::remove(folder / "rollback.quillo");
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.path().filename().string().rfind("quillo-report", 0) == 0) {
        fs::remove(e.path());
      }
    }
  });
  state.counters["failed"] = static_cast<double>(failed);
  state.counters["per_file"] =
      benchmark::Counter(static_cast<double>(there.files.size() * state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_InPlaceRunAnalysed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The text of a history of `runs` copy runs of 2,000 Done entries (with sizes and UMIDs)
// into `folder`.
std::string older_history_text(const fs::path& folder, std::size_t runs) {
  core::RollbackHistory older;
  for (std::size_t r = 0; r < runs; ++r) {
    core::rollback::PathPairs pairs;
    for (std::size_t i = 0; i < kFiles; ++i) {
      pairs.emplace_back(folder / "old" / ("CARD" + std::to_string(r) + "_" + std::to_string(i) +
                                           ".mxf"),
                         folder / ("SHOW_R" + std::to_string(r) + "_C" + std::to_string(i) +
                                   "_V01.mxf"));
    }
    older.runs.push_back(core::rollback::new_run(folder, pairs, core::Operation::Copy));
    for (auto& e : older.runs.back().entries) {
      e.status = core::EntryStatus::Done;
      e.size = 1048576;
      e.file_package_umid = "urn:smpte:umid:060a2b34.01010105.01010f20.13000000."
                            "d5e1b3a4.5f2c11ef.8000a4bb.6d4f0e21";
    }
  }
  return core::rollback::history_to_text(older).value();
}

void put_history(const fs::path& folder, const std::string& text) {
  std::ofstream(folder / "rollback.quillo", std::ios::binary | std::ios::trunc) << text;
}

// The same in-place run into a folder whose history already holds `runs` runs of 2,000
// entries (36 runs make a history of about 18 MB). With `cold` the history file is put back
// from bytes this process never wrote before each run (as after another program's run);
// otherwise the process wrote the history itself (as the program does from its second run on).
void BM_InPlaceRunWithHistory(benchmark::State& state) {
  const auto runs = static_cast<std::size_t>(state.range(0));
  const bool cold = state.range(1) != 0;
  const fs::path folder =
      workspace().root() / ("history_" + std::to_string(runs) + "_" + std::to_string(cold));
  make_clips(folder);
  const std::string history_text = older_history_text(folder, runs);
  if (cold) {
    put_history(folder, history_text);
  } else {
    (void)core::rollback::save_history(folder,
                                       core::rollback::history_from_text(history_text).value());
  }
  const std::size_t failed = run_back_and_forth(state, folder, [&] {
    if (cold) {
      put_history(folder, history_text);
    }
  });
  state.counters["failed"] = static_cast<double>(failed);
  state.counters["history_MB"] = static_cast<double>(history_text.size()) / 1e6;
}
BENCHMARK(BM_InPlaceRunWithHistory)
    ->Args({0, 1})
    ->Args({36, 1})
    ->Args({36, 0})
    ->ArgNames({"runs", "cold"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(6);

// Rolling back the in-place run of BM_InPlaceRunWithHistory, made first (not timed) into a
// history of `runs` older runs: `roll_back_folder` from that run, final save included.
void BM_RollbackWithHistory(benchmark::State& state) {
  const auto runs = static_cast<std::size_t>(state.range(0));
  const fs::path folder = workspace().root() / ("rollback_" + std::to_string(runs));
  const auto clips = make_clips(folder);
  const core::Plan forward = rename_plan(folder, "renamed_", clips);
  const std::string history_text = older_history_text(folder, runs);
  std::size_t failed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    put_history(folder, history_text);
    auto report = core::execute_plan(forward, clips, core::Operation::Move, folder, {});
    if (!report || !report->failed.empty()) {
      state.SkipWithError("the run to roll back failed");
      break;
    }
    state.ResumeTiming();
    auto rolled = core::rollback::roll_back_folder(folder, runs);
    if (!rolled || rolled->save_error) {
      state.SkipWithError("the rollback failed");
      break;
    }
    for (const auto& r : rolled->results) {
      failed += r.succeeded() ? 0 : 1;
    }
  }
  state.counters["failed"] = static_cast<double>(failed);
  state.counters["history_MB"] = static_cast<double>(history_text.size()) / 1e6;
}
BENCHMARK(BM_RollbackWithHistory)
    ->Arg(0)
    ->Arg(36)
    ->ArgNames({"runs"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(6);

const fs::path& large_file() {
  static const fs::path file = [] {
    fs::path p = workspace().root() / "large.mxf";
    std::ofstream out(p, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) {
      block[i] = static_cast<char>((i * 131 + 7) & 0xff);
    }
    for (std::uintmax_t written = 0; written < kLargeSize; written += block.size()) {
      block[0] = static_cast<char>(written >> 20);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    out.close();
    // Written back now, so that the first copy does not compete with its flush.
    int fd = ::open(p.c_str(), O_RDONLY);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
    return p;
  }();
  return file;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

void BM_CopyLargeFile(benchmark::State& state) {
  const fs::path& source = large_file();
  const fs::path target = workspace().root() / "copy.mxf";
  for (auto _ : state) {
    auto done = core::execute_file_operation(source, target, core::Operation::Copy);
    state.PauseTiming();
    if (!done) {
      state.SkipWithError(done.error().display().c_str());
      break;
    }
    remove_quietly(target);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(kLargeSize * state.iterations()));
}
BENCHMARK(BM_CopyLargeFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same copy by the system's cp; with sync = 1 the target is also flushed to disk, as the
// pipeline's copy does before it reports success.
void BM_CpCommand(benchmark::State& state) {
  const fs::path& source = large_file();
  const fs::path target = workspace().root() / "cp.mxf";
  std::string command = "cp '" + source.string() + "' '" + target.string() + "'";
  if (state.range(0) == 1) {
    command += " && sync '" + target.string() + "'";
  }
  for (auto _ : state) {
    int rc = std::system(command.c_str());
    state.PauseTiming();
    if (rc != 0) {
      state.SkipWithError("cp failed");
      break;
    }
    remove_quietly(target);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(kLargeSize * state.iterations()));
}
BENCHMARK(BM_CpCommand)
    ->ArgName("sync")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
