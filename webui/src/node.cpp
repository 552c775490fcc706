/*
 * Builds the node values that a render returns and answers lookups on them. The El setters change
 * the one Node held in the builder and return the builder, so calls chain, while the add_child
 * overloads turn strings, builders, vectors and optionals into child nodes. The class attribute is
 * kept apart from the other attributes, and setters and lookups both follow that split. The event
 * shortcuts end in on(), which keeps at most one listener per event type.
 */
#include "webui/node.hpp"

#include <algorithm>

namespace webui {

namespace {

// Walks depth first, so text comes out in document order. A text node holds its characters in tag.
void append_text(const Node& n, std::string& out) {
  if (n.kind == NodeKind::Text) {
    out += n.tag;
    return;
  }
  for (const Node& c : n.children) {
    append_text(c, out);
  }
}

}  // namespace

const std::string* Node::attr(std::string_view name) const {
  if (name == "class") {
    // An empty class list reads as an absent attribute, not as an empty value.
    return cls.empty() ? nullptr : &cls;
  }
  for (const auto& [k, v] : attrs) {
    if (k == name) {
      return &v;
    }
  }
  return nullptr;
}

const Listener* Node::listener(std::string_view type) const {
  for (const Listener& l : listeners) {
    if (l.type == type) {
      return &l;
    }
  }
  return nullptr;
}

std::string Node::text_content() const {
  std::string out;
  append_text(*this, out);
  return out;
}

Node text(std::string text) {
  Node n;
  n.kind = NodeKind::Text;
  n.tag = std::move(text);
  return n;
}

namespace detail {

// Empty nodes are dropped here, so a conditional child leaves no gap in the list.
void add_child(std::vector<Node>& out, Node n) {
  if (n.kind != NodeKind::Empty) {
    out.push_back(std::move(n));
  }
}
void add_child(std::vector<Node>& out, El& e) {
  add_child(out, Node(e));
}
void add_child(std::vector<Node>& out, El&& e) {
  add_child(out, Node(e));
}
void add_child(std::vector<Node>& out, std::string t) {
  out.push_back(text(std::move(t)));
}
void add_child(std::vector<Node>& out, std::string_view t) {
  out.push_back(text(std::string(t)));
}
void add_child(std::vector<Node>& out, const char* t) {
  out.push_back(text(t));
}
void add_child(std::vector<Node>& out, std::vector<Node> nodes) {
  for (Node& n : nodes) {
    add_child(out, std::move(n));
  }
}
void add_child(std::vector<Node>& out, std::optional<Node> n) {
  if (n) {
    add_child(out, std::move(*n));
  }
}

}  // namespace detail

El::El(std::string tag) {
  node_.kind = NodeKind::Element;
  node_.tag = std::move(tag);
}

El& El::cls(std::string_view names) {
  if (!names.empty()) {
    // Repeated calls add up: cls("a") then cls("b") gives "a b". Setting "class" through attr()
    // replaces the list instead.
    if (!node_.cls.empty()) {
      node_.cls += ' ';
    }
    node_.cls += names;
  }
  return *this;
}

El& El::cls_if(std::string_view names, bool on) {
  return on ? cls(names) : *this;
}

El& El::attr(std::string name, std::string value) {
  if (name == "class") {
    node_.cls = std::move(value);
    return *this;
  }
  // A repeated name overwrites its value in place, so names stay unique and keep their first
  // position.
  for (auto& [k, v] : node_.attrs) {
    if (k == name) {
      v = std::move(value);
      return *this;
    }
  }
  node_.attrs.emplace_back(std::move(name), std::move(value));
  return *this;
}

El& El::flag(std::string name, bool on) {
  if (on) {
    return attr(std::move(name), "");
  }
  if (name == "class") {
    node_.cls.clear();
  }
  std::erase_if(node_.attrs, [&](const auto& a) { return a.first == name; });
  return *this;
}

El& El::key(std::string key) {
  node_.key = std::move(key);
  // Kept apart from the key text, so an empty key still counts as a key.
  node_.keyed = true;
  return *this;
}

El& El::on(std::string type, Handler handler, Propagation p, bool prevent_default) {
  // A second handler for a type replaces the first. This has to run before type is moved from
  // below.
  std::erase_if(node_.listeners, [&](const Listener& l) { return l.type == type; });
  node_.listeners.push_back(
      Listener{std::move(type), prevent_default, p == Propagation::Stop, std::move(handler)});
  return *this;
}

El& El::on_change(std::function<void(const Event&)> f) {
  return on("change", std::move(f));
}

El& El::on_keydown(std::function<void(const std::string&)> f) {
  return on("keydown", [f = std::move(f)](const Event& e) { f(e.key); });
}

El& El::on_dragenter(std::function<void()> f) {
  // Browsers allow a drop only where the default action of dragenter and dragover is prevented.
  return on(
      "dragenter", [f = std::move(f)](const Event&) { f(); }, Propagation::Continue, true);
}

El& El::on_dragleave(std::function<void()> f) {
  return on("dragleave", [f = std::move(f)](const Event&) { f(); });
}

El& El::on_dragover(std::function<void()> f) {
  return on(
      "dragover", [f = std::move(f)](const Event&) { f(); }, Propagation::Continue, true);
}

El& El::on_drop(std::function<void(const std::vector<std::filesystem::path>&)> f) {
  return on(
      "drop", [f = std::move(f)](const Event& e) { f(e.paths); }, Propagation::Continue, true);
}

El& El::on_scroll(std::function<void(const Event&)> f) {
  return on("scroll", std::move(f));
}

}  // namespace webui
