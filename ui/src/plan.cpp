#include "ui/plan.hpp"

#include "core/config.hpp"
#include "core/resolution.hpp"
#include "core/settings.hpp"

namespace ui {
namespace {

core::NamingConfig naming_config(const Settings& settings, core::NamingMode mode,
                                 core::SlashMode slash_mode) {
  core::NamingConfig config;
  config.mode = mode;
  if (mode == core::NamingMode::Variables) {
    config.pattern = settings.pattern;
  }
  if (!settings.prefix.empty()) {
    config.prefix = settings.prefix;
  }
  config.date_format = "YYMMDD";
  config.slash_mode = slash_mode;
  config.slash_separator = settings.slash_separator;
  config.convention = settings.convention;
  config.res_marker = settings.res_marker;
  config.include_resolution = true;
  config.package_regex.reset();
  config.original_first_chars = 0;
  config.original_last_chars = 0;
  return config;
}

}  // namespace

UiResult<core::NamingEngine> make_naming_engine(const Settings& settings) {
  // The mode first, then the '/' side, then what the engine itself checks.
  auto mode = core::parse_naming_mode(settings.mode);
  if (!mode) {
    return tl::unexpected(UiError::core(std::move(mode.error())));
  }
  auto slash_mode = core::parse_slash_mode(settings.slash_mode);
  if (!slash_mode) {
    return tl::unexpected(UiError::core(std::move(slash_mode.error())));
  }
  auto engine = core::NamingEngine::create(naming_config(settings, *mode, *slash_mode));
  if (!engine) {
    return tl::unexpected(UiError::core(std::move(engine.error())));
  }
  return std::move(*engine);
}

std::string resolved_name(const Settings& settings, std::string_view name) {
  auto engine = make_naming_engine(settings);
  if (!engine) {
    return std::string(name);
  }
  return engine->resolve_package_name(name);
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
      Settings copy = settings;
      copy.slash_mode = it->second.mode;
      copy.slash_separator = it->second.separator;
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
    plan.items.insert(plan.items.end(), std::make_move_iterator(planned->items.begin()),
                      std::make_move_iterator(planned->items.end()));
  }
  return plan;
}

UiResult<JobPlan> build_job_plan(const core::Analysis& analysis, const Settings& settings,
                                 const SlashOverrides& overrides, bool check) {
  JobPlan job;
  job.groups = core::group_files(analysis.files, core::kResolutionThresholdMbps);
  auto plan = plan_for_groups(analysis.files, job.groups, settings, overrides);
  if (!plan) {
    return tl::unexpected(plan.error());
  }
  job.plan = std::move(*plan);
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
    return ProcessingRequest{core::Operation::Move, paths.front()};
  }
  auto operation = core::parse_operation(settings.operation);
  if (!settings.destination || !operation) {
    return std::nullopt;
  }
  return ProcessingRequest{*operation, *settings.destination};
}

}  // namespace ui
