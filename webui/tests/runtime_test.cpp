/*
 * Runs components on a runtime whose scheduler the test steps by hand, and replays the patches it
 * sends into a model of the page. The usual path is to mount a component, write a signal or fire a
 * page event, call settle() and then read the tree or the model. Settling also compares the two,
 * so a wrong patch fails a test that never looks at patches. Nothing reaches the tree between a
 * write and the next scheduler run, so assertions on the new state have to come after one. The
 * memo tests at the end reuse the same fixture with a list of rows.
 */
#include "webui/runtime.hpp"

#include "dom_model.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace webui {
namespace {

using testing::DomModel;
using testing::dump_tree;

// Depth-first, and the first match wins, so an id used twice in a tree would hide the later node.
const Node* find_by_id_attr(const std::vector<Node>& nodes, const std::string& id) {
  for (const Node& n : nodes) {
    if (const std::string* v = n.attr("id"); v && *v == id) {
      return &n;
    }
    if (const Node* f = find_by_id_attr(n.children, id)) {
      return f;
    }
  }
  return nullptr;
}

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before a test mounts anything, so the model sees the first patch too; a patch it missed
    // would leave it behind for good.
    rt.set_patch_sink([this](const std::string& p) {
      ++patches;
      dom.apply(p);
    });
  }
  // Runs everything due and checks the page model shows the rendered tree.
  void settle() {
    sched.run_until_idle();
    // An EXPECT, so a mismatch is recorded and the test goes on to its own checks.
    EXPECT_EQ(dom.dump(), dump_tree(rt.tree()));
  }
  const Node& by_id(const std::string& id) {
    const Node* n = find_by_id_attr(rt.tree(), id);
    EXPECT_NE(n, nullptr) << id;
    // A failed lookup yields this empty node instead of dereferencing null, so the test reports
    // the missing id and carries on.
    static Node none;
    return n ? *n : none;
  }
  // Mounts a paragraph "n" showing a counter and settles; the counter's signal.
  Signal<int>* mount_counter() {
    rt.mount(component([this] {
      auto c = use_signal(0);
      // Hands the component's own signal to the test, which can then write it from outside a
      // render.
      counter = c;
      return el("p").id("n")(std::to_string(c.get()));
    }));
    settle();
    // Points into the fixture's optional. Later renders assign to the engaged optional in place,
    // so the pointer stays good for the whole test.
    return &*counter;
  }
  // Sends an event the way the bridge reports it.
  bool fire(const std::string& id, const std::string& type, const std::string& extra = "") {
    // Translates the id attribute into the node id the runtime uses, looked up afresh on each call
    // because a rebuilt node gets a new one. `extra` is raw JSON pasted in after the type, so it
    // must bring its own leading comma.
    return rt.dispatch_message("{\"id\":" + std::to_string(by_id(id).id) + ",\"type\":\"" + type +
                               "\"" + extra + "}");
  }

  // Declared before `rt`, which is built on it: members are destroyed in reverse order, so the
  // runtime goes first while its scheduler still exists.
  ManualScheduler sched;
  Runtime rt{sched};
  DomModel dom;
  int patches = 0;
  std::optional<Signal<int>> counter;
};

TEST_F(RuntimeTest, ManyWritesGiveOneRenderOnTheNextIdleTurn) {
  Signal<int>* count = mount_counter();
  ASSERT_EQ(rt.render_count(), 1u);
  for (int i = 0; i < 10; ++i) {
    count->set(count->get() + 1);
  }
  EXPECT_EQ(rt.render_count(), 1u);  // nothing renders inside the handler's turn
  EXPECT_EQ(sched.pending_idle(), 1u);
  settle();
  EXPECT_EQ(rt.render_count(), 2u);
  EXPECT_EQ(by_id("n").text_content(), "10");
  settle();  // no write, no render
  EXPECT_EQ(rt.render_count(), 2u);
}

TEST_F(RuntimeTest, AFrameIntervalBoundsHowOftenAStreamOfWritesRenders) {
  rt.set_frame_interval(std::chrono::milliseconds(33));
  Signal<int>* count = mount_counter();
  ASSERT_EQ(rt.render_count(), 1u);
  // A write every millisecond for a second (progress of a job of 1,000 files).
  for (int ms = 0; ms < 1000; ++ms) {
    count->set(count->get() + 1);
    sched.advance(std::chrono::milliseconds(1));
  }
  // Longer than one 33 ms interval, so a write still waiting for its frame gets rendered.
  sched.advance(std::chrono::milliseconds(40));
  EXPECT_GE(rt.render_count(), 25u);
  // 1,040 ms hold 31 whole intervals of 33 ms, and the mount's render makes 32. The thousand
  // writes must share those frames.
  EXPECT_LE(rt.render_count(), 32u);
  EXPECT_EQ(by_id("n").text_content(), "1000") << "the last write always reaches the page";
  // After a quiet spell the next write renders on the next idle turn, without waiting.
  sched.advance(std::chrono::milliseconds(100));
  // Compared with a saved count, since the stream above may end on any number within its bounds.
  const auto renders = rt.render_count();
  count->set(0);
  sched.run_until_idle();
  EXPECT_EQ(rt.render_count(), renders + 1);
}

TEST_F(RuntimeTest, AClickRendersAtOnceEvenInsideTheFrameInterval) {
  rt.set_frame_interval(std::chrono::milliseconds(33));
  Signal<int> clicks(0, rt.trigger());
  rt.mount(component([&] {
    return el("button").id("b").on_click([&] { clicks.set(clicks.get() + 1); })(
        std::to_string(clicks.get()));
  }));
  settle();
  sched.advance(std::chrono::milliseconds(5));
  clicks.set(10);  // a background write just after the frame: waits for the interval
  sched.run_until_idle();
  // Only 5 of the 33 ms have passed and running the idle work does not move the clock on, so the
  // page still shows the old value.
  EXPECT_EQ(by_id("b").text_content(), "0");
  // The handler reads the signal, not the page: it finds the 10 written in the background and
  // makes it 11.
  ASSERT_TRUE(fire("b", "click"));
  sched.run_until_idle();
  EXPECT_EQ(by_id("b").text_content(), "11") << "no wait for the rest of the interval";
}

TEST_F(RuntimeTest, HooksRunOncePerInstanceAndStateFollowsKeyedComponents) {
  // The components keep what they touch alive by value: the fixture's runtime outlives this
  // body and runs the cleanups of whatever is still mounted when it goes.
  struct Seen {
    int inits = 0;
    int cleanups = 0;
    std::vector<std::string> order = {"a", "b", "c"};
    std::map<std::string, Signal<int>> counters;
  };
  auto seen = std::make_shared<Seen>();
  // `seen->order` is plain data and changing it schedules nothing. Each change is therefore
  // followed by a write of a new number here, which brings the render.
  Signal<int> tick(0, rt.trigger());
  auto item = [seen](const std::string& name) {
    return component(
        [seen, name] {
          auto n = use_signal(0);
          // The body runs when an instance is created, so `inits` counts instances and not
          // renders.
          use_hook([seen] {
            ++seen->inits;
            return 0;
          });
          // The returned function is the cleanup. With no inputs given it waits for the unmount: b
          // renders several times before it is removed, yet adds one cleanup.
          use_effect([seen] { return std::function<void()>([seen] { ++seen->cleanups; }); });
          // Overwrites the entry, because a b that was removed and comes back has a new signal;
          // the old one belongs to the instance that went.
          seen->counters.insert_or_assign(name, n);
          return el("li").id(name)(name + "=" + std::to_string(n.get()));
        },
        name);
  };
  rt.mount(component([seen, item, tick] {
    (void)tick.get();
    std::vector<Node> items;
    for (const auto& k : seen->order) {
      items.push_back(item(k));
    }
    return el("ul")(std::move(items));
  }));
  settle();
  EXPECT_EQ(seen->inits, 3);
  seen->counters.at("b").set(5);
  settle();
  seen->order = {"c", "b", "a"};
  tick.set(1);
  settle();
  EXPECT_EQ(seen->inits, 3);  // reordering keeps the instances
  EXPECT_EQ(by_id("b").text_content(), "b=5");
  EXPECT_EQ(by_id("a").text_content(), "a=0");
  seen->order = {"c", "a"};
  tick.set(2);
  settle();
  EXPECT_EQ(seen->cleanups, 1);  // b unmounted
  seen->order = {"c", "a", "b"};
  tick.set(3);
  settle();
  EXPECT_EQ(seen->inits, 4);  // a new b starts fresh
  EXPECT_EQ(by_id("b").text_content(), "b=0");
  seen->order.clear();
  tick.set(4);
  settle();
  // One from the b removed earlier and three from clearing c, a and the new b, which matches the
  // four inits.
  EXPECT_EQ(seen->cleanups, 4);  // every instance that went ran its cleanup once
}

TEST_F(RuntimeTest, MemoRecomputesOnlyWhenAnInputChanges) {
  int computed = 0;
  Signal<int> input(1, rt.trigger());
  Signal<int> unrelated(0, rt.trigger());
  rt.mount(component([&] {
    const int in = input.get();
    (void)unrelated.get();
    // `in` is passed as the input as well as captured: a change of the input is what makes the
    // function run again, and the capture is what it computes from.
    const int& doubled = use_memo(
        [&] {
          ++computed;
          return in * 2;
        },
        in);
    return el("p").id("m")(std::to_string(doubled));
  }));
  settle();
  struct Step {
    const char* what;
    std::function<void()> change;
    int computed;
    std::string shown;
  };
  // The steps build on one another, so `computed` is a running total that starts at 1 from the
  // mount. Input 1 shows 2; input 4 shows 8 after the second computation.
  const Step steps[] = {
      {"unrelated write", [&] { unrelated.set(1); }, 1, "2"},
      {"same value written", [&] { input.set(1); }, 1, "2"},
      {"input changes", [&] { input.set(4); }, 2, "8"},
      {"unrelated again", [&] { unrelated.set(2); }, 2, "8"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    settle();
    EXPECT_EQ(computed, s.computed);
    EXPECT_EQ(by_id("m").text_content(), s.shown);
  }
}

struct Theme {
  std::string name;
};

TEST_F(RuntimeTest, ContextComesFromTheNearestProvider) {
  rt.provide_root_context(Theme{"root"});
  auto reader = [](std::string id) {
    // The id doubles as the component's key, which tells the readers apart among their siblings.
    return component([id] { return el("span").id(id)(use_context<Theme>().name); }, id);
  };
  rt.mount(component([&] {
    // "top" is a sibling of the providing component and must not see its theme. "deep" sits one
    // more component down and must still find it.
    return el("div")(reader("top"), component([&] {
                       provide_context(Theme{"inner"});
                       return el("div")(reader("nested"),
                                        component([&] { return el("div")(reader("deep")); }));
                     }));
  }));
  settle();
  EXPECT_EQ(by_id("top").text_content(), "root");
  EXPECT_EQ(by_id("nested").text_content(), "inner");
  EXPECT_EQ(by_id("deep").text_content(), "inner");
}

TEST(RuntimeDeathTest, MissingContextAndChangedHookOrderAbort) {
  // This style starts the test program anew for each death check instead of carrying on from a
  // fork. The runtime is built inside the checked statement, so it lives and aborts in that child
  // process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ManualScheduler s;
        Runtime r(s);
        r.mount(component([] { return el("p")(use_context<Theme>().name); }));
        r.render_now();
      },
      "no context of type");
  EXPECT_DEATH(
      {
        ManualScheduler s;
        Runtime r(s);
        Signal<bool> extra(false, r.trigger());
        r.mount(component([&] {
          // On the first render the first hook is the int signal below. After the write a string
          // signal takes its place, and the runtime must abort rather than hand out state of the
          // wrong type.
          if (extra.get()) {
            use_signal(std::string("later"));
          }
          use_signal(0);
          return el("p")("x");
        }));
        r.render_now();
        extra.set(true);
        s.run_until_idle();
      },
      "different order");
}

TEST_F(RuntimeTest, EventsReachTheirHandlersWithWhatThePageReported) {
  std::vector<std::string> seen;
  rt.mount(component([&] {
    return el("div").on_click([&] {
      seen.push_back("div click");
    })(el("input").id("text").on_input([&](const std::string& v) { seen.push_back("input " + v); }),
       el("input").id("box").attr("type", "checkbox").on_change([&](const Event& e) {
         // The message also carries the value "on", but the entry comes from `checked`; a box
         // reported unchecked would log "off".
         seen.push_back(e.checked ? "on" : "off");
       }),
       el("input").id("key").on_keydown([&](const std::string& k) { seen.push_back("key " + k); }),
       el("div").id("zone").on_drop([&](const std::vector<std::filesystem::path>& ps) {
         for (const auto& p : ps) {
           seen.push_back("drop " + p.string());
         }
       }));
  }));
  settle();
  // The value is escaped once more for JSON, so the handler must receive ab"c with the backslash
  // gone.
  EXPECT_TRUE(fire("text", "input", ",\"value\":\"ab\\\"c\""));
  EXPECT_TRUE(fire("box", "change", ",\"value\":\"on\",\"checked\":true"));
  EXPECT_TRUE(fire("key", "keydown", ",\"key\":\"Enter\""));
  // The paths travel beside the message and not in its JSON, so the quotes in the second one need
  // no escaping.
  EXPECT_TRUE(
      rt.dispatch_message("{\"id\":" + std::to_string(by_id("zone").id) + ",\"type\":\"drop\"}",
                          {"/media/A001", "/media/it's \"odd\""}));
  // The enclosing div does listen for clicks, yet the dispatch reports false and "div click" is
  // missing from the list below: an event goes to the node it names and does not climb.
  EXPECT_FALSE(fire("text", "click"));  // no click handler on the input itself
  EXPECT_FALSE(rt.dispatch_message("{\"id\":99999,\"type\":\"click\"}"));  // a node long gone
  EXPECT_FALSE(rt.dispatch_message("not json"));
  const std::vector<std::string> want = {"input ab\"c", "on", "key Enter", "drop /media/A001",
                                         "drop /media/it's \"odd\""};
  EXPECT_EQ(seen, want);
}

TEST_F(RuntimeTest, IntervalsTickWhileMountedAndTasksRunLater) {
  int ticks = 0;
  bool ran = false;
  Signal<bool> shown(true, rt.trigger());
  rt.mount(component([&] {
    if (!shown.get()) {
      return el("p")("gone");
    }
    return el("div")(component([&] {
      use_interval(std::chrono::milliseconds(500), [&] { ++ticks; });
      return el("p")("ticking");
    }));
  }));
  settle();
  sched.advance(std::chrono::milliseconds(1600));
  // 1,600 ms hold three whole periods of 500 ms; the fourth would fall at 2,000.
  EXPECT_EQ(ticks, 3);
  shown.set(false);
  settle();
  // Replacing the div unmounts the component inside it, and its interval has to go too, or the
  // callback would keep ticking.
  EXPECT_EQ(sched.active_intervals(), 0u);
  sched.advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(ticks, 3);

  rt.spawn([&] { ran = true; });
  EXPECT_FALSE(ran);
  settle();
  EXPECT_TRUE(ran);
}

TEST_F(RuntimeTest, ChannelItemsDriveStateThroughTheReceiverTask) {
  auto [tx, rx] = channel<std::string>();
  Signal<std::vector<std::string>> log({}, rt.trigger());
  rt.spawn_receiver<std::string>(
      std::move(rx), [&](std::string s) { log.update([&](auto& v) { v.push_back(s); }); });
  rt.mount(component([&] {
    std::vector<Node> items;
    for (const auto& s : *log.read()) {
      items.push_back(el("li")(s));
    }
    return el("ul").id("log")(std::move(items));
  }));
  settle();
  // Joined before settling, so both items are already waiting when the receiver task runs. That
  // makes the single extra render below certain and not a matter of timing.
  std::thread([tx = tx] {
    tx.send("one");
    tx.send("two");
  }).join();
  settle();
  EXPECT_EQ(by_id("log").text_content(), "onetwo");
  EXPECT_EQ(rt.render_count(), 2u);  // two items, one render
}

TEST_F(RuntimeTest, AnInputKeepsItsNodeAndPatchesOnlyItsValue) {
  Signal<std::string> text(std::string("ab"), rt.trigger());
  rt.mount(component([&] {
    const std::string t = text.get();
    return el("div")(
        el("input").id("field").value(t).on_input([&](const std::string& v) { text.set(v); }),
        el("p").id("echo")(t));
  }));
  settle();
  const int field = by_id("field").id;
  const int before = patches;
  fire("field", "input", ",\"value\":\"abc\"");
  settle();
  // The field's value and the echoed text both changed, and their operations must arrive together
  // in one patch.
  EXPECT_EQ(patches, before + 1);
  // Input and paragraph keep their places, so the differ carries the old id over and sends an
  // attribute change. A replaced node would have a new id, and a real page would lose focus and
  // caret.
  EXPECT_EQ(by_id("field").id, field);
  EXPECT_EQ(dom.node(field)->attrs.at("value"), "abc");
  EXPECT_EQ(by_id("echo").text_content(), "abc");
}

TEST_F(RuntimeTest, EffectsRunAfterTheRenderAndAgainOnlyWhenTheirInputsChange) {
  std::vector<std::string> log;
  Signal<int> input(1, rt.trigger());
  Signal<int> unrelated(0, rt.trigger());
  Signal<bool> shown(true, rt.trigger());
  rt.mount(component([&] {
    if (!shown.get()) {
      return el("p")("none");
    }
    return el("div")(component([&] {
      const int in = input.get();
      (void)unrelated.get();
      use_effect(
          [&, in] {
            // The page already has this render's patch when the effect runs.
            log.push_back("run " + std::to_string(in) + " after " + std::to_string(patches));
            return std::function<void()>([&, in] { log.push_back("undo " + std::to_string(in)); });
          },
          in);
      return el("p")(std::to_string(in));
    }));
  }));
  settle();
  unrelated.set(1);
  settle();
  input.set(2);
  settle();
  shown.set(false);
  settle();
  // The unrelated write leaves no entry and sends no patch, which is why the second run counts two
  // patches and not three. The last undo comes from the unmount.
  EXPECT_EQ(log, (std::vector<std::string>{"run 1 after 1", "undo 1", "run 2 after 2", "undo 2"}));
}

TEST_F(RuntimeTest, AReloadedPageGetsTheWholeTreeAgain) {
  Signal<int> n(3, rt.trigger());
  rt.mount(component([&] {
    std::vector<Node> items;
    for (int i = 0; i < n.get(); ++i) {
      items.push_back(el("li").key(std::to_string(i))(std::to_string(i)));
    }
    // A memo whose props never change must still reach the fresh page.
    return fragment(el("ul").cls("list")(std::move(items)),
                    memo("still", 1, [](int) { return el("p").id("memo")("kept"); }));
  }));
  settle();
  dom = DomModel();  // the web process restarted: an empty page
  // Tells the runtime that the page holds nothing. Without it later patches would name nodes the
  // empty model does not have.
  rt.reset_page();
  settle();  // checks the fresh page against the tree
  EXPECT_EQ(by_id("memo").text_content(), "kept");
  n.set(4);
  settle();
  // The first root is the list itself: a fragment adds no node of its own around its children.
  EXPECT_EQ(rt.tree()[0].children.size(), 4u);
}

}  // namespace
}  // namespace webui

namespace webui {
namespace {

struct RowProps {
  std::string name;
  bool selected = false;
  // The comparison by which a memo row can tell whether its props changed; a field left out of it
  // would change without the row rendering.
  bool operator==(const RowProps&) const = default;
};

class MemoTest : public RuntimeTest {
 protected:
  // A list of memo rows; each counts its renders and has a click handler and a nested
  // component with a signal of its own.
  void mount_list() {
    rt.mount(component([this] {
      (void)tick.get();
      std::vector<Node> rows;
      for (const auto& [key, props] : rows_) {
        // The row takes its props as `p` and does not capture them. Anything else it read, apart
        // from signals, could go stale while the row is being reused.
        rows.push_back(memo(key, props, [this, key = key](const RowProps& p) {
          ++renders[key];
          auto own = use_signal(0);
          owns.insert_or_assign(key, own);
          return el("li").id(key).cls_if("selected", p.selected).on_click([this, key = key] {
            clicked.push_back(key);
          })(p.name + ":" + std::to_string(own.get()), component([this, key = key] {
               auto inner = use_signal(0);
               inners.insert_or_assign(key, inner);
               return el("b")(std::to_string(inner.get()));
             }));
        }));
      }
      // Turning `wrap_` on changes the root's tag, so the differ cannot pair the old list with the
      // new tree and removes it whole.
      return wrap_ ? el("section")(el("ul")(std::move(rows))) : el("ul")(std::move(rows));
    }));
    settle();
  }
  void rerender() {
    tick.set(tick.get() + 1);
    settle();
  }

  Signal<int> tick{0, rt.trigger()};
  std::vector<std::pair<std::string, RowProps>> rows_ = {
      {"a", {"A"}}, {"b", {"B"}}, {"c", {"C"}}, {"d", {"D"}}};
  bool wrap_ = false;
  std::map<std::string, int> renders;
  std::map<std::string, Signal<int>> owns, inners;
  std::vector<std::string> clicked;
};

TEST_F(MemoTest, OnlyRowsWhosePropsChangedRenderAgain) {
  mount_list();
  rows_[1].second.selected = true;
  rerender();
  EXPECT_EQ(renders, (std::map<std::string, int>{{"a", 1}, {"b", 2}, {"c", 1}, {"d", 1}}));
  EXPECT_EQ(*by_id("b").attr("class"), "selected");

  // The new order takes old positions 3, 2, 1, 0. No two of them ascend, so one row stays in place
  // and the other three move.
  std::reverse(rows_.begin(), rows_.end());  // moves, no renders
  rerender();
  EXPECT_EQ(renders, (std::map<std::string, int>{{"a", 1}, {"b", 2}, {"c", 1}, {"d", 1}}));
  EXPECT_EQ(by_id("d").text_content(), "D:00");

  // The reused row's old node is moved into the new tree with its listeners, so the click still
  // finds a handler though the row did not render.
  fire("c", "click");  // a reused row keeps its handler
  EXPECT_EQ(clicked, std::vector<std::string>{"c"});
}

TEST_F(MemoTest, ASignalOfTheRowOrOfAComponentInsideItRendersItAgain) {
  mount_list();
  owns.at("a").set(5);
  settle();
  EXPECT_EQ(renders["a"], 2);
  EXPECT_EQ(by_id("a").text_content(), "A:50");
  inners.at("c").set(7);
  settle();
  EXPECT_EQ(by_id("c").text_content(), "C:07");
  rerender();  // nothing changed since: all reused, and the state inside survives
  // Row c counts 2 because a signal inside its nested component renders the memo around it as
  // well; the last rerender adds nothing.
  EXPECT_EQ(renders, (std::map<std::string, int>{{"a", 2}, {"b", 1}, {"c", 2}, {"d", 1}}));
  EXPECT_EQ(by_id("c").text_content(), "C:07");
}

TEST_F(MemoTest, ReusedRowsFollowWhenTheirParentIsReplaced) {
  mount_list();
  wrap_ = true;  // the ul gets a new parent: the rows must be rebuilt from what was shown
  rerender();
  EXPECT_EQ(renders, (std::map<std::string, int>{{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}}));
  EXPECT_EQ(by_id("b").text_content(), "B:00");
  // Uses b's new id, so it checks that the copied row is still tied to its handler.
  fire("b", "click");
  // A props change after the rebuild must still reach the page, which shows the memo goes on from
  // the copied nodes.
  rows_[0].second.name = "A2";
  rerender();
  EXPECT_EQ(by_id("a").text_content(), "A2:00");
  EXPECT_EQ(clicked, std::vector<std::string>{"b"});
}

}  // namespace
}  // namespace webui
