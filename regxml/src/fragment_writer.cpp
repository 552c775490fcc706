#include "fragment_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <utility>

namespace regxml {
namespace {

using dictionary::TypeDefinition;
using dictionary::TypeKind;

// The Preface set key, byte 5 (set coding) and byte 7 (version) not compared.
bool is_preface_key(const klv::LocalSetView& set) {
  static constexpr std::uint8_t kHead[] = {0x06, 0x0e, 0x2b, 0x34, 0x02};
  static constexpr std::uint8_t kTail[] = {0x0d, 0x01, 0x01, 0x01, 0x01, 0x01, 0x2f, 0x00};
  const auto& b = set.key.bytes();
  // The class bytes differ between sets, so they are tested first.
  return b[14] == 0x2f && std::memcmp(b.data() + 8, kTail, 8) == 0 &&
         std::memcmp(b.data(), kHead, 5) == 0 && b[6] == 0x01 && set.key.is_ul();
}

// A damaged file could nest strong references without end; real headers stay far below.
constexpr std::size_t kMaxNesting = 64;
// Renames and record members are followed at most this deep (a register loop stops here).
constexpr int kMaxTypeDepth = 16;

std::uint32_t be32(Bytes b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
         b[3];
}

// ST 2001-1's own namespace, of the attributes it adds to elements.
const std::string kBaselineNamespace = "http://sandflow.com/ns/SMPTEST2001-1/baseline";

constexpr std::string_view kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The InstanceUID property, version byte aside.
bool is_instance_uid(const klv::Auid& key) {
  const auto& a = key.bytes();
  const auto& b = klv::kInstanceUidProperty.bytes();
  return key.is_ul() && std::memcmp(a.data(), b.data(), 7) == 0 &&
         std::memcmp(a.data() + 8, b.data() + 8, 8) == 0;
}

// A newline and the indentation of nesting level `depth`.
void append_indent(std::string& out, int depth) {
  static const std::string kIndent = "\n" + std::string(256, ' ');
  out.append(kIndent.data(), 1 + std::min<std::size_t>(2 * depth, 256));
}

// "<rN:symbol>" or "</rN:symbol>".
void append_tag(std::string& out, bool closing, int prefix, const std::string& symbol) {
  char head[16];
  char* p = head;
  *p++ = '<';
  if (closing) {
    *p++ = '/';
  }
  *p++ = 'r';
  p = std::to_chars(p, head + sizeof head, prefix).ptr;
  *p++ = ':';
  out.append(head, p);
  out.append(symbol);
  out.push_back('>');
}

bool is_xml_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The text of written markup as a parser reads it back: the character references the
// text forms write are resolved, and text of white space only is dropped, as a parser
// does by default.
std::string parsed_text(std::string_view escaped) {
  if (std::all_of(escaped.begin(), escaped.end(), is_xml_space)) {
    return {};
  }
  if (escaped.find('&') == std::string_view::npos) {
    return std::string(escaped);
  }
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''},
      {"&#13;", '\r'}};
  std::string plain;
  plain.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size();) {
    bool replaced = false;
    if (escaped[i] == '&') {
      for (const auto& [entity, c] : kEntities) {
        if (escaped.substr(i, entity.size()) == entity) {
          plain.push_back(c);
          i += entity.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) {
      plain.push_back(escaped[i++]);
    }
  }
  return plain;
}

// The UUID type of the registers.
constexpr klv::Auid kUuidType = klv::Auid::ul({0x06, 0x0e, 0x2b, 0x34, 0x01, 0x04, 0x01, 0x01,
                                                0x01, 0x03, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00});

// Identifiers that the registers type as AUIDs while ST 377-1 types them as UUIDs, and
// files store them so, in their own byte order: the generation of a set and of an
// identification, and the product's identifier. Read as AUIDs they would come out with
// their halves swapped. Byte 7, the register version, may be anything.
bool is_uuid_in_files(const klv::Auid& key) {
  static constexpr std::uint8_t kHead[] = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01};
  static constexpr std::uint8_t kItem[] = {0x05, 0x20, 0x07, 0x01};
  const auto& b = key.bytes();
  if (!key.is_ul() || std::memcmp(b.data(), kHead, 7) != 0 ||
      std::memcmp(b.data() + 8, kItem, 4) != 0 || b[13] != 0 || b[14] != 0 || b[15] != 0) {
    return false;
  }
  // GenerationID, ApplicationProductID, LinkedGenerationID.
  return b[12] == 0x01 || b[12] == 0x07 || b[12] == 0x08;
}

bool is_float_size(std::size_t n) {
  return n == 2 || n == 4 || n == 8;
}

bool is_integer_size(std::size_t n) {
  return n >= 1 && n <= 8;
}

}  // namespace

struct FragmentWriter::Lookups {
  std::uint64_t serial = 0;
  std::unordered_map<klv::Auid, PropertyInfo, dictionary::AuidKeyHash> properties;
  std::unordered_map<klv::Auid, const dictionary::ClassDefinition*, dictionary::AuidKeyHash>
      classes;
  std::unordered_map<const TypeDefinition*, Special> specials;
  std::unordered_map<klv::Auid, const TypeDefinition*, dictionary::AuidKeyHash> types;
  std::unordered_map<const TypeDefinition*, std::optional<std::size_t>> sizes;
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

thread_local bool FragmentWriter::Lookups::gone = false;

namespace {

// Files full of keys no dictionary knows must not grow the look-ups without end.
constexpr std::size_t kMaxLookups = 1 << 16;

}  // namespace

FragmentWriter::Lookups& FragmentWriter::thread_lookups() {
  thread_local Lookups lookups;
  return lookups;
}

FragmentWriter::~FragmentWriter() {
  if (Lookups::gone) {
    return;
  }
  if (elements_.capacity() > lookups_.spare_elements.capacity()) {
    lookups_.spare_elements = std::move(elements_);
    lookups_.spare_values = std::move(values_);
  }
}

void FragmentWriter::own_lookups() {
  if (lookups_.serial != dict_.serial() || lookups_.size() > kMaxLookups) {
    lookups_.clear();
    lookups_.serial = dict_.serial();
  }
}

FragmentWriter::FragmentWriter(const dictionary::MetaDictionary& dict,
                               std::span<const klv::LocalSetView> sets)
    : dict_(dict), sets_(sets), lookups_(thread_lookups()), written_(sets.size(), false) {
  own_lookups();
  by_instance_.reserve(sets.size());
  for (const klv::LocalSetView& set : sets) {
    for (const klv::LocalSetItem& item : set.items) {
      if (item.value.size() == 16 && is_instance_uid(item.key)) {
        by_instance_.emplace_back(instance_key(item.value.data()), &set);
        break;
      }
    }
  }
  // Among equal InstanceUIDs the set met first stays first: the sets lie in file order in
  // one array, so their addresses break the ties.
  std::sort(by_instance_.begin(), by_instance_.end());
}

FragmentWriter::InstanceKey FragmentWriter::instance_key(const std::uint8_t* uid16) noexcept {
  InstanceKey k;
  std::memcpy(&k.hi, uid16, 8);
  std::memcpy(&k.lo, uid16 + 8, 8);
  return k;
}

const klv::LocalSetView* FragmentWriter::find_instance(const std::uint8_t* uid16) const {
  const InstanceKey key = instance_key(uid16);
  auto it = std::lower_bound(by_instance_.begin(), by_instance_.end(), key,
                             [](const auto& entry, const auto& k) { return entry.first < k; });
  return it != by_instance_.end() && it->first == key ? it->second : nullptr;
}

FragmentWriter::PropertyInfo FragmentWriter::property_info(const klv::Auid& key) {
  auto [it, inserted] = lookups_.properties.try_emplace(key);
  if (inserted) {
    PropertyInfo& info = it->second;
    info.property = dict_.find_property(key);
    if (info.property != nullptr) {
      info.type = type(info.property->type);
      if (info.type != nullptr && info.type->symbol == "AUID" && is_uuid_in_files(key)) {
        info.type = type(kUuidType);
      }
    }
  }
  PropertyInfo info = it->second;
  // A namespace is declared from the first look-up of a key in it on, written or not.
  if (!indexing_ && info.property != nullptr) {
    info.prefix = prefix_of(info.property->namespace_name);
  }
  return info;
}

FragmentWriter::ClassInfo FragmentWriter::class_info(const klv::Auid& key) {
  auto [it, inserted] = lookups_.classes.try_emplace(key, nullptr);
  if (inserted) {
    it->second = dict_.find_class(key);
  }
  ClassInfo info{it->second, 0};
  if (!indexing_ && info.cls != nullptr) {
    info.prefix = prefix_of(info.cls->namespace_name);
  }
  return info;
}

tl::expected<const klv::LocalSetView*, RegxmlError> FragmentWriter::root_set() {
  const auto root = std::find_if(sets_.begin(), sets_.end(), is_preface_key);
  if (root == sets_.end()) {
    return tl::unexpected(RegxmlError::no_root_object());
  }
  if (class_info(root->key).cls == nullptr) {
    return tl::unexpected(
        RegxmlError::fragment("the dictionary has no class for the root set " + root->key.to_urn()));
  }
  return &*root;
}

tl::expected<void, RegxmlError> FragmentWriter::write(std::string& out) {
  own_lookups();
  indexing_ = false;
  out.clear();
  const auto root = root_set();
  if (!root) {
    return tl::unexpected(root.error());
  }
  const ClassInfo& info = class_info((*root)->key);

  // The body comes first so that the root tag can declare every namespace it used.
  out.reserve(64 * 1024);
  out_ = &out;
  indexing_ = false;
  depth_ = 1;
  write_set_body(**root);
  out.push_back('\n');
  append_tag(out, true, info.prefix, info.cls->symbol);
  out.push_back('\n');

  std::string head(kHeader);
  head.pop_back();
  head.push_back('\n');
  append_tag(head, false, info.prefix, info.cls->symbol);
  head.pop_back();  // the '>' comes after the declarations
  for (std::size_t i = 0; i < namespaces_.size(); ++i) {
    head.append(" xmlns:r");
    head.append(std::to_string(i));
    head.append("=\"");
    append_escaped(head, *namespaces_[i]);
    head.push_back('"');
  }
  head.push_back('>');
  out.insert(0, head);
  out_ = nullptr;
  return {};
}

tl::expected<void, RegxmlError> FragmentWriter::index() {
  own_lookups();
  elements_ = std::move(lookups_.spare_elements);
  values_ = std::move(lookups_.spare_values);
  elements_.clear();
  values_.clear();
  indexing_ = true;
  const auto root = root_set();
  if (!root) {
    return tl::unexpected(root.error());
  }
  const ClassInfo& info = class_info((*root)->key);
  out_ = &scratch_;
  indexing_ = true;
  depth_ = 1;
  // About four elements per set in the headers seen.
  elements_.reserve(4 * sets_.size());
  values_.reserve(4 * sets_.size());
  elements_.push_back({info.cls->symbol, 0, kNoElement});
  values_.emplace_back();
  current_ = 0;
  write_set_body(**root);
  elements_[0].end = elements_.size();
  current_ = kNoElement;
  out_ = nullptr;
  return {};
}

std::string FragmentWriter::element_text(std::size_t i, bool* escaped) {
  if (escaped != nullptr) {
    *escaped = false;
  }
  const Value& value = values_[i];
  if (!value.has_text) {
    return {};
  }
  own_lookups();
  // Only a value that ends in text has the mark: writing it again writes no element.
  scratch_.clear();
  out_ = &scratch_;
  indexing_ = false;
  escaped_ = false;
  const bool written = write_value(*value.type, value.bytes, value.depth);
  indexing_ = true;
  out_ = nullptr;
  if (escaped != nullptr) {
    *escaped = written && escaped_;
  }
  escaped_ = false;
  return written ? parsed_text(scratch_) : std::string();
}

int FragmentWriter::prefix_of(const std::string& namespace_name) {
  for (std::size_t i = 0; i < namespaces_.size(); ++i) {
    if (namespaces_[i] == &namespace_name || *namespaces_[i] == namespace_name) {
      return static_cast<int>(i);
    }
  }
  namespaces_.push_back(&namespace_name);
  return static_cast<int>(namespaces_.size() - 1);
}

void FragmentWriter::open(int prefix, const std::string& symbol) {
  ++depth_;
  escaped_ = false;
  if (indexing_) {
    elements_.push_back({symbol, 0, current_});
    values_.emplace_back();
    current_ = elements_.size() - 1;
    return;
  }
  append_indent(*out_, depth_ - 1);
  append_tag(*out_, false, prefix, symbol);
}

void FragmentWriter::close(int prefix, const std::string& symbol, std::size_t content_start) {
  --depth_;
  if (indexing_) {
    elements_[current_].end = elements_.size();
    current_ = elements_[current_].parent;
    return;
  }
  std::string& out = *out_;
  // Text holding characters written "$#x...;" says so on its element (text is only ever
  // written into an element without children, so the mark belongs to this one).
  if (std::exchange(escaped_, false)) {
    const std::string escape_attribute =
        "r" + std::to_string(prefix_of(kBaselineNamespace)) + ":escape";
    // Into the opening tag, just before its '>'.
    out.insert(content_start - 1, " " + escape_attribute + "=\"true\"");
    content_start += escape_attribute.size() + 8;
  }
  // Escaped text never ends in '>', so a '>' here closes a child element.
  if (out.size() > content_start && out.back() == '>') {
    append_indent(out, depth_);
  }
  append_tag(out, true, prefix, symbol);
}

void FragmentWriter::note_value(const TypeDefinition& type, Bytes value, int depth) {
  if (indexing_) {
    values_[current_] = {&type, value, depth, false};
  }
}

template <typename Append>
bool FragmentWriter::text(Append append) {
  if (indexing_) {
    values_[current_].has_text = true;
    return true;
  }
  return append(*out_);
}

FragmentWriter::Mark FragmentWriter::mark() const {
  return {out_->size(), depth_, elements_.size(), current_};
}

void FragmentWriter::rollback(const Mark& m) {
  out_->resize(m.size);
  depth_ = m.depth;
  escaped_ = false;
  if (indexing_) {
    elements_.resize(m.elements);
    values_.resize(m.elements);
    current_ = m.current;
  }
}

bool FragmentWriter::write_set(const klv::LocalSetView& set) {
  const ClassInfo& info = class_info(set.key);
  const dictionary::ClassDefinition* cls = info.cls;
  // A set has one owner: a second strong reference to it (a cycle, or a damaged file
  // sharing a subtree, which could otherwise grow the document exponentially) is left out.
  const auto index = static_cast<std::size_t>(&set - sets_.data());
  if (cls == nullptr || nesting_ >= kMaxNesting || written_[index]) {
    return false;
  }
  const int p = info.prefix;
  open(p, cls->symbol);
  const std::size_t start = out_->size();
  write_set_body(set);
  close(p, cls->symbol, start);
  return true;
}

void FragmentWriter::write_set_body(const klv::LocalSetView& set) {
  written_[static_cast<std::size_t>(&set - sets_.data())] = true;
  ++nesting_;
  for (const klv::LocalSetItem& item : set.items) {
    const Mark m = mark();
    if (!write_property(item)) {
      rollback(m);
    }
  }
  --nesting_;
}

bool FragmentWriter::write_property(const klv::LocalSetItem& item) {
  const PropertyInfo& info = property_info(item.key);
  const dictionary::PropertyDefinition* prop = info.property;
  const TypeDefinition* t = info.type;
  if (prop == nullptr || t == nullptr) {
    return false;
  }
  const int p = info.prefix;
  open(p, prop->symbol);
  note_value(*t, item.value, 0);
  const std::size_t start = out_->size();
  if (!write_value(*t, item.value, 0)) {
    return false;
  }
  close(p, prop->symbol, start);
  return true;
}

const TypeDefinition* FragmentWriter::type(const klv::Auid& ul) const {
  auto [it, inserted] = lookups_.types.try_emplace(ul, nullptr);
  if (inserted) {
    it->second = dict_.find_type(ul);
  }
  return it->second;
}

const TypeDefinition* FragmentWriter::resolve(const TypeDefinition* t) const {
  for (int i = 0; t != nullptr && t->kind() == TypeKind::Rename && i < kMaxTypeDepth; ++i) {
    t = type(std::get<dictionary::RenameTypeDef>(t->detail).base_type);
  }
  return t;
}

std::optional<std::size_t> FragmentWriter::fixed_size(const TypeDefinition& t, int depth) const {
  if (depth > kMaxTypeDepth) {
    return std::nullopt;
  }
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

bool FragmentWriter::write_value(const TypeDefinition& t, Bytes v, int depth) {
  if (depth > kMaxTypeDepth) {
    return false;
  }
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
        escaped_ |= t.symbol == "Character" ? append_utf16be(out, v) : append_utf8(out, v);
        return true;
      });
    case TypeKind::String:
      return write_string(std::get<dictionary::StringTypeDef>(t.detail), v);
    case TypeKind::Rename: {
      const TypeDefinition* base = type(std::get<dictionary::RenameTypeDef>(t.detail).base_type);
      return base != nullptr && write_value(*base, v, depth + 1);
    }
    case TypeKind::Record:
      return write_record(t, std::get<dictionary::RecordTypeDef>(t.detail), v, depth);
    case TypeKind::FixedArray: {
      const auto& fa = std::get<dictionary::FixedArrayTypeDef>(t.detail);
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

std::optional<bool> FragmentWriter::write_special(const TypeDefinition& t, Bytes v) {
  // Each form: the value size it needs, and how it is written.
  const auto form = [&](bool size_ok, void (*append)(std::string&, Bytes)) {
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
    case Special::Float:
      return is_float_size(v.size()) &&
             text([&](std::string& out) { return append_float(out, v); });
  }
  return std::nullopt;
}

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
    if (!size && !last) {
      return false;
    }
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
    const std::size_t start = out_->size();
    if (!write_value(*mt, v.subspan(pos, *size), depth + 1)) {
      return false;
    }
    close(p, m.symbol, start);
    pos += *size;
  }
  return true;
}

bool FragmentWriter::write_array(const klv::Auid& element_ul, Bytes v, bool batch,
                                 std::size_t fixed_count, int depth) {
  const TypeDefinition* et = type(element_ul);
  if (et == nullptr) {
    return false;
  }
  const TypeDefinition* resolved = resolve(et);
  if (resolved == nullptr) {
    return false;
  }
  // Byte arrays are stored raw, without a count, and written as hexadecimal.
  if (resolved->kind() == TypeKind::Integer) {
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
    if (size == 0 ? count != 0 : count > items.size() / size) {
      return false;
    }
  } else {
    auto s = fixed_size(*et);
    if (!s || *s == 0) {
      return false;
    }
    size = *s;
    count = std::min(fixed_count, v.size() / size);
  }
  const bool strong = resolved->kind() == TypeKind::StrongReference;
  const int p = strong ? 0 : prefix_of(et->namespace_name);
  for (std::size_t i = 0; i < count; ++i) {
    const Bytes item = items.subspan(i * size, size);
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

bool FragmentWriter::write_strong_target(Bytes v) {
  if (v.size() != 16) {
    return false;
  }
  const klv::LocalSetView* target = find_instance(v.data());
  return target != nullptr && write_set(*target);
}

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
      rollback(m);
    }
  }
  // Definitions are referenced by their own AUID.
  append_auid(*out_, v);
  return true;
}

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
  if (is_signed && v.size() < 8) {
    const unsigned shift = 64 - 8 * static_cast<unsigned>(v.size());
    value = static_cast<std::int64_t>(u << shift) >> shift;
  }
  if (t.symbol == "Boolean") {
    value = value != 0 ? 1 : 0;  // any non-zero byte is true
  }
  for (const auto& e : en.elements) {
    if (e.value == value) {
      append_escaped(*out_, e.symbol);
      return true;
    }
  }
  return append_integer(*out_, v, is_signed);
}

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
  Bytes payload = v.subspan(17);
  const TypeDefinition* resolved = resolve(t);
  if (v[0] == 0x4c && resolved != nullptr && resolved->kind() == TypeKind::Integer &&
      payload.size() <= 8) {
    std::array<std::uint8_t, 8> swapped{};
    std::reverse_copy(payload.begin(), payload.end(), swapped.begin());
    return write_value(*t, Bytes(swapped.data(), payload.size()), depth + 1);
  }
  return write_value(*t, payload, depth + 1);
}

}  // namespace regxml
