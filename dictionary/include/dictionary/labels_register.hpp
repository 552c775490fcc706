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

  std::size_t size() const noexcept { return symbols_.size(); }

 private:
  std::unordered_map<klv::Auid, std::string, AuidKeyHash> symbols_;
};

}  // namespace dictionary
