#include "dictionary/definitions.hpp"

#include <type_traits>

namespace dictionary {

const char* type_kind_name(TypeKind kind) noexcept {
  switch (kind) {
    case TypeKind::Integer:
      return "Integer";
    case TypeKind::Float:
      return "Float";
    case TypeKind::Character:
      return "Character";
    case TypeKind::String:
      return "String";
    case TypeKind::Rename:
      return "Rename";
    case TypeKind::Record:
      return "Record";
    case TypeKind::FixedArray:
      return "FixedArray";
    case TypeKind::VariableArray:
      return "VariableArray";
    case TypeKind::Set:
      return "Set";
    case TypeKind::Enumeration:
      return "Enumeration";
    case TypeKind::ExtendibleEnumeration:
      return "ExtendibleEnumeration";
    case TypeKind::WeakReference:
      return "WeakReference";
    case TypeKind::StrongReference:
      return "StrongReference";
    case TypeKind::Indirect:
      return "Indirect";
    case TypeKind::Opaque:
      return "Opaque";
    case TypeKind::Stream:
      return "Stream";
    case TypeKind::LensSerialFloat:
      return "LensSerialFloat";
  }
  return "?";
}

std::optional<klv::Auid> TypeDefinition::base_type() const noexcept {
  return std::visit(
      [](const auto& d) -> std::optional<klv::Auid> {
        using T = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<T, SetTypeDef>) {
          return d.element_type;
        } else if constexpr (requires { d.base_type; }) {
          return d.base_type;
        } else {
          return std::nullopt;
        }
      },
      detail);
}

const klv::Auid& definition_ul(const Definition& d) noexcept {
  return std::visit([](const auto& x) -> const klv::Auid& { return x.ul; }, d);
}

const std::string& definition_symbol(const Definition& d) noexcept {
  return std::visit([](const auto& x) -> const std::string& { return x.symbol; }, d);
}

const std::string& definition_namespace(const Definition& d) noexcept {
  return std::visit([](const auto& x) -> const std::string& { return x.namespace_name; }, d);
}

}  // namespace dictionary
