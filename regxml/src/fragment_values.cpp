// The values of properties: types resolved through the dictionary, then written by kind
// (integers, strings, records, arrays, references and the forms that need their own text).
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <utility>

#include "fragment_lookups.hpp"
#include "fragment_writer.hpp"

namespace regxml {
namespace {

using dictionary::TypeDefinition;
using dictionary::TypeKind;

// Needs at least four bytes; write_array checks for eight before it calls this. The bytes 00 00 01
// 02 give 258. Widening each byte before the shift keeps the top one out of the sign bit of an
// int.
std::uint32_t be32(Bytes b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
         b[3];
}

bool is_float_size(std::size_t n) {
  return n == 2 || n == 4 || n == 8;
}

// Up to eight bytes fit a 64-bit number; an empty value is refused.
bool is_integer_size(std::size_t n) {
  return n >= 1 && n <= 8;
}

}  // namespace

// Keeps each answer of the dictionary in the look-ups, null included, so an unknown type is
// searched for once and not again for every value that names it.
const TypeDefinition* FragmentWriter::type(const klv::Auid& ul) const {
  auto [it, inserted] = lookups_.types.try_emplace(ul, nullptr);
  if (inserted) {
    it->second = dict_.find_type(ul);
  }
  return it->second;
}

// Follows renames to the type beneath them. The result is null when a link is missing, and still a
// Rename when the chain is longer than kMaxTypeDepth, so callers must test the kind they get.
const TypeDefinition* FragmentWriter::resolve(const TypeDefinition* t) const {
  for (int i = 0; t != nullptr && t->kind() == TypeKind::Rename && i < kMaxTypeDepth; ++i) {
    t = type(std::get<dictionary::RenameTypeDef>(t->detail).base_type);
  }
  return t;
}

// The number of bytes a value of this type takes, or nullopt when it varies or the nesting is too
// deep. Members add up and arrays multiply: a record of two 4-byte integers gives 8, a fixed array
// of three such records 24, and one string member makes the whole record nullopt.
std::optional<std::size_t> FragmentWriter::fixed_size(const TypeDefinition& t, int depth) const {
  if (depth > kMaxTypeDepth) {
    return std::nullopt;
  }
  // Only the type asked for at depth 0 is stored. A nested result depends on how deep it was
  // reached, as the depth limit may have cut it short.
  if (depth == 0) {
    auto it = lookups_.sizes.find(&t);
    if (it == lookups_.sizes.end()) {
      it = lookups_.sizes.emplace(&t, fixed_size(t, 1)).first;
    }
    return it->second;
  }
  const auto sub = [&](const klv::Auid& ul) -> std::optional<std::size_t> {
    const TypeDefinition* b = type(ul);
    return b ? fixed_size(*b, depth + 1) : std::nullopt;
  };
  switch (t.kind()) {
    case TypeKind::Integer:
      return std::get<dictionary::IntegerTypeDef>(t.detail).size;
    case TypeKind::Float:
      return std::get<dictionary::FloatTypeDef>(t.detail).size;
    case TypeKind::Character:
      // "Character" is a UTF-16 unit of two bytes, as write_value and write_string also assume;
      // other character types take one byte.
      return t.symbol == "Character" ? 2 : 1;
    case TypeKind::Rename:
      return sub(std::get<dictionary::RenameTypeDef>(t.detail).base_type);
    case TypeKind::Record: {
      std::size_t total = 0;
      for (const auto& m : std::get<dictionary::RecordTypeDef>(t.detail).members) {
        auto s = sub(m.type);
        if (!s) {
          return std::nullopt;
        }
        total += *s;
      }
      return total;
    }
    case TypeKind::FixedArray: {
      const auto& fa = std::get<dictionary::FixedArrayTypeDef>(t.detail);
      auto s = sub(fa.base_type);
      return s ? std::optional<std::size_t>(*s * fa.element_count) : std::nullopt;
    }
    case TypeKind::Enumeration:
      return sub(std::get<dictionary::EnumerationTypeDef>(t.detail).base_type);
    case TypeKind::ExtendibleEnumeration:
    case TypeKind::WeakReference:
    case TypeKind::StrongReference:
      // Matches the 16 bytes that write_value, write_weak and write_strong_target insist on.
      return 16;
    case TypeKind::String:
    case TypeKind::VariableArray:
    case TypeKind::Set:
    case TypeKind::Indirect:
    case TypeKind::Opaque:
    case TypeKind::Stream:
    case TypeKind::LensSerialFloat:
      return std::nullopt;
  }
  return std::nullopt;
}

// Every nested value comes back through here. False means the value could not be written, and part
// of it may already be in the output; a caller that carries on must roll back to a mark taken
// before the call. The depth grows with each rename, record member and array element, so a type
// that contains itself ends in false.
bool FragmentWriter::write_value(const TypeDefinition& t, Bytes v, int depth) {
  if (depth > kMaxTypeDepth) {
    return false;
  }
  // A special form goes before the kind of the type. Once a form applies its answer is final: a
  // wrong size gives false and does not fall through to the switch below.
  if (auto special = write_special(t, v)) {
    return *special;
  }
  switch (t.kind()) {
    case TypeKind::Integer: {
      const bool is_signed = std::get<dictionary::IntegerTypeDef>(t.detail).is_signed;
      return is_integer_size(v.size()) &&
             text([&](std::string& out) { return append_integer(out, v, is_signed); });
    }
    case TypeKind::Float:
      return is_float_size(v.size()) &&
             text([&](std::string& out) { return append_float(out, v); });
    case TypeKind::Character:
      return text([&](std::string& out) {
        // Or-ed in, so text without escapes does not clear a mark set earlier.
        escaped_ |= t.symbol == "Character" ? append_utf16be(out, v) : append_utf8(out, v);
        return true;
      });
    case TypeKind::String:
      return write_string(std::get<dictionary::StringTypeDef>(t.detail), v);
    case TypeKind::Rename: {
      const TypeDefinition* base = type(std::get<dictionary::RenameTypeDef>(t.detail).base_type);
      // Goes down one rename at a time instead of calling resolve, so a special type in the middle
      // of the chain, such as a rename of Rational, still gets its own form.
      return base != nullptr && write_value(*base, v, depth + 1);
    }
    case TypeKind::Record:
      return write_record(t, std::get<dictionary::RecordTypeDef>(t.detail), v, depth);
    case TypeKind::FixedArray: {
      const auto& fa = std::get<dictionary::FixedArrayTypeDef>(t.detail);
      // The flag is false because a fixed array has no count and size in front; its count comes
      // from the dictionary. Variable arrays and sets pass true.
      return write_array(fa.base_type, v, false, fa.element_count, depth);
    }
    case TypeKind::VariableArray:
      return write_array(std::get<dictionary::VariableArrayTypeDef>(t.detail).base_type, v, true, 0,
                         depth);
    case TypeKind::Set:
      return write_array(std::get<dictionary::SetTypeDef>(t.detail).element_type, v, true, 0,
                         depth);
    case TypeKind::Enumeration:
      return write_enumeration(t, std::get<dictionary::EnumerationTypeDef>(t.detail), v, depth);
    case TypeKind::ExtendibleEnumeration:
      return v.size() == 16 && text([&](std::string& out) {
               append_auid(out, v);
               return true;
             });
    case TypeKind::WeakReference:
      return write_weak(v, depth);
    case TypeKind::StrongReference:
      return write_strong_target(v);
    case TypeKind::Indirect:
      return write_indirect(v, depth);
    case TypeKind::Opaque:
    case TypeKind::Stream:
    case TypeKind::LensSerialFloat:
      return text([&](std::string& out) {
        append_hex(out, v);
        return true;
      });
  }
  return false;
}

// Goes by the symbol alone, whatever the namespace or kind. Answers are stored under the address
// of the definition, so they hold only while that definition stays where it is.
FragmentWriter::Special FragmentWriter::special_of(const TypeDefinition& t) {
  auto [it, inserted] = lookups_.specials.try_emplace(&t, Special::None);
  if (inserted) {
    static const std::pair<std::string_view, Special> kSpecials[] = {
        {"UUID", Special::Uuid},           {"AUID", Special::Auid},
        {"PackageIDType", Special::Umid},  {"Rational", Special::Rational},
        {"TimeStamp", Special::TimeStamp}, {"VersionType", Special::Version},
        {"Float", Special::Float},         {"SingleFloat", Special::Float},
        {"HalfFloat", Special::Float},
    };
    for (const auto& [symbol, special] : kSpecials) {
      if (t.symbol == symbol) {
        it->second = special;
      }
    }
  }
  return it->second;
}

// Three outcomes: nullopt when the type has no special form, false when the value has the wrong
// size, true when it was written.
std::optional<bool> FragmentWriter::write_special(const TypeDefinition& t, Bytes v) {
  // Each form: the value size it needs, and how it is written.
  const auto form = [&](bool size_ok, void (*append)(std::string&, Bytes)) {
    // The size is tested first, so the append functions see only values of the length they need.
    return size_ok && text([&](std::string& out) {
             append(out, v);
             return true;
           });
  };
  switch (special_of(t)) {
    case Special::None:
      return std::nullopt;
    case Special::Uuid:
      return form(v.size() == 16, append_uuid);
    case Special::Auid:
      return form(v.size() == 16, append_auid);
    case Special::Umid:
      return form(v.size() == 32, append_umid);
    case Special::Rational:
      return form(v.size() == 8, append_rational);
    case Special::TimeStamp:
      return form(v.size() == 8, append_timestamp);
    case Special::Version:
      // Major and minor version, written "major.minor".
      return v.size() == 2 && text([&](std::string& out) {
               append_integer(out, v.subspan(0, 1), false);
               out.push_back('.');
               return append_integer(out, v.subspan(1, 1), false);
             });
    // The length of the value picks the precision, not the name of the type: an 8-byte value under
    // HalfFloat is accepted.
    case Special::Float:
      return is_float_size(v.size()) &&
             text([&](std::string& out) { return append_float(out, v); });
  }
  return std::nullopt;
}

// Cuts the value into members in dictionary order and writes each as an element of its own. On
// failure the members already written stay in the output, so undoing them is up to the caller.
bool FragmentWriter::write_record(const TypeDefinition& t, const dictionary::RecordTypeDef& rec,
                                  Bytes v, int depth) {
  const int p = prefix_of(t.namespace_name);
  std::size_t pos = 0;
  for (std::size_t i = 0; i < rec.members.size(); ++i) {
    const auto& m = rec.members[i];
    const TypeDefinition* mt = type(m.type);
    if (mt == nullptr) {
      return false;
    }
    auto size = fixed_size(*mt);
    const bool last = i + 1 == rec.members.size();
    // Only the last member may vary in size, since nothing would tell where the next one starts.
    if (!size && !last) {
      return false;
    }
    // Tested before the last member is widened, so that member may be longer than its type but not
    // shorter.
    if (size && pos + *size > v.size()) {
      return false;
    }
    if (last) {
      // The last member takes the rest: a variable-size one, or one stored wider than the
      // register's type (a product version's release type is written as 16 bits).
      size = v.size() - pos;
    }
    open(p, m.symbol);
    note_value(*mt, v.subspan(pos, *size), depth + 1);
    // Taken after the element is opened and before its value, so that close knows where the value
    // began.
    const std::size_t start = out_->size();
    if (!write_value(*mt, v.subspan(pos, *size), depth + 1)) {
      return false;
    }
    close(p, m.symbol, start);
    pos += *size;
  }
  return true;
}

// Writes the elements one after another. With `batch` the count and element size are read from the
// value; otherwise they come from the dictionary. An unknown type or a bad header fails the whole
// array, while an element that cannot be written is only left out.
bool FragmentWriter::write_array(const klv::Auid& element_ul, Bytes v, bool batch,
                                 std::size_t fixed_count, int depth) {
  const TypeDefinition* et = type(element_ul);
  if (et == nullptr) {
    return false;
  }
  // The resolved type decides how the elements are handled; `et` keeps the name and any special
  // form they are written with.
  const TypeDefinition* resolved = resolve(et);
  if (resolved == nullptr) {
    return false;
  }
  // Byte arrays are stored raw, without a count, and written as hexadecimal.
  if (resolved->kind() == TypeKind::Integer) {
    // This comes before the count is read, so it holds for batches too, and also for renames of an
    // unsigned byte.
    const auto& in = std::get<dictionary::IntegerTypeDef>(resolved->detail);
    if (in.size == 1 && !in.is_signed) {
      return text([&](std::string& out) {
        append_hex(out, v);
        return true;
      });
    }
  }
  std::size_t count;
  std::size_t size;
  Bytes items = v;
  if (batch) {
    // Count and element size, each a big-endian 32-bit number, then the elements.
    if (v.size() < 8) {
      return false;
    }
    count = be32(v.subspan(0, 4));
    size = be32(v.subspan(4, 4));
    items = v.subspan(8);
    // Dividing avoids the overflow that count * size could bring. With 40 bytes of items, a count
    // of 3 and a size of 16, 40 / 16 = 2 and the batch is refused. A size of 0 passes only when
    // there are no elements; bytes left over are ignored.
    if (size == 0 ? count != 0 : count > items.size() / size) {
      return false;
    }
  } else {
    auto s = fixed_size(*et);
    // A size of 0 would be a division by zero below.
    if (!s || *s == 0) {
      return false;
    }
    size = *s;
    // A short value gives fewer elements: 10 bytes of 4-byte elements with a fixed count of 3 give
    // 2, and the last 2 bytes are not used.
    count = std::min(fixed_count, v.size() / size);
  }
  // A strong reference gets no element named after its type; the set it points to is written
  // directly in its place.
  const bool strong = resolved->kind() == TypeKind::StrongReference;
  const int p = strong ? 0 : prefix_of(et->namespace_name);
  for (std::size_t i = 0; i < count; ++i) {
    const Bytes item = items.subspan(i * size, size);
    // Taken before the element is opened, so a rollback removes the opening along with the partial
    // value, and the loop goes on with the next element.
    const Mark m = mark();
    bool ok;
    if (strong) {
      ok = write_strong_target(item);
    } else {
      open(p, et->symbol);
      note_value(*et, item, depth + 1);
      const std::size_t start = out_->size();
      ok = write_value(*et, item, depth + 1);
      if (ok) {
        close(p, et->symbol, start);
      }
    }
    if (!ok) {
      rollback(m);
    }
  }
  return true;
}

// Fails when no set has this identifier; write_array then drops just that reference.
bool FragmentWriter::write_strong_target(Bytes v) {
  if (v.size() != 16) {
    return false;
  }
  const klv::LocalSetView* target = find_instance(v.data());
  return target != nullptr && write_set(*target);
}

// Tries the unique identifier of the set the reference names, and falls back to the 16 bytes
// themselves when there is no such set or none of its identifiers can be written. Any 16-byte
// value therefore succeeds.
bool FragmentWriter::write_weak(Bytes v, int depth) {
  if (v.size() != 16) {
    return false;
  }
  if (indexing_) {
    // Written below whatever the target: as its identification or as the AUID.
    return text([](std::string&) { return true; });
  }
  if (const klv::LocalSetView* target = find_instance(v.data())) {
    // A set reached by its InstanceUID is written as its own identification.
    for (const klv::LocalSetItem& item : target->items) {
      const PropertyInfo& info = property_info(item.key);
      if (info.property == nullptr || !info.property->is_unique_id) {
        continue;
      }
      const TypeDefinition* t = info.type;
      const Mark m = mark();
      if (t != nullptr && write_value(*t, item.value, depth + 1)) {
        return true;
      }
      // Clears what the failed attempt left behind before the next item of the set is tried.
      rollback(m);
    }
  }
  // Definitions are referenced by their own AUID.
  append_auid(*out_, v);
  return true;
}

// Reads the value as a number and writes the symbol of the matching element, or the plain number
// when none matches.
bool FragmentWriter::write_enumeration(const TypeDefinition& t,
                                       const dictionary::EnumerationTypeDef& en, Bytes v,
                                       int depth) {
  const TypeDefinition* base = resolve(type(en.base_type));
  if (base == nullptr) {
    return false;
  }
  if (base->kind() != TypeKind::Integer) {
    // Enumerations over text carry their value as is.
    return write_value(*base, v, depth + 1);
  }
  if (v.empty() || v.size() > 8) {
    return false;
  }
  if (indexing_) {
    // Its symbol or, when it has none, the number.
    return text([](std::string&) { return true; });
  }
  const bool is_signed = std::get<dictionary::IntegerTypeDef>(base->detail).is_signed;
  std::uint64_t u = 0;
  for (std::uint8_t x : v) {
    u = (u << 8) | x;
  }
  std::int64_t value = static_cast<std::int64_t>(u);
  // Moves the sign bit to the top and shifts back to extend it. The bytes FF FE give 65534;
  // shifted left and right by 48 that becomes -2. Eight bytes already fill the number.
  if (is_signed && v.size() < 8) {
    const unsigned shift = 64 - 8 * static_cast<unsigned>(v.size());
    value = static_cast<std::int64_t>(u << shift) >> shift;
  }
  // Done before the search, so FF finds the element whose value is 1.
  if (t.symbol == "Boolean") {
    value = value != 0 ? 1 : 0;  // any non-zero byte is true
  }
  for (const auto& e : en.elements) {
    if (e.value == value) {
      append_escaped(*out_, e.symbol);
      return true;
    }
  }
  // Works from the stored bytes, not from `value`, so an unmatched Boolean keeps its original
  // number.
  return append_integer(*out_, v, is_signed);
}

// Only a base type whose symbol is "Character" after renames is read as UTF-16; any other, and an
// unknown one, is read as UTF-8.
bool FragmentWriter::write_string(const dictionary::StringTypeDef& str, Bytes v) {
  return text([&](std::string& out) {
    const TypeDefinition* ch = resolve(type(str.base_type));
    escaped_ |=
        ch != nullptr && ch->symbol == "Character" ? append_utf16be(out, v) : append_utf8(out, v);
    return true;
  });
}

bool FragmentWriter::write_indirect(Bytes v, int depth) {
  // Byte order ('B' or 'L'), the value's type as a 16-byte AUID, then the value.
  if (v.size() < 17) {
    return false;
  }
  // The type is an AUID; writers of the AAF lineage store a UL with its halves swapped.
  klv::Auid::Bytes b;
  const std::uint8_t* id = v.data() + 1;
  // Swapped only if the label prefix 06 0e 2b 34 opens the second half and not the first. An
  // identifier with the prefix in neither place is copied as it stands.
  const bool swapped = !(id[0] == 0x06 && id[1] == 0x0e && id[2] == 0x2b && id[3] == 0x34) &&
                       id[8] == 0x06 && id[9] == 0x0e && id[10] == 0x2b && id[11] == 0x34;
  if (swapped) {
    std::memcpy(b.data(), id + 8, 8);
    std::memcpy(b.data() + 8, id, 8);
  } else {
    std::memcpy(b.data(), id, 16);
  }
  const TypeDefinition* t = type(klv::Auid::ul(b));
  if (t == nullptr) {
    return false;
  }
  // One byte for the byte order and 16 for the type come before the value.
  Bytes payload = v.subspan(17);
  const TypeDefinition* resolved = resolve(t);
  // 0x4c is 'L', little-endian. Integers are read big-endian elsewhere here, so their bytes are
  // reversed first: 02 01 becomes 01 02, which is 258. The limit of 8 is the size of the buffer.
  if (v[0] == 0x4c && resolved != nullptr && resolved->kind() == TypeKind::Integer &&
      payload.size() <= 8) {
    std::array<std::uint8_t, 8> swapped{};
    std::reverse_copy(payload.begin(), payload.end(), swapped.begin());
    // Passes only as many bytes as the value had, so its width and sign stay right, and passes
    // `t`, not the resolved type, so a special form still applies. This `swapped` is the buffer,
    // which hides the flag of the same name.
    return write_value(*t, Bytes(swapped.data(), payload.size()), depth + 1);
  }
  return write_value(*t, payload, depth + 1);
}

}  // namespace regxml
