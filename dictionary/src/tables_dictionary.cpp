/*
 * Rebuilds the shared dictionary from the generated tables. A reader turns each row into a
 * definition by following its indexes and offsets into the id, item and text tables, and the loop
 * adds the definitions in row order before the labels. Indexes and offsets are used as they stand,
 * so the tables have to agree with each other.
 */
#include "tables_dictionary.hpp"

namespace dictionary {
namespace {

// Keeps a reference to the tables, which must outlive the reader.
class RowReader {
 public:
  explicit RowReader(const tables::Tables& t) noexcept : t_(t) {}

  Definition definition(const tables::Row& r) const {
    switch (r.family) {
      case tables::Family::Class:
        // The family has to be known before the flags are read, because bits are shared: flags 5
        // on a class row means a parent (4) and concrete (1), while on a property row the 1 means
        // optional. Without the parent bit, ref is ignored.
        return ClassDefinition{id(r.ul), text(r.symbol), text(r.ns),
                               r.flags & tables::kHasParent ? std::optional(id(r.ref))
                                                            : std::nullopt,
                               (r.flags & tables::kConcrete) != 0};
      case tables::Family::Property:
        return PropertyDefinition{
            id(r.ul),
            text(r.symbol),
            text(r.ns),
            id(r.ref),
            id(r.owner),
            r.flags & tables::kHasTag ? std::optional<std::uint16_t>(r.tag) : std::nullopt,
            (r.flags & tables::kOptional) != 0,
            (r.flags & tables::kUniqueId) != 0};
      case tables::Family::Type:
        break;
    }
    return TypeDefinition{id(r.ul), text(r.symbol), text(r.ns), detail(r)};
  }

  klv::Auid id(std::uint32_t i) const noexcept {
    klv::Auid::Bytes b;
    std::copy(std::begin(t_.ids[i].bytes), std::end(t_.ids[i].bytes), b.begin());
    // The sixteen bytes do not tell a UL from a UUID, so the table carries the choice beside them.
    return t_.ids[i].uuid ? klv::Auid::uuid(b) : klv::Auid::ul(b);
  }

  std::string text(std::uint32_t offset) const { return std::string(t_.text + offset); }

 private:
  std::vector<klv::Auid> ids_of_items(const tables::Row& r) const {
    std::vector<klv::Auid> out;
    out.reserve(r.count);
    for (std::uint32_t i = 0; i < r.count; ++i) {
      out.push_back(id(t_.items[r.first + i].id));
    }
    return out;
  }

  TypeDetail detail(const tables::Row& r) const {
    // Looked up before the kind is examined, so ref must be a valid index into ids in every type
    // row, even for kinds such as Integer that make no use of a base.
    const klv::Auid base = id(r.ref);
    switch (r.kind) {
      case TypeKind::Integer:
        return IntegerTypeDef{r.number, (r.flags & tables::kSigned) != 0};
      case TypeKind::Float:
        return FloatTypeDef{r.number};
      case TypeKind::Character:
        return CharacterTypeDef{};
      case TypeKind::String:
        return StringTypeDef{base};
      case TypeKind::Rename:
        return RenameTypeDef{base};
      case TypeKind::Record: {
        RecordTypeDef rec;
        rec.members.reserve(r.count);
        for (std::uint32_t i = 0; i < r.count; ++i) {
          // A row owns a run of the shared item table: with first 10 and count 2 it reads items 10
          // and 11, in that order.
          const tables::Item& item = t_.items[r.first + i];
          rec.members.push_back({text(item.symbol), id(item.id)});
        }
        return rec;
      }
      case TypeKind::FixedArray:
        return FixedArrayTypeDef{base, r.number};
      case TypeKind::VariableArray:
        return VariableArrayTypeDef{base};
      case TypeKind::Set:
        return SetTypeDef{base};
      case TypeKind::Enumeration: {
        EnumerationTypeDef en{base, {}};
        en.elements.reserve(r.count);
        for (std::uint32_t i = 0; i < r.count; ++i) {
          const tables::Item& item = t_.items[r.first + i];
          en.elements.push_back({text(item.symbol), item.value});
        }
        return en;
      }
      case TypeKind::ExtendibleEnumeration:
        return ExtEnumTypeDef{base, ids_of_items(r)};
      case TypeKind::WeakReference:
        return WeakReferenceTypeDef{base, ids_of_items(r)};
      case TypeKind::StrongReference:
        return StrongReferenceTypeDef{base};
      case TypeKind::Indirect:
        return IndirectTypeDef{};
      case TypeKind::Opaque:
        return OpaqueTypeDef{};
      case TypeKind::Stream:
        return StreamTypeDef{};
      case TypeKind::LensSerialFloat:
        return LensSerialFloatTypeDef{};
    }
    // Reached when the kind matches no case above; the type is then treated as opaque.
    return OpaqueTypeDef{};
  }

  const tables::Tables& t_;
};

}  // namespace

SharedDictionary dictionary_from_tables(const tables::Tables& t) {
  const RowReader reader(t);
  SharedDictionary out;
  out.dict.reserve(t.row_count);
  for (std::size_t i = 0; i < t.row_count; ++i) {
    // Row order has to stay the import order, since with two definitions of one UL the later one
    // replaces the earlier.
    out.dict.add(reader.definition(t.rows[i]));
  }
  out.labels.reserve(t.label_count);
  for (std::size_t i = 0; i < t.label_count; ++i) {
    out.labels.add(reader.id(t.labels[i].id), reader.text(t.labels[i].symbol));
  }
  return out;
}

}  // namespace dictionary
