// MetaDictionary: classes, properties and types keyed by UL, with member and subclass
// lists. Built once (add is not thread-safe); afterwards every const member may be called
// from any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "dictionary/auid_key.hpp"
#include "dictionary/definitions.hpp"
#include "dictionary/dict_error.hpp"
#include "klv/auid.hpp"

namespace dictionary {

// The look-ups the RegXML writer needs. Pointers stay valid as long as the resolver lives
// and is not changed.
class DefinitionResolver {
 public:
  virtual ~DefinitionResolver() = default;

  // The definition stored under exactly this UL (all 16 bytes and its form), or nullptr.
  virtual const Definition* get_definition(const klv::Auid& ul) const = 0;
  // Member property ULs of the class in register order; empty for an unknown class.
  virtual const std::vector<klv::Auid>& get_members_of(const klv::Auid& class_ul) const = 0;
  // Direct subclass ULs in register order; empty for an unknown class.
  virtual const std::vector<klv::Auid>& get_subclasses_of(const klv::Auid& class_ul) const = 0;
};

class MetaDictionary final : public DefinitionResolver {
 public:
  MetaDictionary() noexcept : serial_(next_serial()) {}
  // Every dictionary object has its own serial, copies and moved-to ones included, and no
  // serial is used twice: a reader that keeps look-ups across documents on a thread knows
  // by it whether they were made in this dictionary.
  MetaDictionary(const MetaDictionary& o);
  MetaDictionary(MetaDictionary&& o) noexcept;
  MetaDictionary& operator=(const MetaDictionary& o);
  MetaDictionary& operator=(MetaDictionary&& o) noexcept;
  ~MetaDictionary() override = default;

  std::uint64_t serial() const noexcept { return serial_; }

  // Stores the definition under its UL (a later one with the same UL replaces the earlier),
  // appends a class to its parent's subclass list and a property to its owner's member list.
  void add(Definition definition);

  const Definition* get_definition(const klv::Auid& ul) const override;
  const std::vector<klv::Auid>& get_members_of(const klv::Auid& class_ul) const override;
  const std::vector<klv::Auid>& get_subclasses_of(const klv::Auid& class_ul) const override;

  // The symbol of the definition under exactly this UL, or nullptr.
  const std::string* symbol_of(const klv::Auid& ul) const;

  // Look-ups for keys read from files: a set key carries 0x53 in byte 5 where the register
  // writes 0x7f, and the version byte (7) of keys and property ULs may differ from the
  // register's, so these disregard bytes 5 and 7. An exact match wins over a masked one.
  const ClassDefinition* find_class(const klv::Auid& key) const;
  const PropertyDefinition* find_property(const klv::Auid& ul) const;
  // A type by exact UL, else disregarding the version byte (7).
  const TypeDefinition* find_type(const klv::Auid& ul) const;

  std::size_t size() const noexcept { return definitions_.size(); }
  void reserve(std::size_t definitions);

  // The same definitions, lists and file-key look-ups.
  bool operator==(const MetaDictionary& other) const;

 private:
  template <typename T>
  const T* find_masked(const klv::Auid& key,
                       const std::unordered_map<klv::Auid, klv::Auid, AuidKeyHash>& masked,
                       std::uint16_t mask) const;

  std::unordered_map<klv::Auid, Definition, AuidKeyHash> definitions_;
  std::unordered_map<klv::Auid, std::vector<klv::Auid>, AuidKeyHash> members_;
  std::unordered_map<klv::Auid, std::vector<klv::Auid>, AuidKeyHash> subclasses_;
  // Masked UL -> stored UL, one map per family so that a type and a property whose ULs
  // differ only in the masked bytes cannot shadow each other.
  std::unordered_map<klv::Auid, klv::Auid, AuidKeyHash> masked_classes_;
  std::unordered_map<klv::Auid, klv::Auid, AuidKeyHash> masked_properties_;
  std::unordered_map<klv::Auid, klv::Auid, AuidKeyHash> masked_types_;
  std::uint64_t serial_;

  static std::uint64_t next_serial() noexcept;
};

// Builds a dictionary from the Elements, Groups and Types register documents, given in any
// order (each is recognised by its root element).
[[nodiscard]] tl::expected<MetaDictionary, DictError> import_registers(
    const std::vector<std::string_view>& documents);

}  // namespace dictionary
