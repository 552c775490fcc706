/*
 * Checks that the differ turns one rendered tree into the next with correct and small patches.
 * Most tests go through Page, which diffs the shown tree against the new one, applies the patch to
 * a DOM model and compares the model with the new tree, ids included. The operation counts that
 * come back show how much work a patch did, and node ids show which nodes survived. A tree handed
 * to Page becomes the old side of the next diff, so the order of calls matters.
 */
#include "webui/diff.hpp"

#include "dom_model.hpp"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "webui/text.hpp"

namespace webui {
namespace {

using testing::DomModel;
using testing::dump_tree;
using testing::OpCounts;

// Keeps a page model in step with a sequence of rendered trees.
class Page {
 public:
  // Parent 0 stands for the page root. The diff also leaves its ids in next, which is why next may
  // replace shown_ only after the diff and why later calls can find nodes by id. The text
  // comparison fails the test but still returns the counts.
  OpCounts show(std::vector<Node> next) {
    std::string ops;
    differ_.diff_children(0, shown_, next, ops);
    OpCounts c = dom_.apply(Differ::frame(ops));
    shown_ = std::move(next);
    EXPECT_EQ(dom_.dump(), dump_tree(shown_));
    return c;
  }
  const std::vector<Node>& shown() const { return shown_; }
  const DomModel& dom() const { return dom_; }

 private:
  Differ differ_;
  DomModel dom_;
  std::vector<Node> shown_;
};

// A list whose items are keyed by their letter, each a row of a few elements.
std::vector<Node> keyed_list(const std::string& keys) {
  std::vector<Node> items;
  for (char k : keys) {
    const std::string s(1, k);
    // The row content depends on the key alone, so a kept row should need no attribute, text or
    // listener change, whatever its new position.
    items.push_back(el("li").key(s).cls("row")(el("span").cls("name")(s), el("b")("x")));
  }
  std::vector<Node> root;
  root.push_back(el("ul")(std::move(items)));
  return root;
}

struct ReorderCase {
  std::string from, to;
  int moves, inserts, removes;
};

TEST(DiffTest, KeyedChildrenInsertRemoveAndReorderWithFewestMoves) {
  // Kept items that already stand in rising old order can stay put, and the rest move. For abcdef
  // to fxbdca, e is removed and x inserted. The kept f b d c a had old positions 5 1 3 2 0, whose
  // longest rising run has two members, so three items move.
  const ReorderCase cases[] = {
      {"abcde", "abcde", 0, 0, 0}, {"abcde", "eabcd", 1, 0, 0},   {"abcde", "bcdea", 1, 0, 0},
      {"abcde", "edcba", 4, 0, 0}, {"abcde", "badce", 2, 0, 0},   {"abcde", "abxcde", 0, 1, 0},
      {"abcde", "ace", 0, 0, 2},   {"abcde", "xyz", 0, 3, 5},     {"", "abc", 0, 3, 0},
      {"abc", "", 0, 0, 3},        {"abcdef", "fxbdca", 3, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    Page page;
    page.show(keyed_list(c.from));
    // Ids are noted before the second show, which replaces the tree they come from.
    std::map<std::string, int> before;
    for (const Node& n : page.shown()[0].children) {
      before[n.key] = n.id;
    }
    const OpCounts ops = page.show(keyed_list(c.to));
    EXPECT_EQ(ops.moves, c.moves);
    EXPECT_EQ(ops.inserts, c.inserts);
    EXPECT_EQ(ops.removes, c.removes);
    EXPECT_EQ(ops.attrs + ops.texts + ops.listeners, 0);
    // A kept key keeps its DOM node.
    for (const Node& n : page.shown()[0].children) {
      if (before.count(n.key)) {
        EXPECT_EQ(n.id, before[n.key]) << n.key;
      }
    }
  }
}

TEST(DiffTest, RandomSequencesOfKeyedListsEndEqualToTheLastTree) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(7);
  Page page;
  std::string keys = "abcdefghijklmnop";
  for (int round = 0; round < 200; ++round) {
    std::string next;
    // Letters are drawn from the full set in each round, with about one in five left out, so a
    // letter removed earlier can return as a new node.
    for (char k : keys) {
      if (rng() % 5 != 0) {
        next += k;
      }
    }
    std::shuffle(next.begin(), next.end(), rng);
    page.show(keyed_list(next));  // Page checks the model against the tree after each patch
    // Stops at the first bad round, since later rounds would start from a model that is already
    // out of step.
    if (::testing::Test::HasFailure()) {
      FAIL() << "round " << round << ": " << next;
    }
  }
}

TEST(DiffTest, AttributeTextAndListenerChangesTouchOnlyWhatChanged) {
  Page page;
  auto tree = [](const std::string& cls, const std::string& label, bool disabled, bool click) {
    std::vector<Node> r;
    El b = el("button");
    b.cls(cls).disabled(disabled);
    if (click) {
      b.on_click([] {}, Propagation::Stop);
    }
    r.push_back(el("div").cls("card")(b(label), el("span")("same")));
    return r;
  };
  page.show(tree("btn", "Go", false, true));
  // This id must survive all the steps, which shows that the button is patched in place.
  const int button = page.shown()[0].children[0].id;

  struct Step {
    const char* what;
    std::vector<Node> tree;
    int attrs, texts, listeners;
  };
  // The steps run on one page, so each count is relative to the step before it. Setting and
  // removing an attribute both count under attrs, and a listener going on or off counts as one.
  Step steps[] = {
      {"nothing", tree("btn", "Go", false, true), 0, 0, 0},
      {"class", tree("btn primary", "Go", false, true), 1, 0, 0},
      {"text", tree("btn primary", "Stop", false, true), 0, 1, 0},
      {"disabled on", tree("btn primary", "Stop", true, true), 1, 0, 0},
      {"disabled off, listener off", tree("btn primary", "Stop", false, false), 1, 0, 1},
      {"listener back", tree("btn primary", "Stop", false, true), 0, 0, 1},
      {"class removed", tree("", "Stop", false, true), 1, 0, 0},
      {"class back", tree("btn", "Stop", false, true), 1, 0, 0},
  };
  for (auto& s : steps) {
    SCOPED_TRACE(s.what);
    const OpCounts c = page.show(std::move(s.tree));
    EXPECT_EQ(c.attrs, s.attrs);
    EXPECT_EQ(c.texts, s.texts);
    EXPECT_EQ(c.listeners, s.listeners);
    EXPECT_EQ(c.inserts + c.removes + c.moves, 0);
    EXPECT_EQ(page.shown()[0].children[0].id, button);
  }
}

TEST(DiffTest, UnkeyedChildrenMatchByPositionAndTag) {
  Page page;
  auto tree = [](std::vector<std::string> tags) {
    std::vector<Node> kids;
    for (auto& t : tags) {
      kids.push_back(el(t)(t));
    }
    std::vector<Node> r;
    r.push_back(el("div")(std::move(kids)));
    return r;
  };
  page.show(tree({"p", "p", "span"}));
  const int first = page.shown()[0].children[0].id;
  // Appending keeps every node; changing a tag replaces only that node.
  OpCounts c = page.show(tree({"p", "p", "span", "i"}));
  EXPECT_EQ(c.inserts, 1);
  EXPECT_EQ(c.removes, 0);
  c = page.show(tree({"p", "h1", "span", "i"}));
  // A tag cannot be changed in place, so p to h1 costs one insert and one remove. The text inside
  // the new node travels with the insert and is not counted apart.
  EXPECT_EQ(c.inserts, 1);
  EXPECT_EQ(c.removes, 1);
  EXPECT_EQ(page.shown()[0].children[0].id, first);
}

TEST(DiffTest, ElementAndTextSwapPlacesAndNestedChangesFollow) {
  Page page;
  std::vector<Node> a;
  a.push_back(el("div")("text first", el("b")("bold"), el("ul")(el("li")("1"), el("li")("2"))));
  page.show(std::move(a));
  std::vector<Node> b;
  b.push_back(el("div")(el("b")("bold"), "text later",
                        el("ul")(el("li")("1"), el("li")("two"), el("li")("3"))));
  page.show(std::move(b));  // checked against the tree inside show()
}

TEST(DiffTest, HostileTextAndAttributesReachThePageIntact) {
  const std::vector<std::string> names = {
      "clip\"quoted\".mxf",   "a<b>&c</script><!--", "back\\slash\n\ttab",
      "line\xe2\x80\xa8sep",  "bad\xff\xfeutf8\xc3", "emoji \xf0\x9f\x8e\xac",
      "'single' `tick` ${x}",
  };
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    // A fresh differ and an empty old tree make the patch a single full insert, so the name passes
    // through as two attribute values and a text node.
    Differ d;
    std::vector<Node> now;
    now.push_back(el("div").attr("title", name).attr("data-x", name)(name));
    std::string ops;
    std::vector<Node> none;
    d.diff_children(0, none, now, ops);
    // The patch text itself never carries the characters that could end a script or a tag.
    for (const char* bad : {"<", ">", "&", "\n", "\xe2\x80\xa8"}) {
      EXPECT_EQ(ops.find(bad), std::string::npos) << bad;
    }
    DomModel dom;
    dom.apply(Differ::frame(ops));
    const testing::DomNode* div = dom.node(now[0].id);
    ASSERT_NE(div, nullptr);
    // Bytes that are not UTF-8 cannot travel in JSON, so the page is expected to show the repaired
    // form of the name. For valid names this is the name itself.
    EXPECT_EQ(div->attrs.at("title"), valid_utf8(name));
    EXPECT_EQ(dom.node(now[0].children[0].id)->tag, valid_utf8(name));
  }
}

}  // namespace
}  // namespace webui
