/*
 * Visits whichever alternative a definition holds, so callers can read its shared fields without
 * testing its kind.
 */
#include "dictionary/definitions.hpp"

#include <type_traits>

namespace dictionary {

std::optional<klv::Auid> TypeDefinition::base_type() const noexcept {
  return std::visit(
      [](const auto& d) -> std::optional<klv::Auid> {
        using T = std::decay_t<decltype(d)>;
        // A set keeps its referenced type in element_type. The other details are probed for a
        // base_type member, and those without one give nullopt.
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

}  // namespace dictionary
