/*
 * Turns settings and analysed files into a plan of target names, one group after another, then
 * adds companions and, if asked, a conflict check. The naming engine comes from the settings, with
 * the package's own slash choice put in where the overrides hold one, and the first failure ends
 * the whole plan with its error. The package number on a group's items is that group's position in
 * the list, so a plan must be kept beside the groups it was made from.
 */
#include "ui/plan.hpp"

#include "core/naming/config.hpp"
#include "core/plan/companions.hpp"
#include "core/fields/resolution.hpp"

namespace ui {

UiResult<core::NamingEngine> make_naming_engine(const Settings& settings) {
  // The engine's own choices stay at their defaults.
  auto engine = core::NamingEngine::create(core::NamingConfig{settings});
  if (!engine) {
    return tl::unexpected(UiError::core(std::move(engine.error())));
  }
  return std::move(*engine);
}

// Falls back to the name as given when the settings make no engine, so the caller gets a string
// either way.
std::string resolved_name(const Settings& settings, std::string_view name) {
  auto engine = make_naming_engine(settings);
  if (!engine) {
    return std::string(name);
  }
  return engine->resolve_package_name(name);
}

const SlashChoice& slash_choice_for(const Settings& settings, const SlashOverrides& overrides,
                                    const std::string& package) {
  auto it = overrides.find(package);
  return it == overrides.end() ? settings.slash : it->second;
}

UiResult<core::Plan> plan_for_groups(std::span<const core::MxfFile> files,
                                     const std::vector<core::FileGroup>& groups,
                                     const Settings& settings, const SlashOverrides& overrides) {
  std::optional<std::filesystem::path> destination;
  if (settings.destination) {
    destination = std::filesystem::path(*settings.destination);
  }
  core::Plan plan;
  // Most packages have no override: they share one engine instead of building one each.
  std::optional<UiResult<core::NamingEngine>> shared;
  for (const core::FileGroup& group : groups) {
    std::optional<UiResult<core::NamingEngine>> own;
    if (auto it = overrides.find(group.name); it != overrides.end()) {
      // Only the slash choice is replaced; the rest of the job's settings still apply to this
      // package.
      Settings copy = settings;
      copy.slash = it->second;
      own = make_naming_engine(copy);
    } else if (!shared) {
      shared = make_naming_engine(settings);
    }
    const auto& engine = own ? *own : *shared;
    if (!engine) {
      return tl::unexpected(engine.error());
    }
    auto planned =
        core::build_plan(files, std::span(&group, 1), *engine, destination, settings.in_place);
    if (!planned) {
      return tl::unexpected(UiError::core(std::move(planned.error())));
    }
    // Planned one group at a time: the package is the group's place in the job.
    const std::size_t package = static_cast<std::size_t>(&group - groups.data());
    for (core::PlanItem& item : planned->items) {
      item.package = package;
    }
    plan.items.insert(plan.items.end(), std::make_move_iterator(planned->items.begin()),
                      std::make_move_iterator(planned->items.end()));
  }
  return plan;
}

UiResult<JobPlan> build_job_plan(const core::Analysis& analysis, const Settings& settings,
                                 const SlashOverrides& overrides, bool check,
                                 const std::vector<core::FileGroup>* groups) {
  JobPlan job;
  // A caller's groups are copied into the job; without them the files are grouped here. Either way
  // the plan and the groups returned belong together.
  job.groups = groups ? *groups : core::group_files(analysis.files, core::kResolutionThresholdMbps);
  auto plan = plan_for_groups(analysis.files, job.groups, settings, overrides);
  if (!plan) {
    return tl::unexpected(plan.error());
  }
  job.plan = std::move(*plan);
  // Attached before the check, so that the check sees the plan with its companions.
  core::attach_companions(job.plan, analysis.files, analysis.companions);
  if (check) {
    job.check = core::check_conflicts(job.plan, analysis.files);
  }
  return job;
}

std::optional<ProcessingRequest> processing_request(const Settings& settings,
                                                    const std::vector<std::filesystem::path>& paths) {
  if (settings.in_place) {
    if (paths.empty()) {
      return std::nullopt;
    }
    // In place the operation is Move whatever settings.operation says, and the first path stands
    // where the destination would.
    return ProcessingRequest{core::Operation::Move, paths.front()};
  }
  if (!settings.destination) {
    return std::nullopt;
  }
  return ProcessingRequest{settings.operation, *settings.destination};
}

}  // namespace ui
