// LabelsRegister: label UL to label symbol, from the Labels register document. Read-only
// after construction; safe to share between threads.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include <tl/expected.hpp>

#include "dictionary/auid_key.hpp"
#include "dictionary/dict_error.hpp"
#include "klv/auid.hpp"

namespace dictionary {

class LabelsRegister {
 public:
  LabelsRegister() = default;

  // Parses a Labels register document (root element LabelsRegister).
  [[nodiscard]] static tl::expected<LabelsRegister, DictError> from_xml(std::string_view text);

  // The symbol of exactly this UL (all 16 bytes, the version byte included), or nullptr.
  // The pointer stays valid as long as the register lives.
  const std::string* get(const klv::Auid& ul) const;

  // Enters one label; a later entry for the same UL replaces the earlier one.
  void add(const klv::Auid& ul, std::string symbol);
  void reserve(std::size_t labels) { symbols_.reserve(labels); }

  std::size_t size() const noexcept { return symbols_.size(); }
  template <typename Visit>
  void for_each(Visit&& visit) const {
    for (const auto& [ul, symbol] : symbols_) {
      visit(ul, symbol);
    }
  }

  bool operator==(const LabelsRegister&) const = default;

 private:
  std::unordered_map<klv::Auid, std::string, AuidKeyHash> symbols_;
};

}  // namespace dictionary
