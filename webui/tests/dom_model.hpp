// A small model of the page's DOM that applies patches the way bridge.js does, so tests can
// check that a patch turns the old page into exactly the new tree.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "webui/node.hpp"

namespace webui::testing {

// The parent and child pointers do not own anything; DomModel holds the nodes. A text node keeps
// its text in tag and has no attributes, listeners or children.
struct DomNode {
  int id = 0;
  bool text = false;
  std::string tag;  // or the text
  std::map<std::string, std::string> attrs;
  std::map<std::string, int> listeners;  // type -> flags
  std::vector<DomNode*> children;
  DomNode* parent = nullptr;
};

struct OpCounts {
  int inserts = 0, removes = 0, moves = 0, attrs = 0, texts = 0, listeners = 0;
  int total() const { return inserts + removes + moves + attrs + texts + listeners; }
};

// Nodes live in a map by id, and the root, id 0, is held apart from it. The tree links are raw
// pointers into that map, so a node must be unlinked before it is erased.
class DomModel {
 public:
  DomModel() { root_.tag = "main"; }

  // Applies one patch; a patch that the browser would reject fails the test.
  OpCounts apply(const std::string& patch) {
    // A patch is an array of operations, each an array led by its kind. They run in order, because
    // a later one may name a node that an earlier one inserted or moved.
    OpCounts c;
    const auto ops = nlohmann::json::parse(patch);
    EXPECT_TRUE(ops.is_array());
    for (const auto& op : ops) {
      const std::string kind = op.at(0);
      if (kind == "i") {
        DomNode* parent = get(op.at(1));
        DomNode* n = build(op.at(3));
        // A null reference node means append at the end.
        insert(parent, n, op.at(2).is_null() ? nullptr : get(op.at(2)));
        ++c.inserts;
      } else if (kind == "r") {
        DomNode* n = get(op.at(1));
        // Unlinking comes first, because forget destroys the node and the parent would keep a
        // dangling pointer.
        detach(n);
        forget(n);
        ++c.removes;
      } else if (kind == "m") {
        insert(get(op.at(1)), get(op.at(2)), op.at(3).is_null() ? nullptr : get(op.at(3)));
        ++c.moves;
      } else if (kind == "a") {
        get(op.at(1))->attrs[op.at(2)] = op.at(3);
        ++c.attrs;
      } else if (kind == "d") {
        // An erase count of zero means the patch removed something the page did not have, so the
        // differ's view had drifted from the page.
        EXPECT_EQ(get(op.at(1))->attrs.erase(op.at(2)), 1u) << "removed a missing attribute";
        ++c.attrs;
      } else if (kind == "x") {
        DomNode* n = get(op.at(1));
        EXPECT_TRUE(n->text);
        n->tag = op.at(2);
        ++c.texts;
      } else if (kind == "e") {
        get(op.at(1))->listeners[op.at(2)] = op.at(3);
        ++c.listeners;
      } else if (kind == "u") {
        EXPECT_EQ(get(op.at(1))->listeners.erase(op.at(2)), 1u);
        ++c.listeners;
      } else {
        ADD_FAILURE() << "unknown op " << kind;
      }
    }
    return c;
  }

  // The page as text: ids, tags, sorted attributes and listeners, children.
  std::string dump() const { return dump_children(root_); }
  const DomNode* node(int id) const {
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : it->second.get();
  }

 private:
  DomNode* get(const nlohmann::json& id) {
    const int i = id.get<int>();
    if (i == 0) {
      return &root_;
    }
    auto it = nodes_.find(i);
    if (it == nodes_.end()) {
      ADD_FAILURE() << "patch names unknown node " << i;
      static DomNode dummy;
      return &dummy;
    }
    return it->second.get();
  }

  DomNode* build(const nlohmann::json& desc) {
    auto n = std::make_unique<DomNode>();
    n->id = desc.at("i");
    // Ids of live nodes must be unique, as the map entry would otherwise be replaced while the
    // tree still points to the old node.
    EXPECT_EQ(nodes_.count(n->id), 0u) << "id reused: " << n->id;
    if (desc.contains("x")) {
      n->text = true;
      n->tag = desc["x"];
    } else {
      n->tag = desc.at("t");
      // Empty lists may be left out of a description, so a missing one reads as an empty array.
      for (const auto& a : desc.value("a", nlohmann::json::array())) {
        n->attrs[a.at(0)] = a.at(1);
      }
      for (const auto& e : desc.value("e", nlohmann::json::array())) {
        n->listeners[e.at(0)] = e.at(1);
      }
      for (const auto& c : desc.value("c", nlohmann::json::array())) {
        // Children enter the map before their parent does. Their pointer to the parent stays good,
        // since moving the unique_ptr into the map does not move the node.
        DomNode* child = build(c);
        child->parent = n.get();
        n->children.push_back(child);
      }
    }
    DomNode* raw = n.get();
    nodes_[raw->id] = std::move(n);
    return raw;
  }

  void detach(DomNode* n) {
    if (n->parent) {
      auto& sib = n->parent->children;
      // Relies on parent and children being updated together: a node with a parent is in that
      // parent's list.
      sib.erase(std::find(sib.begin(), sib.end(), n));
      n->parent = nullptr;
    }
  }

  void insert(DomNode* parent, DomNode* n, DomNode* before) {
    EXPECT_NE(n, before) << "node inserted before itself";
    // The node is unlinked before the position is looked up, as erasing from the same vector would
    // invalidate the iterator. Moving c before a in a b c first gives a b, then c a b.
    detach(n);
    auto& sib = parent->children;
    auto at = before ? std::find(sib.begin(), sib.end(), before) : sib.end();
    if (before && at == sib.end()) {
      ADD_FAILURE() << "insert before a node that is not a child of " << parent->id;
    }
    sib.insert(at, n);
    n->parent = parent;
  }

  void forget(DomNode* n) {
    // Descendants go first, while n still exists to list them. The final erase destroys n, so
    // nothing may use it afterwards.
    std::vector<DomNode*> kids = n->children;
    for (DomNode* c : kids) {
      forget(c);
    }
    nodes_.erase(n->id);
  }

  static std::string dump_node(const DomNode& n) {
    if (n.text) {
      return "#" + std::to_string(n.id) + "'" + n.tag + "'";
    }
    std::string s = "<" + n.tag + "#" + std::to_string(n.id);
    // The map sorts names, so the order in which attributes were set does not affect the
    // comparison.
    for (const auto& [k, v] : n.attrs) {
      s += " " + k + "=\"" + v + "\"";
    }
    for (const auto& [k, v] : n.listeners) {
      s += " @" + k + "=" + std::to_string(v);
    }
    return s + ">" + dump_children(n) + "</" + n.tag + ">";
  }
  static std::string dump_children(const DomNode& n) {
    std::string s;
    for (const DomNode* c : n.children) {
      s += dump_node(*c);
    }
    return s;
  }

  DomNode root_;
  std::map<int, std::unique_ptr<DomNode>> nodes_;
};

// The same text form for a rendered tree, for comparison with DomModel::dump().
inline std::string dump_tree(const std::vector<Node>& nodes) {
  std::string s;
  for (const Node& n : nodes) {
    if (n.is_text()) {
      s += "#" + std::to_string(n.id) + "'" + n.tag + "'";
      continue;
    }
    // The rendered tree keeps its class apart from the other attributes, while the page model
    // receives it as a plain one, so it is merged here before printing.
    std::map<std::string, std::string> attrs(n.attrs.begin(), n.attrs.end());
    if (!n.cls.empty()) {
      attrs["class"] = n.cls;
    }
    std::map<std::string, int> ls;
    for (const Listener& l : n.listeners) {
      // The bits must match the flags in a patch: 1 prevents the default, 2 stops propagation, and
      // a listener with both prints 3.
      ls[l.type] = (l.prevent_default ? 1 : 0) | (l.stop_propagation ? 2 : 0);
    }
    s += "<" + n.tag + "#" + std::to_string(n.id);
    for (const auto& [k, v] : attrs) {
      s += " " + k + "=\"" + v + "\"";
    }
    for (const auto& [k, v] : ls) {
      s += " @" + k + "=" + std::to_string(v);
    }
    s += ">" + dump_tree(n.children) + "</" + n.tag + ">";
  }
  return s;
}

}  // namespace webui::testing
