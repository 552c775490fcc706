#include "components/view_support.hpp"

#include <optional>
#include <string>
#include <vector>

#include "core/disk/fs_ops.hpp"
#include "core/history/rollback.hpp"
#include "ui/components/dialogs.hpp"
#include "ui/dialogs.hpp"
#include "ui/text.hpp"
#include "ui/worker.hpp"

namespace ui {

namespace {

using webui::el;
using webui::Node;

// Sets the selection of folder `folder` of the open dialog (nothing: keep the current names).
void select_point(AppState& s, std::size_t folder, std::optional<std::size_t> point) {
  // An index beyond the folders is ignored. The dialog itself has to be open, as it is
  // dereferenced unchecked.
  if (folder < s.rollback_dialog->folders.size()) {
    s.rollback_dialog->folders[folder].selected = point;
  }
}

template <class Op>
auto rollback_op(view::StateSignal state, DialogInstance instance, Op op) {
  return view::dialog_op(state, &AppState::rollback_dialog, instance, std::move(op));
}

Node point_row(view::StateSignal state, DialogInstance instance, std::size_t folder,
               bool selected, std::string label, std::string sub,
               std::optional<std::size_t> point) {
  return view::radio(el("div"), selected)
      .cls("slash-option")
      .cls_if("selected", selected)
      .on_click(rollback_op(state, instance,
                            [folder, point](AppState& s) { select_point(s, folder, point); }))(
          el("div").cls("rollback-point")(el("span").cls("rollback-point-label")(std::move(label)),
                                          el("span").cls("rollback-point-sub")(std::move(sub))));
}

}  // namespace

// What undoing one run does, worded by its operation: a copy run's rollback deletes files.
std::string rename_point_sub(const RenamePointView& p, const std::filesystem::path& folder) {
  if (p.done == 0) {
    return count_of(p.entries, "file", "files") + " (" + p.operation +
           ") · already rolled back, nothing left to undo";
  }
  if (core::recorded_operation(p.operation) == core::Operation::Copy) {
    return "Deletes " + count_of(p.done, "copy", "copies") + " in this folder; the originals in " +
           p.original_folder + " stay";
  }
  if (!p.original_folder.empty() && !core::same_path(p.original_folder, folder)) {
    return "Moves " + count_of(p.done, "file", "files") + " back to " + p.original_folder +
           " · e.g. " + visible_controls(p.first_new_name) + " → " +
           visible_controls(p.first_original_name);
  }
  return count_of(p.entries, "file", "files") + " (" + p.operation + ", " +
         std::to_string(p.done) + " undoable) · restores e.g. " +
         visible_controls(p.first_original_name) + " (currently " +
         visible_controls(p.first_new_name) + ")";
}

namespace {

// "Verify media": the folder's files read and checked against its ASC MHL history.
Node verify_row(view::StateSignal state, const EventSender& sender, DialogInstance instance,
                const RollbackFolderView& view, std::size_t folder) {
  if (!view.mhl_root) {
    return Node{};
  }
  return el("div").cls("rollback-verify")(
      el("button")
          .cls("btn option")
          .title("Read every file of " + path_text(*view.mhl_root) +
                 " and compare it with its ASC MHL history; the check is added to the history")
          .disabled(view.verifying)
          .on_click(rollback_op(state, instance,
                                [sender, instance, folder](AppState& s) {
                                  RollbackFolderView& v = s.rollback_dialog->folders[folder];
                                  v.verifying = true;
                                  v.verify_text = "Verifying…";
                                  start_media_verify(sender, s.rollback_dialog->job_id, instance,
                                                     folder, *v.mhl_root);
                                }))("Verify media"),
      el("span").cls("rollback-verify-text")(view.verify_text));
}

Node folder_block(view::StateSignal state, const EventSender& sender, DialogInstance instance,
                  const RollbackFolderView& view, std::size_t folder) {
  std::vector<Node> rows;
  // Newest run first; each row keeps its own index for the selection.
  for (std::size_t i = view.points.size(); i-- > 0;) {
    const RenamePointView& p = view.points[i];
    std::string label = "Before " + local_time_text(p.created_utc);
    if (i == 0) {
      label += " — original names";
    }
    rows.push_back(point_row(state, instance, folder, view.selected == i, std::move(label),
                             rename_point_sub(p, view.folder), i));
  }
  rows.push_back(point_row(state, instance, folder, !view.selected, "Don't roll back",
                           "Keep the current names", std::nullopt));
  const std::string dir = path_text(view.folder);
  return el("div").cls("rollback-folder")(
      el("div").cls("rollback-folder-dir")(dir),
      el("div")
          .cls("rollback-points")
          .attr("role", "radiogroup")
          .attr("aria-label", "Rename point of " + dir)(std::move(rows)),
      verify_row(state, sender, instance, view, folder));
}

// Looks at all recorded runs, selected or not, because it chooses the dialog's introduction. One
// run of another kind makes it false, and so does an empty folder list.
bool only_copies(const RollbackDialog& dialog) {
  for (const auto& folder : dialog.folders) {
    for (const auto& point : folder.points) {
      if (core::recorded_operation(point.operation) != core::Operation::Copy) {
        return false;
      }
    }
  }
  return !dialog.folders.empty();
}

// The second question, asked before any rollback that deletes copies.
Node confirmation(view::StateSignal state, const EventSender& sender,
                  const RollbackDialog& dialog) {
  std::vector<Node> lines;
  for (const auto& folder : dialog.folders) {
    if (const std::uint64_t n = rollback_deletes(folder)) {
      lines.push_back(el("li")(count_of(n, "copy", "copies") + " in " + path_text(folder.folder)));
    }
  }
  const std::uint64_t total = rollback_deletes(dialog);
  return view::modal_frame(
      dialog.instance, el("div").cls("modal-title")("Delete the copies?"),
      el("div").cls("modal-sub")("Rolling back a copy run deletes the copies it made. The "
                                 "originals stay where they were."),
      el("div").cls("banner red")(el("ul")(std::move(lines))),
      el("div").cls("modal-actions")(
          // Deleting is never the answer a stray Enter gives.
          view::escape_answer(view::default_answer(el("button")))
              .cls("btn option")
              .on_click(rollback_op(state, dialog.instance, rollback_dialog_back))("Back"),
          el("button")
              .cls("btn danger")
              .on_click(rollback_op(state, dialog.instance, [sender](AppState& s) {
                rollback_dialog_rollback(s, sender);
              }))("Delete " + count_of(total, "copy", "copies"))));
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
  if (dialog.confirming) {
    return confirmation(state, sender, dialog);
  }
  const DialogInstance instance = dialog.instance;
  std::vector<Node> folders;
  std::uint64_t undoes = 0;
  for (std::size_t f = 0; f < dialog.folders.size(); ++f) {
    folders.push_back(folder_block(state, sender, instance, dialog.folders[f], f));
    undoes += rollback_undoes(dialog.folders[f]);
  }
  Node note;
  if (!dialog.pending_jobs.empty()) {
    note = el("div").cls("modal-note")(count_of(dialog.pending_jobs.size(), "more job", "more jobs") +
                                       " with rename history after this one — each "
                                       "gets the same choice.");
  }
  const char* sub =
      only_copies(dialog)
          ? "Quillo copied media into this folder before. Pick a run to undo — undoing a copy "
            "deletes the copies it made, and every run after it — or continue with the files "
            "as they are."
          : "This folder has been renamed by Quillo before. Pick a rename point to restore — "
            "rolling back to a point undoes it and every rename after it — or continue with the "
            "current names.";
  // With nothing chosen to undo, continuing is the answer on offer.
  return view::modal_frame(
      instance, el("div").cls("modal-title")("Quillo rename history found"),
      el("div").cls("modal-sub")(sub), std::move(folders), std::move(note),
      el("div").cls("modal-actions")(
          // Escape keeps the current names whatever is chosen.
          view::escape_answer(undoes == 0 ? view::default_answer(el("button")) : el("button"))
              .cls(undoes == 0 ? "btn primary" : "btn option")
              .on_click(rollback_op(state, instance, [sender](AppState& s) {
                rollback_dialog_continue(s, sender);
              }))("Continue"),
          (undoes == 0 ? el("button") : view::default_answer(el("button")))
              .cls(undoes == 0 ? "btn option" : "btn primary")
              .disabled(undoes == 0)
              .on_click(rollback_op(state, instance, [sender](AppState& s) {
                rollback_dialog_rollback(s, sender);
              }))("Roll Back")));
}

}  // namespace ui
