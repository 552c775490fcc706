#include "ui/plan.hpp"

#include "core/config.hpp"
#include "core/resolution.hpp"

namespace ui {
namespace {

core::NamingConfig naming_config(const Settings& settings) {
  core::NamingConfig config;
  config.mode = settings.mode;
  if (settings.mode == "variables") {
    config.pattern = settings.pattern;
  }
  if (!settings.prefix.empty()) {
    config.prefix = settings.prefix;
  }
  config.date_format = "YYMMDD";
  config.slash_mode = settings.slash_mode;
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

tl::expected<core::NamingEngine, std::string> make_naming_engine(const Settings& settings) {
  auto engine = core::NamingEngine::create(naming_config(settings));
  if (!engine) {
    return tl::unexpected(engine.error().display());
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

namespace {

// Runs `plan_group(group, engine, destination)` for each group with the engine its '/'
// override (or the shared settings) calls for; stops at the first error text.
template <class Group, class PlanGroup>
tl::expected<void, std::string> for_each_group_engine(const std::vector<Group>& groups,
                                                      const Settings& settings,
                                                      const SlashOverrides& overrides,
                                                      PlanGroup&& plan_group) {
  std::optional<std::filesystem::path> destination;
  if (settings.destination) {
    destination = std::filesystem::path(*settings.destination);
  }
  // Most packages have no override: they share one engine instead of building one each.
  std::optional<tl::expected<core::NamingEngine, std::string>> shared;
  for (const Group& group : groups) {
    std::optional<tl::expected<core::NamingEngine, std::string>> own;
    if (auto it = overrides.find(group.name); it != overrides.end()) {
      Settings copy = settings;
      copy.slash_mode = it->second.first;
      copy.slash_separator = it->second.second;
      own = make_naming_engine(copy);
    } else if (!shared) {
      shared = make_naming_engine(settings);
    }
    const auto& engine = own ? *own : *shared;
    if (!engine) {
      return tl::unexpected(engine.error());
    }
    if (auto done = plan_group(group, *engine, destination); !done) {
      return done;
    }
  }
  return {};
}

}  // namespace

tl::expected<std::vector<core::PlanItem>, std::string> plan_for_groups(
    const std::vector<core::FileGroup>& groups, const Settings& settings,
    const SlashOverrides& overrides) {
  std::vector<core::PlanItem> items;
  auto done =
      for_each_group_engine(groups, settings, overrides,
                            [&](const core::FileGroup& group, const core::NamingEngine& engine,
                                const std::optional<std::filesystem::path>& destination)
                                -> tl::expected<void, std::string> {
                              auto planned = core::build_plan(std::span(&group, 1), engine,
                                                              destination, settings.in_place);
                              if (!planned) {
                                return tl::unexpected(planned.error().display());
                              }
                              items.insert(items.end(), std::make_move_iterator(planned->begin()),
                                           std::make_move_iterator(planned->end()));
                              return {};
                            });
  if (!done) {
    return tl::unexpected(done.error());
  }
  return items;
}

tl::expected<std::vector<std::filesystem::path>, std::string> plan_targets_for_groups(
    const std::vector<core::FileGroupRef>& groups, const Settings& settings,
    const SlashOverrides& overrides) {
  std::vector<std::filesystem::path> targets;
  auto done = for_each_group_engine(
      groups, settings, overrides,
      [&](const core::FileGroupRef& group, const core::NamingEngine& engine,
          const std::optional<std::filesystem::path>& destination)
          -> tl::expected<void, std::string> {
        auto planned = core::plan_targets(group, engine, destination, settings.in_place);
        if (!planned) {
          return tl::unexpected(planned.error().display());
        }
        targets.insert(targets.end(), std::make_move_iterator(planned->begin()),
                       std::make_move_iterator(planned->end()));
        return {};
      });
  if (!done) {
    return tl::unexpected(done.error());
  }
  return targets;
}

tl::expected<JobPlan, std::string> build_job_plan(const core::Analysis& analysis,
                                                  const Settings& settings,
                                                  const SlashOverrides& overrides) {
  std::vector<core::FileGroup> groups =
      core::group_files(analysis.files, core::kResolutionThresholdMbps);
  auto items = plan_for_groups(groups, settings, overrides);
  if (!items) {
    return tl::unexpected(items.error());
  }
  JobPlan plan;
  plan.conflicts = core::check_conflicts(*items);
  plan.items = std::move(*items);
  return plan;
}

std::optional<ProcessingRequest> processing_request(const Settings& settings,
                                                    const std::vector<std::filesystem::path>& paths) {
  if (settings.in_place) {
    if (paths.empty()) {
      return std::nullopt;
    }
    return ProcessingRequest{"move", paths.front()};
  }
  if (!settings.destination) {
    return std::nullopt;
  }
  return ProcessingRequest{settings.operation, *settings.destination};
}

}  // namespace ui
