// What the analysis column shows for a job: packages, proposed names, conflicts and read
// errors, recomputed from the analysis and the settings on every call (no cache). Also the
// name previews the slash and wizard dialogs show. UI thread; pure apart from existence
// queries for planned targets.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/mxf/mxf_file.hpp"
#include "core/collect.hpp"
#include "ui/plan.hpp"
#include "ui/state.hpp"

namespace ui {

// The notices of the folders a run of these settings touches: the folders of the files and
// the destination. Asks the file system about each folder once.
std::vector<std::string> folder_notices(const core::Analysis& analysis, const Settings& settings);

// `check` is true exactly when the job is Ready: only then are conflicts looked for.
PlanView compute_plan_view(const core::Analysis& analysis, const Settings& settings,
                           const SlashOverrides& overrides, bool check);

// The name the first file of package `name` gets with '/' resolved to `side`; the name itself
// when no engine or name can be made; empty when no group has that name.
std::string slash_preview(const std::vector<core::MxfFile>& files, const Settings& settings,
                          std::string_view name, core::SlashMode side);

// The name the first file of the package whose resolved name is `sample` gets with the
// convention the segments describe; the sample itself on failure; empty when not found.
std::string wizard_preview(const std::vector<core::MxfFile>& files, const Settings& settings,
                           std::string_view sample, const std::vector<WizardSegment>& segments);

// The view of a job plan built by build_job_plan with the same `check`.
PlanView plan_view_of(const core::Analysis& analysis,
                      const UiResult<JobPlan>& plan, bool check);

// The plan of one job and its view, kept between renders and recomputed only when the job
// (its revision or state) or the settings changed, so that events of other jobs cost nothing
// and Process carries out the plan the view shows.
class PlanViewMemo {
 public:
  // `job` must have an analysis. The reference stays valid until the next call.
  const PlanView& get(const Job& job, const Settings& settings);
  // The plan behind get's view for the same job and settings (the error text when none
  // could be made). The reference stays valid until the next call.
  const UiResult<JobPlan>& plan(const Job& job, const Settings& settings);
  // How many times the view was computed; for tests and benchmarks.
  std::uint64_t computations() const noexcept { return computations_; }

 private:
  struct Key {
    std::uint64_t job_id = 0;
    std::uint64_t revision = 0;
    std::uint64_t disk_check = 0;
    JobState state = JobState::ready();
    Settings settings;

    bool operator==(const Key&) const = default;
  };
  void refresh(const Job& job, const Settings& settings);

  std::optional<Key> key_;
  UiResult<JobPlan> plan_;
  PlanView view_;
  std::uint64_t computations_ = 0;
};

// The incomplete packages of an analysis, as the jobs column and the dialog show them.
std::vector<EssenceGapView> compute_essence_gaps(const core::Analysis& analysis);

}  // namespace ui
