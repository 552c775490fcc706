#include "ui/components/analysis.hpp"

#include "components/view_support.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "core/disk/content_hash.hpp"
#include "core/plan/collect.hpp"
#include "core/naming/settings.hpp"
#include "ui/dialogs.hpp"
#include "ui/plan.hpp"
#include "ui/plan_view.hpp"
#include "ui/text.hpp"
#include "webui/virtual_list.hpp"

namespace ui {

namespace {

using webui::el;
using webui::Node;

constexpr std::size_t kBannerListCap = 10;
// Shortened names keep this many last characters: "_Hi_V01.mxf" and a little more.
constexpr std::size_t kNameTail = 14;
constexpr std::size_t kPackageTail = 10;

// A handler that changes the settings and saves them to the current project at once.
template <class F>
auto settings_change(view::StateSignal state, F change) {
  return [state, change = std::move(change)](auto&&... args) {
    state.update([&](AppState& s) {
      change(s.settings, args...);
      persist_settings(s);
    });
  };
}

Node option(std::string_view value, const char* label) {
  return el("option").value(std::string(value))(label);
}

// A select's value read as a choice; a value its options do not offer changes nothing.
template <class Parse, class F>
auto on_choice(view::StateSignal state, Parse parse, F change) {
  return [state, parse, change = std::move(change)](const webui::Event& e) {
    if (auto value = parse(e.value)) {
      state.update([&](AppState& s) { change(s, *value); });
    }
  };
}

Node text_field(std::string value, std::function<void(const std::string&)> on_input) {
  return el("input").attr("type", "text").value(std::move(value)).on_input(std::move(on_input));
}

Node checkbox(bool checked, std::function<void(bool)> on_change) {
  return el("input")
      .attr("type", "checkbox")
      .checked(checked)
      .on_change([f = std::move(on_change)](const webui::Event& e) { f(e.checked); });
}

// The '/' controls show the choice in force for the job; changing them applies to its names.
void slash_controls(std::vector<Node>& controls, view::StateSignal state, const Job& job,
                    const Settings& settings) {
  bool mixed = false;
  const SlashChoice choice = slash_choice_in_force(job, settings, mixed);
  std::vector<Node> options;
  if (mixed) {
    options.push_back(el("option").value("").flag("disabled", true)("Per package"));
  }
  options.push_back(option(core::text_of(core::SlashMode::Combine), "Combine sides"));
  options.push_back(option(core::text_of(core::SlashMode::Left), "Take left"));
  options.push_back(option(core::text_of(core::SlashMode::Right), "Take right"));
  controls.push_back(el("label")(
      "'/' in name",
      el("select")
          .value(mixed ? std::string() : std::string(core::text_of(choice.mode)))
          .on_change(on_choice(state, core::parse_slash_mode,
                               [](AppState& s, core::SlashMode mode) {
                                 s.settings.slash.mode = mode;
                                 slash_setting_changed(s);
                               }))(std::move(options))));
  if (!mixed && choice.mode == core::SlashMode::Combine) {
    controls.push_back(el("label")(
        "Separator", el("input")
                         .attr("type", "text")
                         .style("width: 4em;")
                         .value(choice.separator)
                         .on_input([state](const std::string& v) {
                           state.update([&](AppState& s) {
                             s.settings.slash.separator = v;
                             slash_setting_changed(s);
                           });
                         })));
  }
  if (job.analysis && !slash_names(*job.analysis).empty()) {
    controls.push_back(el("button")
                           .cls("btn bar-btn")
                           .title("Choose the '/' side for each package of this job again")
                           .on_click(view::write_op(state, open_slash_dialog))("Per package…"));
  }
}

Node settings_bar(view::StateSignal state, const Settings& settings, const Job& job) {
  std::vector<Node> controls;
  controls.push_back(el("label")(
      "Naming",
      el("select")
          .value(std::string(core::text_of(settings.mode)))
          .on_change(on_choice(state, core::parse_naming_mode,
                               [](AppState& s, core::NamingMode mode) {
                                 s.settings.mode = mode;
                                 persist_settings(s);
                               }))(option(core::text_of(core::NamingMode::PackageName),
                                          "Package name"),
                                   option(core::text_of(core::NamingMode::Variables),
                                          "Variables"))));
  if (settings.mode == core::NamingMode::Variables) {
    controls.push_back(el("label")(
        "Pattern",
        text_field(settings.pattern, settings_change(state, [](Settings& s, const std::string& v) {
                     s.pattern = v;
                   }))));
    controls.push_back(el("label")(
        "Prefix",
        text_field(settings.prefix, settings_change(state, [](Settings& s, const std::string& v) {
                     s.prefix = v;
                   }))));
  }
  controls.push_back(
      el("label")(checkbox(settings.res_marker,
                           settings_change(state, [](Settings& s, bool on) { s.res_marker = on; })),
                  "_Hi/_Lo marker"));
  slash_controls(controls, state, job, settings);
  controls.push_back(el("label")
                         .title("After a run without failures, move an Avid media folder's "
                                "msmMMOB.mdb and msmFMID.pmr into a dated subfolder so that the "
                                "editing system rebuilds them; rollback puts them back")(
                             checkbox(settings.set_aside_avid_databases,
                                      settings_change(state,
                                                      [](Settings& s, bool on) {
                                                        s.set_aside_avid_databases = on;
                                                      })),
                             "Set Avid databases aside"));
  {
    std::vector<Node> formats;
    for (core::HashFormat f : core::kHashFormats) {
      formats.push_back(option(core::hash_format_name(f), core::hash_format_name(f).data()));
    }
    controls.push_back(el("label").title(
        "The hash the ASC MHL history of a run records (a card's own history is checked in "
        "the format it recorded)")(
        "MHL hash",
        el("select")
            .value(settings.mhl_hash)
            .on_change(on_choice(state, core::hash_format_from_name,
                                 [](AppState& s, core::HashFormat f) {
                                   s.settings.mhl_hash = std::string(core::hash_format_name(f));
                                   persist_settings(s);
                                 }))(std::move(formats))));
  }
  controls.push_back(
      el("label")(checkbox(settings.in_place,
                           settings_change(state, [](Settings& s, bool on) { s.in_place = on; })),
                  "Rename in place"));
  if (!settings.in_place) {
    controls.push_back(el("label")(
        "Operation",
        el("select")
            .value(std::string(core::text_of(settings.operation)))
            .on_change(on_choice(state, core::parse_operation,
                                 [](AppState& s, core::Operation operation) {
                                   s.settings.operation = operation;
                                   persist_settings(s);
                                 }))(option(core::text_of(core::Operation::Copy), "Copy"),
                                     option(core::text_of(core::Operation::Move), "Move"))));
    // The destination is never remembered, so choosing one saves nothing.
    controls.push_back(el("button")
                           .cls("btn bar-btn")
                           .title(settings.destination ? *settings.destination : std::string())
                           .on_click([state] {
                             webui::pick_folders(
                                 false, [state](std::vector<std::filesystem::path> chosen) {
                                   if (!chosen.empty()) {
                                     state.update([&](AppState& s) {
                                       s.settings.destination = path_text(chosen.front());
                                     });
                                   }
                                 });
                           })(settings.destination ? "Dest: " + *settings.destination
                                                   : std::string("Choose destination…")));
  }
  return el("div").cls("settings-bar")(std::move(controls));
}

Node banner_list(const std::vector<std::string>& texts) {
  std::vector<Node> items;
  for (std::size_t i = 0; i < texts.size() && i < kBannerListCap; ++i) {
    items.push_back(el("li")(texts[i]));
  }
  if (texts.size() > kBannerListCap) {
    items.push_back(el("li").cls("more")("… and " + std::to_string(texts.size() - kBannerListCap) +
                                         " more"));
  }
  return el("ul")(std::move(items));
}

// For a processed job: the file names its last run carried out and the ones that failed.
struct RunMarks {
  std::set<std::string> done;
  std::set<std::string> failed;
};

RunMarks run_marks(const Job& job) {
  RunMarks marks;
  if (job.report && job.state.kind() != JobState::Kind::Ready) {
    for (const auto& [source, target] : job.report->succeeded) {
      marks.done.insert(path_text(source.filename()));
    }
    for (const auto& [source, error] : job.report->failed) {
      marks.failed.insert(path_text(source.filename()));
    }
  }
  return marks;
}

// The marks of the job shown, kept between renders: a processed job of thousands of files
// would otherwise rebuild them on every frame.
class MarksCache {
 public:
  struct Entry {
    RunMarks marks;
    std::uint64_t version = 0;  // a new value whenever `marks` changed
  };
  const Entry& get(const Job& job) {
    const Key key{job.id, job.revision, job.state.kind()};
    if (key != key_) {
      key_ = key;
      entry_.marks = run_marks(job);
      ++entry_.version;
    }
    return entry_;
  }

 private:
  struct Key {
    std::uint64_t id = ~std::uint64_t{0};
    std::uint64_t revision = 0;
    JobState::Kind kind = JobState::Kind::Ready;
    bool operator==(const Key&) const = default;
  };
  Key key_;
  Entry entry_;
};

Node rename_row(const PlanItemView& item, const RunMarks& marks) {
  // A processed job's rows say what became of each file instead of proposing it again.
  const bool done = marks.done.count(item.current_name) != 0;
  const bool failed = marks.failed.count(item.current_name) != 0;
  return el("div")
      .cls("rename-row")
      .cls_if("conflict", item.conflict)
      .cls_if("done", done)
      .cls_if("failed", failed)(
          el("span").cls("track")(item.track),
          view::middle_ellipsis("span", "old-name", item.current_name, kNameTail),
          el("span").cls("arrow").title(done ? "renamed" : failed ? "failed" : "")(
              done ? "✓" : failed ? "✗" : "→"),
          view::middle_ellipsis("span", "new-name", item.new_name, kNameTail));
}

// A codec no register names is its coding label's URN, wider than the column: the badge
// shows its last group and the whole label as its tooltip.
Node codec_badge(const std::string& codec) {
  if (!codec.starts_with("urn:")) {
    return el("span").cls("res-badge codec")(codec);
  }
  const std::size_t cut = codec.find_last_of(".:-");
  return el("span").cls("res-badge codec").title(codec)("…" + codec.substr(cut + 1));
}

Node group_card(const GroupView& group, const RunMarks& marks, const std::string& folder) {
  std::vector<Node> rows;
  for (const PlanItemView& item : group.items) {
    rows.push_back(rename_row(item, marks));
  }
  Node codec;
  if (group.codec) {
    codec = codec_badge(*group.codec);
  }
  Node missing;
  if (group.missing) {
    missing = el("div").cls("essence-warning")("⚠ " + *group.missing +
                                               " — the package may be incomplete");
  }
  return el("div").cls("group-card")(
          el("div").cls("group-header")(
              view::middle_ellipsis("span", "package-name", group.name, kPackageTail),
              folder.empty() ? Node{} : el("span").cls("group-folder").title(folder)(folder),
              std::move(codec),
              el("span").cls("res-badge").cls(group.res_class)(group.resolution)),
          std::move(missing), std::move(rows));
}

// Group cards name the folder of their files only when the job's files lie in more than one.
bool folders_differ(const PlanView& plan) {
  const std::filesystem::path* first = nullptr;
  for (const auto& group : plan.groups) {
    for (const auto& folder : group.folders) {
      if (first == nullptr) {
        first = &folder;
      } else if (folder != *first) {
        return true;
      }
    }
  }
  return false;
}

// Where a group's files are, each folder relative to the dropped folder that holds it.
std::string group_folder_text(const GroupView& group, const Job& job) {
  auto shown = [&](const std::filesystem::path& folder) {
    for (const auto& root : job.paths) {
      const std::filesystem::path rel = folder.lexically_relative(root);
      if (!rel.empty() && *rel.begin() != "..") {
        return path_text(rel == "." ? root.filename() : rel);
      }
    }
    return path_text(folder.filename());
  };
  std::string out;
  for (const auto& folder : group.folders) {
    out += (out.empty() ? "" : ", ") + shown(folder);
  }
  return out;
}

// A card's height before the page measured it: header, warning, one line per file and the
// space below the card.
int group_card_estimate(const GroupView& group) {
  constexpr int kHeader = 38, kWarning = 28, kRow = 30, kSpacing = 10;
  return kHeader + (group.missing ? kWarning : 0) + kRow * static_cast<int>(group.items.size()) +
         kSpacing;
}

// A card renders again only when the plan view it shows was computed again or the job's
// run marks changed.
struct GroupCardProps {
  std::uint64_t job_id = 0;
  std::uint64_t computation = 0;
  std::uint64_t marks = 0;
  std::size_t index = 0;
  bool operator==(const GroupCardProps&) const = default;
};

// Only the cards near the viewport are on the page; the list keeps the full scroll height.
Node group_list(webui::VirtualList& list, const Job& job, const PlanView& plan,
                std::uint64_t computation, const MarksCache::Entry& marks, bool name_folders) {
  const std::string prefix = std::to_string(job.id) + ":";
  return list.render(webui::VirtualItems{
      plan.groups.size(),
      [&](std::size_t i) { return prefix + std::to_string(i) + "|" + plan.groups[i].name; },
      [&](std::size_t i) { return group_card_estimate(plan.groups[i]); },
      [&prefix, &job, computation, &marks, name_folders, groups = &plan.groups](std::size_t i) {
        return webui::memo(prefix + std::to_string(i),
                           GroupCardProps{job.id, computation, marks.version, i},
                           [groups, run = &marks.marks, &job, name_folders](const GroupCardProps& p) {
                             const GroupView& group = (*groups)[p.index];
                             return group_card(group, *run,
                                               name_folders ? group_folder_text(group, job) : std::string());
                           });
      }});
}

std::string folders_text(const Job& job) {
  std::string text;
  for (const auto& path : job.paths) {
    if (!text.empty()) {
      text += "\n";
    }
    text += path_text(path);
  }
  return text;
}

Node outcome_banner(const JobOutcome& outcome) {
  const char* tone = outcome.level == "failed"    ? "banner red"
                     : outcome.level == "partial" ? "banner amber"
                                                  : "banner ok";
  return el("div").cls(tone).cls("outcome-banner")(
      el("div").cls("banner-title")(outcome.summary),
      outcome.failures.empty() ? Node{} : banner_list(outcome.failures));
}

Node plan_body(webui::VirtualList& list, const Job& job, const PlanView& plan,
               std::uint64_t computation, const MarksCache::Entry& marks) {
  std::vector<Node> out;
  for (const std::string& notice : plan.notices) {
    out.push_back(el("div").cls("banner amber folder-notice")(
        el("div").cls("banner-title")(notice)));
  }
  if (!plan.conflicts.empty()) {
    out.push_back(el("div").cls("banner amber")(
        el("div").cls("banner-title")("Naming conflicts — resolve before processing"),
        banner_list(plan.conflicts)));
  }
  if (!plan.skipped.empty()) {
    out.push_back(el("div").cls("banner amber walk-skips")(
        el("div").cls("banner-title")("Left out of this job"), banner_list(plan.skipped)));
  }
  if (!plan.errors.empty()) {
    out.push_back(el("div").cls("banner red")(
        el("div").cls("banner-title")(std::to_string(plan.errors.size()) +
                                      " file(s) failed metadata extraction"),
        banner_list(plan.errors)));
  }
  out.push_back(group_list(list, job, plan, computation, marks, folders_differ(plan)));
  return webui::fragment(std::move(out));
}

}  // namespace

std::optional<std::string> process_disabled_reason(const AppState& state, const PlanView* plan,
                                                   bool checking) {
  const Job* job = state.selected_job ? state.find_job(*state.selected_job) : nullptr;
  if (plan == nullptr || job == nullptr) {
    return "no job selected";
  }
  if (job->state.kind() != JobState::Kind::Ready || !job->analysis) {
    return "job is not ready";
  }
  if (plan->groups.empty()) {
    return "no usable MXF files";
  }
  if (!plan->conflicts.empty()) {
    return "naming conflicts must be resolved";
  }
  if (!state.settings.in_place && !state.settings.destination) {
    return "choose a destination folder";
  }
  if (!state.settings.in_place && state.settings.operation == core::Operation::Move &&
      move_crosses_file_systems(*job, *state.settings.destination)) {
    return "the destination is on another file system: a move cannot rename files there — "
           "choose Copy";
  }
  if (checking) {
    return "checking the targets on disk";
  }
  return std::nullopt;
}

namespace {

// The device of the folder a path lives in (the path itself when it is a folder).
std::optional<dev_t> device_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) {
    return std::nullopt;
  }
  return st.st_dev;
}

std::int64_t mtime_of(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    return -1;
  }
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

bool move_crosses_file_systems(const Job& job, const std::filesystem::path& destination) {
  const std::optional<dev_t> target = device_of(destination);
  if (!target) {
    return false;  // nothing to compare with: the run reports what it finds
  }
  return std::any_of(job.paths.begin(), job.paths.end(), [&](const auto& p) {
    const std::optional<dev_t> source = device_of(p);
    return source && *source != *target;
  });
}

std::string process_summary(const Settings& settings, std::size_t files) {
  const std::string count = count_of(files, "file", "files");
  if (settings.in_place) {
    return "Rename " + count + " in place";
  }
  const std::string place = settings.destination ? *settings.destination : std::string("…");
  return (settings.operation == core::Operation::Copy ? "Copy " : "Move ") + count + " to " + place;
}

std::vector<std::int64_t> folder_stamps(const Job& job, const Settings& settings) {
  std::vector<std::filesystem::path> folders;
  if (job.analysis) {
    folders = file_folders(job.analysis->files);
  }
  if (!settings.in_place && settings.destination) {
    folders.emplace_back(*settings.destination);
  }
  std::vector<std::int64_t> stamps;
  for (const auto& folder : folders) {
    stamps.push_back(mtime_of(folder));
  }
  return stamps;
}

bool request_processing(AppState& state) {
  Job* job = state.selected_job ? state.find_job(*state.selected_job) : nullptr;
  // Only a Ready job may start, and once: a second click while the first waits for its look
  // at the disk, or a job already processed, must not run the same plan again.
  if (job == nullptr || !job->analysis || job->state.kind() != JobState::Kind::Ready ||
      (state.process_intent && state.process_intent->job_id == job->id)) {
    return false;
  }
  // Whatever happens next, the disk is looked at again: a refusal lists what it found.
  ++job->disk_check;
  state.process_intent =
      AppState::ProcessIntent{job->id, job->revision, job->disk_check, state.settings};
  return true;
}

bool process_selected_job(AppState& state, const EventSender& sender, PlanViewMemo& plans) {
  if (!state.process_intent) {
    return false;
  }
  const AppState::ProcessIntent intent = *state.process_intent;
  Job* job = state.selected_job ? state.find_job(*state.selected_job) : nullptr;
  const Settings& settings = state.settings;
  // What was pressed for is gone: another job, a new analysis, other names or settings.
  if (job == nullptr || job->id != intent.job_id || !job->analysis ||
      job->state.kind() != JobState::Kind::Ready || job->revision != intent.revision ||
      settings != intent.settings) {
    state.process_intent.reset();
    return false;
  }
  auto request = processing_request(settings, job->paths);
  if (!request || (!settings.in_place && request->operation == core::Operation::Move &&
                   move_crosses_file_systems(*job, *settings.destination))) {
    state.process_intent.reset();
    return false;
  }
  const bool waiting = plans.checking(*job, settings);
  if (auto check = plans.take_check_request()) {
    start_plan_check(sender, std::move(*check));
  }
  if (waiting) {
    return false;
  }
  state.process_intent.reset();
  // The plan this view shows, looked at on disk after the click.
  const auto& plan = plans.plan(*job, settings);
  if (!plan || !plan->check.conflicts.empty() || plan->plan.items.empty()) {
    return false;
  }
  clear_outcome(*job);
  job->state = JobState::processing(0, 0);
  start_processing(sender, job->id, plan->plan, job->analysis->files, request->operation,
                   std::move(request->history_folder), settings.set_aside_avid_databases,
                   core::hash_format_from_name(settings.mhl_hash).value_or(core::HashFormat::Xxh64));
  return true;
}

Node AnalysisColumn() {
  view::StateSignal state = view::use_state_signal();
  EventSender sender = view::use_event_sender();
  // Shared with the Process handler, so that it carries out the plan this view shows.
  const auto& memo = webui::use_hook([] { return std::make_shared<PlanViewMemo>(); });
  webui::VirtualList& list = webui::use_virtual_list();
  // A target that appears on disk after the view was drawn must not wait for Process to be
  // found: the selected job's folders are watched and its conflicts looked for again.
  auto& stamps = webui::use_hook([] { return std::vector<std::int64_t>{}; });
  webui::use_interval(std::chrono::milliseconds(1000), [state, &stamps] {
    std::vector<std::int64_t> now;
    std::optional<std::uint64_t> id;
    {
      auto ref = state.read();
      const Job* job = ref->selected_job ? ref->find_job(*ref->selected_job) : nullptr;
      if (job == nullptr || job->state.kind() != JobState::Kind::Ready) {
        return;
      }
      id = job->id;
      now = folder_stamps(*job, ref->settings);
    }
    if (now != stamps) {
      const bool first = stamps.empty();
      stamps = std::move(now);
      if (!first) {
        state.update([&](AppState& s) {
          if (Job* job = s.find_job(*id)) {
            ++job->disk_check;
          }
        });
      }
    }
  });
  // What the last run did to each file, worked out again only when the job changes.
  auto& marks = webui::use_hook([] { return MarksCache{}; });
  auto ref = state.read();
  const AppState& s = *ref;

  Node header = el("div").cls("column-header")(
      el("h2")("Analysis"), el("button")
                                .cls("header-btn")
                                .title("Naming convention wizard")
                                .on_click(view::write_op(state, open_wizard))("Wizard"));

  // Without a destination no plan can be built, yet the proposed names do not depend on it:
  // show them as renamed in place, and let the disabled reason ask for the folder.
  const Settings shown = view_settings(s.settings);
  // A job that finishes its analysis brings its plan made with these.
  publish_view_settings(shown);
  const Job* job = s.selected_job ? s.find_job(*s.selected_job) : nullptr;
  const PlanView* plan = job && job->analysis ? &memo->get(*job, shown) : nullptr;
  // The look at the disk the view asked for runs on another thread.
  if (auto check = memo->take_check_request()) {
    start_plan_check(sender, std::move(*check));
  }
  const bool checking = plan != nullptr && memo->checking(*job, shown);
  // A press waits for that look: Process starts once it is back (or the press is dropped).
  webui::use_effect(
      [state, sender, memo] {
        if (state.read()->process_intent) {
          state.update([&](AppState& st) { process_selected_job(st, sender, *memo); });
        }
      },
      s.process_intent, checking, memo->version());
  if (job == nullptr) {
    return el("div").cls("column")(
        std::move(header),
        el("div").cls("column-body")(el("div").cls("analysis-empty")(
            "Nothing to analyse yet.\nDrop a folder in the Jobs column — its package groups and "
            "proposed new names will appear here.")));
  }

  const bool pressed = s.process_intent && s.process_intent->job_id == job->id;
  const std::optional<std::string> reason =
      process_disabled_reason(s, plan, pressed || (checking && !memo->checked()));
  Node reason_text;
  if (reason) {
    reason_text = el("span").cls("summary-line").style("margin-right: auto;")(*reason);
  } else if (plan) {
    std::size_t files = 0;
    for (const auto& group : plan->groups) {
      files += group.items.size();
    }
    reason_text = el("div").cls("process-plan")(process_summary(s.settings, files));
  }
  return el("div").cls("column")(
      std::move(header),
      el("div")
          .cls("column-body")
          .attr("tabindex", "0")
          .on_scroll(list.scroll_handler())(
              settings_bar(state, s.settings, *job),
              el("div").style("padding: 2px 4px;")(
                  el("div").style("font-weight: 700;")(job->title()),
                  el("div").cls("summary-line")(folders_text(*job))),
              job->outcome ? outcome_banner(*job->outcome) : Node{},
              plan ? plan_body(list, *job, *plan, memo->version(), marks.get(*job))
                   : Node{}),
      el("div").cls("action-bar")(std::move(reason_text),
                                  el("button")
                                      .cls("btn primary")
                                      .disabled(reason.has_value())
                                      .on_click(view::write_op(state, [](AppState& st) {
                                        request_processing(st);
                                      }))("Process")));
}

}  // namespace ui
