/*
 * Keeps a page in step with a tree of components: it renders the mounted root, diffs the result
 * against the last tree, hands the patch to a sink and routes page events to handlers. A state
 * change marks its instance dirty and requests a render; requests are merged and spaced by the
 * frame interval, then render_now runs from the scheduler's idle queue. During a render, instances
 * are found by slot and stamped with the current epoch, and those left with an older stamp are
 * unmounted afterwards. Thread-local pointers tell hooks which runtime and instance they serve.
 */
#include "webui/runtime.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "webui/bridge.hpp"

namespace webui {

namespace {

thread_local Runtime* t_runtime = nullptr;
thread_local detail::Instance* t_instance = nullptr;

// Makes a runtime (and an instance) current for a scope, restoring the previous ones.
class CurrentScope {
 public:
  // The initializers read the old pointers before the body overwrites them. Scopes nest:
  // render_now makes root_ current, a component's render makes its own instance current, and root_
  // comes back afterwards.
  CurrentScope(Runtime* r, detail::Instance* i) : runtime_(t_runtime), instance_(t_instance) {
    t_runtime = r;
    t_instance = i;
  }
  ~CurrentScope() {
    t_runtime = runtime_;
    t_instance = instance_;
  }
  CurrentScope(const CurrentScope&) = delete;

 private:
  Runtime* runtime_;
  detail::Instance* instance_;
};

// Call this only from inside a catch block: it rethrows the exception in flight to learn its type,
// and a bare throw with none in flight terminates the program.
void report_exception(const char* where) {
  try {
    throw;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "webui: %s failed: %s\n", where, e.what());
  } catch (...) {
    std::fprintf(stderr, "webui: %s failed\n", where);
  }
}

}  // namespace

namespace detail {

void signal_abort(const char* what) {
  std::fprintf(stderr, "webui: %s\n", what);
  std::abort();
}

void runtime_abort(const std::string& what) {
  std::fprintf(stderr, "webui: %s\n", what.c_str());
  std::abort();
}

Instance::~Instance() {
  if (trigger) {
    // The request captures a raw pointer to this instance, so it is cut before any child or hook
    // destructor runs.
    trigger->request = nullptr;
  }
  children.clear();  // descendants unmount first
  while (!hooks.empty()) {
    hooks.pop_back();  // later hooks may use earlier ones
  }
}

Instance& current_instance() {
  // The root instance has no parent and belongs to no component, so hooks are refused there as
  // well as in handlers, where no instance is current.
  if (!t_instance || t_instance->parent == nullptr) {
    runtime_abort("a hook was called outside a component's render");
  }
  return *t_instance;
}

std::weak_ptr<RenderTrigger> instance_trigger() {
  Instance& inst = current_instance();
  // Made on first use and then shared. The instance owns it and callers get a weak pointer, so
  // holding one does not keep the trigger alive.
  if (!inst.trigger) {
    inst.trigger = std::make_shared<RenderTrigger>();
    inst.trigger->request = [i = &inst] {
      i->dirty = true;
      // Ancestors are flagged too, because a memo above with equal props would otherwise be reused
      // and this instance never reached.
      for (Instance* p = i->parent; p; p = p->parent) {
        p->dirty_below = true;
      }
      i->runtime->request_render();
    };
  }
  return inst.trigger;
}

void* find_context(std::type_index type) {
  if (!t_instance) {
    runtime_abort("use_context was called outside a component's render");
  }
  // The search starts at the calling instance and climbs, so the nearest context of the type hides
  // those further up.
  for (Instance* i = t_instance; i; i = i->parent) {
    if (auto it = i->contexts.find(type); it != i->contexts.end()) {
      return it->second.get();
    }
  }
  runtime_abort(std::string("use_context: no context of type ") + type.name() + " is provided");
}

}  // namespace detail

// alive_ holds a pointer to this runtime. Posted callbacks keep a weak reference to it and do
// nothing once the runtime is destroyed.
Runtime::Runtime(Scheduler& scheduler)
    : scheduler_(scheduler),
      trigger_(std::make_shared<detail::RenderTrigger>()),
      alive_(std::make_shared<Runtime*>(this)) {
  root_.runtime = this;
  trigger_->request = [this] { request_render(); };
}

Runtime::~Runtime() {
  trigger_->request = nullptr;
  if (frame_timer_ != 0) {
    scheduler_.cancel_interval(frame_timer_);
  }
  // Destructors run by the clearing below can still reach this runtime through current(), but
  // cannot call hooks.
  CurrentScope scope(this, nullptr);
  adopted_.clear();
  root_.children.clear();
  root_.hooks.clear();
}

Runtime& Runtime::current() {
  if (!t_runtime) {
    detail::runtime_abort("no runtime is running on this thread");
  }
  return *t_runtime;
}

void Runtime::mount(Node root) {
  root_node_ = std::move(root);
  request_render();
}

namespace {

// After a reload nothing a memo put on the page is there any more: each renders again.
void forget_memo_outputs(detail::Instance& inst) {
  inst.output_known = false;
  inst.output.clear();
  for (auto& [id, child] : inst.children) {
    forget_memo_outputs(*child);
  }
}

}  // namespace

// With an empty tree the next diff starts from nothing and describes the whole page again.
// Component instances stay, so the state in their hooks survives.
void Runtime::reset_page() {
  tree_.clear();
  forget_memo_outputs(root_);
  request_render();
}

void Runtime::post_render() {
  scheduler_.post_idle([weak = std::weak_ptr<Runtime*>(alive_)] {
    // A render forced meanwhile (render_now) may have done the work already.
    if (auto self = weak.lock(); self && (*self)->render_pending_) {
      (*self)->render_now();
    }
  });
}

void Runtime::request_render() {
  // One pending render serves any number of requests until render_now clears the flag.
  if (render_pending_) {
    return;
  }
  render_pending_ = true;
  // With an interval of 16 ms, a last render at 100 and the clock at 110, the wait is 6 ms. The
  // first render has nothing to wait for.
  const auto wait = last_render_ ? *last_render_ + frame_interval_ - scheduler_.now()
                                 : std::chrono::milliseconds(0);
  if (frame_interval_.count() <= 0 || wait.count() <= 0) {
    post_render();
    return;
  }
  // Too soon after the last frame: render once the interval has passed.
  frame_timer_ = scheduler_.add_interval(wait, [this] {
    // Scheduler timers repeat, so this one cancels itself on its first run. Zero in frame_timer_
    // means that no frame is waiting on a timer.
    scheduler_.cancel_interval(std::exchange(frame_timer_, 0));
    post_render();
  });
}

void Runtime::render_now() {
  // Cleared before any component runs, so a change made during this render or its effects requests
  // another frame instead of being swallowed.
  render_pending_ = false;
  if (frame_timer_ != 0) {
    scheduler_.cancel_interval(std::exchange(frame_timer_, 0));
  }
  last_render_ = scheduler_.now();
  if (!root_node_) {
    return;
  }
  CurrentScope scope(this, &root_);
  // An instance stamped with this number has been used in this render.
  ++epoch_;
  root_.next_position = 0;
  std::vector<Node> next;
  try {
    // Expansion consumes its input, so a copy goes in and root_node_ stays whole for the next
    // render.
    expand(Node(*root_node_), root_, next);
  } catch (...) {
    report_exception("render");
    // Returning here also skips unmounting: instances after the point of failure were not reached
    // and would wrongly look unused.
    return;  // the page keeps its last good tree
  }
  std::string ops;
  differ_.diff_children(0, tree_, next, ops);
  if (has_memo_) {
    // Has to follow the diff, which gives the new nodes their page ids.
    record_memo_output(next);
  }
  // The new tree is in place before the sink runs, so a lookup by id already matches the patch
  // being sent.
  std::vector<Node> old = std::exchange(tree_, std::move(next));
  ++render_count_;
  if (!ops.empty() && sink_) {
    sink_(Differ::frame(ops));
  }
  old.clear();  // after the page has its patch
  unmount_unseen(root_);
  // The list is taken out before it runs, so an effect that queues another does not change the
  // vector being looped over.
  auto effects = std::move(effects_);
  effects_.clear();
  for (auto& e : effects) {
    run_guarded(e);
  }
}

// Flattens a node into out: empties vanish, while fragments and components are replaced by what
// they contain or render. What reaches out is text, elements and reused placeholders.
void Runtime::expand(Node&& n, detail::Instance& owner, std::vector<Node>& out) {
  switch (n.kind) {
    case NodeKind::Empty:
      return;
    case NodeKind::Text:
      out.push_back(std::move(n));
      return;
    case NodeKind::Fragment:
      for (Node& c : n.children) {
        expand(std::move(c), owner, out);
      }
      return;
    case NodeKind::Element:
      expand_element(n, owner);
      out.push_back(std::move(n));
      return;
    case NodeKind::Component:
      expand_component(std::move(n), owner, out);
      return;
    case NodeKind::Reused:
      out.push_back(std::move(n));
      return;
  }
}

void Runtime::expand_element(Node& n, detail::Instance& owner) {
  bool plain = true;  // only elements and text below: nothing to splice at this level
  for (const Node& c : n.children) {
    plain = plain && (c.kind == NodeKind::Element || c.kind == NodeKind::Text);
  }
  if (plain) {
    for (Node& c : n.children) {
      if (c.kind == NodeKind::Element) {
        expand_element(c, owner);
      }
    }
    return;
  }
  // A child can become no node or several, so the list is rebuilt and the reserved size is only a
  // first guess.
  std::vector<Node> kids;
  kids.reserve(n.children.size());
  for (Node& c : n.children) {
    expand(std::move(c), owner, kids);
  }
  n.children = std::move(kids);
}

void Runtime::expand_component(Node&& n, detail::Instance& owner, std::vector<Node>& out) {
  detail::Instance& inst = instance_for(owner, n);
  const ComponentInfo& info = *n.component;
  if (info.props_equal && inst.output_known && !inst.dirty && !inst.dirty_below &&
      inst.last_props && info.props_equal(inst.last_props.get(), info.props.get())) {
    // Nothing it renders can have changed: the page keeps what it shows.
    mark_seen(inst);
    // The placeholders carry the page id and key of each root, so the diff can match them to what
    // is shown without the subtree being rendered.
    for (const auto& root : inst.output) {
      Node r;
      r.kind = NodeKind::Reused;
      r.id = root.id;
      r.key = root.key;
      r.keyed = root.keyed;
      r.memo_owner = &inst;
      out.push_back(std::move(r));
    }
    return;
  }
  inst.epoch = epoch_;
  // Hooks find their stored state by call order, so counting restarts with each render.
  inst.cursor = 0;
  inst.next_position = 0;
  // Cleared before render() is called, so a change made while it runs marks the instance dirty
  // again.
  inst.dirty = false;
  inst.dirty_below = false;
  Node result;
  {
    CurrentScope scope(this, &inst);
    result = n.component->render();
  }
  if (inst.cursor != inst.hooks.size()) {
    detail::runtime_abort("a component called fewer hooks than on its first render");
  }
  const std::size_t first = out.size();
  expand(std::move(result), inst, out);
  // A keyed component keys what it renders, so the list diff can follow it.
  if (n.keyed && out.size() == first + 1 && !out[first].keyed) {
    // Only a lone root without a key takes it: two roots would share one key, and a root's own key
    // is kept.
    out[first].key = n.key;
    out[first].keyed = true;
  }
  if (info.props_equal) {
    has_memo_ = true;
    inst.last_props = info.props;
    inst.output_known = false;  // learnt after the diff, once the roots have page ids
    for (std::size_t k = first; k < out.size(); ++k) {
      // This overwrites a mark an inner memo left on the same node, so the outermost memo owns a
      // shared root.
      out[k].memo_owner = &inst;
    }
  }
}

detail::Instance& Runtime::instance_for(detail::Instance& owner, const Node& n) {
  // The prefixes keep key "1" (slot k1) apart from position 1 (slot #1). Keyed components do not
  // use up a position: an unkeyed one, one keyed "a" and another unkeyed one get #0, ka and #1.
  // The type is part of the id too, so another component type in the same slot starts with fresh
  // state.
  std::string slot = n.keyed ? "k" + n.key : "#" + std::to_string(owner.next_position++);
  auto id = std::make_pair(n.component->type, std::move(slot));
  auto it = owner.children.find(id);
  if (it == owner.children.end()) {
    auto inst = std::make_unique<detail::Instance>();
    inst->parent = &owner;
    inst->runtime = this;
    inst->type = n.component->type;
    it = owner.children.emplace(std::move(id), std::move(inst)).first;
  } else if (it->second->epoch == epoch_) {
    // The slot was already taken in this render. Positions are handed out once per render, so only
    // keys can collide.
    detail::runtime_abort("two sibling components share the key '" + n.key + "'");
  }
  return *it->second;
}

// A reused memo does not visit its descendants, so they are stamped here; otherwise unmount_unseen
// would destroy them and their state.
void Runtime::mark_seen(detail::Instance& inst) {
  inst.epoch = epoch_;
  for (auto& [id, child] : inst.children) {
    mark_seen(*child);
  }
}

// Records, for each memo instance on the page, the page ids of its roots (fresh ones where a
// subtree was rebuilt). Reused subtrees are not entered: nothing inside them changed.
void Runtime::record_memo_output(std::vector<Node>& nodes) {
  for (Node& n : nodes) {
    if (n.memo_owner) {
      auto* inst = static_cast<detail::Instance*>(n.memo_owner);
      // The first root met in a render starts the list afresh and later roots of the same instance
      // append to it, so a memo with two roots ends with two entries.
      if (inst->output_epoch != epoch_) {
        inst->output.clear();
        inst->output_epoch = epoch_;
        inst->output_known = true;
      }
      inst->output.push_back({n.id, n.key, n.keyed});
    }
    if (n.reused) {
      // The mark holds for one pass only, as the node itself stays in the tree.
      n.reused = false;
      continue;
    }
    record_memo_output(n.children);
  }
}

void Runtime::unmount_unseen(detail::Instance& inst) {
  for (auto it = inst.children.begin(); it != inst.children.end();) {
    if (it->second->epoch != epoch_) {
      // Erasing destroys the instance with everything below it, so only survivors need a further
      // walk.
      it = inst.children.erase(it);
    } else {
      unmount_unseen(*it->second);
      ++it;
    }
  }
}

namespace {

// Events are rare next to renders, so a walk beats keeping an index up to date.
const Node* find_in(const std::vector<Node>& nodes, int id) {
  for (const Node& n : nodes) {
    if (n.id == id) {
      return &n;
    }
    if (const Node* f = find_in(n.children, id)) {
      return f;
    }
  }
  return nullptr;
}

}  // namespace

const Node* Runtime::find(int id) const {
  return find_in(tree_, id);
}

// Returns false when the id is not on the page or has no handler for the event type. A handler
// that throws is reported and still counts as handled.
bool Runtime::dispatch(int id, const Event& event) {
  const Node* n = find(id);
  const Listener* l = n ? n->listener(event.type) : nullptr;
  if (!l || !l->handler) {
    return false;
  }
  Handler h = l->handler;  // the handler may outlive a render it triggers
  run_guarded([&] { h(event); });
  // The user is waiting for this one: it does not wait for the frame interval.
  if (render_pending_ && frame_timer_ != 0) {
    scheduler_.cancel_interval(std::exchange(frame_timer_, 0));
    post_render();
  }
  return true;
}

bool Runtime::dispatch_message(std::string_view json, std::vector<std::filesystem::path> paths) {
  auto m = parse_bridge_message(json);
  if (!m) {
    return false;
  }
  // The paths come from the caller and replace whatever the parsed event held.
  m->event.paths = std::move(paths);
  return dispatch(m->id, m->event);
}

Platform& Runtime::platform() {
  if (!platform_) {
    detail::runtime_abort("no platform is set (folder picker, links)");
  }
  return *platform_;
}

void Runtime::spawn(std::function<void()> f) {
  scheduler_.post_idle([weak = std::weak_ptr<Runtime*>(alive_), f = std::move(f)] {
    if (auto self = weak.lock()) {
      (*self)->run_guarded(f);
    }
  });
}

IntervalHandle Runtime::set_interval(std::chrono::milliseconds period, std::function<void()> f) {
  TimerId id =
      scheduler_.add_interval(period, [weak = std::weak_ptr<Runtime*>(alive_), f = std::move(f)] {
        if (auto self = weak.lock()) {
          (*self)->run_guarded(f);
        }
      });
  return IntervalHandle(&scheduler_, id);
}

// Leaves no instance current, so a hook called from a handler or effect aborts, while
// Runtime::current() works. Exceptions stop here and do not reach the scheduler.
void Runtime::run_guarded(const std::function<void()>& f) {
  CurrentScope scope(this, nullptr);
  try {
    f();
  } catch (...) {
    report_exception("handler");
  }
}

}  // namespace webui
