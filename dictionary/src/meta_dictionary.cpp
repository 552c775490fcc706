/*
 * Stores definitions by full UL and answers lookups that tolerate differences in certain key
 * bytes. add fills the main table along with the indexes for members, subclasses and masked keys,
 * so the tables have to change together. A masked index leads to a full UL, which is then looked
 * up in the main table. Copying or moving gives the target a fresh serial, so a serial is not
 * shared between two dictionaries.
 */
#include "dictionary/meta_dictionary.hpp"

#include <atomic>

namespace dictionary {
namespace {

// Classes and properties are matched without regard to the version and set coding bytes, while
// types disregard the version byte only.
constexpr std::uint16_t kKeyMask = klv::kIgnoreVersionByte | klv::kIgnoreSetCodingByte;

const std::vector<klv::Auid>& empty_list() {
  // One shared empty vector lets the list getters return a reference even for a class they do not
  // know.
  static const std::vector<klv::Auid> empty;
  return empty;
}

}  // namespace

void MetaDictionary::add(Definition definition) {
  // Copied, because definition_ul returns a reference into the definition, which is moved from at
  // the end while ul is still needed.
  const klv::Auid ul = definition_ul(definition);
  if (const auto* cls = std::get_if<ClassDefinition>(&definition); cls && cls->parent) {
    subclasses_[*cls->parent].push_back(ul);
  } else if (const auto* prop = std::get_if<PropertyDefinition>(&definition)) {
    members_[prop->member_of].push_back(ul);
  }
  // The first definition under a masked key keeps it: a file's key then finds the entry
  // the register lists first, and an exact match is always tried before.
  if (std::holds_alternative<ClassDefinition>(definition)) {
    masked_classes_.try_emplace(ul.masked(kKeyMask), ul);
  } else if (std::holds_alternative<PropertyDefinition>(definition)) {
    masked_properties_.try_emplace(ul.masked(kKeyMask), ul);
  } else {
    masked_types_.try_emplace(ul.masked(klv::kIgnoreVersionByte), ul);
  }
  // A repeated UL replaces the stored definition. The masked indexes hold ULs and not pointers, so
  // they lead to the replacement.
  definitions_.insert_or_assign(ul, std::move(definition));
}

std::uint64_t MetaDictionary::next_serial() noexcept {
  static std::atomic<std::uint64_t> counter{0};
  // The first serial is 1. Relaxed order is enough because only the uniqueness of the number
  // matters, not its order against other memory.
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

MetaDictionary::MetaDictionary(const MetaDictionary& o)
    : definitions_(o.definitions_),
      members_(o.members_),
      subclasses_(o.subclasses_),
      masked_classes_(o.masked_classes_),
      masked_properties_(o.masked_properties_),
      masked_types_(o.masked_types_),
      serial_(next_serial()) {}

MetaDictionary::MetaDictionary(MetaDictionary&& o) noexcept
    : definitions_(std::move(o.definitions_)),
      members_(std::move(o.members_)),
      subclasses_(std::move(o.subclasses_)),
      masked_classes_(std::move(o.masked_classes_)),
      masked_properties_(std::move(o.masked_properties_)),
      masked_types_(std::move(o.masked_types_)),
      serial_(next_serial()) {
  // The source has lost its contents, so its old serial must not go on standing for them.
  o.serial_ = next_serial();
}

MetaDictionary& MetaDictionary::operator=(const MetaDictionary& o) {
  if (this != &o) {
    // Copying into a temporary first means that an exception during the copy leaves this
    // dictionary unchanged.
    MetaDictionary copy(o);
    *this = std::move(copy);
  }
  return *this;
}

MetaDictionary& MetaDictionary::operator=(MetaDictionary&& o) noexcept {
  if (this != &o) {
    definitions_ = std::move(o.definitions_);
    members_ = std::move(o.members_);
    subclasses_ = std::move(o.subclasses_);
    masked_classes_ = std::move(o.masked_classes_);
    masked_properties_ = std::move(o.masked_properties_);
    masked_types_ = std::move(o.masked_types_);
    serial_ = next_serial();
    o.serial_ = next_serial();
  }
  return *this;
}

// Sizes are estimates that only save rehashing: 4000 definitions reserve 4000 property keys but
// 1000 each for classes, types and member lists.
void MetaDictionary::reserve(std::size_t definitions) {
  definitions_.reserve(definitions);
  masked_classes_.reserve(definitions / 4);
  masked_properties_.reserve(definitions);
  masked_types_.reserve(definitions / 4);
  members_.reserve(definitions / 4);
}

// The serial is left out, so dictionaries with equal contents compare equal. Member and subclass
// lists must also agree in order.
bool MetaDictionary::operator==(const MetaDictionary& o) const {
  return definitions_ == o.definitions_ && members_ == o.members_ &&
         subclasses_ == o.subclasses_ && masked_classes_ == o.masked_classes_ &&
         masked_properties_ == o.masked_properties_ && masked_types_ == o.masked_types_;
}

const Definition* MetaDictionary::get_definition(const klv::Auid& ul) const {
  auto it = definitions_.find(ul);
  return it == definitions_.end() ? nullptr : &it->second;
}

const std::vector<klv::Auid>& MetaDictionary::get_members_of(const klv::Auid& class_ul) const {
  auto it = members_.find(class_ul);
  return it == members_.end() ? empty_list() : it->second;
}

const std::vector<klv::Auid>& MetaDictionary::get_subclasses_of(const klv::Auid& class_ul) const {
  auto it = subclasses_.find(class_ul);
  return it == subclasses_.end() ? empty_list() : it->second;
}

const std::string* MetaDictionary::symbol_of(const klv::Auid& ul) const {
  const Definition* d = get_definition(ul);
  return d ? &definition_symbol(*d) : nullptr;
}

template <typename T>
const T* MetaDictionary::find_masked(
    const klv::Auid& key, const std::unordered_map<klv::Auid, klv::Auid, AuidKeyHash>& masked,
    std::uint16_t mask) const {
  if (const Definition* d = get_definition(key)) {
    // An exact hit of another kind is not an answer, so the search goes on in the masked index.
    if (const T* t = std::get_if<T>(d)) {
      return t;
    }
  }
  // If two classes differ only in the version byte, each is found by its own key, and a key with a
  // third version finds whichever was added first.
  auto it = masked.find(key.masked(mask));
  if (it == masked.end()) {
    return nullptr;
  }
  const Definition* d = get_definition(it->second);
  return d ? std::get_if<T>(d) : nullptr;
}

const ClassDefinition* MetaDictionary::find_class(const klv::Auid& key) const {
  return find_masked<ClassDefinition>(key, masked_classes_, kKeyMask);
}

const PropertyDefinition* MetaDictionary::find_property(const klv::Auid& ul) const {
  return find_masked<PropertyDefinition>(ul, masked_properties_, kKeyMask);
}

const TypeDefinition* MetaDictionary::find_type(const klv::Auid& ul) const {
  // Must use the same mask as add does for types, or the masked keys would not meet.
  return find_masked<TypeDefinition>(ul, masked_types_, klv::kIgnoreVersionByte);
}

}  // namespace dictionary
