#include "components/view_support.hpp"

#include <string>
#include <vector>

#include "ui/components/dialogs.hpp"
#include "ui/dialogs.hpp"

namespace ui {

namespace {

using webui::el;
using webui::Node;

struct SlashOption {
  core::SlashMode mode;
  const char* label;
  // Points at the preview member that belongs to the mode, so the render loop reads the right text
  // without a switch on the mode.
  std::string SlashDialog::*preview;
};

constexpr SlashOption kOptions[] = {
    {core::SlashMode::Left, "Take Left", &SlashDialog::left_preview},
    {core::SlashMode::Right, "Take Right", &SlashDialog::right_preview},
    {core::SlashMode::Combine, "Combine", &SlashDialog::combine_preview},
};

}  // namespace

Node SlashDialogModal() {
  view::StateSignal state = view::use_state_signal();
  auto ref = state.read();
  if (!ref->slash_dialog) {
    return Node{};
  }
  const SlashDialog& dialog = *ref->slash_dialog;
  const DialogInstance instance = dialog.instance;
  auto answer = [&](auto op) { return view::dialog_op(state, &AppState::slash_dialog, instance, op); };
  std::vector<Node> options;
  for (const SlashOption& option : kOptions) {
    const core::SlashMode mode = option.mode;
    const bool chosen = dialog.choice.mode == mode;
    options.push_back(el("div").cls("slash-option").cls_if("selected", chosen)(
        view::radio(el("button"), chosen)
            .cls("btn option")
            .on_click(answer([mode](AppState& s) { s.slash_dialog->choice.mode = mode; }))(
                option.label),
        el("span").cls("slash-preview")(dialog.*option.preview)));
  }
  Node note;
  if (!dialog.remaining.empty()) {
    note = el("div").cls("modal-note")(
        std::to_string(dialog.remaining.size()) +
        " more package name(s) with '/' after this one — OK steps through them, Apply to All "
        "uses this choice for everything, Remember also saves it as this show's default.");
  }
  return view::modal_frame(
      instance,
      el("div").cls("modal-title")("'/' found in package name"),
      el("div").cls("modal-sub")(dialog.name),
      el("div")
          .cls("modal-choices")
          .attr("role", "radiogroup")
          .attr("aria-label", "Which part of the name to use")(std::move(options)),
      std::move(note),
      el("div").cls("modal-actions")(
          // Enter takes the choice shown, Escape too: it is the one in force for this name.
          view::escape_answer(view::default_answer(el("button")))
              .cls("btn primary")
              .on_click(answer(slash_dialog_ok))("OK"),
          el("button")
              .cls("btn primary")
              .on_click(answer(slash_dialog_apply_all))("Apply to All"),
          el("button")
              .cls("btn primary")
              .title("Use for all '/' names in this job and remember as this show's default "
                     "(QLO-0014)")
              .on_click(answer(slash_dialog_remember))("Remember")));
}

}  // namespace ui
