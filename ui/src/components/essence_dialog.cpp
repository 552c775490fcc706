/*
 * Renders the modal that names the packages of one job whose essence is incomplete. The dialog
 * state holds only a job id, so the gap rows are read from that job at render time. The OK button
 * is bound to the dialog instance it was drawn for.
 */
#include "components/view_support.hpp"

#include <string>
#include <vector>

#include "ui/components/dialogs.hpp"
#include "ui/dialogs.hpp"

namespace ui {

using webui::el;
using webui::Node;

Node EssenceDialogModal() {
  view::StateSignal state = view::use_state_signal();
  auto ref = state.read();
  // An empty Node means that no modal is drawn.
  if (!ref->essence_dialog) {
    return Node{};
  }
  const EssenceDialog& dialog = *ref->essence_dialog;
  std::vector<Node> gaps;
  // If the job is no longer found, the rows are left out but the modal and its OK button still
  // appear, so the dialog can be answered.
  if (const Job* job = ref->find_job(dialog.job_id)) {
    for (const EssenceGapView& gap : job->essence_gaps) {
      // The key joins package and resolution, so two gaps of one package with different
      // resolutions keep separate rows.
      gaps.push_back(el("div")
                         .cls("essence-gap")
                         .key(gap.package + "-" + gap.resolution)(
                             el("span").cls("essence-gap-name")(gap.package),
                             el("span").cls("essence-gap-detail")(gap.resolution + " — " +
                                                                   gap.text())));
    }
  }
  Node note;
  if (!dialog.queued_jobs.empty()) {
    note = el("div").cls("modal-note")(std::to_string(dialog.queued_jobs.size()) +
                                       " more job(s) with incomplete packages after this one.");
  }
  return view::modal_frame(
      dialog.instance,
      el("div").cls("modal-title")("Incomplete packages"),
      el("div").cls("modal-sub")(
          "These packages reference essence files that aren't in the dropped folders. Renaming "
          "an incomplete package leaves it offline in Avid — check for missing files before "
          "processing."),
      std::move(gaps), std::move(note),
      el("div").cls("modal-actions")(
          view::escape_answer(view::default_answer(el("button")))
              .cls("btn primary")
              .on_click(view::dialog_op(state, &AppState::essence_dialog, dialog.instance,
                                        essence_dialog_ok))("OK")));
}

}  // namespace ui
