// The Quillo window: decodes the embedded icon, opens the window and mounts App. The only
// argument accepted is --automation, which lets WebKitWebDriver drive the window in tests.
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "dictionary/shared_dict.hpp"
#include "ui/components/app.hpp"
#include "ui/resources.hpp"
#include "ui/worker.hpp"
#include "webui/gtk_host.hpp"

namespace {

constexpr const char* kUsage =
    "usage: quillo [--automation]\n"
    "Opens the Quillo window. --automation lets WebKitWebDriver drive it (for tests).\n";

}  // namespace

int main(int argc, char** argv) {
  const bool automation = webui::automation_requested(argc, argv);
  if (argc > 1 && !automation) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Built while the window opens, so that the first drop does not wait for it.
  std::thread([] { (void)dictionary::shared_dict(); }).detach();
  auto icon = webui::Icon::from_png(ui::icon_png());
  if (!icon) {
    // The image is part of the program; failing to decode it is a build fault.
    std::fprintf(stderr, "embedded quillo_icon.png must decode: %s\n", icon.error().c_str());
    std::abort();
  }
  webui::WindowOptions options;
  options.title = "Pellix | Quillo";
  options.width = 1440;
  options.height = 900;
  options.min_width = 1100;
  options.min_height = 700;
  options.icon = std::move(*icon);
  options.automation = automation;
  // Closing mid-run would cut a file operation short and lose the outcomes not yet saved.
  options.close_guard = webui::CloseGuard{ui::close_question, ui::stop_file_work,
                                          [] { return ui::file_work_running() == 0; }};
  auto host = webui::Host::create(std::move(options));
  if (!host) {
    std::fprintf(stderr, "quillo: %s\n", host.error().c_str());
    return 1;
  }
  // Set once, outside the render tree: renders never copy or compare the fonts and styles.
  (*host)->set_stylesheet(ui::page_style_text());
  (*host)->mount(webui::component(ui::App));
  return (*host)->run();
}
