#include "webui/diff.hpp"

#include <algorithm>
#include <charconv>
#include <concepts>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "webui/text.hpp"

namespace webui {

namespace {

// The longest 64-bit value takes 20 characters with its sign, so the conversion cannot run out of
// room and ec needs no check.
void append_int(std::string& out, long long v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

// Names the sibling a node goes in front of, or null for the last place. The right-hand sibling
// must already have its final id, which is why diff_children() walks backwards.
void append_before(std::string& out, const std::vector<Node>& now, std::size_t i) {
  if (i + 1 < now.size()) {
    append_int(out, now[i + 1].id);
  } else {
    out += "null";
  }
}

// The operands of an op: a node id or a flag set, a name or a text, the sibling an insert or
// a move goes before, or the node an insert writes.
void op_operand(std::string& out, int v) {
  append_int(out, v);
}
void op_operand(std::string& out, const std::string& s) {
  append_json_string(out, s);
}
void op_operand(std::string& out, const char* s) {
  append_json_string(out, s);
}
struct Before {
  const std::vector<Node>& now;
  std::size_t i;
};
void op_operand(std::string& out, const Before& b) {
  append_before(out, b.now, b.i);
}
template <class Write>
  requires std::invocable<const Write&, std::string&>
void op_operand(std::string& out, const Write& write) {
  write(out);
}

// Bit 0 is prevent_default and bit 1 stop_propagation, so a listener with both gives 3.
int listener_flags(const Listener& l) {
  return (l.prevent_default ? 1 : 0) | (l.stop_propagation ? 2 : 0);
}

// The order of arguments matters: a is the old node, b the new one, and only b is tested for being
// a Reused placeholder. Text nodes match whatever their text, which diff_node() then updates.
bool same_kind(const Node& a, const Node& b) {
  if (b.kind == NodeKind::Reused) {
    return a.id == b.id;  // only the very node it stands for
  }
  return a.kind == b.kind && (a.kind != NodeKind::Element || a.tag == b.tag);
}

const Node* find_node(const std::vector<Node>& nodes, int id) {
  for (const Node& n : nodes) {
    if (n.id == id) {
      return &n;
    }
    if (const Node* f = find_node(n.children, id)) {
      return f;
    }
  }
  return nullptr;
}

// Needs lists of equal length, as old is indexed by positions in now; the caller checks that
// first.
bool same_places(const std::vector<Node>& old, const std::vector<Node>& now) {
  for (std::size_t i = 0; i < now.size(); ++i) {
    const Node& a = old[i];
    const Node& b = now[i];
    if (a.keyed != b.keyed || !same_kind(a, b) || (a.keyed && a.key != b.key)) {
      return false;
    }
  }
  return true;
}

// Pairs each new child with an old one: keyed children by key, the others by their order among
// the unkeyed siblings. A pair must agree on kind and tag, else the old node is replaced.
std::vector<int> match_children(const std::vector<Node>& old, const std::vector<Node>& now) {
  std::vector<int> match(now.size(), -1);
  std::vector<char> used(old.size(), 0);
  // The views point into the old nodes' keys, so old must stay unchanged while the map is in use.
  std::unordered_map<std::string_view, int> by_key;
  for (std::size_t j = 0; j < old.size(); ++j) {
    if (old[j].keyed) {
      // If old siblings share a key, the first one keeps it; the later ones find no partner and
      // are removed.
      by_key.try_emplace(old[j].key, static_cast<int>(j));
    }
  }
  std::size_t next_unkeyed = 0;
  for (std::size_t i = 0; i < now.size(); ++i) {
    const Node& n = now[i];
    int j = -1;
    if (n.keyed) {
      if (auto it = by_key.find(n.key); it != by_key.end()) {
        j = it->second;
      }
    } else {
      while (next_unkeyed < old.size() && old[next_unkeyed].keyed) {
        ++next_unkeyed;
      }
      if (next_unkeyed < old.size()) {
        // The old sibling is used up even if its kind then disagrees. Old text, div against new
        // div, div: the first div meets the text and is inserted, the second still pairs with the
        // old div.
        j = static_cast<int>(next_unkeyed++);
      }
    }
    // The used check makes a repeated key in the new list pair only once; the second node with it
    // is inserted as new.
    if (j >= 0 && !used[j] && same_kind(old[j], n)) {
      match[i] = j;
      used[j] = 1;
    }
  }
  return match;
}

// Marks the matched children that form a longest increasing run of old positions; they stay
// where they are and every other matched child moves, which is the fewest moves possible.
std::vector<char> stable_children(const std::vector<int>& match) {
  // tails[n] is the index ending a run of length n + 1 with the smallest old position so far. For
  // match {2, 0, 1}, tails goes {0}, {1}, {1, 2}; following prev from 2 to 1 marks the last two
  // stable, so only the first child moves.
  std::vector<int> tails;  // indices into match, by run length
  std::vector<int> prev(match.size(), -1);
  for (std::size_t i = 0; i < match.size(); ++i) {
    if (match[i] < 0) {
      continue;
    }
    auto it = std::lower_bound(tails.begin(), tails.end(), match[i],
                               [&](int t, int v) { return match[t] < v; });
    // Links to the end of the run one shorter, so the whole run can be walked back even after
    // tails has been overwritten.
    if (it != tails.begin()) {
      prev[i] = *(it - 1);
    }
    if (it == tails.end()) {
      tails.push_back(static_cast<int>(i));
    } else {
      *it = static_cast<int>(i);
    }
  }
  std::vector<char> stable(match.size(), 0);
  for (int k = tails.empty() ? -1 : tails.back(); k >= 0; k = prev[k]) {
    stable[k] = 1;
  }
  return stable;
}

}  // namespace

// The comma depends on out being empty before the first operation. An inserted subtree counts as
// one operation, however many nodes it holds.
void Differ::begin_op(std::string& out) {
  if (!out.empty()) {
    out += ',';
  }
  ++ops_;
}

template <class... Operands>
void Differ::emit(std::string& out, std::string_view code, const Operands&... operands) {
  begin_op(out);
  out += "[\"";
  out += code;
  out += '"';
  ((out += ',', op_operand(out, operands)), ...);
  out += ']';
}

// Moves the whole old subtree, ids included, into the placeholder's position. Nothing below it is
// compared, so it adds no operations of its own.
void Differ::take_reused(Node& old, Node& now) {
  now = std::move(old);
  now.reused = true;
  old.id = -1;  // a husk now; never to be found again
}

// A memo component's output that moved to another parent: rebuild it there from a copy.
Node Differ::copy_reused(int id) const {
  // The search starts at the root of the old tree, since the subtree may have sat under a
  // different parent.
  const Node* src = old_root_ ? find_node(*old_root_, id) : nullptr;
  if (!src) {
    std::fprintf(stderr, "webui: a reused subtree %d is not on the page\n", id);
    std::abort();
  }
  // Copied, not moved, so the old node keeps the id that its removal from the old place refers to.
  Node copy = *src;
  copy.reused = false;
  return copy;
}

std::size_t Differ::diff_children(int parent, std::vector<Node>& old, std::vector<Node>& now,
                                  std::string& out) {
  const std::size_t start = ops_;
  if (depth_ == 0) {
    old_root_ = &old;
  }
  struct Depth {
    int& d;
    ~Depth() { --d; }
  } depth{++depth_};
  // The common case: the same children in the same places. Nothing to match or move.
  if (old.size() == now.size() && same_places(old, now)) {
    for (std::size_t i = 0; i < now.size(); ++i) {
      now[i].id = old[i].id;
      if (now[i].kind == NodeKind::Reused) {
        take_reused(old[i], now[i]);
      } else {
        diff_node(old[i], now[i], out);
      }
    }
    return ops_ - start;
  }
  const std::vector<int> match = match_children(old, now);
  std::vector<char> kept(old.size(), 0);
  for (int j : match) {
    if (j >= 0) {
      kept[j] = 1;
    }
  }
  for (std::size_t j = 0; j < old.size(); ++j) {
    if (!kept[j]) {
      emit(out, "r", old[j].id);
    }
  }
  const std::vector<char> stable = stable_children(match);
  // Right to left, so the sibling each insert or move refers to is already in place.
  for (std::size_t i = now.size(); i-- > 0;) {
    if (match[i] < 0) {
      if (now[i].kind == NodeKind::Reused) {
        now[i] = copy_reused(now[i].id);
      }
      emit(out, "i", parent, Before{now, i},
           [this, &n = now[i]](std::string& o) { write_subtree(n, o); });
      continue;
    }
    Node& o = old[match[i]];
    now[i].id = o.id;
    if (!stable[i]) {
      emit(out, "m", parent, o.id, Before{now, i});
    }
    if (now[i].kind == NodeKind::Reused) {
      take_reused(o, now[i]);
    } else {
      diff_node(o, now[i], out);
    }
  }
  return ops_ - start;
}

void Differ::diff_node(Node& old, Node& now, std::string& out) {
  if (now.is_text()) {
    if (old.tag != now.tag) {
      emit(out, "x", now.id, now.tag);
    }
    return;
  }
  if (!old.children.empty() || !now.children.empty()) {
    diff_children(now.id, old.children, now.children, out);
  }
  // After the children, so a select's value finds its options.
  diff_attrs(old, now, out);
  diff_listeners(old, now, out);
}

void Differ::diff_attrs(const Node& old, const Node& now, std::string& out) {
  if (old.cls != now.cls) {
    if (now.cls.empty()) {
      emit(out, "d", now.id, "class");
    } else {
      emit(out, "a", now.id, "class", now.cls);
    }
  }
  for (const auto& [name, value] : now.attrs) {
    const std::string* was = old.attr(name);
    if (was && *was == value) {
      continue;
    }
    emit(out, "a", now.id, name, value);
  }
  for (const auto& [name, value] : old.attrs) {
    if (!now.attr(name)) {
      emit(out, "d", now.id, name);
    }
  }
}

void Differ::diff_listeners(const Node& old, const Node& now, std::string& out) {
  for (const Listener& l : now.listeners) {
    const Listener* was = old.listener(l.type);
    if (was && listener_flags(*was) == listener_flags(l)) {
      continue;
    }
    emit(out, "e", now.id, l.type, listener_flags(l));
  }
  for (const Listener& l : old.listeners) {
    if (!now.listener(l.type)) {
      emit(out, "u", now.id, l.type);
    }
  }
}

void Differ::write_subtree(Node& n, std::string& out) {
  if (n.kind == NodeKind::Reused) {
    n = copy_reused(n.id);  // its old place went away with an ancestor
  }
  // Replaces any id the node came with, so a copied subtree cannot clash with its original.
  // Parents are numbered before their children.
  n.id = next_id_++;
  out += "{\"i\":";
  append_int(out, n.id);
  if (n.is_text()) {
    out += ",\"x\":";
    append_json_string(out, n.tag);
    out += '}';
    return;
  }
  out += ",\"t\":";
  append_json_string(out, n.tag);
  // Empty parts are left out. A paragraph with one text child may come out as
  // {"i":7,"t":"p","c":[{"i":8,"x":"hi"}]}.
  if (!n.attrs.empty() || !n.cls.empty()) {
    out += ",\"a\":[";
    bool first = true;
    if (!n.cls.empty()) {
      out += "[\"class\",";
      append_json_string(out, n.cls);
      out += ']';
      // The class has taken the first place in the array, so the attributes that follow need a
      // leading comma.
      first = false;
    }
    for (const auto& [name, value] : n.attrs) {
      out += first ? "[" : ",[";
      first = false;
      append_json_string(out, name);
      out += ',';
      append_json_string(out, value);
      out += ']';
    }
    out += ']';
  }
  if (!n.listeners.empty()) {
    out += ",\"e\":[";
    for (std::size_t k = 0; k < n.listeners.size(); ++k) {
      out += k ? ",[" : "[";
      append_json_string(out, n.listeners[k].type);
      out += ',';
      append_int(out, listener_flags(n.listeners[k]));
      out += ']';
    }
    out += ']';
  }
  if (!n.children.empty()) {
    out += ",\"c\":[";
    for (std::size_t k = 0; k < n.children.size(); ++k) {
      if (k) {
        out += ',';
      }
      write_subtree(n.children[k], out);
    }
    out += ']';
  }
  out += '}';
}

}  // namespace webui
