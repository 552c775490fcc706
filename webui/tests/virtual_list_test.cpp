#include "webui/virtual_list.hpp"

#include "dom_model.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "webui/runtime.hpp"

namespace webui {
namespace {

using testing::DomModel;
using testing::dump_tree;

// Running sums with one more entry than there are items: item i spans out[i] to out[i + 1], and
// the last entry is the total height. {100, 5} gives {0, 100, 105}.
std::vector<long long> offsets(const std::vector<int>& heights) {
  std::vector<long long> out{0};
  for (int h : heights) {
    out.push_back(out.back() + h);
  }
  return out;
}

TEST(VirtualWindowTest, CoversTheViewportWidenedByTheOverscan) {
  const auto tens = offsets(std::vector<int>(100, 10));  // 100 items of 10px: 1000px
  struct Case {
    const char* what;
    std::vector<long long> offsets;
    VirtualViewport viewport;
    int overscan;
    VirtualWindow want;
  };
  // Windows are half-open. In the uneven case the offsets are 0, 100, 105, 110, 115, 415, 425, so
  // the view from 108 to 118 touches items 2, 3 and 4, giving {2, 5}.
  const Case cases[] = {
      {"empty list", {0}, {0, 500}, 0, {0, 0}},
      {"top, no overscan", tens, {0, 50}, 0, {0, 5}},
      {"an item cut at both edges", tens, {15, 20}, 0, {1, 4}},
      {"overscan on both sides", tens, {500, 100}, 50, {45, 65}},
      {"overscan clipped at the top", tens, {20, 100}, 50, {0, 17}},
      {"the end", tens, {950, 50}, 100, {85, 100}},
      {"past the end still shows the last item", tens, {5000, 50}, 0, {99, 100}},
      {"not yet measured: a default viewport", tens, {0, 0}, 0, {0, 100}},
      {"uneven heights", offsets({100, 5, 5, 5, 300, 10}), {108, 10}, 0, {2, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(visible_window(c.offsets, c.viewport, c.overscan), c.want);
  }
}

// A list of `n` items under a scrolled element, as a column uses it.
class VirtualListTest : public ::testing::Test {
 protected:
  void mount(std::size_t n, int estimate) {
    rt.set_patch_sink([this](const std::string& p) {
      dom.apply(p);
      last_patch = p;
    });
    // Captures n and estimate by value, because the component renders again after mount() has
    // returned.
    rt.mount(component([this, n, estimate] {
      VirtualList& list = use_virtual_list();
      self = &list;
      return el("div")
          .id("scroller")
          .on_scroll(list.scroll_handler())(
              el("h1")("title"),
              list.render({n, [](std::size_t i) { return "k" + std::to_string(i); },
                           [estimate](std::size_t) { return estimate; },
                           [](std::size_t i) { return el("p")("item " + std::to_string(i)); }}));
    }));
    settle();
  }
  void settle() {
    sched.run_until_idle();
    EXPECT_EQ(dom.dump(), dump_tree(rt.tree()));
  }
  const Node& list_node() const { return rt.tree()[0].children[1]; }
  // Keys of the rendered items in order; the spacer children that stand in for unrendered items
  // carry no data-vkey and are skipped.
  std::vector<std::string> items() const {
    std::vector<std::string> out;
    for (const Node& c : list_node().children) {
      if (const std::string* k = c.attr("data-vkey")) {
        out.push_back(*k);
      }
    }
    return out;
  }
  void scroll(int top, int height, int offset,
              std::vector<std::pair<std::string, int>> sizes = {}) {
    Event e;
    e.type = "scroll";
    e.scroll_top = top;
    e.view_height = height;
    e.list_offset = offset;
    e.sizes = std::move(sizes);
    // A failed ASSERT leaves only this helper, so the calling test would carry on without
    // settling.
    ASSERT_TRUE(rt.dispatch(rt.tree()[0].id, e));
    settle();
  }

  // Declared before rt, which is built from it, and therefore also destroyed after it.
  ManualScheduler sched;
  Runtime rt{sched};
  DomModel dom;
  std::string last_patch;
  VirtualList* self = nullptr;
};

TEST_F(VirtualListTest, KeepsTheFullHeightAndFollowsTheScrollPosition) {
  mount(10000, 50);
  EXPECT_EQ(*list_node().attr("data-vlist"), "10000");
  EXPECT_EQ(self->height(), 500000);
  EXPECT_LT(items().size(), 100u);
  EXPECT_EQ(items().front(), "k0");

  // Less the list's offset of 100, the view covers 250010 to 250510. The expected window matches
  // 500px of overscan on each side: 249510 falls in item 4990 and 251010 in item 5020. The spacers
  // make up the rest, 4990 * 50 above and 4979 * 50 below.
  scroll(100 + 50 * 5000 + 10, 500, 100);
  EXPECT_EQ(self->window(), (VirtualWindow{4990, 5021}));
  EXPECT_EQ(items().front(), "k4990");
  EXPECT_EQ(*list_node().children.front().attr("style"), "height: 249500px;");
  EXPECT_EQ(*list_node().children.back().attr("style"), "height: 248950px;");

  // A scroll that keeps the same window renders nothing.
  const auto renders = rt.render_count();
  scroll(100 + 50 * 5000 + 13, 500, 100);
  EXPECT_EQ(rt.render_count(), renders);
}

TEST_F(VirtualListTest, MeasuredHeightsReplaceEstimatesAndScrollToShowsTheItem) {
  mount(1000, 20);
  std::vector<std::pair<std::string, int>> sizes;
  for (const std::string& k : items()) {
    sizes.emplace_back(k, 60);
  }
  const std::size_t measured = sizes.size();
  scroll(0, 400, 40, sizes);
  // Measured items count 60px and the others keep their estimate of 20px. With 50 measured, that
  // would be 3000 + 19000 = 22000.
  EXPECT_EQ(self->height(), static_cast<long long>(60 * measured + 20 * (1000 - measured)));

  // No scroll event follows, so scroll_to() alone must move the window and leave the target offset
  // in data-scroll-to, before the colon. The measured items all precede item 900, so their extra
  // height shifts that offset.
  self->scroll_to(900);
  settle();
  const std::vector<std::string> shown = items();
  EXPECT_NE(std::find(shown.begin(), shown.end(), "k900"), shown.end());
  const std::string* jump = list_node().attr("data-scroll-to");
  ASSERT_NE(jump, nullptr);
  EXPECT_EQ(jump->substr(0, jump->find(':')),
            std::to_string(60 * measured + 20 * (900 - measured)));
}

// Scrolled to the end, the list stays at its end when the items there turn out taller than
// estimated; one scrolled elsewhere, or not at all, is not moved.
TEST_F(VirtualListTest, AtTheEndStaysAtTheEndWhenItsItemsAreMeasured) {
  mount(1000, 20);
  auto taller = [this] {
    std::vector<std::pair<std::string, int>> sizes;
    for (const std::string& k : items()) {
      sizes.emplace_back(k, 60);
    }
    return sizes;
  };
  // Not scrolled: the first items measured, no jump.
  scroll(0, 400, 40, taller());
  EXPECT_EQ(list_node().attr("data-scroll-to"), nullptr);

  const long long end = self->height();
  scroll(static_cast<int>(40 + end - 400), 400, 40);
  const auto sizes = taller();
  scroll(static_cast<int>(40 + end - 400), 400, 40, sizes);
  EXPECT_EQ(items().back(), "k999");
  const std::string* jump = list_node().attr("data-scroll-to");
  ASSERT_NE(jump, nullptr);
  // The last item's bottom at the bottom of the view.
  EXPECT_EQ(jump->substr(0, jump->find(':')), std::to_string(self->height() - 400));

  // In the middle: measured items move nothing.
  const std::string before = *jump;
  scroll(20000, 400, 40);
  scroll(20000, 400, 40, taller());
  EXPECT_EQ(*list_node().attr("data-scroll-to"), before);
}

// A list that names its items' revision asks them for keys and estimates only when the
// revision or a measured height changed, and then takes the new ones.
TEST_F(VirtualListTest, ARevisionSeenBeforeReusesTheHeightsUntilOneChanges) {
  std::size_t asked = 0;
  std::optional<Signal<std::uint64_t>> revision;
  rt.set_patch_sink([this](const std::string& p) { dom.apply(p); });
  rt.mount(component([&] {
    auto rev = use_signal<std::uint64_t>(1);
    revision = rev;
    VirtualList& list = use_virtual_list();
    self = &list;
    const int estimate = rev.get() == 1 ? 20 : 30;
    return el("div")
        .id("scroller")
        .on_scroll(list.scroll_handler())(
            el("h1")("title"),
            list.render({1000,
                         [&](std::size_t i) {
                           ++asked;
                           return "k" + std::to_string(i);
                         },
                         [estimate](std::size_t) { return estimate; },
                         [](std::size_t i) { return el("p")("item " + std::to_string(i)); },
                         rev.get()}));
  }));
  settle();
  EXPECT_EQ(asked, 1000u);
  EXPECT_EQ(self->height(), 20000);

  // Scrolled to another window: drawn again from the heights it had.
  scroll(10000, 400, 0);
  EXPECT_EQ(asked, 1000u);
  EXPECT_EQ(items().front(), "k480");

  // Heights measured of items on the page: taken in place.
  scroll(10000, 400, 0, {{"k500", 60}, {"k481", 10}});
  EXPECT_EQ(asked, 1000u);
  EXPECT_EQ(self->height(), 20030);
  std::vector<int> heights(1000, 20);
  heights[481] = 10;
  heights[500] = 60;
  const auto want = offsets(heights);
  EXPECT_EQ(self->window(), visible_window(want, {10000, 400}, 400));
  EXPECT_EQ(*list_node().children.back().attr("style"),
            "height: " + std::to_string(want.back() - want[self->window().last]) + "px;");

  // One of an item the page does not show: every item looked at again.
  scroll(10000, 400, 0, {{"k5", 40}});
  EXPECT_EQ(asked, 2000u);
  EXPECT_EQ(self->height(), 20050);

  // Another revision: its estimates, the measured heights kept.
  revision->set(2);
  settle();
  EXPECT_EQ(asked, 3000u);
  EXPECT_EQ(self->height(), 997 * 30 + 60 + 10 + 40);
}

}  // namespace
}  // namespace webui
