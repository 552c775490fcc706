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

// The register's name of a kind ("Integer", "ExtendibleEnumeration", ...).
const char* type_kind_name(TypeKind kind) noexcept;

struct IntegerTypeDef {
  std::uint32_t size = 0;  // bytes
  bool is_signed = false;
};
struct FloatTypeDef {
  std::uint32_t size = 0;  // bytes
};
struct CharacterTypeDef {};
struct StringTypeDef {
  klv::Auid base_type;  // the character type
};
struct RenameTypeDef {
  klv::Auid base_type;
};
struct RecordMember {
  std::string symbol;
  klv::Auid type;
};
struct RecordTypeDef {
  std::vector<RecordMember> members;
};
struct FixedArrayTypeDef {
  klv::Auid base_type;
  std::uint32_t element_count = 0;
};
struct VariableArrayTypeDef {
  klv::Auid base_type;
};
struct SetTypeDef {
  klv::Auid element_type;
};
struct EnumerationElement {
  std::string symbol;
  std::int64_t value = 0;
};
struct EnumerationTypeDef {
  klv::Auid base_type;
  std::vector<EnumerationElement> elements;
};
struct ExtEnumTypeDef {
  klv::Auid base_type;
  std::vector<klv::Auid> allowed_labels;
};
struct WeakReferenceTypeDef {
  klv::Auid base_type;                 // the referenced class
  std::vector<klv::Auid> target_path;  // property ULs leading to the target set
};
struct StrongReferenceTypeDef {
  klv::Auid base_type;  // the referenced class
};
struct IndirectTypeDef {};
struct OpaqueTypeDef {};
struct StreamTypeDef {};
struct LensSerialFloatTypeDef {};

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
};

struct ClassDefinition {
  klv::Auid ul;
  std::string symbol;
  std::string namespace_name;
  std::optional<klv::Auid> parent;
  bool is_concrete = true;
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
};

using Definition = std::variant<TypeDefinition, ClassDefinition, PropertyDefinition>;

const klv::Auid& definition_ul(const Definition& d) noexcept;
const std::string& definition_symbol(const Definition& d) noexcept;
const std::string& definition_namespace(const Definition& d) noexcept;

}  // namespace dictionary
