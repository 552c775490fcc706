// The RegXML document as the metadata parser walks it: a flat index of its elements (of a
// parsed document, or of one read from a header's decoded sets), the text of properties as
// numbers, and where a file's own descriptor and tracks stand. Private to core (pugixml
// stays out of the public headers); the tests include it. Pure functions; safe from any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "dictionary/xml_names.hpp"
#include "regxml/regxml.hpp"

namespace core {

// "No such element" among element positions.
inline constexpr std::size_t kNone = regxml::kNoElement;

// The element's name without a namespace prefix.
using dictionary::local_name;

// The element's own text (its text and CDATA children, joined), untrimmed.
std::string element_text(const pugi::xml_node& element);

// The text an element marked escape="true" stands for: every "$#x" + hexadecimal + ";"
// replaced by its character (UTF-8). What is no such escape, or names no character (a
// surrogate, past U+10FFFF), stays as written.
std::string unescape_text(std::string_view text);

// Whether the element is marked escape="true" (the attribute in whichever namespace).
bool is_marked_escaped(const pugi::xml_node& element);

// ASCII white space removed at both ends.
std::string_view trim(std::string_view s);

// Decimal digits with an optional leading '+'; absent on anything else or on overflow.
std::optional<std::uint64_t> parse_u64(std::string_view text);

// A signed decimal ('+' or '-' first, or neither); absent on anything else or on overflow.
std::optional<std::int64_t> parse_i64(std::string_view text);

// A real number to unsigned 64-bit by truncation: negative and NaN give 0, values at or
// above 2^64 the largest value.
std::uint64_t saturate_u64(double value) noexcept;

// A RegXML document's elements in document order with their local names, as the field
// steps scan them: an array, not a tree to walk. The elements inside element i are those
// from i + 1 up to (not including) its `end`. Texts are asked for by position: a parsed
// document holds them, a document read from the header writes them when asked.
class ElementTree {
 public:
  virtual ~ElementTree() = default;

  std::size_t size() const { return elements_.size(); }
  std::string_view name(std::size_t i) const { return elements_[i].name; }
  std::size_t end(std::size_t i) const { return elements_[i].end; }
  std::size_t parent(std::size_t i) const { return elements_[i].parent; }

  // The first child element of item i, or kNone.
  std::size_t first_child(std::size_t i) const { return end(i) > i + 1 ? i + 1 : kNone; }

  // The first element inside item i called `wanted`, or kNone.
  std::size_t find_inside(std::size_t i, std::string_view wanted) const {
    for (std::size_t j = i + 1; j < end(i); ++j) {
      if (name(j) == wanted) {
        return j;
      }
    }
    return kNone;
  }

  // The first child element of item i called `wanted`, or kNone.
  std::size_t child(std::size_t i, std::string_view wanted) const {
    for (std::size_t j = i + 1; j < end(i); j = end(j)) {
      if (name(j) == wanted) {
        return j;
      }
    }
    return kNone;
  }

  // The element's own text (its text children joined), untrimmed, with the escapes of an
  // element marked escaped undone: the text the value stands for.
  virtual std::string text(std::size_t i) const = 0;

 protected:
  std::span<const regxml::Element> elements_;
};

// A parsed document's elements. Built without recursion, so a deeply nested document
// cannot exhaust the stack.
class FlatTree final : public ElementTree {
 public:
  explicit FlatTree(const pugi::xml_node& root);
  std::string text(std::size_t i) const override;

 private:
  std::size_t add(const pugi::xml_node& n, std::size_t parent);

  std::vector<regxml::Element> own_;
  std::vector<pugi::xml_node> nodes_;
};

// The elements of the document of a header read from its decoded sets; a text is written
// from the set's value when asked for.
class HeaderTree final : public ElementTree {
 public:
  explicit HeaderTree(regxml::HeaderDocument document);
  std::string text(std::size_t i) const override;

 private:
  regxml::HeaderDocument document_;
};

// The trimmed text of the first child element of item i called `name`; absent when there
// is none or its text is empty once trimmed. Later children of that name are not looked at.
std::optional<std::string> child_text(const ElementTree& tree, std::size_t i,
                                      std::string_view name);

// child_text as a decimal 32-bit number (an optional leading '+').
std::optional<std::uint32_t> parse_u32_field(const ElementTree& tree, std::size_t i,
                                             std::string_view name);

// child_text as a decimal 64-bit number (an optional leading '+').
std::optional<std::uint64_t> u64_child(const ElementTree& tree, std::size_t i,
                                       std::string_view name);

// The file's own essence descriptor held by an EssenceDescription element at `essence_description`
// (its first child element, unless that describes a tape or an import), or kNone.
std::size_t own_descriptor(const ElementTree& tree, std::size_t essence_description);

// Whether the SourcePackage at `package` describes the file's own essence.
bool is_file_source_package(const ElementTree& tree, std::size_t package);

// Whether the SourcePackage at `package` describes the tape or the imported file the clip
// came from.
bool is_tape_or_import_package(const ElementTree& tree, std::size_t package);

// The last file source package of the document, or kNone.
std::size_t last_file_package(const ElementTree& tree);

// The edit rate of the track that holds the element at `i` (the nearest ancestor whose name
// of at least five characters ends in "Track"), when it has one that parses.
std::optional<double> track_edit_rate(const ElementTree& tree, std::size_t i);

}  // namespace core
