/*
 * Builds the root of the user interface and wires background work to it. The entry components
 * create one state signal and one event sender through hooks, publish both as context, then return
 * the shell, which reads the state and lays out header, columns, dialogs and footer. Job events
 * travel from the sender through a channel to a receiver on the UI runtime, which writes them into
 * that state. Hooks have to run in the same order on each render, so none of them sits behind a
 * condition.
 */
#include "ui/components/app.hpp"

#include "components/view_support.hpp"

#include <ctime>
#include <utility>

#include "quillo/version.hpp"
#include "ui/components/analysis.hpp"
#include "ui/components/dialogs.hpp"
#include "ui/components/processed.hpp"
#include "ui/components/sources.hpp"
#include "ui/dialogs.hpp"
#include "ui/store_queue.hpp"
#include "ui/resources.hpp"
#include "ui/worker.hpp"
#include "webui/bridge.hpp"
#include "webui/channel.hpp"
#include "webui/text.hpp"

namespace ui {

namespace {

using webui::el;
using webui::Node;

// The two ranges split one font family into two subsets: é (U+00E9) falls in this one, ő (U+0151)
// in the next. Where both list a character, such as U+0304, the browser checks the rule defined
// later first.
constexpr const char* kOutfitLatinRange =
    "U+0000-00FF, U+0131, U+0152-0153, U+02BB-02BC, U+02C6, U+02DA, U+02DC, U+0304, U+0308, "
    "U+0329, U+2000-206F, U+20AC, U+2122, U+2191, U+2193, U+2212, U+2215, U+FEFF, U+FFFD";
constexpr const char* kOutfitLatinExtRange =
    "U+0100-02BA, U+02BD-02C5, U+02C7-02CC, U+02CE-02D7, U+02DD-02FF, U+0304, U+0308, U+0329, "
    "U+1D00-1DBF, U+1E00-1E9F, U+1EF2-1EFF, U+2020, U+20A0-20AB, U+20AD-20C0, U+2113, "
    "U+2C60-2C7F, U+A720-A7FF";

// An empty font gives an empty string, so callers can concatenate the result without emitting a
// rule that has no data. The weight is a span, so one font file serves everything from 100 to 900.
std::string outfit_rule(std::span<const std::uint8_t> woff2, const char* range) {
  if (woff2.empty()) {
    return {};
  }
  return "@font-face { font-family: 'Outfit'; font-style: normal; font-weight: 100 900; "
         "font-display: swap; src: url(data:font/woff2;base64," +
         webui::base64(woff2) + ") format('woff2'); unicode-range: " + range + "; }\n";
}

std::string icon_font_css() {
  if (icon_font_woff2().empty()) {
    return {};
  }
  webui::FontFace face;
  face.family = "Material Icons Outlined";
  face.src_url = "data:font/woff2;base64," + webui::base64(icon_font_woff2());
  face.format = "woff2";
  face.weight = "400";
  return webui::font_face_css(face);
}

// The header changes only with the project's name; as a memo it is not rebuilt (nor its logo
// copied and compared) on the renders that progress and scrolling cause.
struct HeaderProps {
  std::string project;
  bool inert = false;  // behind an open dialog
  // The memo compares props with this, so whatever the header shows from the state has to be a
  // field here. A progress tick gives equal props and skips the header; a new project label does
  // not.
  bool operator==(const HeaderProps&) const = default;
};

// The memo's function reads logo through the pointer when it runs, so the string must outlive the
// header; the shell keeps it in a hook. The label is copied into the props, and the closure
// captures no reference to s.
Node header(view::StateSignal state, const std::string* logo, const AppState& s,
            webui::Signal<bool> about_open, bool inert) {
  return webui::memo(
      "header", HeaderProps{project_label(s.current_project), inert},
      [state, logo, about_open](const HeaderProps& p) -> Node {
        return el("header").cls("header").flag("inert", p.inert)(
            el("img").attr("src", *logo).attr("alt", "Quillo"),
            el("div").cls("brand-row")(
                el("span").cls("brand-pellix")("Pellix"), el("span").cls("brand-separator")("|"),
                el("span").cls("brand-app")("Quillo"), el("span").cls("brand-separator")("|"),
                el("button")
                    .cls("project-display")
                    .title("Switch project")
                    .on_click(view::write_op(state, open_project_dialog))(
                        p.project, el("span")
                                       .cls("project-caret material-icon")
                                       .attr("aria-hidden", "true")
                                       .style("font-size: 13px;")("expand_more"))),
            el("div").cls("header-actions")(
                el("button")
                    .cls("header-btn")
                    .title("Naming convention wizard")
                    .on_click(view::write_op(state, open_wizard))("Wizard"),
                el("button")
                    .cls("header-btn icon-btn")
                    .title("About Pellix | Quillo")
                    .attr("aria-label", "About Pellix | Quillo")
                    .on_click([about_open] { about_open.set(true); })(view::icon("info", 18))));
      });
}

// The about page: a dialog of its own over everything else, closed by its button.
Node about_page(webui::Signal<bool> open, const std::string& logo) {
  if (!open.get()) {
    return Node{};
  }
  return el("div")
      .cls("modal-overlay")
      .attr("role", "dialog")
      .attr("aria-modal", "true")
      .attr("aria-label", "About Pellix | Quillo")(el("div").cls("modal about")(
          el("img").attr("src", logo).attr("width", "64px").style("border-radius: 12px;"),
          el("div").cls("modal-title")("Pellix | Quillo"),
          el("div").cls("modal-sub")(std::string("Version ") + quillo::kVersion),
          el("div").cls("about-tagline")("MXF renaming for Avid OP-Atom workflows"),
          el("div").cls("about-description")(
              "Pellix | Quillo renames Avid OP-Atom MXF media into package-based, human-readable "
              "names so camera cards, reels and edited material line up cleanly in the Avid "
              "environment."),
          el("div").cls("banner-title")("Key Features:"),
          el("ul").cls("about-features")(
              el("li")("Package-name renaming from MXF metadata"),
              el("li")("Resolution & codec recognition (DNxHD/HR, AVC-Intra, ProRes)"),
              el("li")("Per-show project memory"), el("li")("Rollback for every rename run")),
          el("div").cls("modal-sub")(rights_notice(std::chrono::system_clock::now())),
          el("div").cls("modal-actions")(
              el("button").cls("btn primary").on_click([open] { open.set(false); })("Close"))));
}

// Every view has the same function type, so each instance is told apart by its key.
Node modal_slot(bool mounted, Node (*modal)(), const char* key) {
  return mounted ? webui::component(modal, key) : Node{};
}

}  // namespace

// An open dialog unmounts those ranked below it: slash or rollback first, then wizard, project,
// essence. True means allowed to mount, not open: with no dialog set, the last three all come out
// true.
ModalSlots mounted_modal_slots(const AppState& state) {
  ModalSlots slots;
  const bool slash = state.slash_dialog.has_value();
  const bool rollback = state.rollback_dialog.has_value();
  const bool wizard = state.wizard_dialog.has_value();
  const bool project = state.project_dialog.has_value();
  // Each flag builds on the one before, so these three lines must stay in order. With only the
  // wizard open, wizard is true, project is true && !true = false, and essence is false in turn.
  slots.wizard = !slash && !rollback;
  slots.project = slots.wizard && !wizard;
  slots.essence = slots.project && !project;
  return slots;
}

std::string rights_notice(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  // Fills the local struct instead of the static buffer that localtime shares between callers. The
  // year therefore turns at midnight in the local time zone.
  localtime_r(&t, &local);
  // tm_year counts from 1900: in 2031 it holds 131, and 131 + 1900 = 2031.
  return "© " + std::to_string(local.tm_year + 1900) + " Pellix. All rights reserved.";
}

std::string logo_data_url() {
  return "data:image/png;base64," + webui::base64(icon_png());
}

std::string app_style_text() {
  return outfit_rule(outfit_latin_woff2(), kOutfitLatinRange) +
         outfit_rule(outfit_latin_ext_woff2(), kOutfitLatinExtRange) + std::string(stylesheet());
}

std::string page_style_text() {
  // Already contains the result of app_style_text, so a page needs only one of the two.
  return icon_font_css() + app_style_text();
}

Node AppShell() {
  view::StateSignal state = view::use_state_signal();
  // The image is encoded on the first render only; later renders get the stored string, whose
  // address the header keeps.
  const std::string& logo = webui::use_hook([] { return logo_data_url(); });
  auto about_open = webui::use_signal(false);

  // ref holds the read borrow and s points into it, so ref must stay in scope for as long as s is
  // used.
  auto ref = state.read();
  const AppState& s = *ref;
  const ModalSlots slots = mounted_modal_slots(s);
  // Behind an open dialog the page takes no focus and no click.
  const bool behind = about_open.get() || s.slash_dialog || s.rollback_dialog ||
                      (slots.wizard && s.wizard_dialog) || (slots.project && s.project_dialog) ||
                      (slots.essence && s.essence_dialog);
  // The dialogs sit beside the header and columns, not inside them, because inert disables a whole
  // subtree and would take a nested dialog with it.
  return webui::fragment(
      el("div").cls("app")(
          header(state, &logo, s, about_open, behind),
          el("div").cls("columns").flag("inert", behind)(webui::component(SourcesColumn, "sources"),
                                   webui::component(AnalysisColumn, "analysis"),
                                   webui::component(ProcessedColumn, "processed")),
          modal_slot(slots.slash, SlashDialogModal, "slash"),
          modal_slot(slots.rollback, RollbackDialogModal, "rollback"),
          modal_slot(slots.wizard, WizardDialogModal, "wizard"),
          modal_slot(slots.project, ProjectDialogModal, "project"),
          modal_slot(slots.essence, EssenceDialogModal, "essence"),
          el("footer").cls("status-bar")(
              s.store_error ? el("span").cls("store-error")(*s.store_error) : Node{},
              rights_notice(std::chrono::system_clock::now()))),
      about_page(about_open, logo));
}

Node App() {
  return AppOpening({});
}

Node AppOpening(std::vector<std::filesystem::path> paths) {
  // Its threads are joined when the component goes.
  Workers& workers = *webui::use_hook([] { return std::make_shared<Workers>(); });
  // A plain call rather than a child component, so the other overload's hooks belong to this same
  // component and follow the Workers hook.
  return AppOpening(std::move(paths), workers);
}

// The caller owns workers and must keep it alive while the sender made from it is in use. That
// sender is built on the first render, so a different Workers passed later has no effect.
Node AppOpening(std::vector<std::filesystem::path> paths, Workers& workers) {
  view::StateSignal state = webui::use_hook(
      [] { return view::StateSignal(initial_state(), webui::Runtime::current().trigger()); });
  // Sets up the event path once; outside a hook, each render would start another channel and
  // receiver. The sending half moves into the sender's callback, so a job delivers an event
  // without touching the state itself.
  const EventSender& sender = webui::use_hook([state, &workers] {
    auto ch = webui::channel<JobEvent>();
    // Events are applied one at a time, in arrival order, each under its own write borrow.
    webui::Runtime::current().spawn_receiver<JobEvent>(std::move(ch.second), [state](JobEvent e) {
      state.update([&](AppState& s) { apply_event_guarded(s, std::move(e)); });
    });
    EventSender sender(workers,
                       [tx = std::move(ch.first)](JobEvent e) { tx.send(std::move(e)); });
    // Registered within the hook, so it happens once and before the effect below adds the first
    // jobs.
    set_store_sender(sender);
    return sender;
  });
  webui::provide_context(state);
  webui::provide_context(sender);
  // Once: later renders find the effect's (empty) inputs unchanged.
  webui::use_effect([state, sender, paths = std::move(paths)] { add_jobs(state, sender, paths); });
  return webui::component(AppShell, "shell");
}

}  // namespace ui
