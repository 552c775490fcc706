// Helpers that read register entries from a parsed register document. Private to the
// dictionary layer (tests see it through src/). Element names are matched by local name.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <pugixml.hpp>
#include <tl/expected.hpp>

#include "dictionary/definitions.hpp"
#include "dictionary/dict_error.hpp"
#include "dictionary/xml_names.hpp"
#include "klv/auid.hpp"

namespace dictionary {

// The text of the first child element with that local name, untrimmed, or nothing. The
// view points into the document.
std::optional<std::string_view> child_text(const pugi::xml_node& entry, std::string_view name);

// Trimmed, lower-cased "true", "yes" or "1" is true; anything else is false.
bool parse_bool(std::string_view text);

// A URN text as a UL or UUID; the error text begins "invalid AUID URN".
tl::expected<klv::Auid, klv::KlvError> parse_urn(std::string_view text);

// Nothing for an absent child, an error for one that does not parse.
tl::expected<std::optional<klv::Auid>, DictError> opt_auid(const pugi::xml_node& entry,
                                                           std::string_view name);
// Fails with "{entry}: missing <{name}>" or "{entry}: <{name}>: {parse error}".
tl::expected<klv::Auid, DictError> req_auid(const pugi::xml_node& entry, std::string_view name);

// A short identification of an entry for messages: its Symbol, else its UL, else "?".
std::string entry_id(const pugi::xml_node& entry);

// The entry's Facets child, or an empty node.
pugi::xml_node facets_node(const pugi::xml_node& entry) noexcept;

// The Entry children of the root's Entries element(s), in document order, whose Kind is
// not exactly "NODE".
std::vector<pugi::xml_node> leaf_entries(const pugi::xml_document& document);

// The definitions of the Elements, Groups and Types documents (any order), in the order
// import_registers adds them to its dictionary.
tl::expected<std::vector<Definition>, DictError> import_definitions(
    const std::vector<std::string_view>& documents);

// Parses a register document; "XML parse error: ..." on failure.
tl::expected<std::unique_ptr<pugi::xml_document>, DictError> parse_doc(std::string_view text);

}  // namespace dictionary
