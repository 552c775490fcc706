// The runtime: mounts a root component, re-renders after signal writes, diffs the result
// against what the page shows and hands the JSON patch to a sink (the GTK host, or a test).
// Also routes page events to handlers, and owns hooks, context, tasks and timers.
//
// Components are functions returning a Node; `component(f)` mounts one (node.hpp). Inside a
// component, hooks keep state per instance; they must be called in the same order on every
// render (a changed order aborts):
//
//   Node Counter() {
//     auto count = use_signal(0);                           // created on the first render only
//     auto& label = use_memo([&] { return "n=" + std::to_string(count.get()); },
//                            count.version());             // recomputed when an input changes
//     use_effect([] { return [] { /* on unmount */ }; });   // after the render reached the page
//     use_interval(std::chrono::milliseconds(500), [] { ... });
//     auto& sender = use_context<Sender<Msg>>();            // from the nearest provider; aborts if
//     none return el("button").on_click([=] { count.set(count.get() + 1); })(label);
//   }
//
// Rendering: every signal write asks for a render; the render runs on the next idle turn of the
// UI thread, so many writes give one render. It renders the whole tree from the root (hooks keep
// their state), which keeps the model simple; the diff keeps the page work small. Subtrees that
// need not render again can be wrapped in memo() (node.hpp): while their props are unchanged
// and no signal of their own was written, the page keeps them and the render skips them.
//
// UI thread only; not thread-safe (use a Channel to reach it from other threads).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "webui/channel.hpp"
#include "webui/diff.hpp"
#include "webui/node.hpp"
#include "webui/scheduler.hpp"
#include "webui/signal.hpp"

namespace webui {

class Runtime;

// What the window offers beyond the page. The GTK host implements it; tests fake it.
class Platform {
 public:
  virtual ~Platform() = default;
  // Opens a native folder picker; `done` runs later on the UI thread with the chosen folders,
  // or with none when the user cancelled or the picker failed.
  virtual void pick_folders(bool multiple,
                            std::function<void(std::vector<std::filesystem::path>)> done) = 0;
  // Opens a link in the user's browser.
  virtual void open_uri(const std::string& uri) = 0;
  // Shows a local folder in the desktop's file manager.
  virtual void open_folder(const std::filesystem::path& folder) = 0;
};

// Cancels its interval timer when destroyed.
class IntervalHandle {
 public:
  IntervalHandle() = default;
  IntervalHandle(Scheduler* s, TimerId id) : scheduler_(s), id_(id) {}
  IntervalHandle(IntervalHandle&& o) noexcept : scheduler_(o.scheduler_), id_(o.id_) {
    o.scheduler_ = nullptr;
  }
  IntervalHandle& operator=(IntervalHandle&& o) noexcept {
    std::swap(scheduler_, o.scheduler_);
    std::swap(id_, o.id_);
    return *this;
  }
  ~IntervalHandle() {
    if (scheduler_) {
      scheduler_->cancel_interval(id_);
    }
  }

 private:
  Scheduler* scheduler_ = nullptr;
  TimerId id_ = 0;
};

namespace detail {

[[noreturn]] void runtime_abort(const std::string& what);

struct HookSlot {
  virtual ~HookSlot() = default;
};

template <class T>
struct TypedSlot final : HookSlot {
  template <class Init>
  explicit TypedSlot(Init& init) : value(init()) {}
  T value;
};

struct Instance {
  Instance* parent = nullptr;
  Runtime* runtime = nullptr;
  std::type_index type = typeid(void);
  std::vector<std::unique_ptr<HookSlot>> hooks;  // in call order
  std::size_t cursor = 0;                        // next hook during a render
  std::unordered_map<std::type_index, std::shared_ptr<void>> contexts;
  std::map<std::pair<std::type_index, std::string>, std::unique_ptr<Instance>> children;
  std::size_t next_position = 0;  // unkeyed child components seen in this render
  std::uint64_t epoch = 0;        // last render that reached this instance
  // Signals made here report writes through this, marking the instance and its ancestors.
  std::shared_ptr<RenderTrigger> trigger;
  bool dirty = true;         // a signal made here was written since the last render
  bool dirty_below = false;  // ... or one made in a descendant
  // Memo instances: the props of the last render and the roots it put on the page.
  std::shared_ptr<const void> last_props;
  struct Root {
    int id;
    std::string key;
    bool keyed;
  };
  std::vector<Root> output;
  bool output_known = false;
  std::uint64_t output_epoch = 0;  // the render that recorded `output`

  Instance() = default;
  Instance(const Instance&) = delete;
  ~Instance();
};

// The instance being rendered; aborts when called outside a component's render.
Instance& current_instance();
// The render trigger for signals created in the instance being rendered.
std::weak_ptr<RenderTrigger> instance_trigger();
void* find_context(std::type_index type);

}  // namespace detail

class Runtime {
 public:
  explicit Runtime(Scheduler& scheduler);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The runtime of the render, handler or task running now; aborts when there is none.
  static Runtime& current();

  // Mounts `root` (usually component(App)) into the page's mount element; renders on the next
  // idle turn.
  void mount(Node root);
  // Receives every non-empty patch (a JSON array, see diff.hpp).
  void set_patch_sink(std::function<void(const std::string&)> sink) { sink_ = std::move(sink); }
  // The page was (re)loaded and shows nothing: the next render sends the whole tree.
  void reset_page();

  void request_render();
  // Renders now, due or not (tests, and the first frame of a fresh page).
  void render_now();
  // Renders at most once per `interval`: writes that come faster (progress of a long job)
  // share a frame, so the page repaints at a bounded rate. A page event's render does not
  // wait. 0 (the default): no limit.
  void set_frame_interval(std::chrono::milliseconds interval) { frame_interval_ = interval; }

  // Runs the handler bound to `type` on page node `id`; false when there is none (a stale
  // event for a node that has gone is ignored).
  bool dispatch(int id, const Event& event);
  // Parses one bridge message and dispatches it; `drop_paths` become the paths of a drop.
  bool dispatch_message(std::string_view json, std::vector<std::filesystem::path> drop_paths = {});

  // The rendered tree as it is on the page (elements and text nodes, ids assigned).
  const std::vector<Node>& tree() const { return tree_; }
  const Node* find(int id) const;
  std::uint64_t render_count() const { return render_count_; }

  Scheduler& scheduler() { return scheduler_; }
  void set_platform(Platform* platform) { platform_ = platform; }
  Platform& platform();  // aborts when no platform was set

  // Context visible to every component.
  template <class T>
  void provide_root_context(T value) {
    root_.contexts[std::type_index(typeid(T))] = std::make_shared<T>(std::move(value));
  }

  // Runs f on a later turn of the UI thread, as a task of this runtime.
  void spawn(std::function<void()> f);
  IntervalHandle set_interval(std::chrono::milliseconds period, std::function<void()> f);
  // Starts rx's task on this runtime; the runtime keeps the receiver for its life.
  template <class T>
  void spawn_receiver(Receiver<T> rx, std::function<void(T)> on_item,
                      std::function<void()> on_closed = {}) {
    auto owned = std::make_shared<Receiver<T>>(std::move(rx));
    owned->listen(
        scheduler_, [this, f = std::move(on_item)](T v) { run_guarded([&] { f(std::move(v)); }); },
        [this, f = std::move(on_closed)] {
          if (f) {
            run_guarded(f);
          }
        });
    adopted_.push_back(std::move(owned));
  }

  std::weak_ptr<detail::RenderTrigger> trigger() const { return trigger_; }
  void queue_effect(std::function<void()> effect) { effects_.push_back(std::move(effect)); }
  // Runs f with this runtime current, turning an escaping exception into a message.
  void run_guarded(const std::function<void()>& f);

 private:
  void expand(Node&& n, detail::Instance& owner, std::vector<Node>& out);
  void expand_element(Node& n, detail::Instance& owner);
  void expand_component(Node&& n, detail::Instance& owner, std::vector<Node>& out);
  detail::Instance& instance_for(detail::Instance& owner, const Node& n);
  void unmount_unseen(detail::Instance& inst);
  void mark_seen(detail::Instance& inst);
  void record_memo_output(std::vector<Node>& nodes);
  void post_render();

  Scheduler& scheduler_;
  Platform* platform_ = nullptr;
  std::shared_ptr<detail::RenderTrigger> trigger_;
  std::shared_ptr<Runtime*> alive_;  // posted work holds a weak_ptr to this
  detail::Instance root_;            // holds root contexts and the root component instance
  std::optional<Node> root_node_;
  std::vector<Node> tree_;
  Differ differ_;
  std::function<void(const std::string&)> sink_;
  std::vector<std::function<void()>> effects_;
  std::vector<std::shared_ptr<void>> adopted_;
  bool render_pending_ = false;
  std::chrono::milliseconds frame_interval_{0};
  std::optional<std::chrono::milliseconds> last_render_;
  TimerId frame_timer_ = 0;
  bool has_memo_ = false;  // a memo component was ever rendered: keep their outputs up to date
  std::uint64_t epoch_ = 0;
  std::uint64_t render_count_ = 0;
};

// ---- hooks (call inside a component's render) ----

// State created by `init()` on the first render of this instance, the same object afterwards.
template <class Init>
auto& use_hook(Init&& init) {
  using T = std::decay_t<std::invoke_result_t<Init&>>;
  detail::Instance& inst = detail::current_instance();
  if (inst.cursor == inst.hooks.size()) {
    inst.hooks.push_back(std::make_unique<detail::TypedSlot<T>>(init));
  }
  auto* slot = dynamic_cast<detail::TypedSlot<T>*>(inst.hooks[inst.cursor++].get());
  if (!slot) {
    detail::runtime_abort("hooks were called in a different order than on the first render");
  }
  return slot->value;
}

template <class T>
Signal<T> use_signal(T initial) {
  return use_hook([&] { return Signal<T>(std::move(initial), detail::instance_trigger()); });
}

// f() on the first render and again whenever one of `deps` compares unequal to its value on
// the previous computation.
template <class F, class... Deps>
const auto& use_memo(F&& f, const Deps&... deps) {
  using T = std::decay_t<std::invoke_result_t<F&>>;
  struct Memo {
    std::optional<std::tuple<Deps...>> deps;
    std::optional<T> value;
  };
  Memo& m = use_hook([] { return Memo{}; });
  if (!m.deps || !(*m.deps == std::tie(deps...))) {
    m.value.emplace(f());
    m.deps.emplace(deps...);
  }
  return *m.value;
}

// Runs f after the render has been sent to the page: after the first render and after every
// render in which one of `deps` changed. f may return a cleanup (std::function<void()>), run
// before f runs again and when the instance unmounts.
template <class F, class... Deps>
void use_effect(F&& f, const Deps&... deps) {
  struct Effect {
    std::optional<std::tuple<Deps...>> deps;
    std::shared_ptr<std::function<void()>> cleanup = std::make_shared<std::function<void()>>();
    ~Effect() {
      if (cleanup && *cleanup) {
        (*cleanup)();
      }
    }
  };
  Effect& e = use_hook([] { return Effect{}; });
  if (e.deps && *e.deps == std::tie(deps...)) {
    return;
  }
  e.deps.emplace(deps...);
  Runtime::current().queue_effect(
      [cleanup = std::weak_ptr(e.cleanup), f = std::forward<F>(f)]() mutable {
        auto c = cleanup.lock();
        if (!c) {
          return;  // unmounted before the effect ran
        }
        if (*c) {
          std::exchange(*c, nullptr)();
        }
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
          f();
        } else {
          *c = f();
        }
      });
}

// Calls f every `period` while this instance is mounted; f may change between renders.
template <class F>
void use_interval(std::chrono::milliseconds period, F f) {
  struct Interval {
    std::shared_ptr<std::function<void()>> f = std::make_shared<std::function<void()>>();
    IntervalHandle handle;
  };
  Interval& iv = use_hook([] { return Interval{}; });
  const bool first = !*iv.f;
  *iv.f = std::move(f);
  if (first) {
    iv.handle = Runtime::current().set_interval(period, [weak = std::weak_ptr(iv.f)] {
      if (auto fn = weak.lock()) {
        (*fn)();
      }
    });
  }
}

// Makes `value` visible to this component's descendants (replaced on every render).
template <class T>
void provide_context(T value) {
  detail::current_instance().contexts[std::type_index(typeid(T))] =
      std::make_shared<T>(std::move(value));
}

// The value of type T provided by the nearest ancestor (or the root); aborts when none is.
template <class T>
T& use_context() {
  return *static_cast<T*>(detail::find_context(std::type_index(typeid(T))));
}

// Outside a render too: tasks and platform calls of the current runtime.
inline void spawn(std::function<void()> f) {
  Runtime::current().spawn(std::move(f));
}
inline void pick_folders(bool multiple,
                         std::function<void(std::vector<std::filesystem::path>)> done) {
  Runtime::current().platform().pick_folders(multiple, std::move(done));
}

}  // namespace webui
