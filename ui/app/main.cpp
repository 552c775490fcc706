// The Quillo window: reads the command line (`quillo [--automation] [FOLDER...]`), decodes
// the embedded icon, opens the window and mounts App with one job per folder named.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/shared_dict.hpp"
#include "quillo/version.hpp"
#include "ui/command_line.hpp"
#include "ui/components/app.hpp"
#include "ui/posters.hpp"
#include "ui/resources.hpp"
#include "ui/store_queue.hpp"
#include "ui/worker.hpp"
#include "webui/gtk_host.hpp"

int main(int argc, char** argv) {
  webui::prepare_engine_environment();
  auto line = ui::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  if (!line) {
    std::fprintf(stderr, "quillo: %s\n%s", line.error().text().c_str(), ui::kCommandLineUsage);
    return 2;
  }
  switch (line->action) {
    case ui::CommandLine::Action::Help:
      std::fputs(ui::kCommandLineUsage, stdout);
      return 0;
    case ui::CommandLine::Action::Version:
      std::printf("quillo %s\n", quillo::kVersion);
      return 0;
    case ui::CommandLine::Action::OpenWindow:
      break;
  }
  // Built while the window opens, so that the first drop does not wait for it.
  std::jthread build_dictionary([] { (void)dictionary::shared_dict(); });
  // Every background thread of the window; declared before the host, so that they are
  // joined only once the window is gone.
  ui::Workers workers;
  auto icon = webui::Icon::from_png(ui::icon_png());
  if (!icon) {
    // The image is part of the program; failing to decode it is a build fault.
    std::fprintf(stderr, "embedded quillo_icon.png must decode: %s\n", icon.error().text().c_str());
    std::abort();
  }
  webui::WindowOptions options;
  options.title = "Pellix | Quillo";
  options.width = 1440;
  options.height = 900;
  options.min_width = 1100;
  options.min_height = 700;
  options.icon = std::move(*icon);
  options.automation = line->automation;
  // Closing mid-run would cut a file operation short and lose the outcomes not yet saved.
  options.close_guard = webui::CloseGuard{
      [&workers] { return workers.close_question(); }, [&workers] { workers.stop_file_work(); },
      [&workers] { return workers.running(ui::WorkKind::FileWork) == 0; }};
  ui::enable_posters(ui::default_poster_cache_folder());
  auto host = webui::Host::create(std::move(options));
  if (!host) {
    std::fprintf(stderr, "quillo: %s\n", host.error().text().c_str());
    return 1;
  }
  // Set once, outside the render tree: renders never copy or compare the fonts and styles.
  (*host)->set_stylesheet(ui::page_style_text());
  (*host)->mount(webui::component(
      [folders = std::move(line->folders), &workers] { return ui::AppOpening(folders, workers); }));
  const int status = (*host)->run();
  // However the window went, a run still going ends at its next safe point with its history
  // saved, and no thread outlives the window.
  workers.close();
  // Settings changed just before closing may still be on their way to the memory store.
  ui::set_store_sender({});
  ui::flush_store();
  return status;
}
