// A small window that exercises the layer: a counter, a text field mirrored below it, a drop
// zone that lists what was dropped or picked, and a background worker reporting through a
// channel. Started with the single argument --automation, it lets WebKitWebDriver drive it.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "webui/channel.hpp"
#include "webui/gtk_host.hpp"
#include "webui/runtime.hpp"

namespace {

using namespace webui;

// The "dragging" rule takes effect through the class App toggles on the drop zone, so the two
// names must stay equal.
constexpr const char* kStyle = R"css(
* { margin: 0; padding: 0; box-sizing: border-box; }
body { background: #1a1a1a; color: #f0f0f2; font: 14px sans-serif; padding: 20px; }
.row { display: flex; gap: 12px; align-items: center; margin-bottom: 14px; }
button, input { font: inherit; padding: 6px 12px; }
.dropzone { border: 2px dashed #333; border-radius: 14px; padding: 40px 14px; text-align: center;
            color: #888890; cursor: pointer; margin-bottom: 14px; }
.dropzone.dragging { border-color: #2f7e89; background: rgba(47, 126, 137, 0.15); color: #2f7e89; }
li { list-style: none; font-family: monospace; word-break: break-all; }
)css";

Node DroppedList(const std::vector<std::string>& items) {
  std::vector<Node> rows;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The key is the position, not the path: the list only grows at its end, so a row keeps its
    // key, and a path dropped twice still gets two distinct keys.
    rows.push_back(el("li").key(std::to_string(i)).cls("dropped-item")(items[i]));
  }
  return el("ul").id("dropped")(std::move(rows));
}

// The handlers below capture the signals by value and write to them; the tree is built from what
// the signals hold when App is called.
Node App() {
  auto count = use_signal(0);
  auto name = use_signal(std::string());
  auto upper = use_signal(std::string());
  auto dragging = use_signal(false);
  auto dropped = use_signal(std::vector<std::string>{});
  auto progress = use_signal(std::string("idle"));
  auto card = use_signal(std::string("untouched"));
  // Making the channel inside the hook ties one receiver to the stored sender; made directly in
  // the body, each call of App would create another pair.
  auto& tx = use_hook([progress] {
    auto [tx, rx] = channel<int>();
    Runtime::current().spawn_receiver<int>(std::move(rx), [progress](int step) {
      // The worker sends 1 to 5: 3 shows "step 3 of 5", while 5 fails the test and shows "done".
      progress.set(step < 5 ? "step " + std::to_string(step) + " of 5" : "done");
    });
    return tx;
  });

  // Shared by the drop handler and the folder picker. Paths are appended without a duplicate
  // check, and the empty list from a cancelled picker adds nothing.
  auto add = [dropped](const std::vector<std::filesystem::path>& paths) {
    dropped.update([&](auto& v) {
      for (const auto& p : paths) {
        v.push_back(p.string());
      }
    });
  };

  return el("div")(
      el("div").cls("row")(el("button").id("counter").on_click([count] {
        count.set(count.get() + 1);
      })("Clicked " + std::to_string(count.get()) + " times"),
                           el("button").id("work").on_click([tx] {
                             // The thread holds its own copy of the sender, so it can outlive the
                             // click handler. It reports through the channel and leaves the
                             // progress signal to the receiver; the five waits take about half a
                             // second without blocking the window.
                             std::thread([tx] {
                               for (int i = 1; i <= 5; ++i) {
                                 std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                 tx.send(i);
                               }
                             }).detach();
                           })("Start work"),
                           el("span").id("progress")(progress.get())),
      el("div").cls("row")(
          el("input")
              .id("name")
              .attr("placeholder", "Type here")
              .value(name.get())
              .on_input([name](const std::string& v) { name.set(v); }),
          el("span").id("echo")(name.get()),
          // The model rewrites what is typed here, so the page must take the new value while
          // the field has focus and keep the caret in place.
          el("input").id("upper").value(upper.get()).on_input([upper](const std::string& v) {
            std::string u = v;
            for (char& c : u) {
              // toupper is undefined for negative values other than EOF, and bytes of non-ASCII
              // text are negative where char is signed, hence the cast to unsigned char first.
              c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            upper.set(u);
          })),
      el("div")
          .id("dropzone")
          .cls("dropzone")
          .cls_if("dragging", dragging.get())
          .on_dragenter([dragging] { dragging.set(true); })
          .on_dragleave([dragging] { dragging.set(false); })
          .on_dragover([] {})
          .on_drop([dragging, add](const auto& paths) {
            // A drop ends the drag without a dragleave event, so the highlight has to be cleared
            // here too.
            dragging.set(false);
            add(paths);
          })
          .on_click([add] { pick_folders(true, add); })("Drop files or folders here, or click"),
      // A card and a button inside it whose click must not reach the card.
      el("div").id("card").cls("row").on_click([card] { card.set("card clicked"); })(
          el("span").id("card-state")(card.get()),
          el("button")
              .id("card-remove")
              .on_click([card] { card.set("button clicked"); }, Propagation::Stop)("Remove")),
      DroppedList(*dropped.read()));
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the host starts the web engine, which inherits these environment variables;
  // values the user has already set are kept.
  prepare_engine_environment();
  WindowOptions options;
  options.title = "webui demo";
  options.width = 900;
  options.height = 640;
  options.min_width = 480;
  options.min_height = 360;
  // When true, the window opens without a page, and the view is made once the automation session
  // asks for one.
  options.automation = automation_requested(argc, argv);
  auto host = Host::create(std::move(options));
  if (!host) {
    // Reached, for example, when GTK cannot open a display.
    std::fprintf(stderr, "webui_demo: %s\n", host.error().text().c_str());
    return 1;
  }
  (*host)->set_stylesheet(kStyle);
  (*host)->mount(component(App));
  // Blocks in the GTK main loop until the window is destroyed, then returns 0. The stylesheet set
  // earlier is stored and sent when the page reports ready.
  return (*host)->run();
}
