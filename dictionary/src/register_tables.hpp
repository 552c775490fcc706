// The dictionary as the build generated it from the four register documents (see
// gen/register_tables_main.cpp): every definition in the order the import adds it, and
// every label. Plain read-only static data; the texts live in one character blob so that
// the tables need no relocations at start-up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dictionary/definitions.hpp"

namespace dictionary::tables {

enum class Family : std::uint8_t { Type, Class, Property };

// Flag bits of a row; which apply depends on the family and kind.
inline constexpr std::uint8_t kSigned = 1;      // Integer
inline constexpr std::uint8_t kConcrete = 1;    // class
inline constexpr std::uint8_t kOptional = 1;    // property
inline constexpr std::uint8_t kUniqueId = 2;    // property
inline constexpr std::uint8_t kHasParent = 4;   // class
inline constexpr std::uint8_t kHasTag = 8;      // property

struct Id {
  std::uint8_t bytes[16];
  bool uuid;
};

struct Row {
  Family family;
  TypeKind kind;        // types only
  std::uint8_t flags;
  std::uint16_t tag;    // property local tag, with kHasTag
  std::uint32_t number; // Integer and Float size, FixedArray element count
  std::uint32_t ul;     // index into ids
  std::uint32_t ref;    // base or element type, parent class, property type
  std::uint32_t owner;  // the class of a property
  std::uint32_t symbol; // offset into text
  std::uint32_t ns;     // offset into text
  std::uint32_t first;  // first of `count` items: record members, enumeration elements,
  std::uint32_t count;  // extendible labels, weak reference target path
};

struct Item {
  std::uint32_t symbol;  // offset into text
  std::int64_t value;    // enumeration element value
  std::uint32_t id;      // member type, label or path step, index into ids
};

struct Label {
  std::uint32_t id;      // index into ids
  std::uint32_t symbol;  // offset into text
};

struct Tables {
  const char* text;  // NUL-terminated texts, back to back
  const Id* ids;
  const Row* rows;
  std::size_t row_count;
  const Item* items;
  const Label* labels;
  std::size_t label_count;
};

// The generated tables (register_tables.cpp in the build folder).
const Tables& register_tables() noexcept;

}  // namespace dictionary::tables
