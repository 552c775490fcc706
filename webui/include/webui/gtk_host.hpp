// The native window: a GTK 3 window holding one WebKitGTK web view that shows the runtime's page.
// It turns page events and native drops into handler calls, offers the folder picker and link
// opening (Platform), and keeps the view on its own page: links open in the user's browser,
// dropped files are never loaded and nothing remote is fetched. Implemented by the target
// webui_gtk; no GTK type appears here.
//
// UI thread only (the thread that called Host::create); not thread-safe. Reach it from other
// threads through a Channel whose receiver runs on host.runtime().
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "webui/bridge.hpp"
#include "webui/host_error.hpp"
#include "webui/runtime.hpp"

namespace webui {

// A decoded window icon.
class Icon {
 public:
  // Decodes PNG bytes; the error (BadIcon) says why they do not decode.
  [[nodiscard]] static tl::expected<Icon, HostError> from_png(std::span<const std::uint8_t> png);
  int width() const;
  int height() const;

 private:
  friend class Host;
  std::shared_ptr<void> pixbuf_;
};

// Consulted when the user closes the window while work that must not be cut off is going on.
struct CloseGuard {
  // The question to ask before closing, or nothing to close at once.
  std::function<std::optional<std::string>()> question;
  // Called when the user agrees: let the work end at its next safe point.
  std::function<void()> stop;
  // True once the work has ended; the window closes then, the main loop running meanwhile.
  std::function<bool()> finished;
};

struct WindowOptions {
  std::string title;
  int width = 1024;  // initial inner size, logical pixels
  int height = 768;
  int min_width = 0;  // minimum inner size; 0: the toolkit's
  int min_height = 0;
  std::optional<Icon> icon;
  // Let WebKitWebDriver drive the view (the view is then created when the automation session
  // asks for it).
  bool automation = false;
  // Absent: closing the window ends the program at once.
  std::optional<CloseGuard> close_guard;
};

// True when the program was started with exactly the one argument "--automation".
bool automation_requested(int argc, char** argv);

// Sets up how the web engine draws the page; call first thing in main, before any other
// thread starts (it sets environment variables the engine's processes read). Values the
// user set are kept.
void prepare_engine_environment();

class Host final : public Platform {
 public:
  // Initialises GTK and opens the window (the window has no menu bar: GTK adds none unless
  // asked). Fails (NoDisplay) when there is no display.
  [[nodiscard]] static tl::expected<std::unique_ptr<Host>, HostError> create(
      WindowOptions options);
  ~Host() override;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  Runtime& runtime();
  // The application's stylesheet and font rules, kept across page reloads.
  void set_stylesheet(std::string css);
  void mount(Node root);
  // Runs the main loop until the window is closed.
  int run();

  void pick_folders(bool multiple,
                    std::function<void(std::vector<std::filesystem::path>)> done) override;
  void open_uri(const std::string& uri) override;
  void open_folder(const std::filesystem::path& folder) override;

  struct Impl;

 private:
  Host();
  std::unique_ptr<Impl> impl_;
};

}  // namespace webui
