// The look-ups a writer keeps per thread, shared by the files of the writer.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "fragment_writer.hpp"

namespace regxml {

// Renames and record members are followed at most this deep (a register loop stops here).
constexpr int kMaxTypeDepth = 16;

struct FragmentWriter::Lookups {
  std::uint64_t serial = 0;
  std::unordered_map<klv::Auid, PropertyInfo, dictionary::AuidKeyHash> properties;
  std::unordered_map<klv::Auid, const dictionary::ClassDefinition*, dictionary::AuidKeyHash>
      classes;
  std::unordered_map<const dictionary::TypeDefinition*, Special> specials;
  std::unordered_map<klv::Auid, const dictionary::TypeDefinition*, dictionary::AuidKeyHash> types;
  std::unordered_map<const dictionary::TypeDefinition*, std::optional<std::size_t>> sizes;
  std::vector<Element> spare_elements;
  std::vector<Value> spare_values;

  ~Lookups() { gone = true; }
  // At thread exit, for writers that end after it.
  static thread_local bool gone;

  std::size_t size() const {
    return properties.size() + classes.size() + specials.size() + types.size() + sizes.size();
  }
  void clear() {
    properties.clear();
    classes.clear();
    specials.clear();
    types.clear();
    sizes.clear();
  }
};

}  // namespace regxml
