#include "components/view_support.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ui/components/dialogs.hpp"
#include "ui/dialogs.hpp"
#include "ui/text.hpp"

namespace ui {

namespace {

using webui::el;
using webui::Node;
using webui::Propagation;

bool is_current(const AppState& s, const std::string& name) {
  // An explicitly chosen project is compared by its stored name. With none chosen, the row whose
  // label reads "Default" counts as the current one.
  if (s.current_project) {
    return *s.current_project == name;
  }
  return project_label(name) == "Default";
}

// Every answer of the project dialog goes to the instance it was drawn for.
template <class Op>
auto project_op(view::StateSignal state, DialogInstance instance, Op op) {
  // Returns a handler and does not run it. Code that is already inside an event adds a trailing ()
  // to run it at once.
  return view::dialog_op(state, &AppState::project_dialog, instance, std::move(op));
}

Node delete_row(view::StateSignal state, DialogInstance instance, const std::string& name) {
  // The empty handler is there for Propagation::Stop: without it, a click on Delete or Cancel
  // would go on to the row and switch to the very project being deleted.
  return el("div")
      .cls("project-delete-row")
      .on_click([] {}, Propagation::Stop)(
          el("span").cls("project-delete-label")("Delete " + project_label(name) + "?"),
          el("button")
              .cls("btn danger small")
              .on_click(project_op(
                  state, instance, [name](AppState& s) { project_dialog_confirm_delete(s, name); }))(
                  "Delete"),
          el("button")
              .cls("btn small")
              .on_click(project_op(state, instance, project_dialog_cancel_delete))("Cancel"));
}

Node rename_row(view::StateSignal state, DialogInstance instance, const ProjectDialog& dialog) {
  // Trimmed just for this test, so that a name of nothing but spaces disables the save button. The
  // input keeps showing exactly what was typed.
  const bool empty = trim_white_space(dialog.rename_value).empty();
  return el("div")
      .cls("project-rename-row")
      .on_click([] {}, Propagation::Stop)(
          el("input")
              .attr("type", "text")
              .value(dialog.rename_value)
              .on_input([state, instance](const std::string& text) {
                // The inner lambda holds text by reference, which relies on the trailing ()
                // carrying out the operation before this handler returns.
                project_op(state, instance,
                           [&](AppState& s) { project_dialog_rename_value(s, text); })();
              })
              .on_keydown([state, instance](const std::string& key) {
                // Enter and Escape do the same as the two buttons beside the field; other keys
                // need nothing here, as on_input takes the text.
                if (key == "Enter") {
                  project_op(state, instance, project_dialog_confirm_rename)();
                } else if (key == "Escape") {
                  project_op(state, instance, project_dialog_cancel_rename)();
                }
              }),
          el("button")
              .cls("btn icon success")
              .title("Save rename")
              .disabled(empty)
              .on_click(project_op(state, instance, project_dialog_confirm_rename))("✓"),
          el("button")
              .cls("btn icon")
              .title("Cancel rename")
              .on_click(project_op(state, instance, project_dialog_cancel_rename))("✕"));
}

Node name_row(view::StateSignal state, DialogInstance instance, const std::string& name) {
  Node actions;
  // The default project gets no rename or delete buttons; its actions node stays empty.
  if (name != kDefaultProject) {
    // Here each button stops its own click instead of the whole row doing so, because a click on
    // the name has to reach the row and switch the project.
    actions = el("div").cls("project-actions")(
        el("button")
            .cls("btn icon")
            .title("Rename project")
            .on_click(project_op(state, instance,
                                     [name](AppState& s) { project_dialog_start_rename(s, name); }),
                      Propagation::Stop)("✎"),
        el("button")
            .cls("btn icon danger")
            .title("Delete project")
            .on_click(project_op(state, instance,
                                     [name](AppState& s) { project_dialog_start_delete(s, name); }),
                      Propagation::Stop)("🗑"));
  }
  return el("div").cls("project-option-row")(
      el("span").cls("project-option-name")(project_label(name)), std::move(actions));
}

Node project_row(view::StateSignal state, const AppState& s, const std::string& name) {
  const ProjectDialog& dialog = *s.project_dialog;
  const DialogInstance instance = dialog.instance;
  Node inner;
  if (dialog.confirm_delete == name) {
    inner = delete_row(state, instance, name);
  } else if (dialog.renaming == name) {
    inner = rename_row(state, instance, dialog);
  } else {
    inner = name_row(state, instance, name);
  }
  const bool current = is_current(s, name);
  // A row switches to its project on Enter and Space as on a click.
  return el("div")
      .cls("slash-option project-option")
      .cls_if("selected", current)
      .attr("role", "button")
      .attr("tabindex", "0")
      .attr("aria-current", current ? "true" : "false")
      .key(name)
      .on_click(project_op(state, instance, [name](AppState& st) {
        switch_project(st, std::optional<std::string>(name));
      }))(std::move(inner));
}

}  // namespace

Node ProjectDialogModal() {
  view::StateSignal state = view::use_state_signal();
  auto ref = state.read();
  if (!ref->project_dialog) {
    return Node{};
  }
  const ProjectDialog& dialog = *ref->project_dialog;
  const DialogInstance instance = dialog.instance;
  std::vector<Node> rows;
  // The default project is stored only once its settings were saved, yet a user who made a
  // show must always be able to go back to it.
  if (std::find(dialog.projects.begin(), dialog.projects.end(), kDefaultProject) ==
      dialog.projects.end()) {
    rows.push_back(project_row(state, *ref, std::string(kDefaultProject)));
  }
  for (const std::string& name : dialog.projects) {
    rows.push_back(project_row(state, *ref, name));
  }
  return view::modal_frame(
      instance,
      el("div").cls("modal-title")("Project"),
      el("div").cls("modal-sub")(
          "Each project remembers its naming settings — '/' side, variables pattern and prefix. "
          "Settings changes save to the current project automatically."),
      std::move(rows),
      el("div").cls("project-new")(el("input")
                                       .attr("type", "text")
                                       .attr("placeholder", "New project name…")
                                       .value(dialog.new_name)
                                       .on_input([state, instance](const std::string& text) {
                                         project_op(state, instance, [&](AppState& s) {
                                           project_dialog_new_name(s, text);
                                         })();
                                       })
                                       .on_keydown([state, instance](const std::string& key) {
                                         if (key == "Enter") {
                                           project_op(state, instance, create_project)();
                                         } else if (key == "Escape") {
                                           project_op(state, instance, close_project_dialog)();
                                         }
                                       }),
                                   el("button")
                                       .cls("btn primary")
                                       .disabled(trim_white_space(dialog.new_name).empty())
                                       .on_click(project_op(state, instance, create_project))("Create")),
      el("div").cls("modal-actions")(
          view::escape_answer(view::default_answer(el("button")))
              .cls("btn danger")
              .on_click(project_op(state, instance, close_project_dialog))("Close")));
}

}  // namespace ui
