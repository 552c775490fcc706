// Element names in the XML the program reads (the SMPTE registers and RegXML documents),
// matched by their local part whatever namespace prefix they carry. Header-only; whoever
// includes it links pugixml itself.
#pragma once

#include <string_view>

#include <pugixml.hpp>

namespace dictionary {

// The local part of an element name ("r1:Symbol" -> "Symbol").
inline std::string_view local_name(const pugi::xml_node& node) noexcept {
  const std::string_view name = node.name();
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The first child element of `parent` with this local name, or an empty node.
inline pugi::xml_node child_element(const pugi::xml_node& parent, std::string_view name) noexcept {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && local_name(c) == name) {
      return c;
    }
  }
  return {};
}

}  // namespace dictionary
