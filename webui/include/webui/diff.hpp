// The diff between the element tree on the page and a newly rendered one, written as the JSON
// patch that bridge.js applies. UI thread only; not thread-safe.
//
// A patch is a JSON array of operations; page ids are positive integers and 0 is the mount
// element. Texts are escaped by append_json_string (text.hpp).
//   ["i", parent, before, node]   insert a new subtree before the sibling `before` (null: at
//                                  the end); node is {"i":id,"t":tag,"a":[[name,value]...],
//                                  "e":[[type,flags]...],"c":[children]} or {"i":id,"x":text}
//   ["r", id]                     remove the node and its subtree
//   ["m", parent, id, before]     move an existing child before `before` (null: to the end)
//   ["a", id, name, value]        set an attribute ("value" and "checked" set the property)
//   ["d", id, name]               remove an attribute
//   ["x", id, text]               replace a text node's text
//   ["e", id, type, flags]        listen to an event type; flags: 1 prevent default,
//                                  2 stop propagation
//   ["u", id, type]               stop listening
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "webui/node.hpp"

namespace webui {

class Differ {
 public:
  // Diffs the children of page node `parent` (`old` as on the page, `now` as just rendered,
  // both holding elements and text nodes only) and appends the operations to `patch`.
  // Assigns page ids to every node of `now`: matched nodes keep theirs, new nodes get fresh
  // ones. Returns how many operations were written.
  // Subtrees of `old` that `now` reuses (NodeKind::Reused) are moved into `now`; `old` is
  // left partly moved-from and is only fit to be destroyed.
  std::size_t diff_children(int parent, std::vector<Node>& old, std::vector<Node>& now,
                            std::string& patch);

  // Ops of a patch that `diff_children` wrote into `patch` when it started empty, framed as a
  // JSON array ("[]" when nothing changed).
  static std::string frame(const std::string& ops) { return "[" + ops + "]"; }

 private:
  void diff_node(Node& old, Node& now, std::string& out);
  void take_reused(Node& old, Node& now);
  Node copy_reused(int id) const;
  void diff_attrs(const Node& old, const Node& now, std::string& out);
  void diff_listeners(const Node& old, const Node& now, std::string& out);
  void write_subtree(Node& n, std::string& out);
  void begin_op(std::string& out);
  // One op of the patch: its code, then each operand as JSON (see op_operand in diff.cpp).
  template <class... Operands>
  void emit(std::string& out, std::string_view code, const Operands&... operands);

  std::vector<Node>* old_root_ = nullptr;  // during a diff: the whole old tree
  int depth_ = 0;
  int next_id_ = 1;
  std::size_t ops_ = 0;
};

}  // namespace webui
