#include "ui/components/analysis.hpp"

#include "components/view_support.hpp"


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
#include "ui/posters.hpp"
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

webui::El text_field(std::string value, std::function<void(const std::string&)> on_input) {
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

// The naming mode, and in variables mode its pattern (with what in it names no variable) and
// prefix.
void naming_controls(std::vector<Node>& controls, view::StateSignal state,
                     const Settings& settings) {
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
    const std::optional<std::string> warning = pattern_warning(settings);
    controls.push_back(el("label").cls_if("pattern-unknown", warning.has_value())(
        "Pattern",
        text_field(settings.pattern, settings_change(state, [](Settings& s, const std::string& v) {
                     s.pattern = v;
                   }))
            .title(warning.value_or(""))));
    if (warning) {
      controls.push_back(el("span").cls("pattern-warning")("⚠ " + *warning));
    }
    controls.push_back(el("label")(
        "Prefix",
        text_field(settings.prefix, settings_change(state, [](Settings& s, const std::string& v) {
                     s.prefix = v;
                   }))));
  }
}

// The hash format the run's ASC MHL generations record.
void mhl_hash_control(std::vector<Node>& controls, view::StateSignal state,
                      const Settings& settings) {
  std::vector<Node> formats;
  for (core::HashFormat f : core::kHashFormats) {
    formats.push_back(option(core::hash_format_name(f), core::hash_format_name(f).data()));
  }
  controls.push_back(el("label").title(
      "The hash the ASC MHL history of a run records (a card's own history is checked in the "
      "format it recorded)")(
      "MHL hash", el("select")
                      .value(settings.mhl_hash)
                      .on_change(on_choice(state, core::hash_format_from_name,
                                           [](AppState& s, core::HashFormat f) {
                                             s.settings.mhl_hash =
                                                 std::string(core::hash_format_name(f));
                                             persist_settings(s);
                                           }))(std::move(formats))));
}

// A copy's second and third destination: each shown with a button that removes it, and one
// that adds another while there are fewer than three.
void more_destination_controls(std::vector<Node>& controls, view::StateSignal state,
                               const Settings& settings) {
  for (std::size_t k = 0; k < settings.more_destinations.size(); ++k) {
    controls.push_back(el("button")
                           .cls("btn bar-btn more-destination")
                           .title("Copy here too; click to leave this destination out")
                           .on_click([state, k] {
                             state.update([&](AppState& s) {
                               auto& more = s.settings.more_destinations;
                               if (k < more.size()) {
                                 more.erase(more.begin() + static_cast<std::ptrdiff_t>(k));
                               }
                             });
                           })("Dest " + std::to_string(k + 2) + ": " +
                              settings.more_destinations[k] + " ✕"));
  }
  if (settings.more_destinations.size() < 2) {
    controls.push_back(
        el("button")
            .cls("btn bar-btn add-destination")
            .title("Copy to one more destination at once (each file is read once)")
            .on_click([state] {
              webui::pick_folders(false, [state](std::vector<std::filesystem::path> chosen) {
                if (!chosen.empty()) {
                  state.update([&](AppState& s) {
                    s.settings.more_destinations.push_back(path_text(chosen.front()));
                  });
                }
              });
            })("+ Destination"));
  }
}

// Renaming in place, or the operation and the destination.
void operation_controls(std::vector<Node>& controls, view::StateSignal state,
                        const Settings& settings) {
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
    if (settings.destination && settings.operation == core::Operation::Copy) {
      more_destination_controls(controls, state, settings);
    }
  }
}

Node settings_bar(view::StateSignal state, const Settings& settings, const Job& job) {
  std::vector<Node> controls;
  naming_controls(controls, state, settings);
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
  mhl_hash_control(controls, state, settings);
  operation_controls(controls, state, settings);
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
  // "Retry failed" was pressed: the packages holding failed files are selected.
  bool retrying = false;
};

RunMarks run_marks(const Job& job) {
  RunMarks marks;
  if (job.report && job.state.kind() != JobState::Kind::Ready) {
    marks.retrying = job.retrying;
    for (const auto& [source, target] : job.report->succeeded) {
      marks.done.insert(path_text(source.filename()));
      // The job analysed again after the run lists the file by its new name.
      marks.done.insert(path_text(target.filename()));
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

// A card's names as shown (control characters visible) and where each is cut.
struct ShownNames {
  std::vector<std::string> texts;
  std::vector<NameCut> cuts;
};

template <class Field>
ShownNames shown_names(const GroupView& group, Field field) {
  ShownNames shown;
  for (const PlanItemView& item : group.items) {
    shown.texts.push_back(visible_controls(item.*field));
  }
  shown.cuts = distinct_cuts(shown.texts, kNameTail);
  return shown;
}

Node rename_row(const PlanItemView& item, const RunMarks& marks, const ShownNames& old_names,
                const ShownNames& new_names, std::size_t i) {
  // A processed job's rows say what became of each file instead of proposing it again.
  const bool done = marks.done.count(item.current_name) != 0;
  const bool failed = marks.failed.count(item.current_name) != 0;
  return el("div")
      .cls("rename-row")
      .cls_if("conflict", item.conflict)
      .cls_if("done", done)
      .cls_if("failed", failed)(
          el("span").cls("track")(item.track),
          view::middle_ellipsis("span", "old-name", old_names.texts[i], old_names.cuts[i]),
          el("span").cls("arrow").title(done ? "renamed" : failed ? "failed" : "")(
              done ? "✓" : failed ? "✗" : "→"),
          view::middle_ellipsis("span", "new-name", new_names.texts[i], new_names.cuts[i]));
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

// A sound-only package's channels, once every one of its files was looked at.
Node sound_poster(const GroupView& group, const PosterBoard& posters) {
  int channels = 0;
  bool waiting = false;
  for (const auto& file : group.poster_files) {
    const PosterView* v = posters.find(file);
    waiting = waiting || v == nullptr;
    if (v != nullptr && v->kind == PosterView::Kind::Sound) {
      channels += v->channels;
    }
  }
  const std::string text = waiting       ? std::string("…")
                           : channels > 0 ? count_of(static_cast<std::uint64_t>(channels),
                                                     "channel", "channels")
                                          : std::string("no sound");
  return el("div").cls("poster sound").title("Sound only")(
      view::icon("graphic_eq", 22), el("span").cls("poster-channels")(text));
}

// The picture of the package's first picture file: small in the card, larger while the
// pointer is over it or it has the focus (a click gives it the focus).
Node poster_slot(const GroupView& group, const PosterBoard& posters) {
  if (group.poster_files.empty()) {
    return Node{};
  }
  if (group.sound_only) {
    return sound_poster(group, posters);
  }
  const PosterView* v = posters.find(group.poster_files.front());
  if (v == nullptr) {
    return el("div").cls("poster loading").attr("aria-label", "Poster frame loading");
  }
  if (v->kind != PosterView::Kind::Picture) {
    return el("div")
        .cls("poster placeholder")
        .title(v->reason.empty() ? std::string("No picture") : "No picture: " + v->reason)(
            view::icon("hide_image", 22));
  }
  return el("div")
      .cls("poster")
      .attr("tabindex", "0")
      .title("Poster frame: hover or click to enlarge")(
          el("img").attr("src", v->src).attr("alt", "Poster frame of " + group.name));
}

Node group_card(const GroupView& group, const RunMarks& marks, const std::string& folder,
                const PosterBoard* posters) {
  const ShownNames old_names = shown_names(group, &PlanItemView::current_name);
  const ShownNames new_names = shown_names(group, &PlanItemView::new_name);
  std::vector<Node> rows;
  bool failed = false;
  for (std::size_t i = 0; i < group.items.size(); ++i) {
    rows.push_back(rename_row(group.items[i], marks, old_names, new_names, i));
    failed = failed || marks.failed.count(group.items[i].current_name) != 0;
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
  Node note;
  if (group.note) {
    note = el("div").cls("group-note")(*group.note);
  }
  Node poster = posters != nullptr ? poster_slot(group, *posters) : Node{};
  const bool has_poster = poster.is_element();
  return el("div")
      .cls("group-card")
      .cls_if("has-poster", has_poster)
      .cls_if("selected", marks.retrying && failed)(
          std::move(poster),
          el("div").cls("group-header")(
              view::middle_ellipsis("span", "package-name", visible_controls(group.name),
                                    kPackageTail),
              folder.empty() ? Node{} : el("span").cls("group-folder").title(folder)(folder),
              std::move(codec),
              el("span").cls("res-badge").cls(group.res_class)(group.resolution)),
          std::move(missing), std::move(note), std::move(rows));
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
  constexpr int kPoster = 72 + 2 * 10;
  return std::max(kHeader + (group.missing ? kWarning : 0) + (group.note ? kWarning : 0) +
                      kRow * static_cast<int>(group.items.size()),
                  group.poster_files.empty() || !posters_enabled() ? 0 : kPoster) +
         kSpacing;
}

// A card renders again only when the plan view it shows was computed again or the job's
// run marks changed.
struct GroupCardProps {
  std::uint64_t job_id = 0;
  std::uint64_t computation = 0;
  std::uint64_t marks = 0;
  std::size_t index = 0;
  std::uint64_t poster = 0;  // changes when a poster of the card's files came in
  bool operator==(const GroupCardProps&) const = default;
};

// The poster files of the cards on the page, for the board to ask for.
std::vector<std::filesystem::path> shown_poster_files(const PlanView& plan,
                                                      webui::VirtualWindow window) {
  std::vector<std::filesystem::path> files;
  for (std::size_t i = window.first; i < window.last && i < plan.groups.size(); ++i) {
    const auto& own = plan.groups[i].poster_files;
    files.insert(files.end(), own.begin(), own.end());
  }
  return files;
}

// Only the cards near the viewport are on the page; the list keeps the full scroll height.
Node group_list(webui::VirtualList& list, const Job& job, const PlanView& plan,
                std::uint64_t computation, const MarksCache::Entry& marks, bool name_folders,
                PosterBoard& board) {
  const std::string prefix = std::to_string(job.id) + ":";
  const PosterBoard* posters = posters_enabled() ? &board : nullptr;
  Node out = list.render(webui::VirtualItems{
      plan.groups.size(),
      [&](std::size_t i) { return prefix + std::to_string(i) + "|" + plan.groups[i].name; },
      [&](std::size_t i) { return group_card_estimate(plan.groups[i]); },
      [&prefix, &job, computation, &marks, name_folders, groups = &plan.groups,
       posters](std::size_t i) {
        const std::uint64_t poster = posters ? posters->stamp((*groups)[i].poster_files) : 0;
        return webui::memo(
            prefix + std::to_string(i), GroupCardProps{job.id, computation, marks.version, i, poster},
            [groups, run = &marks.marks, &job, name_folders, posters](const GroupCardProps& p) {
              const GroupView& group = (*groups)[p.index];
              return group_card(group, *run,
                                name_folders ? group_folder_text(group, job) : std::string(),
                                posters);
            });
      },
      // A new view, of this job or another, has a new computation; keys and estimates
      // follow from the view alone.
      computation + 1});
  board.show(job.id, shown_poster_files(plan, list.window()));
  return out;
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
               std::uint64_t computation, const MarksCache::Entry& marks, PosterBoard& posters) {
  std::vector<Node> out;
  for (const std::string& notice : plan.notices) {
    out.push_back(el("div").cls("banner amber folder-notice")(
        el("div").cls("banner-title")(notice)));
  }
  if (!plan.conflicts.empty()) {
    std::vector<Node> hints;
    for (std::string& hint :
         conflict_hints(plan.conflicts, job.analysis && !slash_names(*job.analysis).empty())) {
      hints.push_back(el("div").cls("conflict-hint")(std::move(hint)));
    }
    out.push_back(el("div").cls("banner amber")(
        el("div").cls("banner-title")("Naming conflicts — resolve before processing"),
        banner_list(plan.conflicts), std::move(hints)));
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
  out.push_back(group_list(list, job, plan, computation, marks, folders_differ(plan), posters));
  return webui::fragment(std::move(out));
}

}  // namespace

namespace {

// A target that appears on disk after the view was drawn must not wait for Process to be
// found: the selected job's folders are watched and its conflicts looked for again.
void use_folder_watch(view::StateSignal state) {
  auto& stamps = webui::use_hook([] { return std::vector<std::int64_t>{}; });
  webui::use_interval(std::chrono::milliseconds(1000), [state, &stamps] {
    std::vector<std::int64_t> now;
    std::optional<std::uint64_t> id;
    {
      auto ref = state.read();
      const Job* job = ref->selected_job ? ref->find_job(*ref->selected_job) : nullptr;
      if (job == nullptr || !job->can_process()) {
        return;
      }
      id = job->id;
      now = folder_stamps(*job, ref->settings);
    }
    if (now == stamps) {
      return;
    }
    const bool first = stamps.empty();
    stamps = std::move(now);
    if (!first) {
      state.update([&](AppState& s) {
        if (Job* job = s.find_job(*id)) {
          ++job->disk_check;
        }
      });
    }
  });
}

Node column_header(view::StateSignal state) {
  return el("div").cls("column-header")(
      el("h2")("Analysis"), el("button")
                                .cls("header-btn")
                                .title("Naming convention wizard")
                                .on_click(view::write_op(state, open_wizard))("Wizard"));
}

// The selected job and the plan the view shows for it, with whether its look at the disk is
// still out.
struct ShownPlan {
  const Job* job = nullptr;
  const PlanView* plan = nullptr;
  bool checking = false;
};

ShownPlan shown_plan(const AppState& s, PlanViewMemo& memo, const EventSender& sender) {
  // Without a destination no plan can be built, yet the proposed names do not depend on it:
  // show them as renamed in place, and let the disabled reason ask for the folder.
  const Settings shown = view_settings(s.settings);
  // A job that finishes its analysis brings its plan made with these.
  publish_view_settings(shown);
  ShownPlan out;
  out.job = s.selected_job ? s.find_job(*s.selected_job) : nullptr;
  out.plan = out.job && out.job->analysis ? &memo.get(*out.job, shown) : nullptr;
  // The look at the disk the view asked for runs on another thread.
  if (auto check = memo.take_check_request()) {
    start_plan_check(sender, std::move(*check));
  }
  out.checking = out.plan != nullptr && memo.checking(*out.job, shown);
  return out;
}

Node empty_column(Node header) {
  return el("div").cls("column")(
      std::move(header),
      el("div").cls("column-body")(el("div").cls("analysis-empty")(
          "Nothing to analyse yet.\nDrop a folder in the Jobs column — its package groups and "
          "proposed new names will appear here.")));
}

// Why Process is disabled, else what it will do; and the button.
Node action_bar(view::StateSignal state, const AppState& s, const ShownPlan& shown,
                bool checked) {
  const bool pressed = s.process_intent && s.process_intent->job_id == shown.job->id;
  const std::optional<std::string> reason =
      process_disabled_reason(s, shown.plan, pressed || (shown.checking && !checked));
  Node reason_text;
  if (reason) {
    reason_text = el("span").cls("summary-line").style("margin-right: auto;")(*reason);
  } else if (shown.plan) {
    // After "Retry failed", what Process carries out: the selected packages.
    const std::vector<bool> selected = retry_selection(*shown.job, *shown.plan);
    const bool some = std::find(selected.begin(), selected.end(), true) != selected.end();
    std::size_t files = 0;
    for (std::size_t g = 0; g < shown.plan->groups.size(); ++g) {
      files += !some || selected[g] ? shown.plan->groups[g].items.size() : 0;
    }
    reason_text = el("div").cls("process-plan")(process_summary(s.settings, files));
  }
  return el("div").cls("action-bar")(
      std::move(reason_text),
      el("button")
          .cls("btn primary")
          .disabled(reason.has_value())
          .on_click(view::write_op(state, [](AppState& st) { request_processing(st); }))(
              "Process"));
}

}  // namespace

Node AnalysisColumn() {
  view::StateSignal state = view::use_state_signal();
  EventSender sender = view::use_event_sender();
  // Shared with the Process handler, so that it carries out the plan this view shows.
  const auto& memo = webui::use_hook([] { return std::make_shared<PlanViewMemo>(); });
  webui::VirtualList& list = webui::use_virtual_list();
  use_folder_watch(state);
  // What the last run did to each file, worked out again only when the job changes.
  auto& marks = webui::use_hook([] { return MarksCache{}; });
  // Posters of the cards on screen; one coming in draws the page again.
  auto poster_arrivals = webui::use_signal<std::uint64_t>(0);
  auto& posters = *webui::use_hook([poster_arrivals] {
    return std::make_unique<PosterBoard>([poster_arrivals]() mutable {
      poster_arrivals.set(poster_arrivals.get() + 1);
    });
  });
  auto ref = state.read();
  const AppState& s = *ref;
  const ShownPlan shown = shown_plan(s, *memo, sender);
  // A press waits for that look: Process starts once it is back (or the press is dropped).
  webui::use_effect(
      [state, sender, memo] {
        if (state.read()->process_intent) {
          state.update([&](AppState& st) { process_selected_job(st, sender, *memo); });
        }
      },
      s.process_intent, shown.checking, memo->version());
  if (shown.plan == nullptr) {
    posters.show(0, {});  // nothing shown: what was asked for is let go
  }
  if (shown.job == nullptr) {
    return empty_column(column_header(state));
  }
  const Job& job = *shown.job;
  return el("div").cls("column")(
      column_header(state),
      el("div")
          .cls("column-body")
          .attr("tabindex", "0")
          .on_scroll(list.scroll_handler())(
              settings_bar(state, s.settings, job),
              el("div").style("padding: 2px 4px;")(
                  el("div").style("font-weight: 700;")(job.title()),
                  el("div").cls("summary-line")(folders_text(job))),
              job.outcome ? outcome_banner(*job.outcome) : Node{},
              shown.plan ? plan_body(list, job, *shown.plan, memo->version(), marks.get(job),
                                   posters)
                         : Node{}),
      action_bar(state, s, shown, memo->checked()));
}

}  // namespace ui
