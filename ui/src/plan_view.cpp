/*
 * Turns a plan into what the analysis column shows: cards with old and new names, conflicts,
 * notices and hints, and previews for the slash and wizard choices. compute_plan_result makes plan
 * and view together, with the conflict check left out on request; check_plan_result later copies
 * such a result and fills the conflicts in. PlanViewMemo holds the result on show, decides when it
 * can be kept and has one check request out at a time; its getters go through refresh first. The
 * published settings are shared between threads by copy, under a mutex.
 */
#include "ui/plan_view.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>

#include "core/history/ascmhl.hpp"
#include "core/history/avid_media.hpp"
#include "core/naming/grouping.hpp"
#include "core/fields/resolution.hpp"
#include "core/naming/naming.hpp"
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
  // Covers a value that is no enumerator. The switch has no default, so a compiler can warn when a
  // new enumerator lacks a case.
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

// The group must hold at least one file, since its first file supplies the name. The fallback is
// returned both when the settings make no engine and when the engine cannot name that file.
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
  // An empty folder, or one that ends in '/' such as the root, leaves no separator to strip. For
  // the folder "/a/b" and the file "/a/bc/x" the rest is "c/x", which does not start with '/', so
  // a shared beginning is not taken for the folder.
  if (!folder.empty() && folder.back() != '/') {
    if (rest.empty() || rest.front() != '/') {
      return false;
    }
    rest.remove_prefix(1);
  }
  // A further '/' means a folder below: with "/a/b", the file "/a/b/c/x" leaves "c/x" and fails,
  // while "/a/b/x" leaves "x" and passes.
  return !rest.empty() && rest.find('/') == std::string_view::npos;
}

// Adds the folder of `file` to `folders` unless it is there already.
void add_folder(std::vector<std::filesystem::path>& folders, const std::filesystem::path& file) {
  // When files of one folder follow each other, this comparison with the last folder saves
  // building a parent path and searching the list.
  if (!folders.empty() && directly_in(file.native(), folders.back().native())) {
    return;
  }
  std::filesystem::path parent = file.parent_path();
  if (std::find(folders.begin(), folders.end(), parent) == folders.end()) {
    folders.push_back(std::move(parent));
  }
}

}  // namespace

// Gives each parent folder once, in order of first appearance: files in A, B and A again give A,
// B. The last folder is compared as text first, which spares a run of files from one folder the
// set lookup; the set catches a folder that comes back later.
std::vector<std::filesystem::path> file_folders(std::span<const core::MxfFile> files) {
  std::vector<std::filesystem::path> folders;
  std::set<std::filesystem::path> seen;
  for (const core::MxfFile& file : files) {
    if (!folders.empty() && directly_in(file.path.native(), folders.back().native())) {
      continue;
    }
    std::filesystem::path parent = file.path.parent_path();
    // insert copies parent into the set, so it can still be moved into the list.
    if (seen.insert(parent).second) {
      folders.push_back(std::move(parent));
    }
  }
  return folders;
}

// A failed plan gives a view without cards, whose single conflict is the plan's error; the
// analysis errors and the skip summary are filled in before that. `gaps` may be null and is then
// worked out from the plan's groups. Gaps that are passed in should come from the same groups,
// because they are matched to the cards by package name and resolution text.
PlanView plan_view_of(const core::Analysis& analysis, const UiResult<JobPlan>& plan, bool check,
                      const std::vector<EssenceGapView>* gaps) {
  PlanView view;
  for (const auto& [path, text] : analysis.errors) {
    view.errors.push_back(path_text(path) + ": " + text);
  }
  view.skipped = core::walk_skip_summary(analysis.skipped);
  if (!plan) {
    view.conflicts.push_back(plan.error().text());
    return view;
  }
  const std::vector<core::PlanItem>& items = plan->plan.items;
  const core::PlanCheck& plan_check = plan->check;
  if (check) {
    view.conflicts = plan_check.conflicts;
  }
  // Declared at function level because `gaps` and the lookup table below may point into it until
  // the last card is built.
  std::vector<EssenceGapView> own_gaps;
  if (gaps == nullptr) {
    own_gaps = essence_gap_views(plan->groups, analysis.files);
    gaps = &own_gaps;
  }
  // Each package's gap text, looked up by name and resolution instead of a scan per group.
  std::unordered_map<std::string_view, std::vector<const EssenceGapView*>> gaps_by_name;
  for (const EssenceGapView& gap : *gaps) {
    gaps_by_name[gap.package].push_back(&gap);
  }

  // The plan lists the groups' files in group order.
  std::size_t position = 0;
  for (const auto& group : plan->groups) {
    GroupView g;
    g.name = group.name;
    g.resolution = std::string(core::resolution_text(group.resolution));
    g.res_class = res_class(group.resolution);
    g.items.reserve(group.files.size());
    // `position` runs on across the groups: with groups of 2 and 3 files, the second card takes
    // plan items 2 to 4. The second condition stops the rows when the plan holds fewer items than
    // the groups have files.
    for (std::size_t i = 0; i < group.files.size() && position < items.size(); ++i) {
      const std::size_t at = position++;
      const core::MxfFile& file = analysis.files[items[at].source];
      add_folder(g.folders, file.path);
      const std::filesystem::path& target = items[at].target;
      PlanItemView row;
      row.track = file.track.track_identifier();
      row.current_name = file.file_name;
      // A target with no file name part, such as an empty path, shows as an empty new name.
      row.new_name = target.has_filename() ? path_text(target.filename()) : "";
      if (check) {
        row.conflict = plan_check.in_conflict(at);
      }
      g.items.push_back(std::move(row));
    }
    const core::MxfFile* video = group.video_file(analysis.files);
    if (video && video->metadata.codec) {
      g.codec = video->metadata.codec;
    }
    // With a video file, that one path is enough for the poster. A group without one is marked
    // sound only and offers all its files instead.
    if (video) {
      g.poster_files.push_back(video->path);
    } else {
      g.sound_only = true;
      for (const std::size_t i : group.files) {
        g.poster_files.push_back(analysis.files[i].path);
      }
    }
    g.note = group.interleaved_note(analysis.files);
    if (auto it = gaps_by_name.find(group.name); it != gaps_by_name.end()) {
      for (const EssenceGapView* gap : it->second) {
        // One package name can have gaps at several resolutions, so the name alone does not settle
        // it; the first gap with the card's resolution text is shown.
        if (gap->resolution == g.resolution) {
          g.missing = gap->text();
          break;
        }
      }
    }
    view.groups.push_back(std::move(g));
  }
  return view;
}

std::vector<std::string> folder_notices(const core::Analysis& analysis, const Settings& settings) {
  const std::vector<std::filesystem::path> folders = file_folders(analysis.files);
  std::vector<std::string> notices;
  // The database notice concerns the folders that will be written to: the source folders and,
  // unless the files are renamed in place, the destination as well. The history notice further
  // down looks at the source folders alone.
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

namespace {

// The first group named `name`; groups are in name order.
const core::FileGroup* group_named(std::span<const core::FileGroup> groups, std::string_view name) {
  auto it = std::lower_bound(groups.begin(), groups.end(), name,
                             [](const core::FileGroup& g, std::string_view n) { return g.name < n; });
  // lower_bound gives the first name that is not less than the one asked for, which can be a
  // different name, hence the comparison.
  return it != groups.end() && it->name == name ? &*it : nullptr;
}

}  // namespace

// Returns an empty string when no group has this name or the group holds no files. Needs the
// groups sorted by name, as group_named searches by halves.
std::string slash_preview(const std::vector<core::MxfFile>& files,
                          std::span<const core::FileGroup> groups, const Settings& settings,
                          std::string_view name, core::SlashMode side) {
  const core::FileGroup* group = group_named(groups, name);
  if (group == nullptr || group->files.empty()) {
    return "";
  }
  Settings copy = settings;
  // Only the mode is replaced, so whatever else the slash choice holds still comes from the
  // settings.
  copy.slash.mode = side;
  return first_file_name(files, *group, copy, name);
}

std::string slash_preview(const std::vector<core::MxfFile>& files, const Settings& settings,
                          std::string_view name, core::SlashMode side) {
  // The grouped vector is a temporary that lives until this call has returned, which is as long as
  // the span to it is used.
  return slash_preview(files, core::group_files(files, core::kResolutionThresholdMbps), settings,
                       name, side);
}

// Looks for the first group with files whose resolved package name equals the sample, then plans
// that group alone under a convention built from the sample and the segments' roles. An empty
// string means that no group matched.
std::string wizard_preview(const std::vector<core::MxfFile>& files,
                           std::span<const core::FileGroup> groups, const Settings& settings,
                           const SlashOverrides& overrides, std::string_view sample,
                           const std::vector<WizardSegment>& segments) {
  // One engine for the packages without a '/' choice of their own, not one each.
  auto shared = make_naming_engine(settings);
  for (const auto& group : groups) {
    if (group.files.empty()) {
      continue;
    }
    std::string name = group.name;
    // A package with its own slash choice can resolve to another name than the shared engine would
    // give, so it must be resolved with that choice before it is compared with the sample. If no
    // engine can be made, the group's raw name is compared.
    if (overrides.count(group.name) != 0) {
      Settings own = settings;
      own.slash = slash_choice_for(settings, overrides, group.name);
      name = resolved_name(own, group.name);
    } else if (shared) {
      name = shared->resolve_package_name(group.name);
    }
    if (name != sample) {
      continue;
    }
    // The plan's own name for the file, so that what the wizard shows is what Process does.
    Settings with = settings;
    with.convention = core::NameConvention::from_sample(sample, roles_of(segments));
    auto plan = plan_for_groups(files, std::vector<core::FileGroup>{group}, with, overrides);
    // When the plan fails or its first target has no file name, the sample itself is shown.
    if (!plan || plan->items.empty() || !plan->items.front().target.has_filename()) {
      return std::string(sample);
    }
    return path_text(plan->items.front().target.filename());
  }
  return "";
}

std::string wizard_preview(const std::vector<core::MxfFile>& files,
                           std::span<const core::FileGroup> groups, const Settings& settings,
                           std::string_view sample, const std::vector<WizardSegment>& segments) {
  return wizard_preview(files, groups, settings, SlashOverrides{}, sample, segments);
}

std::string wizard_preview(const std::vector<core::MxfFile>& files, const Settings& settings,
                           std::string_view sample, const std::vector<WizardSegment>& segments) {
  return wizard_preview(files, core::group_files(files, core::kResolutionThresholdMbps), settings,
                        sample, segments);
}

// Gives nothing outside Variables mode, or when the pattern holds no unknown variable.
std::optional<std::string> pattern_warning(const Settings& settings) {
  if (settings.mode != core::NamingMode::Variables) {
    return std::nullopt;
  }
  const std::vector<std::string> unknown = core::unknown_pattern_variables(settings.pattern);
  if (unknown.empty()) {
    return std::nullopt;
  }
  std::string list;
  for (const std::string& u : unknown) {
    // An entry that does not end in '}' was left open in the pattern. The entries "{foo}" and
    // "{bar" become "{foo}, {bar (no closing brace)".
    list += (list.empty() ? "" : ", ") + u + (u.ends_with('}') ? "" : " (no closing brace)");
  }
  return std::string(unknown.size() == 1 ? "Unknown variable" : "Unknown variables") +
         " in the pattern: " + list + " — the names hold it as typed";
}

// Sorts the conflicts by how their text begins, so the two prefixes must stay equal to what the
// conflict check writes; a reworded one would fall under "Other". Each kind gives one hint however
// often it occurs: three duplicates and one existing target give two hints, and an empty list
// gives none.
std::vector<std::string> conflict_hints(const std::vector<std::string>& conflicts,
                                        bool slash_names) {
  bool duplicate = false;
  bool exists = false;
  bool other = false;
  for (const std::string& c : conflicts) {
    duplicate = duplicate || c.starts_with("duplicate target: ");
    exists = exists || c.starts_with("target exists: ");
    other = other || !(c.starts_with("duplicate target: ") || c.starts_with("target exists: "));
  }
  std::vector<std::string> hints;
  if (duplicate) {
    hints.push_back(std::string("Duplicate targets: several files would get one name — use "
                                "Variables mode with a variable that differs (such as {uuid})") +
                    (slash_names ? ", or Per package… to take another '/' side" : "") + ".");
  }
  if (exists) {
    hints.push_back("Target exists: a file already has that name — rename or move it away, "
                    "change the pattern or prefix, or choose another destination.");
  }
  if (other) {
    hints.push_back("Other: mend the settings the message names; nothing is renamed until "
                    "the list is empty.");
  }
  return hints;
}

namespace {

// What the analysis column says above the cards: the pattern's faults, then the folders'.
std::vector<std::string> plan_notices(const core::Analysis& analysis, const Settings& settings) {
  std::vector<std::string> notices;
  if (auto warning = pattern_warning(settings)) {
    notices.push_back(std::move(*warning));
  }
  for (std::string& notice : folder_notices(analysis, settings)) {
    notices.push_back(std::move(notice));
  }
  return notices;
}

}  // namespace

// The view is built from the plan already stored in the result, so the two agree. The last member
// records whether conflicts were looked for, and check_plan_result relies on it to choose between
// a full check and a recheck. Notices are set after the view is made, so they are there even when
// the plan failed.
PlanResult compute_plan_result(const core::Analysis& analysis, const Settings& settings,
                               const SlashOverrides& overrides, bool check,
                               const std::vector<core::FileGroup>* groups,
                               const std::vector<EssenceGapView>* gaps) {
  PlanResult result{build_job_plan(analysis, settings, overrides, check, groups), {}, check};
  result.view = plan_view_of(analysis, result.plan, check, gaps);
  result.view.notices = plan_notices(analysis, settings);
  return result;
}

// With neither in place nor a destination chosen, names are shown as if renaming in place. This
// changes a copy for display only: for the caller's own settings in that state processing_request
// still gives nothing.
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
  // Empty until the first publish, which readers see as no settings at all.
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
  // Publishing equal settings again costs a comparison and no copy.
  if (cell.settings != settings) {
    cell.settings = settings;
  }
}

std::optional<Settings> published_view_settings() {
  PublishedSettings& cell = published();
  std::lock_guard lock(cell.mutex);
  // The copy is made while the lock is held, so the caller can go on using it after a later
  // publish.
  return cell.settings;
}

// Works on a copy, so the earlier result can stay on show meanwhile. Names and cards are kept;
// conflicts, row marks and notices are renewed. A result whose plan failed comes back with the
// same view, now marked as checked.
PlanResult check_plan_result(const core::Analysis& analysis, const Settings& settings,
                             const PlanResult& earlier) {
  PlanResult result{earlier.plan, earlier.view, true};
  if (!result.plan) {
    return result;
  }
  core::PlanCheck& check = result.plan->check;
  // Checked before: the targets' comparisons stand, only the disk is asked again.
  check = earlier.checked ? core::recheck_conflicts(result.plan->plan, check)
                          : core::check_conflicts(result.plan->plan, analysis.files);
  result.view.conflicts = check.conflicts;
  // The rows were made from the plan's items in order, so counting them across the groups gives
  // back each row's item index: after a first card of 2 rows, the next card starts at 2. An index
  // beyond `occupied` is left unmarked.
  std::size_t at = 0;
  for (GroupView& group : result.view.groups) {
    for (PlanItemView& row : group.items) {
      row.conflict = at < check.occupied.size() && check.in_conflict(at);
      ++at;
    }
  }
  result.view.notices = plan_notices(analysis, settings);
  return result;
}

// Brings the result up to date for this job and these settings, then decides whether the disk must
// be looked at. It prefers the job's ready answer, then the result already shown, and computes a
// new one only when neither will do. version_ rises when a different result is put on show,
// computations_ when one was built here.
void PlanViewMemo::refresh(const Job& job, const Settings& settings) {
  const std::optional<ReadyPlan>& ready = job.ready_plan;
  const bool check = job.can_process();
  // The address of the ready result is part of the key, so an answer that has just arrived is
  // noticed even when the job and settings are unchanged.
  Key key{job.id, job.revision, job.disk_check, check, settings,
          ready ? ready->result.get() : nullptr};
  if (key_ && *key_ == key) {
    return;
  }
  // disk_check is left out of this comparison: another look at the disk changes no names, so it
  // gives no reason to rebuild the plan.
  const bool same_plan = key_ && result_ && key_->job_id == key.job_id &&
                         key_->revision == key.revision && key_->settings == key.settings;
  // An answer for an older revision or other settings is passed over. One that fits may still come
  // from an earlier disk check, which `current` tests further down.
  const bool ready_fits = check && ready && ready->result && ready->revision == job.revision &&
                          ready->settings == settings;
  std::shared_ptr<const PlanResult> shown;
  if (ready_fits) {
    shown = ready->result;
  } else if (same_plan && check && key_->ready_state) {
    // The same plan, shown before this look at the disk was asked for.
    shown = result_;
  } else if (same_plan && !check && result_->view.conflicts.empty()) {
    // A run started: without conflicts the view is the same whether they are looked for.
    shown = result_;
  }
  if (!shown) {
    // Built here without asking the disk; the look at the targets is another thread's.
    const bool own = job.groups != nullptr;
    // The job's own groups and gaps are passed together or not at all, as the gaps must match the
    // groups; without them both are worked out from the analysis.
    shown = std::make_shared<const PlanResult>(
        compute_plan_result(*job.analysis, settings, job.slash_overrides, false,
                            own ? job.groups.get() : nullptr, own ? &job.essence_gaps : nullptr));
    ++computations_;
  }
  // Compares pointers, not contents: a ready answer counts as a new version even if its view reads
  // the same.
  if (shown != result_) {
    result_ = std::move(shown);
    ++version_;
  }
  // A plan that could not be made has no targets to look at.
  const bool current = ready_fits && ready->disk_check == job.disk_check;
  // Checking goes on until the result shown was checked for the latest request. With disk_check 3
  // in the job and an answer from 2, that answer is shown, yet a new look is asked for.
  checking_ = check && result_->plan && !(current && result_->checked);
  if (checking_) {
    ask_for_check(job, settings);
  } else {
    // Nothing to look at, or the answer is in: a look not yet handed out is not wanted.
    asked_.reset();
    pending_.reset();
  }
  // Replaced last, because the old key is what the choices above compare with.
  key_ = std::move(key);
}

void PlanViewMemo::ask_for_check(const Job& job, const Settings& settings) {
  // One look at a time per plan: a newer disk check waits for the one under way, then the
  // answer's arrival asks again. A look asked for another plan is forgotten (its answer, if
  // it comes, is not for this one).
  if (asked_ && (asked_->job_id != job.id || asked_->revision != job.revision ||
                 asked_->settings != settings)) {
    asked_.reset();
    pending_.reset();
  }
  if (asked_) {
    const std::optional<ReadyPlan>& ready = job.ready_plan;
    const bool answered = ready && ready->revision == job.revision && ready->settings == settings &&
                          ready->disk_check >= asked_->disk_check;
    // Waits while no answer has come, and asks nothing more when the look asked for is already the
    // latest. With 2 asked and 3 in the job, an answer from 1 keeps it waiting, and an answer from
    // 2 lets the request for 3 go out.
    if (!answered || asked_->disk_check == job.disk_check) {
      return;
    }
  }
  // asked_ stays set after take_check_request has emptied pending_, so a look that is under way is
  // not asked for a second time by the next refresh.
  asked_ = Asked{job.id, job.revision, job.disk_check, settings};
  pending_ = PlanCheckRequest{job.id, job.revision, job.disk_check, settings, job.analysis, result_};
  ++check_requests_;
}

// Hands a request out once; further calls give nothing until ask_for_check sets another.
std::optional<PlanCheckRequest> PlanViewMemo::take_check_request() {
  return std::exchange(pending_, std::nullopt);
}

// The reference points into the result held here, so it must not be kept past a later call that
// may put another result on show. The same goes for plan().
const PlanView& PlanViewMemo::get(const Job& job, const Settings& settings) {
  refresh(job, settings);
  return result_->view;
}

const UiResult<JobPlan>& PlanViewMemo::plan(const Job& job, const Settings& settings) {
  refresh(job, settings);
  return result_->plan;
}

bool PlanViewMemo::checking(const Job& job, const Settings& settings) {
  refresh(job, settings);
  return checking_;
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
  // Uses the same threshold as build_job_plan, so the gaps fit the groups a job plan makes from
  // the same files.
  return essence_gap_views(core::group_files(analysis.files, core::kResolutionThresholdMbps),
                           analysis.files);
}

}  // namespace ui
