// From the user's settings to the core's naming engine and plan: the engine a set of
// settings describes, a package name as those settings resolve it, and the plan of a job
// with its per-package '/' choices and its conflicts. Pure functions of their inputs apart
// from the existence queries of the conflict check; safe on any thread.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "core/naming/grouping.hpp"
#include "core/naming/naming.hpp"
#include "core/plan/collect.hpp"
#include "core/plan/plan.hpp"
#include "core/naming/settings.hpp"
#include "ui/ui_error.hpp"

namespace ui {

// The window's settings and '/' choices are the core's.
using core::Settings;
using core::SlashChoice;

// Per-package '/' choices of one job, by package name.
using SlashOverrides = std::map<std::string, SlashChoice>;

// The engine of these settings (date format "YYMMDD", resolution always filled in), or the
// engine's refusal.
[[nodiscard]] UiResult<core::NamingEngine> make_naming_engine(
    const Settings& settings);

// `name` with its '/' handled as the settings say; unchanged when no engine can be built.
std::string resolved_name(const Settings& settings, std::string_view name);

// The '/' choice a package of the job is named with: its override, else the settings'.
const SlashChoice& slash_choice_for(const Settings& settings, const SlashOverrides& overrides,
                                    const std::string& package);

// The plan of the groups (positions into `files`), in group order and file order; a package
// listed in `overrides` takes its own '/' mode and separator. The first failure otherwise.
[[nodiscard]] UiResult<core::Plan> plan_for_groups(
    std::span<const core::MxfFile> files, const std::vector<core::FileGroup>& groups,
    const Settings& settings, const SlashOverrides& overrides);

// Where Process sends a job's plan: the operation ("move" whenever renaming in place) and the
// folder whose history records the run (the first dropped path in place, else the
// destination).
struct ProcessingRequest {
  core::Operation operation = core::Operation::Move;
  std::filesystem::path history_folder;
};

// Nothing when the settings allow no run (in place without a path, or no destination).
std::optional<ProcessingRequest> processing_request(const Settings& settings,
                                                    const std::vector<std::filesystem::path>& paths);

// The plan of one job as the window shows it and Process carries it out: the analysis files
// grouped (100 Mbit/s), planned, and checked when `check` is set (else `check` is empty).
struct JobPlan {
  std::vector<core::FileGroup> groups;
  core::Plan plan;
  core::PlanCheck check;
};

// Processing may start only with plan items and no conflicts. `groups`, when given, are the
// analysis's files already grouped (100 Mbit/s), taken instead of grouping them again.
[[nodiscard]] UiResult<JobPlan> build_job_plan(
    const core::Analysis& analysis, const Settings& settings, const SlashOverrides& overrides,
    bool check = true, const std::vector<core::FileGroup>* groups = nullptr);

}  // namespace ui
