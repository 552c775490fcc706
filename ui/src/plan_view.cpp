#include "ui/plan_view.hpp"

#include <algorithm>
#include <set>

#include "core/ascmhl.hpp"
#include "core/avid_media.hpp"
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

EssenceGapView gap_view(const core::EssenceGap& gap) {
  EssenceGapView view{gap.name, std::string(core::resolution_text(gap.resolution)),
                      gap.missing.size(), gap.expected};
  for (const core::HeaderTrack& track : gap.missing_tracks) {
    view.tracks.push_back(track.identifier());
  }
  return view;
}

std::vector<core::SegmentRole> roles_of(const std::vector<WizardSegment>& segments) {
  std::vector<core::SegmentRole> roles;
  roles.reserve(segments.size());
  for (const auto& s : segments) {
    roles.push_back(s.role);
  }
  return roles;
}

std::string first_file_name(const std::vector<core::MxfFile>& files,
                            const core::FileGroup& group, const Settings& settings,
                            std::string_view fallback) {
  auto engine = make_naming_engine(settings);
  if (!engine) {
    return std::string(fallback);
  }
  auto name = engine->generate_filename(files[group.files.front()], group.resolution);
  return name ? *name : std::string(fallback);
}

}  // namespace

PlanView plan_view_of(const core::Analysis& analysis,
                      const UiResult<JobPlan>& plan, bool check) {
  PlanView view;
  for (const auto& [path, text] : analysis.errors) {
    view.errors.push_back(path_text(path) + ": " + text);
  }
  if (!plan) {
    view.conflicts.push_back(plan.error().text());
    return view;
  }
  const std::vector<core::PlanItem>& items = plan->plan.items;
  const core::PlanCheck& plan_check = plan->check;
  if (check) {
    view.conflicts = plan_check.conflicts;
  }
  std::vector<core::EssenceGap> gaps = core::missing_essences(plan->groups, analysis.files);

  // The plan lists the groups' files in group order.
  std::size_t position = 0;
  for (const auto& group : plan->groups) {
    GroupView g;
    g.name = group.name;
    g.resolution = std::string(core::resolution_text(group.resolution));
    g.res_class = res_class(group.resolution);
    g.items.reserve(group.files.size());
    for (std::size_t i = 0; i < group.files.size() && position < items.size(); ++i) {
      const std::size_t at = position++;
      const core::MxfFile& file = analysis.files[items[at].source];
      if (std::find(g.folders.begin(), g.folders.end(), file.path.parent_path()) ==
          g.folders.end()) {
        g.folders.push_back(file.path.parent_path());
      }
      const std::filesystem::path& target = items[at].target;
      PlanItemView row;
      row.track = file.track.track_identifier();
      row.current_name = file.file_name;
      row.new_name = target.has_filename() ? path_text(target.filename()) : "";
      if (check) {
        row.conflict = plan_check.target_uses[at] > 1 || plan_check.occupied[at];
      }
      g.items.push_back(std::move(row));
    }
    if (const core::MxfFile* video = group.video_file(analysis.files);
        video && video->metadata.codec) {
      g.codec = video->metadata.codec;
    }
    for (const auto& gap : gaps) {
      if (gap.name == group.name && gap.resolution == group.resolution) {
        g.missing = gap_view(gap).text();
        break;
      }
    }
    view.groups.push_back(std::move(g));
  }
  return view;
}

std::vector<std::string> folder_notices(const core::Analysis& analysis, const Settings& settings) {
  std::vector<std::filesystem::path> folders;
  std::set<std::filesystem::path> seen;
  for (const core::MxfFile& file : analysis.files) {
    if (seen.insert(file.path.parent_path()).second) {
      folders.push_back(file.path.parent_path());
    }
  }
  std::vector<std::string> notices;
  std::vector<std::filesystem::path> written = folders;
  if (!settings.in_place && settings.destination) {
    written.push_back(*settings.destination);
  }
  if (!core::avid_database_folders(written).empty()) {
    notices.emplace_back(core::kAvidFolderNotice);
    if (settings.set_aside_avid_databases) {
      notices.emplace_back(
          "After processing, msmMMOB.mdb and msmFMID.pmr are moved into a dated subfolder "
          "(\"Quillo set aside …\"); rolling the run back puts them back");
    }
  }
  if (settings.in_place &&
      std::any_of(folders.begin(), folders.end(), [](const std::filesystem::path& f) {
        return core::ascmhl::history_root_for(f).has_value();
      })) {
    notices.emplace_back(
        "This folder has an ASC MHL history (ascmhl/): the new names will not match it; "
        "after processing a new generation records each new name with its previous path");
  }
  return notices;
}

PlanView compute_plan_view(const core::Analysis& analysis, const Settings& settings,
                           const SlashOverrides& overrides, bool check) {
  PlanView view =
      plan_view_of(analysis, build_job_plan(analysis, settings, overrides, check), check);
  view.notices = folder_notices(analysis, settings);
  return view;
}

std::string slash_preview(const std::vector<core::MxfFile>& files, const Settings& settings,
                          std::string_view name, core::SlashMode side) {
  std::vector<core::FileGroup> groups = core::group_files(files, core::kResolutionThresholdMbps);
  for (const auto& group : groups) {
    if (group.name != name) {
      continue;
    }
    if (group.files.empty()) {
      return "";
    }
    Settings copy = settings;
    copy.slash.mode = side;
    return first_file_name(files, group, copy, name);
  }
  return "";
}

std::string wizard_preview(const std::vector<core::MxfFile>& files, const Settings& settings,
                           std::string_view sample, const std::vector<WizardSegment>& segments) {
  std::vector<core::FileGroup> groups = core::group_files(files, core::kResolutionThresholdMbps);
  for (const auto& group : groups) {
    if (group.files.empty() || resolved_name(settings, group.name) != sample) {
      continue;
    }
    Settings copy = settings;
    copy.convention = core::NameConvention::from_sample(sample, roles_of(segments));
    return first_file_name(files, group, copy, sample);
  }
  return "";
}

void PlanViewMemo::refresh(const Job& job, const Settings& settings) {
  Key key{job.id, job.revision, job.disk_check, job.state, settings};
  if (!key_ || !(*key_ == key)) {
    const bool check = job.state.kind() == JobState::Kind::Ready;
    plan_ = build_job_plan(*job.analysis, settings, job.slash_overrides, check);
    view_ = plan_view_of(*job.analysis, plan_, check);
    view_.notices = folder_notices(*job.analysis, settings);
    key_ = std::move(key);
    ++computations_;
  }
}

const PlanView& PlanViewMemo::get(const Job& job, const Settings& settings) {
  refresh(job, settings);
  return view_;
}

const UiResult<JobPlan>& PlanViewMemo::plan(const Job& job, const Settings& settings) {
  refresh(job, settings);
  return plan_;
}

std::vector<EssenceGapView> compute_essence_gaps(const core::Analysis& analysis) {
  std::vector<core::FileGroup> groups =
      core::group_files(analysis.files, core::kResolutionThresholdMbps);
  std::vector<EssenceGapView> views;
  for (const auto& gap : core::missing_essences(groups, analysis.files)) {
    views.push_back(gap_view(gap));
  }
  return views;
}

}  // namespace ui
