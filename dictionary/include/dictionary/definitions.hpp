// Dictionary definitions: the types, classes and properties known from the SMPTE metadata
// registers. Plain values; safe to share read-only between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "klv/auid.hpp"

namespace dictionary {

// The 17 kinds of type definition, as named in the Types register's TypeKind.
enum class TypeKind {
  Integer,
  Float,
  Character,
  String,
  Rename,
  Record,
  FixedArray,
  VariableArray,
  Set,
  Enumeration,
  ExtendibleEnumeration,
  WeakReference,
  StrongReference,
  Indirect,
  Opaque,
  Stream,
  LensSerialFloat,
};

struct IntegerTypeDef {
  std::uint32_t size = 0;  // bytes
  bool is_signed = false;
  bool operator==(const IntegerTypeDef&) const = default;
};
struct FloatTypeDef {
  std::uint32_t size = 0;  // bytes
  bool operator==(const FloatTypeDef&) const = default;
};
struct CharacterTypeDef {
  bool operator==(const CharacterTypeDef&) const = default;
};
struct StringTypeDef {
  klv::Auid base_type;  // the character type
  bool operator==(const StringTypeDef&) const = default;
};
struct RenameTypeDef {
  klv::Auid base_type;
  bool operator==(const RenameTypeDef&) const = default;
};
struct RecordMember {
  std::string symbol;
  klv::Auid type;
  bool operator==(const RecordMember&) const = default;
};
struct RecordTypeDef {
  std::vector<RecordMember> members;
  bool operator==(const RecordTypeDef&) const = default;
};
struct FixedArrayTypeDef {
  klv::Auid base_type;
  std::uint32_t element_count = 0;
  bool operator==(const FixedArrayTypeDef&) const = default;
};
struct VariableArrayTypeDef {
  klv::Auid base_type;
  bool operator==(const VariableArrayTypeDef&) const = default;
};
struct SetTypeDef {
  klv::Auid element_type;
  bool operator==(const SetTypeDef&) const = default;
};
struct EnumerationElement {
  std::string symbol;
  std::int64_t value = 0;
  bool operator==(const EnumerationElement&) const = default;
};
struct EnumerationTypeDef {
  klv::Auid base_type;
  std::vector<EnumerationElement> elements;
  bool operator==(const EnumerationTypeDef&) const = default;
};
struct ExtEnumTypeDef {
  klv::Auid base_type;
  std::vector<klv::Auid> allowed_labels;
  bool operator==(const ExtEnumTypeDef&) const = default;
};
struct WeakReferenceTypeDef {
  klv::Auid base_type;                 // the referenced class
  std::vector<klv::Auid> target_path;  // property ULs leading to the target set
  bool operator==(const WeakReferenceTypeDef&) const = default;
};
struct StrongReferenceTypeDef {
  klv::Auid base_type;  // the referenced class
  bool operator==(const StrongReferenceTypeDef&) const = default;
};
struct IndirectTypeDef {
  bool operator==(const IndirectTypeDef&) const = default;
};
struct OpaqueTypeDef {
  bool operator==(const OpaqueTypeDef&) const = default;
};
struct StreamTypeDef {
  bool operator==(const StreamTypeDef&) const = default;
};
struct LensSerialFloatTypeDef {
  bool operator==(const LensSerialFloatTypeDef&) const = default;
};

// One alternative per TypeKind, in the enum's order.
using TypeDetail =
    std::variant<IntegerTypeDef, FloatTypeDef, CharacterTypeDef, StringTypeDef, RenameTypeDef,
                 RecordTypeDef, FixedArrayTypeDef, VariableArrayTypeDef, SetTypeDef,
                 EnumerationTypeDef, ExtEnumTypeDef, WeakReferenceTypeDef, StrongReferenceTypeDef,
                 IndirectTypeDef, OpaqueTypeDef, StreamTypeDef, LensSerialFloatTypeDef>;

struct TypeDefinition {
  klv::Auid ul;
  std::string symbol;
  std::string namespace_name;
  TypeDetail detail;

  TypeKind kind() const noexcept { return static_cast<TypeKind>(detail.index()); }
  // The base type for the kinds that have one (Rename, String, Set, VariableArray,
  // StrongReference, WeakReference, FixedArray, Enumeration, ExtendibleEnumeration).
  std::optional<klv::Auid> base_type() const noexcept;
  bool operator==(const TypeDefinition&) const = default;
};

struct ClassDefinition {
  klv::Auid ul;
  std::string symbol;
  std::string namespace_name;
  std::optional<klv::Auid> parent;
  bool is_concrete = true;
  bool operator==(const ClassDefinition&) const = default;
};

struct PropertyDefinition {
  klv::Auid ul;
  std::string symbol;
  std::string namespace_name;
  klv::Auid type;
  klv::Auid member_of;  // the class that contains it
  std::optional<std::uint16_t> local_tag;
  bool is_optional = false;
  bool is_unique_id = false;
  bool operator==(const PropertyDefinition&) const = default;
};

using Definition = std::variant<TypeDefinition, ClassDefinition, PropertyDefinition>;

const klv::Auid& definition_ul(const Definition& d) noexcept;
const std::string& definition_symbol(const Definition& d) noexcept;

}  // namespace dictionary
