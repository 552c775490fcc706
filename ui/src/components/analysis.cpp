#include "ui/components/analysis.hpp"

#include "components/view_support.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "ui/dialogs.hpp"
#include "ui/plan.hpp"
#include "ui/plan_view.hpp"
#include "ui/text.hpp"

namespace ui {

namespace {

using webui::el;
using webui::Node;

constexpr std::size_t kBannerListCap = 10;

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

Node option(const char* value, const char* label) {
  return el("option").value(value)(label);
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

Node settings_bar(view::StateSignal state, const Settings& settings) {
  std::vector<Node> controls;
  controls.push_back(el("label")(
      "Naming", el("select")
                    .value(settings.mode)
                    .on_change(settings_change(state, [](Settings& s, const webui::Event& e) {
                      s.mode = e.value;
                    }))(option("package_name", "Package name"), option("variables", "Variables"))));
  if (settings.mode == "variables") {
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
  controls.push_back(el("label")(
      "'/' in name", el("select")
                         .value(settings.slash_mode)
                         .on_change(settings_change(state,
                                                    [](Settings& s, const webui::Event& e) {
                                                      s.slash_mode = e.value;
                                                      s.slash_remembered = false;
                                                    }))(option("combine", "Combine sides"),
                                                        option("left", "Take left"),
                                                        option("right", "Take right"))));
  if (settings.slash_mode == "combine") {
    controls.push_back(el("label")(
        "Separator", el("input")
                         .attr("type", "text")
                         .style("width: 4em;")
                         .value(settings.slash_separator)
                         .on_input(settings_change(state, [](Settings& s, const std::string& v) {
                           s.slash_separator = v;
                           s.slash_remembered = false;
                         }))));
  }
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
  controls.push_back(
      el("label")(checkbox(settings.in_place,
                           settings_change(state, [](Settings& s, bool on) { s.in_place = on; })),
                  "Rename in place"));
  if (!settings.in_place) {
    controls.push_back(el("label")(
        "Operation", el("select")
                         .value(settings.operation)
                         .on_change(settings_change(state, [](Settings& s, const webui::Event& e) {
                           s.operation = e.value;
                         }))(option("copy", "Copy"), option("move", "Move"))));
    // The destination is never remembered, so choosing one saves nothing.
    controls.push_back(el("button")
                           .cls("btn danger")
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
  return el("ul")(std::move(items));
}

Node group_card(const GroupView& group, std::size_t index) {
  std::vector<Node> rows;
  for (const PlanItemView& item : group.items) {
    rows.push_back(
        el("div")
            .cls("rename-row")
            .cls_if("conflict", item.conflict)(
                el("span").cls("track")(item.track), el("span").cls("old-name")(item.current_name),
                el("span").cls("arrow")("→"), el("span").cls("new-name")(item.new_name)));
  }
  Node codec;
  if (group.codec) {
    codec = el("span").cls("res-badge codec")(*group.codec);
  }
  Node missing;
  if (group.missing) {
    missing = el("div").cls("essence-warning")("⚠ " + *group.missing +
                                               " — the package may be incomplete");
  }
  return el("div")
      .cls("group-card")
      .key(std::to_string(index) + "|" + group.name)(
          el("div").cls("group-header")(
              el("span").cls("package-name")(group.name), std::move(codec),
              el("span").cls("res-badge").cls(group.res_class)(group.resolution)),
          std::move(missing), std::move(rows));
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

Node plan_body(const PlanView& plan) {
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
  if (!plan.errors.empty()) {
    out.push_back(el("div").cls("banner red")(
        el("div").cls("banner-title")(std::to_string(plan.errors.size()) +
                                      " file(s) failed metadata extraction"),
        banner_list(plan.errors)));
  }
  for (std::size_t i = 0; i < plan.groups.size(); ++i) {
    out.push_back(group_card(plan.groups[i], i));
  }
  return webui::fragment(std::move(out));
}

}  // namespace

std::optional<std::string> process_disabled_reason(const AppState& state, const PlanView* plan) {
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
  return std::nullopt;
}

void process_selected_job(AppState& state, const EventSender& sender, PlanViewMemo& plans) {
  Job* job = state.selected_job ? state.find_job(*state.selected_job) : nullptr;
  // Only a Ready job may start: a second click while the first run is starting, or a job
  // already processed, must not run the same plan again.
  if (job == nullptr || !job->analysis || job->state.kind() != JobState::Kind::Ready) {
    return;
  }
  const Settings& settings = state.settings;
  auto request = processing_request(settings, job->paths);
  if (!request) {
    return;
  }
  const auto& plan = plans.plan(*job, settings);
  if (!plan || !plan->check.conflicts.empty() || plan->plan.items.empty()) {
    return;
  }
  job->state = JobState::processing(0, 0);
  start_processing(sender, job->id, plan->plan, job->analysis->files, request->operation,
                   std::move(request->history_folder), settings.set_aside_avid_databases);
}

Node AnalysisColumn() {
  view::StateSignal state = view::use_state_signal();
  EventSender sender = view::use_event_sender();
  // Shared with the Process handler, so that it carries out the plan this view shows.
  const auto& memo = webui::use_hook([] { return std::make_shared<PlanViewMemo>(); });
  auto ref = state.read();
  const AppState& s = *ref;

  Node header = el("div").cls("column-header")(
      el("h2")("Analysis"), el("button")
                                .cls("header-btn")
                                .title("Naming convention wizard")
                                .on_click(view::write_op(state, open_wizard))("Wizard"));

  const Job* job = s.selected_job ? s.find_job(*s.selected_job) : nullptr;
  if (job == nullptr) {
    return el("div").cls("column")(
        std::move(header),
        el("div").cls("column-body")(el("div").cls("analysis-empty")(
            "Nothing to analyse yet.\nDrop a folder in the Jobs column — its package groups and "
            "proposed new names will appear here.")));
  }

  // Without a destination no plan can be built, yet the proposed names do not depend on it:
  // show them as renamed in place, and let the disabled reason ask for the folder.
  Settings shown = s.settings;
  if (!shown.in_place && !shown.destination) {
    shown.in_place = true;
  }
  const PlanView* plan = job->analysis ? &memo->get(*job, shown) : nullptr;
  const std::optional<std::string> reason = process_disabled_reason(s, plan);
  Node reason_text;
  if (reason) {
    reason_text = el("span").cls("summary-line").style("margin-right: auto;")(*reason);
  }
  return el("div").cls("column")(
      std::move(header),
      el("div").cls("column-body")(
          settings_bar(state, s.settings),
          el("div").style("padding: 2px 4px;")(el("div").style("font-weight: 700;")(job->title()),
                                               el("div").cls("summary-line")(folders_text(*job))),
          plan ? plan_body(*plan) : Node{}),
      el("div").cls("action-bar")(std::move(reason_text),
                                  el("button")
                                      .cls("btn primary")
                                      .disabled(reason.has_value())
                                      .on_click(view::write_op(state, [sender, memo](AppState& st) {
                                        process_selected_job(st, sender, *memo);
                                      }))("Process")));
}

}  // namespace ui
