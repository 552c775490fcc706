// A long list of which only the items near the viewport are on the page. The list keeps the
// full scroll height (a spacer above and one below the rendered items), so every item stays
// reachable by scrolling, by the keyboard and by scroll_to; the page holds a few screens of
// items whatever the list's length.
//
//   Node Column() {
//     auto& list = webui::use_virtual_list();
//     return el("div").cls("column-body").on_scroll(list.scroll_handler())(
//         list.render({rows.size(), key_of, estimate_of, render_row}));
//   }
//
// The scrolled element (an ancestor with the scroll handler) reports its position and the
// heights of the rendered items (bridge.js); until an item was measured its estimate stands
// for it. UI thread only; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "webui/node.hpp"
#include "webui/signal.hpp"

namespace webui {

struct VirtualItems {
  std::size_t count = 0;
  std::function<std::string(std::size_t)> key;  // unique within the list, stable across renders
  std::function<int(std::size_t)> estimate;     // height in pixels before the page measured it
  std::function<Node(std::size_t)> render;
  // Nonzero: names the items' keys and estimates, so that a render with the revision of the
  // one before takes the heights it worked out then instead of asking every item again (a
  // list of tens of thousands of items costs milliseconds a render otherwise). 0: ask always.
  std::uint64_t revision = 0;
};

// Items [first, last) are on the page.
struct VirtualWindow {
  std::size_t first = 0;
  std::size_t last = 0;
  bool operator==(const VirtualWindow&) const = default;
};

// Where the scrolled element stands, relative to the list (pixels); a height of 0 means the
// page has not reported yet.
struct VirtualViewport {
  int top = 0;
  int height = 0;
};

// The items that meet the viewport widened by `overscan` on both sides. `offsets` holds each
// item's top and, last, the list's height (count + 1 values, ascending).
VirtualWindow visible_window(const std::vector<long long>& offsets, VirtualViewport viewport,
                             int overscan);

class VirtualList {
 public:
  // `changed` is written whenever the list must render again (a signal of the owner).
  explicit VirtualList(Signal<std::uint64_t> changed);

  // The handler for the scrolled element's on_scroll.
  std::function<void(const Event&)> scroll_handler();
  void on_scroll(const Event& e);

  // The list element: a spacer, the items of the visible window (each wrapped in an element
  // keyed and marked for measuring), a spacer.
  Node render(const VirtualItems& items);

  // On the next render, scrolls the page to item `index`: so that it starts at the top, or
  // by as little as brings it whole into view (nothing when it is already).
  enum class Align { Top, Nearest };
  void scroll_to(std::size_t index, Align align = Align::Top);

  VirtualWindow window() const { return window_; }
  // The list's full height as last rendered.
  long long height() const { return offsets_.empty() ? 0 : offsets_.back(); }

 private:
  VirtualViewport viewport() const;
  void request();
  // Takes the heights measured since into offsets_; false when an item is not among those
  // last rendered (its position is then unknown here).
  bool take_remeasured();

  Signal<std::uint64_t> changed_;
  std::unordered_map<std::string, int> measured_;
  std::vector<long long> offsets_;
  std::vector<std::string> keys_;
  std::uint64_t offsets_revision_ = 0;  // of the items offsets_ and keys_ were made for
  // Items whose height the page reported changed since.
  std::vector<std::string> remeasured_;
  VirtualWindow window_;
  int scroll_top_ = 0;
  int view_height_ = 0;
  int list_offset_ = 0;
  long long scroll_to_ = -1;  // the list offset of the last jump
  std::uint64_t scroll_seq_ = 0;
  std::optional<std::pair<std::size_t, Align>> jump_;  // asked for, placed at the next render
};

// A VirtualList held by the calling component for its life.
VirtualList& use_virtual_list();

}  // namespace webui
