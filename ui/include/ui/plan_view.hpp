// What the analysis column shows for a job: packages, proposed names, conflicts and read
// errors, computed from the analysis and the settings. Also the name previews the slash and
// wizard dialogs show. Pure apart from existence queries for planned targets, and safe on any
// thread, except PlanViewMemo (the window's thread only).
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/fields/mxf_file.hpp"
#include "core/plan/collect.hpp"
#include "ui/plan.hpp"
#include "ui/state.hpp"

namespace ui {

// The folders the files are in, each once, in file order. Consecutive files of one folder
// cost a comparison each, not a path of their own.
std::vector<std::filesystem::path> file_folders(std::span<const core::MxfFile> files);

// The notices of the folders a run of these settings touches: the folders of the files and
// the destination. Asks the file system about each folder once.
std::vector<std::string> folder_notices(const core::Analysis& analysis, const Settings& settings);

// In variables mode, what the pattern holds that names no variable ("{nonsense}", a brace
// never closed), said so that it can be mended before Process; none when all of it reads.
std::optional<std::string> pattern_warning(const Settings& settings);

// How each kind of conflict among `conflicts` can be resolved, one line per kind present, in
// a fixed order; `slash_names` says whether the job has names with '/' whose side can change.
std::vector<std::string> conflict_hints(const std::vector<std::string>& conflicts,
                                        bool slash_names);

// `check` is true exactly when the job is Ready: only then are conflicts looked for.
PlanView compute_plan_view(const core::Analysis& analysis, const Settings& settings,
                           const SlashOverrides& overrides, bool check);

// The name the first file of package `name` gets with '/' resolved to `side`; the name itself
// when no engine or name can be made; empty when no group has that name. `groups` are the
// files' groups (group_files order); without them the files are grouped first.
std::string slash_preview(const std::vector<core::MxfFile>& files,
                          std::span<const core::FileGroup> groups, const Settings& settings,
                          std::string_view name, core::SlashMode side);
std::string slash_preview(const std::vector<core::MxfFile>& files, const Settings& settings,
                          std::string_view name, core::SlashMode side);

// The name the plan gives the first file of the package whose name, with '/' resolved as
// the job's `overrides` or else the settings say, is `sample`, once the convention the
// segments describe is in force; the sample itself on failure; empty when not found.
std::string wizard_preview(const std::vector<core::MxfFile>& files,
                           std::span<const core::FileGroup> groups, const Settings& settings,
                           const SlashOverrides& overrides, std::string_view sample,
                           const std::vector<WizardSegment>& segments);
std::string wizard_preview(const std::vector<core::MxfFile>& files,
                           std::span<const core::FileGroup> groups, const Settings& settings,
                           std::string_view sample, const std::vector<WizardSegment>& segments);
std::string wizard_preview(const std::vector<core::MxfFile>& files, const Settings& settings,
                           std::string_view sample, const std::vector<WizardSegment>& segments);

// The view of a job plan built by build_job_plan with the same `check`. `gaps`, when given,
// are the incomplete packages of the plan's groups, taken instead of looking for them again.
PlanView plan_view_of(const core::Analysis& analysis, const UiResult<JobPlan>& plan, bool check,
                      const std::vector<EssenceGapView>* gaps = nullptr);

// A job's plan and the view of it, computed together.
struct PlanResult {
  UiResult<JobPlan> plan;
  PlanView view;
  // The targets were looked at (on disk and against each other); until then the view shows
  // no conflicts and the plan may not run.
  bool checked = false;
};

// The plan, its view and the folder notices, as the analysis column shows them. `groups` and
// `gaps` as for build_job_plan and plan_view_of.
PlanResult compute_plan_result(const core::Analysis& analysis, const Settings& settings,
                               const SlashOverrides& overrides, bool check,
                               const std::vector<core::FileGroup>* groups = nullptr,
                               const std::vector<EssenceGapView>* gaps = nullptr);

// The same plan as `earlier` with its targets looked at: on disk again when `earlier` was
// checked, else for the first time. The names and groups stay `earlier`'s.
PlanResult check_plan_result(const core::Analysis& analysis, const Settings& settings,
                             const PlanResult& earlier);

// What a look at the disk for a job's plan needs, to run on another thread: the plan it
// looks at and the job, revision, disk check and settings the answer holds for.
struct PlanCheckRequest {
  std::uint64_t job_id = 0;
  std::uint64_t revision = 0;
  std::uint64_t disk_check = 0;
  Settings settings;
  std::shared_ptr<const core::Analysis> analysis;
  std::shared_ptr<const PlanResult> earlier;
};

// The settings the analysis column names files with: without a destination the names are
// shown as renamed in place.
Settings view_settings(const Settings& settings);

// The view settings the window last drew with, for the analysis threads: a finished analysis
// brings its plan view along, worked out with them. Safe from any thread; nothing until the
// first publish.
void publish_view_settings(const Settings& settings);
std::optional<Settings> published_view_settings();

// The plan of one job and its view, kept between renders and recomputed only when the job
// (its revision or state) or the settings changed, so that events of other jobs cost nothing
// and Process carries out the plan the view shows. The window's thread never asks the disk
// about the targets: when the job's disk check asks for a look (on selection, a folder change,
// Process), the view shown so far stays and a check request is handed out for another
// thread, whose answer comes back as the job's ready plan. A plan the analysis thread
// prepared for exactly this job and settings (Job::ready_plan) is taken as it is.
class PlanViewMemo {
 public:
  // `job` must have an analysis. The reference stays valid until the next call.
  const PlanView& get(const Job& job, const Settings& settings);
  // The plan behind get's view for the same job and settings (the error text when none
  // could be made). The reference stays valid until the next call.
  const UiResult<JobPlan>& plan(const Job& job, const Settings& settings);
  // Whether the view waits for a look at the disk the job asked for: until it comes back, the
  // plan may not run.
  bool checking(const Job& job, const Settings& settings);
  // Whether the view shown was looked at on disk (perhaps before the look now asked for).
  bool checked() const noexcept { return result_ && result_->checked; }
  // The look at the disk to start on another thread, once per request.
  std::optional<PlanCheckRequest> take_check_request();
  // How many times a view was computed here; for tests and benchmarks.
  std::uint64_t computations() const noexcept { return computations_; }
  // How many looks at the disk were asked for.
  std::uint64_t check_requests() const noexcept { return check_requests_; }
  // A new value whenever the view changed, computed here or taken from the job.
  std::uint64_t version() const noexcept { return version_; }

 private:
  struct Key {
    std::uint64_t job_id = 0;
    std::uint64_t revision = 0;
    std::uint64_t disk_check = 0;
    // Whether the job is Ready (only then are conflicts looked for); the rest of its state,
    // a run's progress, changes nothing in the view.
    bool ready_state = true;
    Settings settings;
    const PlanResult* ready = nullptr;

    bool operator==(const Key&) const = default;
  };
  struct Asked {
    std::uint64_t job_id = 0;
    std::uint64_t revision = 0;
    std::uint64_t disk_check = 0;
    Settings settings;
  };
  void refresh(const Job& job, const Settings& settings);
  void ask_for_check(const Job& job, const Settings& settings);

  std::optional<Key> key_;
  std::shared_ptr<const PlanResult> result_;
  bool checking_ = false;
  std::optional<Asked> asked_;
  std::optional<PlanCheckRequest> pending_;
  std::uint64_t computations_ = 0;
  std::uint64_t check_requests_ = 0;
  std::uint64_t version_ = 0;
};

// The incomplete packages of an analysis, as the jobs column and the dialog show them.
std::vector<EssenceGapView> compute_essence_gaps(const core::Analysis& analysis);

// The same, from the analysis's groups.
std::vector<EssenceGapView> essence_gap_views(const std::vector<core::FileGroup>& groups,
                                              const std::vector<core::MxfFile>& files);

}  // namespace ui
