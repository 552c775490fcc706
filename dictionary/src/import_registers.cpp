/*
 * Turns the register documents into definitions in three passes and loads them into a dictionary.
 * The elements pass fills a lookup table, the types pass appends to the output, and the groups
 * pass appends each class followed by the properties it can resolve through that table, so
 * elements must be read before groups. Documents are picked by the name of their root element. A
 * missing or malformed required field ends the import with its error, while an element or record
 * that cannot yield a property is skipped.
 */
#include "importer.hpp"

#include <charconv>
#include <string>
#include <unordered_map>

#include "dictionary/meta_dictionary.hpp"

namespace dictionary {
namespace {

// An Elements register entry, kept only until the Groups pass turns it into properties.
struct ElementEntry {
  std::string symbol;
  std::string namespace_name;
  klv::Auid type;
};
using ElementTable = std::unordered_map<klv::Auid, ElementEntry, AuidKeyHash>;

using Docs = std::vector<std::unique_ptr<pugi::xml_document>>;

// Strips the four XML white space characters only, whatever the locale. The result is a view into
// the same storage.
std::string_view trim(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

std::string text_or_empty(const pugi::xml_node& entry, std::string_view name) {
  auto t = child_text(entry, name);
  return t ? std::string(*t) : std::string();
}

// Succeeds only if the whole trimmed text is one number that fits Int. With std::uint16_t in base
// 10, " 12 " gives 12, while "12x", "-1" and "70000" give nothing.
template <typename Int>
std::optional<Int> parse_int(std::string_view text, int base = 10) {
  text = trim(text);
  // from_chars does not accept a leading plus sign, so "+5" would be rejected without this.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  Int v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  // from_chars stops at the first character it cannot use and still reports success, so the end
  // must be compared as well.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return v;
}

// The first document with that root wins. The pointer is borrowed from docs and must not outlive
// it.
const pugi::xml_document* find_doc(const Docs& docs, std::string_view root) {
  for (const auto& d : docs) {
    if (local_name(d->document_element()) == root) {
      return d.get();
    }
  }
  return nullptr;
}

tl::expected<const pugi::xml_document*, DictError> require_doc(const Docs& docs,
                                                               std::string_view root) {
  if (const auto* d = find_doc(docs, root)) {
    return d;
  }
  // A missing document is reported as a missing field, so the text reads "missing required field
  // 'TypesRegister' in entry 'register documents'".
  return tl::unexpected(DictError::missing_field(std::string(root), "register documents"));
}

// Entries without a UL or Symbol, or with a UL that does not parse, are passed over. A Type that
// is present but malformed fails the whole pass instead.
tl::expected<ElementTable, DictError> elements_pass(const pugi::xml_document& doc) {
  ElementTable table;
  for (const pugi::xml_node& e : leaf_entries(doc)) {
    auto ul_text = child_text(e, "UL");
    auto symbol = child_text(e, "Symbol");
    if (!ul_text || !symbol) {
      continue;
    }
    auto ul = parse_urn(*ul_text);
    if (!ul) {
      continue;
    }
    auto type = opt_auid(e, "Type");
    if (!type) {
      return tl::unexpected(std::move(type.error()));
    }
    if (!*type) {
      continue;  // an element without a type cannot become a property
    }
    // A repeated UL replaces the earlier entry, so the last one in document order supplies the
    // property's symbol and type.
    table.insert_or_assign(
        *ul, ElementEntry{std::string(*symbol), text_or_empty(e, "NamespaceName"), **type});
  }
  return table;
}

tl::expected<std::uint32_t, DictError> req_u32(const pugi::xml_node& e, std::string_view name) {
  auto t = child_text(e, name);
  if (!t) {
    return tl::unexpected(DictError::missing_field(std::string(name), entry_id(e)));
  }
  // The parse is decimal and unsigned: "4" gives 4, while "0x4", "-1" and "4294967296" end in the
  // error below.
  auto v = parse_int<std::uint32_t>(*t);
  if (!v) {
    return tl::unexpected(DictError::entry(entry_id(e) + ": <" + std::string(name) +
                                           ">: not a number: " + std::string(*t)));
  }
  return *v;
}

// Members keep the order of the facets. Each facet needs a valid Type or the record fails, but a
// missing Symbol just leaves the member's name empty, and no facets at all gives an empty record.
tl::expected<TypeDetail, DictError> record_detail(const pugi::xml_node& e) {
  RecordTypeDef rec;
  for (pugi::xml_node f = facets_node(e).first_child(); f; f = f.next_sibling()) {
    if (f.type() != pugi::node_element || local_name(f) != "Facet") {
      continue;
    }
    auto type = req_auid(f, "Type");
    if (!type) {
      return tl::unexpected(std::move(type.error()));
    }
    rec.members.push_back(RecordMember{text_or_empty(f, "Symbol"), *type});
  }
  return rec;
}

// Chooses between two kinds of enumeration by looking at all facets before converting any. The
// kind cannot be settled earlier, because a URN may first appear in the last facet.
TypeDetail enumeration_detail(const pugi::xml_node& e, const klv::Auid& base) {
  std::vector<pugi::xml_node> facets;
  bool extendible = false;
  for (pugi::xml_node f = facets_node(e).first_child(); f; f = f.next_sibling()) {
    if (f.type() != pugi::node_element || local_name(f) != "Facet") {
      continue;
    }
    auto value = child_text(f, "Value");
    // One value starting with "urn:" is enough to make the whole enumeration extendible. The test
    // is case-sensitive and runs on trimmed text; a value shorter than four characters simply does
    // not match.
    if (value && trim(*value).substr(0, 4) == "urn:") {
      extendible = true;
    }
    facets.push_back(f);
  }
  if (extendible) {
    ExtEnumTypeDef ext{base, {}};
    for (const auto& f : facets) {
      if (auto v = child_text(f, "Value")) {
        // A value that is not a valid URN is dropped without an error, so the list can be shorter
        // than the facets.
        if (auto id = parse_urn(*v)) {
          ext.allowed_labels.push_back(*id);
        }
      }
    }
    return ext;
  }
  EnumerationTypeDef en{base, {}};
  for (const auto& f : facets) {
    auto v = child_text(f, "Value");
    // Enumerations over text (their values are names) keep no numeric elements.
    auto n = v ? parse_int<std::int64_t>(*v) : std::nullopt;
    // Facets are filtered one by one: values "1", "x" and "3" keep the elements for 1 and 3.
    if (n) {
      en.elements.push_back(EnumerationElement{text_or_empty(f, "Symbol"), *n});
    }
  }
  return en;
}

// The path keeps the order of the facets. A facet whose Value is absent or does not parse is left
// out and does not fail the type.
TypeDetail weak_reference_detail(const pugi::xml_node& e, const klv::Auid& base) {
  WeakReferenceTypeDef weak{base, {}};
  for (pugi::xml_node f = facets_node(e).first_child(); f; f = f.next_sibling()) {
    if (f.type() != pugi::node_element || local_name(f) != "Facet") {
      continue;
    }
    if (auto v = child_text(f, "Value")) {
      if (auto id = parse_urn(*v)) {
        weak.target_path.push_back(*id);
      }
    }
  }
  return weak;
}

// Kinds that need no base type are settled first, and the rest share one BaseType lookup. The
// caller must pass kind already trimmed, since it is compared exactly.
tl::expected<TypeDetail, DictError> type_detail(const pugi::xml_node& e, std::string_view kind) {
  if (kind == "Integer") {
    auto size = req_u32(e, "TypeSize");
    if (!size) {
      return tl::unexpected(size.error());
    }
    auto q = child_text(e, "TypeQualifiers");
    // Signedness is a substring search in the qualifiers, so other words may stand around it.
    // Without a TypeQualifiers child the integer is unsigned.
    return IntegerTypeDef{*size, q && q->find("isSigned") != std::string_view::npos};
  }
  if (kind == "Float") {
    auto size = req_u32(e, "TypeSize");
    if (!size) {
      return tl::unexpected(size.error());
    }
    return FloatTypeDef{*size};
  }
  if (kind == "Character") {
    return CharacterTypeDef{};
  }
  if (kind == "Indirect") {
    return IndirectTypeDef{};
  }
  if (kind == "Opaque") {
    return OpaqueTypeDef{};
  }
  if (kind == "Stream") {
    return StreamTypeDef{};
  }
  if (kind == "LensSerialFloat") {
    return LensSerialFloatTypeDef{};
  }
  if (kind == "Record") {
    return record_detail(e);
  }
  // Each name here needs its own branch below, apart from WeakReference, which is the final
  // return. A name added here without a branch would be built as a weak reference.
  static constexpr std::string_view kWithBase[] = {"Rename",        "String",          "Set",
                                                   "VariableArray", "StrongReference", "FixedArray",
                                                   "Enumeration",   "WeakReference"};
  bool known = false;
  for (auto k : kWithBase) {
    known = known || k == kind;
  }
  // Checked before BaseType is read, so an unknown kind is reported as such and not as an entry
  // lacking a base.
  if (!known) {
    return tl::unexpected(DictError::unknown_type_kind(std::string(kind)));
  }
  auto base = req_auid(e, "BaseType");
  if (!base) {
    return tl::unexpected(std::move(base.error()));
  }
  if (kind == "Rename") {
    return RenameTypeDef{*base};
  }
  if (kind == "String") {
    return StringTypeDef{*base};
  }
  if (kind == "Set") {
    return SetTypeDef{*base};
  }
  if (kind == "VariableArray") {
    return VariableArrayTypeDef{*base};
  }
  if (kind == "StrongReference") {
    return StrongReferenceTypeDef{*base};
  }
  if (kind == "FixedArray") {
    // For a fixed array, TypeSize is read as the number of elements.
    auto count = req_u32(e, "TypeSize");
    if (!count) {
      return tl::unexpected(count.error());
    }
    return FixedArrayTypeDef{*base, *count};
  }
  if (kind == "Enumeration") {
    return enumeration_detail(e, *base);
  }
  return weak_reference_detail(e, *base);
}

// The UL and Symbol every type and class entry must have.
tl::expected<std::pair<klv::Auid, std::string_view>, DictError> entry_identity(
    const pugi::xml_node& e) {
  // Read first so that a missing Symbol can be reported under the UL. The returned symbol is a
  // view into the document, so callers copy it before storing it.
  auto ul = req_auid(e, "UL");
  if (!ul) {
    return tl::unexpected(std::move(ul.error()));
  }
  auto symbol = child_text(e, "Symbol");
  if (!symbol) {
    return tl::unexpected(DictError::missing_field("Symbol", ul->to_urn()));
  }
  return std::pair{*ul, *symbol};
}

// Stricter than the elements pass: an entry lacking its UL, Symbol or TypeKind, or whose detail
// fails, stops the import. Definitions appended before the failure stay in out, which the caller
// then discards.
tl::expected<void, DictError> types_pass(const pugi::xml_document& doc,
                                         std::vector<Definition>& out) {
  for (const pugi::xml_node& e : leaf_entries(doc)) {
    auto id = entry_identity(e);
    if (!id) {
      return tl::unexpected(std::move(id.error()));
    }
    const auto& [ul, symbol] = *id;
    auto kind = child_text(e, "TypeKind");
    if (!kind) {
      return tl::unexpected(DictError::missing_field("TypeKind", std::string(symbol)));
    }
    auto detail = type_detail(e, trim(*kind));
    if (!detail) {
      return tl::unexpected(std::move(detail.error()));
    }
    out.push_back(TypeDefinition{ul, std::string(symbol), text_or_empty(e, "NamespaceName"),
                                 std::move(*detail)});
  }
  return {};
}

// Digits are read as hexadecimal with or without the prefix: "0x3C0A" gives 15370 and "10" gives
// 16. An absent, malformed or larger than 16-bit tag gives nullopt, which leaves the property
// without a local tag.
std::optional<std::uint16_t> parse_local_tag(const pugi::xml_node& record) {
  auto t = child_text(record, "LocalTag");
  if (!t) {
    return std::nullopt;
  }
  std::string_view s = trim(*t);
  // from_chars does not take a "0x" prefix even in base 16, so it is cut off here.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
  }
  return parse_int<std::uint16_t>(s, 16);
}

// Joins each record of a class with its element: the element supplies symbol, namespace and type,
// and the record supplies the local tag and flags. The same element used by two classes gives two
// definitions with one UL and different owners.
void add_properties(const pugi::xml_node& entry, const klv::Auid& owner,
                    const ElementTable& elements, std::vector<Definition>& out) {
  const pugi::xml_node contents = child_element(entry, "Contents");
  for (pugi::xml_node r = contents.first_child(); r; r = r.next_sibling()) {
    if (r.type() != pugi::node_element || local_name(r) != "Record") {
      continue;
    }
    auto ul_text = child_text(r, "UL");
    if (!ul_text) {
      continue;
    }
    auto ul = parse_urn(*ul_text);
    if (!ul) {
      continue;
    }
    auto el = elements.find(*ul);
    // The lookup uses the full UL with no masking, so a record that differs from its element even
    // in the version byte yields no property.
    if (el == elements.end()) {
      continue;
    }
    auto opt = child_text(r, "IsOptional");
    auto uid = child_text(r, "IsUniqueID");
    // Both flags are false when their child is absent.
    out.push_back(PropertyDefinition{*ul, el->second.symbol, el->second.namespace_name,
                                     el->second.type, owner, parse_local_tag(r),
                                     opt && parse_bool(*opt), uid && parse_bool(*uid)});
  }
}

// Emits a class directly before its properties. The parent UL is stored without checking that such
// a class exists, so a subclass may come before its parent.
tl::expected<void, DictError> groups_pass(const pugi::xml_document& doc,
                                          const ElementTable& elements, std::vector<Definition>& out) {
  for (const pugi::xml_node& e : leaf_entries(doc)) {
    auto id = entry_identity(e);
    if (!id) {
      return tl::unexpected(std::move(id.error()));
    }
    const auto& [ul, symbol] = *id;
    auto parent = opt_auid(e, "Parent");
    if (!parent) {
      return tl::unexpected(std::move(parent.error()));
    }
    auto concrete = child_text(e, "IsConcrete");
    // An absent IsConcrete means concrete, unlike the record flags, whose absence means false.
    out.push_back(ClassDefinition{ul, std::string(symbol), text_or_empty(e, "NamespaceName"),
                                  *parent, !concrete || parse_bool(*concrete)});
    add_properties(e, ul, elements, out);
  }
  return {};
}

}  // namespace

tl::expected<std::vector<Definition>, DictError> import_definitions(
    const std::vector<std::string_view>& documents) {
  // Owns the parsed trees while the passes hold nodes and views into them. The definitions copy
  // their strings, so the result outlives these documents.
  Docs docs;
  for (std::string_view text : documents) {
    auto doc = parse_doc(text);
    if (!doc) {
      return tl::unexpected(std::move(doc.error()));
    }
    docs.push_back(std::move(*doc));
  }
  auto elements_doc = require_doc(docs, "ElementsRegister");
  auto types_doc = require_doc(docs, "TypesRegister");
  auto groups_doc = require_doc(docs, "GroupsRegister");
  // All three lookups are tested before any pass runs. If several documents are missing, the error
  // names elements first, then types, then groups.
  for (const auto* r : {&elements_doc, &types_doc, &groups_doc}) {
    if (!*r) {
      return tl::unexpected(r->error());
    }
  }
  auto elements = elements_pass(**elements_doc);
  if (!elements) {
    return tl::unexpected(std::move(elements.error()));
  }
  // Types go in ahead of classes and properties, and each pass appends in document order.
  std::vector<Definition> out;
  if (auto t = types_pass(**types_doc, out); !t) {
    return tl::unexpected(std::move(t.error()));
  }
  if (auto g = groups_pass(**groups_doc, *elements, out); !g) {
    return tl::unexpected(std::move(g.error()));
  }
  return out;
}

tl::expected<MetaDictionary, DictError> import_registers(
    const std::vector<std::string_view>& documents) {
  auto definitions = import_definitions(documents);
  if (!definitions) {
    return tl::unexpected(std::move(definitions.error()));
  }
  MetaDictionary dict;
  for (Definition& d : *definitions) {
    // The order of adding matters: among definitions of one kind that share a masked key, the
    // first keeps it.
    dict.add(std::move(d));
  }
  return dict;
}

}  // namespace dictionary
