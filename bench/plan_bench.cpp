// The analysis column's plan view for a 2,000-file job, and the same job while another
// job's analysis reports 2,000 progress events.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "ui/components/sources.hpp"
#include "ui/plan_view.hpp"
#include "ui/worker.hpp"

namespace {

// 2,000 files shaped like the real card fixtures: 500 clips of V01, A01, A02, A03.
core::Analysis big_analysis(int clips = 500) {
  core::Analysis a;
  for (int clip = 0; clip < clips; ++clip) {
    char package[64];
    std::snprintf(package, sizeof package, "PRJ_A%03d_%04d_10h20m%02ds-%d", clip % 7, clip,
                  clip % 60, clip % 3 + 1);
    for (int t = 0; t < 4; ++t) {
      core::MxfFile f;
      bool video = t == 0;
      std::string track = video ? "V01" : "A0" + std::to_string(t);
      f.file_name = std::string(package) + "." + track + ".0FE0EA71.mxf";
      f.path = "/bench/no-such-card/" + f.file_name;
      f.track.kind = video ? core::TrackKind::Video : core::TrackKind::Audio;
      f.track.number = static_cast<std::uint8_t>(video ? 1 : t);
      f.metadata.package_name = package;
      f.metadata.operational_pattern = "OP-Atom";
      if (video) {
        f.metadata.codec = "DNxHD 120";
        f.metadata.bitrate = 120000000;
      }
      f.metadata.file_package_id = "urn:smpte:umid:" + std::to_string(clip * 4 + t);
      for (int r = 0; r < 4; ++r) {
        f.metadata.referenced_source_ids.push_back("urn:smpte:umid:" +
                                                   std::to_string(clip * 4 + r));
      }
      f.metadata.start_timecode = "10203000";
      f.metadata.last_modified = "2024-02-29 23:59:59.000";
      a.files.push_back(std::move(f));
    }
  }
  return a;
}

void BM_ComputePlanView2000(benchmark::State& st) {
  core::Analysis a = big_analysis();
  ui::Settings settings;
  for (auto _ : st) {
    ui::PlanView view = ui::compute_plan_view(a, settings, {}, true);
    benchmark::DoNotOptimize(view);
  }
  st.counters["files"] = static_cast<double>(a.files.size());
}
BENCHMARK(BM_ComputePlanView2000)->Unit(benchmark::kMillisecond);

// One pass: another job's 2,000 progress events, each followed by a render's look-up of the
// selected job's plan view. Recomputations are counted, and must stay at the first one.
void BM_PlanViewDuringOtherJobsAnalysis(benchmark::State& st) {
  ui::AppState state;
  for (std::uint64_t id : {0, 1}) {
    ui::Job job;
    job.id = id;
    job.paths = {"/bench/no-such-card"};
    state.jobs.push_back(job);
  }
  ui::apply_event(state, ui::AnalysisFinished{0, big_analysis()});
  ui::PlanViewMemo memo;
  for (auto _ : st) {
    for (std::uint64_t i = 1; i <= 2000; ++i) {
      ui::apply_event(state, ui::AnalysisProgress{1, i, 2000});
      benchmark::DoNotOptimize(memo.get(state.jobs[0], state.settings));
    }
  }
  st.counters["recomputations"] = static_cast<double>(memo.computations());
}
BENCHMARK(BM_PlanViewDuringOtherJobsAnalysis)->Unit(benchmark::kMillisecond);

// Two jobs of 20,000 files, Ready with the plans their analysis threads prepared.
ui::AppState state_with_big_jobs() {
  ui::AppState state;
  const core::Analysis a = big_analysis(5000);
  for (std::uint64_t id : {0, 1}) {
    ui::Job job;
    job.id = id;
    job.paths = {"/bench/no-such-card"};
    state.jobs.push_back(job);
    ui::apply_event(state, ui::AnalysisFinished{id, a, ui::prepare_analysis(a, state.settings)});
  }
  return state;
}

// A click on a job of 20,000 files in the jobs column, as the window's thread answers it:
// the view and the request for a look at the disk, then, once that look (not timed: another
// thread's) is back, its answer taken into the view. Arg 0: the plan is built anew on each
// click (its names changed); 1: clicks alternate between two jobs whose prepared plans are
// kept.
void BM_SelectJob20000(benchmark::State& st) {
  const bool kept = st.range(0) != 0;
  ui::AppState state = state_with_big_jobs();
  ui::PlanViewMemo memo;
  std::uint64_t id = 0;
  for (auto _ : st) {
    if (kept) {
      id = 1 - id;
    } else {
      ++state.jobs[id].revision;
    }
    ui::select_job(state, id);
    benchmark::DoNotOptimize(memo.get(state.jobs[id], state.settings));
    if (std::optional<ui::PlanCheckRequest> request = memo.take_check_request()) {
      st.PauseTiming();
      ui::PlanChecked answer = ui::run_plan_check(*request);
      st.ResumeTiming();
      ui::apply_event(state, std::move(answer));
      benchmark::DoNotOptimize(memo.get(state.jobs[id], state.settings));
    }
  }
  st.counters["files"] = static_cast<double>(state.jobs[0].analysis->files.size());
  st.counters["computations"] = static_cast<double>(memo.computations());
  st.counters["check_requests"] = static_cast<double>(memo.check_requests());
}
BENCHMARK(BM_SelectJob20000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The look at the disk a click asks for, on its own thread: Arg 0, a plan never looked at
// (targets compared with each other and asked for); 1, one looked at before (only asked for).
void BM_PlanCheck20000(benchmark::State& st) {
  const bool before = st.range(0) != 0;
  ui::AppState state = state_with_big_jobs();
  if (!before) {
    ++state.jobs[0].revision;
  }
  ui::PlanViewMemo memo;
  ui::select_job(state, 0);
  memo.get(state.jobs[0], state.settings);
  std::optional<ui::PlanCheckRequest> request = memo.take_check_request();
  if (!request || request->earlier->checked != before) {
    st.SkipWithError("no check request of the kind measured");
    return;
  }
  for (auto _ : st) {
    benchmark::DoNotOptimize(ui::run_plan_check(*request));
  }
  st.counters["files"] = static_cast<double>(state.jobs[0].analysis->files.size());
}
BENCHMARK(BM_PlanCheck20000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The selected job's own run of 20,000 files: 100 progress events, each followed by a render's
// look-up of its plan view. `computations` counts views built: the view of a job that left
// Ready without conflicts stays as it was.
void BM_PlanViewDuringOwnRun20000(benchmark::State& st) {
  ui::AppState state = state_with_big_jobs();
  ui::PlanViewMemo memo;
  for (auto _ : st) {
    st.PauseTiming();
    state.jobs[0].state = ui::JobState::ready();
    benchmark::DoNotOptimize(memo.get(state.jobs[0], state.settings));
    st.ResumeTiming();
    for (std::uint64_t i = 0; i < 100; ++i) {
      ui::apply_event(state, ui::ProcessingProgress{0, i, 20000});
      benchmark::DoNotOptimize(memo.get(state.jobs[0], state.settings));
    }
  }
  st.counters["computations"] = static_cast<double>(memo.computations());
}
BENCHMARK(BM_PlanViewDuringOwnRun20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
