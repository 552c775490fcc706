#include "ui/plan_view.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <string_view>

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

// Whether `file` names an entry of `folder` itself (not of a folder below it); then `folder`
// is its parent path.
bool directly_in(std::string_view file, std::string_view folder) {
  if (!file.starts_with(folder)) {
    return false;
  }
  std::string_view rest = file.substr(folder.size());
  if (!folder.empty() && folder.back() != '/') {
    if (rest.empty() || rest.front() != '/') {
      return false;
    }
    rest.remove_prefix(1);
  }
  return !rest.empty() && rest.find('/') == std::string_view::npos;
}

// Adds the folder of `file` to `folders` unless it is there already.
void add_folder(std::vector<std::filesystem::path>& folders, const std::filesystem::path& file) {
  if (!folders.empty() && directly_in(file.native(), folders.back().native())) {
    return;
  }
  std::filesystem::path parent = file.parent_path();
  if (std::find(folders.begin(), folders.end(), parent) == folders.end()) {
    folders.push_back(std::move(parent));
  }
}

}  // namespace

std::vector<std::filesystem::path> file_folders(std::span<const core::MxfFile> files) {
  std::vector<std::filesystem::path> folders;
  std::set<std::filesystem::path> seen;
  for (const core::MxfFile& file : files) {
    if (!folders.empty() && directly_in(file.path.native(), folders.back().native())) {
      continue;
    }
    std::filesystem::path parent = file.path.parent_path();
    if (seen.insert(parent).second) {
      folders.push_back(std::move(parent));
    }
  }
  return folders;
}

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
      add_folder(g.folders, file.path);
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
  const std::vector<std::filesystem::path> folders = file_folders(analysis.files);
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
  return compute_plan_result(analysis, settings, overrides, check).view;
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

PlanResult compute_plan_result(const core::Analysis& analysis, const Settings& settings,
                               const SlashOverrides& overrides, bool check) {
  PlanResult result{build_job_plan(analysis, settings, overrides, check), {}};
  result.view = plan_view_of(analysis, result.plan, check);
  result.view.notices = folder_notices(analysis, settings);
  return result;
}

Settings view_settings(const Settings& settings) {
  Settings shown = settings;
  if (!shown.in_place && !shown.destination) {
    shown.in_place = true;
  }
  return shown;
}

namespace {

struct PublishedSettings {
  std::mutex mutex;
  std::optional<Settings> settings;
};

PublishedSettings& published() {
  // Never destroyed: an analysis thread may still read it while the program exits.
  static auto* cell = new PublishedSettings();
  return *cell;
}

}  // namespace

void publish_view_settings(const Settings& settings) {
  PublishedSettings& cell = published();
  std::lock_guard lock(cell.mutex);
  if (cell.settings != settings) {
    cell.settings = settings;
  }
}

std::optional<Settings> published_view_settings() {
  PublishedSettings& cell = published();
  std::lock_guard lock(cell.mutex);
  return cell.settings;
}

PlanResult recheck_plan_result(const core::Analysis& analysis, const Settings& settings,
                               const PlanResult& earlier) {
  PlanResult result{earlier.plan, {}};
  if (result.plan) {
    result.plan->check = core::check_conflicts(result.plan->plan, analysis.files);
  }
  result.view = plan_view_of(analysis, result.plan, true);
  result.view.notices = folder_notices(analysis, settings);
  return result;
}

void PlanViewMemo::refresh(const Job& job, const Settings& settings) {
  Key key{job.id, job.revision, job.disk_check, job.state, settings};
  if (key_ && *key_ == key) {
    return;
  }
  const bool check = job.state.kind() == JobState::Kind::Ready;
  const std::optional<ReadyPlan>& ready = job.ready_plan;
  // The same plan looked at on disk earlier: only its targets are looked at again, the
  // names and groups stay as they were.
  std::shared_ptr<const PlanResult> earlier;
  if (check && ready && ready->result && ready->revision == job.revision &&
      ready->settings == settings) {
    if (ready->disk_check == job.disk_check) {
      result_ = ready->result;
      key_ = std::move(key);
      ++version_;
      return;
    }
    earlier = ready->result;
  } else if (check && key_ && result_ && key_->job_id == key.job_id &&
             key_->revision == key.revision && key_->state == key.state &&
             key_->settings == key.settings) {
    earlier = result_;
  }
  if (earlier && earlier->plan) {
    result_ = std::make_shared<const PlanResult>(
        recheck_plan_result(*job.analysis, settings, *earlier));
  } else {
    result_ = std::make_shared<const PlanResult>(
        compute_plan_result(*job.analysis, settings, job.slash_overrides, check));
    ++builds_;
  }
  ++computations_;
  key_ = std::move(key);
  ++version_;
}

const PlanView& PlanViewMemo::get(const Job& job, const Settings& settings) {
  refresh(job, settings);
  return result_->view;
}

const UiResult<JobPlan>& PlanViewMemo::plan(const Job& job, const Settings& settings) {
  refresh(job, settings);
  return result_->plan;
}

std::vector<EssenceGapView> essence_gap_views(const std::vector<core::FileGroup>& groups,
                                              const std::vector<core::MxfFile>& files) {
  std::vector<EssenceGapView> views;
  for (const auto& gap : core::missing_essences(groups, files)) {
    views.push_back(gap_view(gap));
  }
  return views;
}

std::vector<EssenceGapView> compute_essence_gaps(const core::Analysis& analysis) {
  return essence_gap_views(core::group_files(analysis.files, core::kResolutionThresholdMbps),
                           analysis.files);
}

}  // namespace ui
