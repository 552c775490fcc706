#include "components/view_support.hpp"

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

// Sets the selection of folder `folder` of the open dialog (nothing: keep the current names).
void select_point(AppState& s, std::size_t folder, std::optional<std::size_t> point) {
  if (s.rollback_dialog && folder < s.rollback_dialog->folders.size()) {
    s.rollback_dialog->folders[folder].selected = point;
  }
}

Node point_row(view::StateSignal state, std::size_t folder, bool selected, std::string label,
               std::string sub, std::optional<std::size_t> point) {
  return el("div")
      .cls("slash-option")
      .cls_if("selected", selected)
      .on_click(
          view::write_op(state, [folder, point](AppState& s) { select_point(s, folder, point); }))(
          el("div").cls("rollback-point")(el("span").cls("rollback-point-label")(std::move(label)),
                                          el("span").cls("rollback-point-sub")(std::move(sub))));
}

Node folder_block(view::StateSignal state, const RollbackFolderView& view, std::size_t folder) {
  std::vector<Node> rows;
  // Newest run first; each row keeps its own index for the selection.
  for (std::size_t i = view.points.size(); i-- > 0;) {
    const RenamePointView& p = view.points[i];
    std::string label = "Before " + p.created_utc;
    if (i == 0) {
      label += " — original names";
    }
    std::string sub = std::to_string(p.entries) + " files (" + p.operation + ", " +
                      std::to_string(p.done) + " undoable) · restores e.g. " +
                      p.first_original_name + " (currently " + p.first_new_name + ")";
    rows.push_back(
        point_row(state, folder, view.selected == i, std::move(label), std::move(sub), i));
  }
  rows.push_back(point_row(state, folder, !view.selected, "Don't roll back",
                           "Keep the current names", std::nullopt));
  return el("div").cls("rollback-folder")(
      el("div").cls("rollback-folder-dir")(path_text(view.folder)), std::move(rows));
}

}  // namespace

Node RollbackDialogModal() {
  view::StateSignal state = view::use_state_signal();
  EventSender sender = view::use_event_sender();
  auto ref = state.read();
  if (!ref->rollback_dialog) {
    return Node{};
  }
  const RollbackDialog& dialog = *ref->rollback_dialog;
  std::vector<Node> folders;
  for (std::size_t f = 0; f < dialog.folders.size(); ++f) {
    folders.push_back(folder_block(state, dialog.folders[f], f));
  }
  Node note;
  if (!dialog.pending_jobs.empty()) {
    note = el("div").cls("modal-note")(std::to_string(dialog.pending_jobs.size()) +
                                       " more job(s) with rename history after this one — each "
                                       "gets the same choice.");
  }
  return view::modal_frame(
      el("div").cls("modal-title")("Quillo rename history found"),
      el("div").cls("modal-sub")(
          "This folder has been renamed by Quillo before. Pick a rename point to restore — "
          "rolling back to a point undoes it and every rename after it — or continue with the "
          "current names."),
      std::move(folders), std::move(note),
      el("div").cls("modal-actions")(
          el("button")
              .cls("btn option")
              .on_click(view::write_op(
                  state, [sender](AppState& s) { rollback_dialog_continue(s, sender); }))(
                  "Continue"),
          el("button").cls("btn primary").on_click(view::write_op(state, [sender](AppState& s) {
            rollback_dialog_rollback(s, sender);
          }))("Roll Back")));
}

}  // namespace ui
