// A parsed RegXML document's elements in the form HeaderDocument lists them, and the first
// difference between the two, for the tests that compare the index with the text.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "regxml/regxml.hpp"

namespace regxml_test {

struct ParsedElement {
  std::string name;  // local name
  std::size_t end = 0;
  std::size_t parent = regxml::kNoElement;
  std::string text;  // own text and CDATA children, joined
};

inline std::string_view local(const pugi::xml_node& n) {
  const std::string_view name = n.name();
  return name.substr(name.rfind(':') + 1);
}

inline void add_parsed(const pugi::xml_node& n, std::size_t parent,
                       std::vector<ParsedElement>& out) {
  const std::size_t at = out.size();
  out.push_back({std::string(local(n)), 0, parent, {}});
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
      out[at].text += c.value();
    } else if (c.type() == pugi::node_element) {
      add_parsed(c, at, out);
    }
  }
  out[at].end = out.size();
}

// In document order, the root first.
inline std::vector<ParsedElement> parsed_elements(const pugi::xml_node& root) {
  std::vector<ParsedElement> out;
  if (root) {
    add_parsed(root, regxml::kNoElement, out);
  }
  return out;
}

// The first element where the index differs from the parsed document, with both sides, or
// "" when they agree; `text(i)` is the index's text of element i.
template <typename Text>
std::string first_difference(const std::vector<ParsedElement>& parsed,
                             std::span<const regxml::Element> indexed, Text text) {
  for (std::size_t i = 0; i < parsed.size() && i < indexed.size(); ++i) {
    const ParsedElement& p = parsed[i];
    const regxml::Element& e = indexed[i];
    const std::string t = text(i);
    if (p.name != e.name || p.end != e.end || p.parent != e.parent || p.text != t) {
      return "element " + std::to_string(i) + ": parsed " + p.name + " end " +
             std::to_string(p.end) + " '" + p.text + "', indexed " + std::string(e.name) +
             " end " + std::to_string(e.end) + " '" + t + "'";
    }
  }
  if (parsed.size() != indexed.size()) {
    return "element count: parsed " + std::to_string(parsed.size()) + ", indexed " +
           std::to_string(indexed.size());
  }
  return "";
}

}  // namespace regxml_test
