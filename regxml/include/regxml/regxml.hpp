// RegXML writer: the header metadata of an MXF file as a RegXML document, every set an
// element named by its class symbol, every property by its property symbol, strong
// references nested. Stateless; safe to call from several threads at once with distinct
// sources (the dictionary is only read).
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "dictionary/meta_dictionary.hpp"
#include "regxml/regxml_error.hpp"

namespace klv {
class ByteSource;
}

namespace regxml {

// Reads the header partition from `source` and writes the RegXML document into `out`
// (UTF-8; `out` is cleared first). On failure returns the error, whose text is e.g.
// "no partition pack found", "no primer pack found",
// "no root object found in header metadata", "KLV error: ...", "MXF error: ...",
// "I/O error: ...", "XML error: ...", "fragment error: ...".
[[nodiscard]] tl::expected<void, RegxmlError> write_regxml(klv::ByteSource& source,
                                                           const dictionary::MetaDictionary& dict,
                                                           std::string& out);

// "No such element" among element positions.
inline constexpr std::size_t kNoElement = std::numeric_limits<std::size_t>::max();

// One element of a document in document order: its local name, the position after its
// last descendant (its descendants are the elements in between) and its parent's position.
struct Element {
  std::string_view name;
  std::size_t end = 0;
  std::size_t parent = kNoElement;
};

// The elements of the document write_regxml writes, read from the decoded header without
// writing it: the same elements, in the same order, with the same local names; an
// element's text is written only when asked for. Serves one thread at a time; distinct
// documents may be used from several threads at once.
class HeaderDocument {
 public:
  // Reads the header partition from `source`. The same errors as write_regxml; `dict`
  // must outlive the document.
  [[nodiscard]] static tl::expected<HeaderDocument, RegxmlError> read(
      klv::ByteSource& source, const dictionary::MetaDictionary& dict);

  HeaderDocument(HeaderDocument&&) noexcept;
  HeaderDocument& operator=(HeaderDocument&&) noexcept;
  ~HeaderDocument();

  // In document order; the root element first. Names point into the dictionary.
  std::span<const Element> elements() const noexcept;

  // The own text of element `i` as a parser reads it from the written document: character
  // references resolved, "$#x...;" escapes kept; empty when the element holds elements or
  // white space only. `escaped` says whether the document marks it escape="true".
  std::string text(std::size_t i) const;
  std::string text(std::size_t i, bool& escaped) const;

 private:
  struct State;
  explicit HeaderDocument(std::unique_ptr<State> state) noexcept;
  std::unique_ptr<State> state_;
};

}  // namespace regxml
