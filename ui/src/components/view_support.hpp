// Small pieces the views share: the context handles every view obtains, the icon element and
// the common frame of the modal dialogs. UI thread only.
#pragma once

#include <string>
#include <utility>

#include "ui/dialogs.hpp"
#include "ui/state.hpp"
#include "ui/text.hpp"
#include "ui/worker.hpp"
#include "webui/node.hpp"
#include "webui/runtime.hpp"
#include "webui/signal.hpp"

namespace ui::view {

using StateSignal = webui::Signal<AppState>;

// The state signal App provides; aborts outside App's tree.
inline StateSignal use_state_signal() {
  return webui::use_context<StateSignal>();
}
inline EventSender use_event_sender() {
  return webui::use_context<EventSender>();
}

// One glyph of the icon font, written by its ligature name.
inline webui::Node icon(std::string name, int size) {
  return webui::el("span")
      .cls("material-icon")
      .attr("aria-hidden", "true")
      .style("font-size: " + std::to_string(size) + "px;")(std::move(name));
}

// `text` in an element of class `cls` that, when too narrow, shortens it where `cut` says:
// the head ends in an ellipsis first, then the end; the kept part always shows. The whole
// text is the tooltip.
inline webui::Node middle_ellipsis(const char* tag, const char* cls, const std::string& text,
                                   NameCut cut) {
  return webui::el(tag).cls(cls).cls("mid-ellipsis").title(text)(
      webui::el("span").cls("head")(text.substr(0, cut.keep_from)),
      webui::el("span").cls("tail")(text.substr(cut.keep_from, cut.keep_to - cut.keep_from)),
      cut.keep_to < text.size() ? webui::el("span").cls("end")(text.substr(cut.keep_to))
                                : webui::Node{});
}

// As above, keeping the last `tail` code points: the track and the extension of a file name.
inline webui::Node middle_ellipsis(const char* tag, const char* cls, const std::string& text,
                                   std::size_t tail) {
  return middle_ellipsis(tag, cls, text, distinct_cuts({text}, tail).front());
}

// One choice of a radio group (an element of role "radiogroup" around it): in the tab order
// only while chosen, the arrow keys move the choice (the page's bridge does that).
inline webui::El radio(webui::El e, bool checked) {
  e.attr("role", "radio")
      .attr("aria-checked", checked ? "true" : "false")
      .attr("tabindex", checked ? "0" : "-1");
  return e;
}

// Marks a dialog's buttons for the keyboard: the default one has the focus when the dialog
// opens and answers Enter on a radio; the safe one answers Escape.
inline webui::El default_answer(webui::El e) {
  e.flag("data-default", true);
  return e;
}
inline webui::El escape_answer(webui::El e) {
  e.flag("data-escape", true);
  return e;
}

// A handler that runs `op` on the state under one write borrow.
template <class Op>
auto write_op(StateSignal state, Op op) {
  return [state, op = std::move(op)]() { state.update([&](AppState& s) { op(s); }); };
}

// A handler that runs `op` under one write borrow only while `slot` still holds the dialog
// instance the handler was drawn for (see answer_dialog).
template <class Dialog, class Op>
auto dialog_op(StateSignal state, std::optional<Dialog> AppState::*slot, DialogInstance instance,
               Op op) {
  return [state, slot, instance, op = std::move(op)]() {
    state.update([&](AppState& s) { answer_dialog(s, slot, instance, op); });
  };
}

// The shared frame: overlay, then the dialog holding `children` in order. The overlay is
// keyed by the dialog instance, so a new dialog gets new page nodes instead of taking over
// the buttons of the one before it.
template <class... Children>
webui::Node modal_frame(DialogInstance instance, Children&&... children) {
  return webui::el("div")
      .cls("modal-overlay")
      .attr("role", "dialog")
      .attr("aria-modal", "true")
      .key("dialog-" + std::to_string(instance))(
          webui::el("div").cls("modal")(std::forward<Children>(children)...));
}

}  // namespace ui::view
