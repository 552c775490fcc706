// The root component: owns the application state signal, the job-event channel and the task
// that applies events; renders the header, the three columns, the modal slots and the status
// bar. UI thread only.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "ui/state.hpp"
#include "webui/node.hpp"

namespace ui {

class Workers;

// Which modal slots App mounts: a dialog of a higher rank keeps the lower slots unmounted.
struct ModalSlots {
  bool slash = true;
  bool rollback = true;
  bool wizard = false;
  bool project = false;
  bool essence = false;

  bool operator==(const ModalSlots&) const = default;
};
ModalSlots mounted_modal_slots(const AppState& state);

// "© {year} Pellix. All rights reserved.", the year of `now` in local time.
std::string rights_notice(std::chrono::system_clock::time_point now);

// "data:image/png;base64," and the embedded icon.
std::string logo_data_url();

// The brand typeface rules (when the build embedded the typeface) followed by the stylesheet.
std::string app_style_text();

// The icon font rule and app_style_text(): what the host sets as the page's stylesheet, once,
// so that no render copies or compares it.
std::string page_style_text();

// What App renders: the header, the columns, the modal slots (mounted by
// mounted_modal_slots), the status bar and the about page. Reads the state signal from the
// context.
webui::Node AppShell();

// The root. Builds its state from initial_state() on the first render, so the process must
// have a Runtime and a Platform; everything below it obtains the state signal
// (webui::Signal<AppState>) and the sender (EventSender) from its context. Its background
// threads belong to Workers of its own, joined when it goes.
webui::Node App();

// App, which once its first render reached the page adds one job per path, as a drop of
// them would (the window's command line).
webui::Node AppOpening(std::vector<std::filesystem::path> paths);
// The same, its threads run by `workers`, which must outlive it (the window's).
webui::Node AppOpening(std::vector<std::filesystem::path> paths, Workers& workers);

}  // namespace ui
