/*
 * Finds fields of register entries in a pugixml tree and converts their text. child_text locates a
 * field, parse_urn and parse_bool interpret it, and opt_auid and req_auid combine these steps with
 * errors that name the entry through entry_id. Views and nodes returned here refer to the
 * document's memory, so the document made by parse_doc must outlive them.
 */
#include "importer.hpp"

#include <cctype>
#include <string>

namespace dictionary {
namespace {

std::string_view trim(std::string_view s) {
  // isspace is undefined for negative values, which a plain char can hold for non-ASCII bytes,
  // hence the cast.
  const auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && is_space(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && is_space(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

std::optional<std::string_view> child_text(const pugi::xml_node& entry, std::string_view name) {
  pugi::xml_node c = child_element(entry, name);
  if (!c) {
    return std::nullopt;
  }
  // A child that is present but empty gives an empty string, not nullopt, so callers can tell it
  // from an absent one.
  return std::string_view(c.child_value());
}

bool parse_bool(std::string_view text) {
  std::string lower(trim(text));
  for (char& c : lower) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return lower == "true" || lower == "yes" || lower == "1";
}

tl::expected<klv::Auid, klv::KlvError> parse_urn(std::string_view text) {
  return klv::Auid::parse(trim(text));
}

tl::expected<std::optional<klv::Auid>, DictError> opt_auid(const pugi::xml_node& entry,
                                                           std::string_view name) {
  auto text = child_text(entry, name);
  if (!text) {
    // Absence is a success holding an empty optional. An empty element is not absent and goes on
    // to the parser.
    return std::optional<klv::Auid>{};
  }
  auto id = parse_urn(*text);
  if (!id) {
    return tl::unexpected(
        DictError::entry(entry_id(entry) + ": <" + std::string(name) + ">: " + id.error().text()));
  }
  return std::optional<klv::Auid>{*id};
}

tl::expected<klv::Auid, DictError> req_auid(const pugi::xml_node& entry, std::string_view name) {
  auto id = opt_auid(entry, name);
  if (!id) {
    return tl::unexpected(std::move(id.error()));
  }
  // The outer result has already been checked, so an empty inner optional can only mean that the
  // child is absent.
  if (!*id) {
    return tl::unexpected(
        DictError::entry(entry_id(entry) + ": missing <" + std::string(name) + ">"));
  }
  return **id;
}

std::string entry_id(const pugi::xml_node& entry) {
  // A blank Symbol counts as missing, so the message falls back to the UL.
  if (auto s = child_text(entry, "Symbol"); s && !trim(*s).empty()) {
    return std::string(trim(*s));
  }
  if (auto u = child_text(entry, "UL"); u && !trim(*u).empty()) {
    return std::string(trim(*u));
  }
  return "?";
}

pugi::xml_node facets_node(const pugi::xml_node& entry) noexcept {
  return child_element(entry, "Facets");
}

std::vector<pugi::xml_node> leaf_entries(const pugi::xml_document& document) {
  std::vector<pugi::xml_node> out;
  const pugi::xml_node root = document.document_element();
  for (pugi::xml_node entries = root.first_child(); entries; entries = entries.next_sibling()) {
    if (entries.type() != pugi::node_element || local_name(entries) != "Entries") {
      continue;
    }
    for (pugi::xml_node e = entries.first_child(); e; e = e.next_sibling()) {
      if (e.type() != pugi::node_element || local_name(e) != "Entry") {
        continue;
      }
      auto kind = child_text(e, "Kind");
      // The comparison is exact and untrimmed, and an entry without a Kind counts as a leaf.
      if (!kind || *kind != "NODE") {
        out.push_back(e);
      }
    }
  }
  return out;
}

tl::expected<std::unique_ptr<pugi::xml_document>, DictError> parse_doc(std::string_view text) {
  auto doc = std::make_unique<pugi::xml_document>();
  // load_buffer works on its own copy, so text need not outlive this call.
  const pugi::xml_parse_result r =
      doc->load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!r) {
    return tl::unexpected(DictError::xml_parse(std::string(r.description()) + " at offset " +
                                               std::to_string(r.offset)));
  }
  if (!doc->document_element()) {
    return tl::unexpected(DictError::xml_parse("no root element"));
  }
  return doc;
}

}  // namespace dictionary
