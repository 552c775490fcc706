#include "components/view_support.hpp"

#include <string>
#include <vector>

#include "ui/components/dialogs.hpp"
#include "ui/dialogs.hpp"

namespace ui {

using webui::el;
using webui::Node;

std::string_view segment_role_label(core::SegmentRole role) {
  switch (role) {
    case core::SegmentRole::Project:
      return "Project";
    case core::SegmentRole::Series:
      return "Series";
    case core::SegmentRole::Date:
      return "Date";
    case core::SegmentRole::Camera:
      return "Camera";
    case core::SegmentRole::Rx:
      return "RX/EP";
    case core::SegmentRole::Timecode:
      return "Timecode";
    case core::SegmentRole::Take:
      return "Take";
    case core::SegmentRole::Ignore:
      return "Ignore";
  }
  // Reached only by a value outside the listed roles, which is then shown as Ignore. With no
  // default case above, a compiler can warn when a new role is added without a label.
  return "Ignore";
}

Node WizardDialogModal() {
  view::StateSignal state = view::use_state_signal();
  auto ref = state.read();
  if (!ref->wizard_dialog) {
    return Node{};
  }
  const WizardDialog& dialog = *ref->wizard_dialog;
  const DialogInstance instance = dialog.instance;
  auto answer = [&](auto op) {
    return view::dialog_op(state, &AppState::wizard_dialog, instance, op);
  };
  std::vector<Node> rows;
  for (std::size_t i = 0; i < dialog.segments.size(); ++i) {
    const WizardSegment& segment = dialog.segments[i];
    rows.push_back(el("div").cls("slash-option selected")(
        el("button")
            .cls("btn option")
            .title("Click to change what this part means")
            .on_click(answer([i](AppState& s) { wizard_cycle_role(s, i); }))(
                std::string(segment_role_label(segment.role))),
        el("span").cls("slash-preview")(segment.text)));
  }
  Node note;
  if (!dialog.remaining.empty()) {
    note = el("div").cls("modal-note")(std::to_string(dialog.remaining.size()) +
                                       " more unreadable package name(s) after this one — OK "
                                       "steps through them, Skip leaves this one as-is.");
  }
  return view::modal_frame(
      instance,
      el("div").cls("modal-title")("New naming convention"),
      el("div").cls("modal-sub")("Quillo can't read this package name. Confirm what each part "
                                 "means — click a part's label to change it."),
      el("div").cls("modal-sub")(dialog.sample), std::move(rows),
      el("div").cls("modal-sub")("Preview: " + dialog.preview), std::move(note),
      el("div").cls("modal-actions")(
          el("label")
              .cls("modal-sub")
              .style("display: flex; align-items: center; gap: 6px; margin-right: auto;")(
                  el("input")
                      .attr("type", "checkbox")
                      .checked(dialog.remember)
                      .on_change([state, instance](const webui::Event& e) {
                        state.update([&](AppState& s) {
                          answer_dialog(s, &AppState::wizard_dialog, instance, [&](AppState& st) {
                            wizard_set_remember(st, e.checked);
                          });
                        });
                      }),
                  "Remember for this show"),
          view::default_answer(el("button")).cls("btn primary").on_click(answer(wizard_dialog_ok))(
              "OK"),
          el("button").cls("btn").on_click(answer(wizard_dialog_skip))("Skip"),
          view::escape_answer(el("button"))
              .cls("btn")
              .title("Close the wizard; the naming settings stay as they are")
              .on_click(answer(wizard_dialog_cancel))("Cancel")));
}

}  // namespace ui
