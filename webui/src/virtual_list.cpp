#include "webui/virtual_list.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "webui/runtime.hpp"

namespace webui {

namespace {

// Before the page reports its size, render as if the viewport were this tall.
constexpr int kUnmeasuredViewport = 1200;
constexpr int kMinOverscan = 400;

Node spacer(const char* key, long long height) {
  return el("div")
      .cls("vlist-pad")
      .key(key)
      .attr("aria-hidden", "true")
      .style("height: " + std::to_string(height) + "px;");
}

}  // namespace

// Item i spans offsets[i] to offsets[i + 1], so there is one more offset than items. The result is
// half open: last is one past the final item.
VirtualWindow visible_window(const std::vector<long long>& offsets, VirtualViewport viewport,
                             int overscan) {
  const std::size_t count = offsets.empty() ? 0 : offsets.size() - 1;
  if (count == 0) {
    return {};
  }
  const int height = viewport.height > 0 ? viewport.height : kUnmeasuredViewport;
  const long long top = std::max<long long>(0, static_cast<long long>(viewport.top) - overscan);
  const long long bottom =
      std::max<long long>(top, static_cast<long long>(viewport.top) + height + overscan);
  // The first item ending below `top`, and the first one starting at or below `bottom`.
  auto first = std::upper_bound(offsets.begin() + 1, offsets.end(), top) - (offsets.begin() + 1);
  // With offsets 0, 100, 200, 300 and a range of 100 to 200, first is 1 and last is 2, so only the
  // middle item shows.
  auto last = std::lower_bound(offsets.begin(), offsets.end() - 1, bottom) - offsets.begin();
  VirtualWindow w;
  // A position beyond the end still yields the last item, so a list with items never gives an
  // empty window.
  w.first = std::min<std::size_t>(static_cast<std::size_t>(first), count - 1);
  w.last = std::max<std::size_t>(static_cast<std::size_t>(last), w.first + 1);
  w.last = std::min(w.last, count);
  return w;
}

VirtualList::VirtualList(Signal<std::uint64_t> changed) : changed_(std::move(changed)) {}

std::function<void(const Event&)> VirtualList::scroll_handler() {
  // Captures this, so the list must keep its address and outlive the handler.
  return [this](const Event& e) { on_scroll(e); };
}

VirtualViewport VirtualList::viewport() const {
  // Converts to list coordinates. The top is negative while the list starts below it: scrolled to
  // 50 with the list at 200 gives -150.
  return {scroll_top_ - list_offset_, view_height_};
}

void VirtualList::request() {
  changed_.set(changed_.get() + 1);
}

void VirtualList::on_scroll(const Event& e) {
  // Scrolled to the list's end (End, or dragged to the bottom) before the heights of the
  // items there came in: kept at the end after them, which would otherwise stop it short as
  // measured items grow. A list that was not scrolled stays at its top.
  const bool at_end = offsets_.size() > 1 && e.scroll_top > 0 && e.view_height > 0 &&
                      static_cast<long long>(e.scroll_top) + e.view_height >=
                          static_cast<long long>(e.list_offset) + height() - 1;
  scroll_top_ = e.scroll_top;
  view_height_ = e.view_height;
  list_offset_ = e.list_offset;
  bool remeasured = false;
  for (const auto& [key, h] : e.sizes) {
    auto [it, added] = measured_.try_emplace(key, h);
    if (added || it->second != h) {
      it->second = h;
      remeasured = true;
      remeasured_.push_back(key);
    }
  }
  if (remeasured && at_end && !jump_) {
    jump_ = {offsets_.size() - 2, Align::Nearest};
  }
  const int overscan = std::max(kMinOverscan, view_height_);
  if (remeasured || visible_window(offsets_, viewport(), overscan) != window_) {
    request();
  }
}

void VirtualList::scroll_to(std::size_t index, Align align) {
  // Only recorded here; the target is worked out in render, against fresh offsets.
  jump_ = {index, align};
  request();
}

namespace {

// Where the list must stand for item `index` to show, or nothing when it needs no move.
std::optional<long long> jump_target(const std::vector<long long>& offsets, std::size_t index,
                                     VirtualList::Align align, VirtualViewport viewport) {
  // Also covers an index that the list no longer has by the time it renders.
  if (index + 1 >= offsets.size()) {
    return std::nullopt;
  }
  const long long top = offsets[index];
  const long long bottom = offsets[index + 1];
  if (align == VirtualList::Align::Top || viewport.height <= 0) {
    return top;
  }
  if (top < viewport.top) {
    return top;
  }
  if (bottom > static_cast<long long>(viewport.top) + viewport.height) {
    // Moves just far enough to show the bottom edge: an item from 500 to 600 in a viewport of 300
    // gives 300. An item taller than the viewport shows its top instead.
    return std::min(top, bottom - viewport.height);
  }
  return std::nullopt;
}

}  // namespace

bool VirtualList::take_remeasured() {
  // The page measures the items on it, the ones last rendered.
  const std::size_t last = std::min(window_.last, keys_.size());
  for (const std::string& key : remeasured_) {
    std::size_t i = window_.first;
    while (i < last && keys_[i] != key) {
      ++i;
    }
    if (i >= last) {
      return false;
    }
    const long long delta = std::max(0, measured_.at(key)) - (offsets_[i + 1] - offsets_[i]);
    if (delta != 0) {
      for (std::size_t j = i + 1; j < offsets_.size(); ++j) {
        offsets_[j] += delta;
      }
    }
  }
  return true;
}

Node VirtualList::render(const VirtualItems& items) {
  const bool same = items.revision != 0 && items.revision == offsets_revision_ &&
                    keys_.size() == items.count && take_remeasured();
  remeasured_.clear();
  if (!same) {
    offsets_.assign(items.count + 1, 0);
    keys_.resize(items.count);
    for (std::size_t i = 0; i < items.count; ++i) {
      keys_[i] = items.key(i);
      auto it = measured_.find(keys_[i]);
      const int h = it != measured_.end() ? it->second : items.estimate(i);
      offsets_[i + 1] = offsets_[i] + std::max(0, h);
    }
    offsets_revision_ = items.revision;
  }
  const std::vector<std::string>& keys = keys_;
  if (jump_) {
    if (auto y = jump_target(offsets_, jump_->first, jump_->second, viewport())) {
      scroll_to_ = *y;
      scroll_top_ = static_cast<int>(std::min<long long>(*y + list_offset_, 1 << 30));
      ++scroll_seq_;
    }
    jump_.reset();
  }
  window_ = visible_window(offsets_, viewport(), std::max(kMinOverscan, view_height_));

  std::vector<Node> children;
  children.reserve(window_.last - window_.first + 2);
  if (window_.first > 0) {
    children.push_back(spacer("^", offsets_[window_.first]));
  }
  for (std::size_t i = window_.first; i < window_.last; ++i) {
    children.push_back(el("div").key(keys[i]).attr("data-vkey", keys[i])(items.render(i)));
  }
  if (window_.last < items.count) {
    children.push_back(spacer("$", offsets_.back() - offsets_[window_.last]));
  }
  El list = el("div");
  list.cls("vlist").attr("data-vlist", std::to_string(items.count));
  if (scroll_to_ >= 0) {
    // The last jump asked for. The page scrolls when the value changes; the sequence tells
    // two jumps to one place apart.
    list.attr("data-scroll-to", std::to_string(scroll_to_) + ":" + std::to_string(scroll_seq_));
  }
  return list(std::move(children));
}

VirtualList& use_virtual_list() {
  // Hooks are destroyed in reverse order, so creating the signal first means the list goes before
  // it.
  auto changed = use_signal<std::uint64_t>(0);
  // Held by pointer: the handlers the page calls keep its address.
  auto& list = use_hook([&] { return std::make_unique<VirtualList>(changed); });
  return *list;
}

}  // namespace webui
