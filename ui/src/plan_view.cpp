#include "ui/plan_view.hpp"

#include "core/grouping.hpp"
#include "core/resolution.hpp"
#include "ui/plan.hpp"
#include "ui/text.hpp"

namespace ui {
namespace {

std::string_view res_class(core::Resolution r) {
  switch (r) {
    case core::Resolution::HiRes:
      return "hires";
    case core::Resolution::LoRes:
      return "lores";
    case core::Resolution::UnknownRes:
      return "unknown";
  }
  return "unknown";
}

std::vector<core::SegmentRole> roles_of(const std::vector<WizardSegment>& segments) {
  std::vector<core::SegmentRole> roles;
  roles.reserve(segments.size());
  for (const auto& s : segments) {
    roles.push_back(s.role);
  }
  return roles;
}

std::string first_file_name(const core::FileGroupRef& group, const Settings& settings,
                            std::string_view fallback) {
  auto engine = make_naming_engine(settings);
  if (!engine) {
    return std::string(fallback);
  }
  auto name = engine->generate_filename(*group.files.front(), group.resolution);
  return name ? *name : std::string(fallback);
}

}  // namespace

PlanView compute_plan_view(const core::Analysis& analysis, const Settings& settings,
                           const SlashOverrides& overrides, bool check) {
  PlanView view;
  for (const auto& [path, text] : analysis.errors) {
    view.errors.push_back(path_text(path) + ": " + text);
  }
  // The view reads the files where the analysis keeps them: no copy to group.
  std::vector<core::FileGroupRef> groups =
      core::group_file_refs(analysis.files, core::kResolutionThresholdMbps);
  auto targets = plan_targets_for_groups(groups, settings, overrides);
  if (!targets) {
    view.conflicts.push_back(targets.error());
    return view;
  }
  // The plan lists the groups' files in group order; sources[i] is the source of targets[i].
  std::vector<const core::MxfFile*> sources;
  sources.reserve(targets->size());
  for (const auto& group : groups) {
    sources.insert(sources.end(), group.files.begin(), group.files.end());
  }
  // One existence query per target serves both the conflict texts and the row marks.
  core::PlanCheck plan_check;
  if (check) {
    std::vector<const std::filesystem::path*> source_paths;
    source_paths.reserve(sources.size());
    for (const core::MxfFile* file : sources) {
      source_paths.push_back(&file->path);
    }
    plan_check = core::check_targets(*targets, source_paths);
    view.conflicts = std::move(plan_check.conflicts);
  }
  std::vector<core::EssenceGap> gaps = core::missing_essences(groups, analysis.files);

  std::size_t position = 0;
  for (const auto& group : groups) {
    GroupView g;
    g.name = group.name;
    g.resolution = std::string(core::resolution_text(group.resolution));
    g.res_class = res_class(group.resolution);
    g.items.reserve(group.files.size());
    for (std::size_t i = 0; i < group.files.size() && position < targets->size(); ++i) {
      const std::size_t at = position++;
      const core::MxfFile& file = *sources[at];
      const std::filesystem::path& target = (*targets)[at];
      PlanItemView row;
      row.track = file.track.track_identifier();
      row.current_name = file.file_name;
      row.new_name = target.has_filename() ? path_text(target.filename()) : "";
      if (check) {
        row.conflict = plan_check.target_uses[at] > 1 || plan_check.occupied[at];
      }
      g.items.push_back(std::move(row));
    }
    if (const core::MxfFile* video = group.video_file(); video && video->metadata.codec) {
      g.codec = video->metadata.codec;
    }
    for (const auto& gap : gaps) {
      if (gap.name == group.name && gap.resolution == group.resolution) {
        g.missing = std::to_string(gap.missing.size()) + " of " + std::to_string(gap.expected) +
                    " essences missing";
        break;
      }
    }
    view.groups.push_back(std::move(g));
  }
  return view;
}

std::string slash_preview(const std::vector<core::MxfFile>& files, const Settings& settings,
                          std::string_view name, std::string_view side) {
  std::vector<core::FileGroupRef> groups =
      core::group_file_refs(files, core::kResolutionThresholdMbps);
  for (const auto& group : groups) {
    if (group.name != name) {
      continue;
    }
    if (group.files.empty()) {
      return "";
    }
    Settings copy = settings;
    copy.slash_mode = std::string(side);
    return first_file_name(group, copy, name);
  }
  return "";
}

std::string wizard_preview(const std::vector<core::MxfFile>& files, const Settings& settings,
                           std::string_view sample, const std::vector<WizardSegment>& segments) {
  std::vector<core::FileGroupRef> groups =
      core::group_file_refs(files, core::kResolutionThresholdMbps);
  for (const auto& group : groups) {
    if (group.files.empty() || resolved_name(settings, group.name) != sample) {
      continue;
    }
    Settings copy = settings;
    copy.convention = core::NameConvention::from_sample(sample, roles_of(segments));
    return first_file_name(group, copy, sample);
  }
  return "";
}

const PlanView& PlanViewMemo::get(const Job& job, const Settings& settings) {
  Key key{job.id, job.revision, job.disk_check, job.state, settings};
  if (!key_ || !(*key_ == key)) {
    view_ = compute_plan_view(*job.analysis, settings, job.slash_overrides,
                              job.state.kind() == JobState::Kind::Ready);
    key_ = std::move(key);
    ++computations_;
  }
  return view_;
}

std::vector<EssenceGapView> compute_essence_gaps(const core::Analysis& analysis) {
  std::vector<core::FileGroupRef> groups =
      core::group_file_refs(analysis.files, core::kResolutionThresholdMbps);
  std::vector<EssenceGapView> views;
  for (const auto& gap : core::missing_essences(groups, analysis.files)) {
    views.push_back({gap.name, std::string(core::resolution_text(gap.resolution)),
                     gap.missing.size(), gap.expected});
  }
  return views;
}

}  // namespace ui
