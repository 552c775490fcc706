// Element trees: what a component returns and what the runtime diffs against the page.
// Plain values built and read on the UI thread only; not thread-safe.
//
// Writing a view:
//
//   using namespace webui;
//   Node card(const Job& job, Signal<State> state) {
//     return el("div")
//         .cls("job-card")
//         .cls_if("selected", job.selected)
//         .attr("title", job.path)
//         .key(std::to_string(job.id))
//         .on_click([=] { select(state, job.id); })(
//             el("div").cls("job-title")(job.title),           // a string child is a text node
//             el("button").cls("job-remove").on_click(remove, Propagation::Stop)("✕"),
//             job.error ? el("div").cls("banner red")(*job.error) : Node{});  // empty: nothing
//   }
//
// Children may be Node, El, strings (text nodes), std::vector<Node> and std::optional<Node>;
// an empty Node (the default) adds nothing. `component(f)` mounts the function `f` as a
// component instance with hooks of its own (see runtime.hpp); `memo(key, props, f)` does the
// same but skips the render while the props are unchanged; `fragment(...)` groups nodes
// without an element of its own. Keys identify children across renders: siblings with a key
// are matched by key (so a reorder moves DOM nodes instead of rebuilding them), siblings
// without one by position and tag.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

namespace webui {

// One DOM event as the page reports it, read by handlers.
struct Event {
  std::string type;      // "click", "input", "change", "keydown", "drop", ...
  std::string value;     // the bound element's value (inputs, selects, textareas)
  bool checked = false;  // checkboxes and radio buttons
  std::string key;       // keydown: the DOM key name ("Enter", "Escape", "a")
  std::vector<std::filesystem::path> paths;  // drop: local paths of the dropped items
  // scroll: where the scrolled element stands (pixels), where the virtual list inside it
  // begins, and the measured heights of the list's rendered items by key.
  int scroll_top = 0;
  int view_height = 0;
  int list_offset = 0;
  std::vector<std::pair<std::string, int>> sizes;
};

using Handler = std::function<void(const Event&)>;

enum class Propagation { Continue, Stop };

struct Listener {
  std::string type;
  bool prevent_default = false;
  bool stop_propagation = false;
  Handler handler;
};

// Reused stands for the unchanged output of a memo component: the runtime fills it with the
// subtree already on the page.
enum class NodeKind { Empty, Element, Text, Component, Fragment, Reused };

struct ComponentInfo {
  std::type_index type;
  std::function<struct Node()> render;
  // Memo components only: the props, and whether two props values are equal.
  std::shared_ptr<const void> props;
  bool (*props_equal)(const void*, const void*) = nullptr;
};

struct Node {
  NodeKind kind = NodeKind::Empty;
  std::string tag;  // element tag; for a text node, its text
  std::string key;
  bool keyed = false;
  std::string cls;  // the class attribute, kept apart since nearly every element has one
  std::vector<std::pair<std::string, std::string>> attrs;  // the others: unique names, in set order
  std::vector<Listener> listeners;                         // unique types
  std::vector<Node> children;
  std::shared_ptr<const ComponentInfo> component;
  int id = 0;                  // page id, assigned by the diff once the node is on the page
  void* memo_owner = nullptr;  // the memo instance whose output this node is (runtime use)
  bool reused = false;         // taken whole from the previous render (runtime use)

  bool is_element() const { return kind == NodeKind::Element; }
  bool is_text() const { return kind == NodeKind::Text; }
  // Attribute value (class included) or nullptr.
  const std::string* attr(std::string_view name) const;
  const Listener* listener(std::string_view type) const;
  // Concatenated text of this node and its descendants (for tests and queries).
  std::string text_content() const;
};

class El;

namespace detail {
void add_child(std::vector<Node>& out, Node n);
void add_child(std::vector<Node>& out, El& e);
void add_child(std::vector<Node>& out, El&& e);
void add_child(std::vector<Node>& out, std::string text);
void add_child(std::vector<Node>& out, std::string_view text);
void add_child(std::vector<Node>& out, const char* text);
void add_child(std::vector<Node>& out, std::vector<Node> nodes);
void add_child(std::vector<Node>& out, std::optional<Node> n);
}  // namespace detail

// Builder for one element. Methods chain; calling it with children finishes the element.
class El {
 public:
  explicit El(std::string tag);

  El& cls(std::string_view names);  // appends to the class list
  El& cls_if(std::string_view names, bool on);
  El& attr(std::string name, std::string value);  // replaces an attribute of the same name
  El& flag(std::string name, bool on);  // boolean attribute: present (empty) or absent
  El& id(std::string value) { return attr("id", std::move(value)); }
  El& style(std::string value) { return attr("style", std::move(value)); }
  El& title(std::string value) { return attr("title", std::move(value)); }
  El& value(std::string value) { return attr("value", std::move(value)); }
  El& checked(bool on) { return flag("checked", on); }
  El& disabled(bool on) { return flag("disabled", on); }
  El& key(std::string key);

  El& on(std::string type, Handler handler, Propagation p = Propagation::Continue,
         bool prevent_default = false);
  // f(); templates so the callable is stored once, without a second std::function.
  template <class F>
  El& on_click(F f, Propagation p = Propagation::Continue) {
    return on(
        "click", [f = std::move(f)](const Event&) { f(); }, p);
  }
  // f(const std::string& value)
  template <class F>
  El& on_input(F f) {
    return on("input", [f = std::move(f)](const Event& e) { f(e.value); });
  }
  El& on_change(std::function<void(const Event&)> f);  // value and checked
  El& on_keydown(std::function<void(const std::string& key)> f);
  El& on_dragenter(std::function<void()> f);
  El& on_dragleave(std::function<void()> f);
  El& on_dragover(std::function<void()> f);  // its default is always prevented
  El& on_drop(std::function<void(const std::vector<std::filesystem::path>&)> f);
  // The page reports the element's scroll position at most once a frame, and after every
  // patch that changed the virtual list inside it.
  El& on_scroll(std::function<void(const Event&)> f);

  template <class... Children>
  Node operator()(Children&&... children) {
    node_.children.reserve(node_.children.size() + sizeof...(Children));
    (detail::add_child(node_.children, std::forward<Children>(children)), ...);
    return std::move(node_);
  }
  operator Node() { return std::move(node_); }

 private:
  Node node_;
};

inline El el(std::string tag) {
  return El(std::move(tag));
}
Node text(std::string text);

template <class... Children>
Node fragment(Children&&... children) {
  Node n;
  n.kind = NodeKind::Fragment;
  (detail::add_child(n.children, std::forward<Children>(children)), ...);
  return n;
}

// Mounts `render` as a component instance. Instances are told apart by the function's type
// and by `key` (or, without a key, by their position among the components of the parent).
template <class F>
Node component(F render, std::string key = {}) {
  Node n;
  n.kind = NodeKind::Component;
  n.component = std::make_shared<ComponentInfo>(ComponentInfo{
      std::type_index(typeid(F)), std::function<Node()>(std::move(render)), nullptr, nullptr});
  if (!key.empty()) {
    n.key = std::move(key);
    n.keyed = true;
  }
  return n;
}

// Like component(), but the render is skipped while `props` compares equal to its value at
// the last render and no signal created inside the instance (or its descendants) was
// written: the page keeps the subtree as it is. `render` receives the props; it must not
// read other changing state (signals from context, globals), since that alone does not
// re-render it. Props need operator==.
template <class Props, class F>
Node memo(std::string key, Props props, F render) {
  auto p = std::make_shared<const Props>(std::move(props));
  Node n;
  n.kind = NodeKind::Component;
  n.component = std::make_shared<ComponentInfo>(ComponentInfo{
      std::type_index(typeid(F)), [p, render = std::move(render)] { return render(*p); }, p,
      +[](const void* a, const void* b) {
        return *static_cast<const Props*>(a) == *static_cast<const Props*>(b);
      }});
  if (!key.empty()) {
    n.key = std::move(key);
    n.keyed = true;
  }
  return n;
}

}  // namespace webui
