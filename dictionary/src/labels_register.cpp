/*
 * Maps ULs to symbols; adding a UL again replaces its symbol, and an unknown UL gives null.
 */
#include "dictionary/labels_register.hpp"

namespace dictionary {

void LabelsRegister::add(const klv::Auid& ul, std::string symbol) {
  symbols_.insert_or_assign(ul, std::move(symbol));
}

const std::string* LabelsRegister::get(const klv::Auid& ul) const {
  auto it = symbols_.find(ul);
  return it == symbols_.end() ? nullptr : &it->second;
}

}  // namespace dictionary
