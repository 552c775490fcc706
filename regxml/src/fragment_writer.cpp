#include "fragment_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <utility>

#include "fragment_lookups.hpp"

namespace regxml {
namespace {

using dictionary::TypeDefinition;
using dictionary::TypeKind;

// The Preface set key, byte 5 (set coding) and byte 7 (version) not compared.
bool is_preface_key(const klv::LocalSetView& set) {
  // The head covers bytes 0 to 4 and the tail bytes 8 to 15; with the separate test of byte 6 that
  // leaves exactly bytes 5 and 7 free.
  static constexpr std::uint8_t kHead[] = {0x06, 0x0e, 0x2b, 0x34, 0x02};
  static constexpr std::uint8_t kTail[] = {0x0d, 0x01, 0x01, 0x01, 0x01, 0x01, 0x2f, 0x00};
  const auto& b = set.key.bytes();
  // The class bytes differ between sets, so they are tested first.
  return b[14] == 0x2f && std::memcmp(b.data() + 8, kTail, 8) == 0 &&
         std::memcmp(b.data(), kHead, 5) == 0 && b[6] == 0x01 && set.key.is_ul();
}

// A damaged file could nest strong references without end; real headers stay far below.
constexpr std::size_t kMaxNesting = 64;

// ST 2001-1's own namespace, of the attributes it adds to elements.
const std::string kBaselineNamespace = "http://sandflow.com/ns/SMPTEST2001-1/baseline";

constexpr std::string_view kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The InstanceUID property, version byte aside.
bool is_instance_uid(const klv::Auid& key) {
  // Compares bytes 0 to 6 and 8 to 15, so only byte 7 may differ.
  const auto& a = key.bytes();
  const auto& b = klv::kInstanceUidProperty.bytes();
  return key.is_ul() && std::memcmp(a.data(), b.data(), 7) == 0 &&
         std::memcmp(a.data() + 8, b.data() + 8, 8) == 0;
}

// A newline and the indentation of nesting level `depth`.
void append_indent(std::string& out, int depth) {
  // One prebuilt string serves every level: depth 3 takes its first seven characters, the newline
  // and six spaces. From depth 128 on the indentation stays at 256 spaces.
  static const std::string kIndent = "\n" + std::string(256, ' ');
  out.append(kIndent.data(), 1 + std::min<std::size_t>(2 * depth, 256));
}

// "<rN:symbol>" or "</rN:symbol>".
void append_tag(std::string& out, bool closing, int prefix, const std::string& symbol) {
  // Large enough for the longest head: '<', '/', 'r', ten digits and ':' make 14 characters.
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
  // True for an empty range as well, so empty markup takes this exit too.
  if (std::all_of(escaped.begin(), escaped.end(), is_xml_space)) {
    return {};
  }
  if (escaped.find('&') == std::string_view::npos) {
    return std::string(escaped);
  }
  // Just the references listed here are resolved; an "$#x...;" escape passes through as it stands.
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''},
      {"&#13;", '\r'}};
  std::string plain;
  plain.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size();) {
    bool replaced = false;
    // Scanning goes on behind the replaced reference, so a result is not read a second time:
    // "&amp;lt;" becomes "&lt;" and not "<".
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
    // Also takes an '&' that begins none of the listed references, which keeps the loop advancing.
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

}  // namespace


// A bool has no destructor, so it can still be read while the thread's other objects are being
// destroyed, even after the look-ups themselves have gone.
thread_local bool FragmentWriter::Lookups::gone = false;

namespace {

// Files full of keys no dictionary knows must not grow the look-ups without end.
constexpr std::size_t kMaxLookups = 1 << 16;

}  // namespace

// Built at the thread's first call, and needs no lock because each thread has its own.
FragmentWriter::Lookups& FragmentWriter::thread_lookups() {
  thread_local Lookups lookups;
  return lookups;
}

// The flag is tested before `lookups_` is touched, since that reference outlives its object at
// thread exit.
FragmentWriter::~FragmentWriter() {
  if (Lookups::gone) {
    return;
  }
  // The larger buffer is kept. The two lists grow together, so the capacity of one decides for
  // both. Old entries go along with the room; index() clears them before use.
  if (elements_.capacity() > lookups_.spare_elements.capacity()) {
    lookups_.spare_elements = std::move(elements_);
    lookups_.spare_values = std::move(values_);
  }
}

// Runs only at the start of the constructor and of public calls, so the maps are not emptied under
// a running walk. In return, one walk may take them past the limit until the next call.
void FragmentWriter::own_lookups() {
  if (lookups_.serial != dict_.serial() || lookups_.size() > kMaxLookups) {
    lookups_.clear();
    lookups_.serial = dict_.serial();
  }
}

// Binds `lookups_` to the constructing thread's cache, which has no lock; the writer's later calls
// therefore belong on that same thread. `written_` starts with one false flag per set and is not
// reset afterwards.
FragmentWriter::FragmentWriter(const dictionary::MetaDictionary& dict,
                               std::span<const klv::LocalSetView> sets)
    : dict_(dict), sets_(sets), lookups_(thread_lookups()), written_(sets.size(), false) {
  own_lookups();
  by_instance_.reserve(sets.size());
  for (const klv::LocalSetView& set : sets) {
    for (const klv::LocalSetItem& item : set.items) {
      // An item of the right key but another length is passed over, and the search goes on. A set
      // without a usable InstanceUID can't be reached by reference, though the root is still found
      // by its key.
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

// Reads exactly 16 bytes. Copying, instead of casting the pointer, works for file data at any
// alignment.
FragmentWriter::InstanceKey FragmentWriter::instance_key(const std::uint8_t* uid16) noexcept {
  InstanceKey k;
  std::memcpy(&k.hi, uid16, 8);
  std::memcpy(&k.lo, uid16 + 8, 8);
  return k;
}

// Expects 16 readable bytes and returns null when no set carries that InstanceUID.
const klv::LocalSetView* FragmentWriter::find_instance(const std::uint8_t* uid16) const {
  const InstanceKey key = instance_key(uid16);
  // Compares the key alone and not the address, so among duplicates the search lands on the first
  // entry, the set that comes first in the file.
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

// Works like property_info: the class is cached, null included, while the prefix is worked out
// anew for each document.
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

// `indexing_` must be set before the call, because the class look-up here also declares the root's
// namespace when writing. That look-up comes before the walk, so in a fresh writer the root has
// prefix r0.
tl::expected<const klv::LocalSetView*, RegxmlError> FragmentWriter::root_set() {
  const auto root = std::find_if(sets_.begin(), sets_.end(), is_preface_key);
  if (root == sets_.end()) {
    return tl::unexpected(RegxmlError::no_root_object());
  }
  // Once this test has passed, write() and index() may use the root's class without a null check.
  if (class_info(root->key).cls == nullptr) {
    return tl::unexpected(
        RegxmlError::fragment("the dictionary has no class for the root set " + root->key.to_urn()));
  }
  // Points into `sets_` itself; write_set_body derives the set's index from that address.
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
  // class_info returns by value; binding the result to a const reference keeps it alive to the end
  // of the function.
  const ClassInfo& info = class_info((*root)->key);

  // The body comes first so that the root tag can declare every namespace it used.
  out.reserve(64 * 1024);
  out_ = &out;
  indexing_ = false;
  // The root's own tags are written by hand, so its level is entered here. A property's open()
  // raises the depth to 2 and indents by one level, two spaces.
  depth_ = 1;
  // A property that fails is dropped inside this call, so the document is completed even when no
  // property could be written.
  write_set_body(**root);
  out.push_back('\n');
  append_tag(out, true, info.prefix, info.cls->symbol);
  out.push_back('\n');

  std::string head(kHeader);
  head.pop_back();
  head.push_back('\n');
  append_tag(head, false, info.prefix, info.cls->symbol);
  head.pop_back();  // the '>' comes after the declarations
  // Position i is the number prefix_of gave out, so the declarations match the tags already in the
  // body. A namespace stays declared even if the element that asked for it was rolled back.
  for (std::size_t i = 0; i < namespaces_.size(); ++i) {
    head.append(" xmlns:r");
    head.append(std::to_string(i));
    head.append("=\"");
    append_escaped(head, *namespaces_[i]);
    head.push_back('"');
  }
  head.push_back('>');
  // The body begins with a newline in any case, so the root tag needs none of its own. Inserting
  // once at the end moves the body a single time.
  out.insert(0, head);
  out_ = nullptr;
  return {};
}

// Runs the same walk as write(), with open() and close() filling `elements_` and `values_`. The
// two lists stay parallel: `values_[i]` tells where the text of `elements_[i]` comes from.
tl::expected<void, RegxmlError> FragmentWriter::index() {
  own_lookups();
  // Takes over the room of an earlier index; the entries still in it belong to another document,
  // hence the clear() calls.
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
  // The shared code reads the output's size for marks and start positions, so `out_` must point at
  // a string even though this walk appends nothing to it.
  out_ = &scratch_;
  indexing_ = true;
  depth_ = 1;
  // About four elements per set in the headers seen.
  elements_.reserve(4 * sets_.size());
  values_.reserve(4 * sets_.size());
  // Element 0 is the root. Its empty value entry has no text mark, so element_text(0) returns an
  // empty string.
  elements_.push_back({info.cls->symbol, 0, kNoElement});
  values_.emplace_back();
  current_ = 0;
  write_set_body(**root);
  // The end is the index one past the last descendant: a root with four elements below it ends at
  // 5.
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

// Numbers are given out in order of first use and don't change, so tags already written remain
// right. The address test is a shortcut; equal names held in two strings still share one number.
// Only the pointer is kept, so the name must outlive the writer.
int FragmentWriter::prefix_of(const std::string& namespace_name) {
  for (std::size_t i = 0; i < namespaces_.size(); ++i) {
    if (namespaces_[i] == &namespace_name || *namespaces_[i] == namespace_name) {
      return static_cast<int>(i);
    }
  }
  namespaces_.push_back(&namespace_name);
  return static_cast<int>(namespaces_.size() - 1);
}

// Callers take the output's size right after this call as the start of the content, which close()
// needs.
void FragmentWriter::open(int prefix, const std::string& symbol) {
  ++depth_;
  escaped_ = false;
  if (indexing_) {
    // The end is a placeholder until close() fills it in; the parent is the element open so far.
    elements_.push_back({symbol, 0, current_});
    values_.emplace_back();
    current_ = elements_.size() - 1;
    return;
  }
  append_indent(*out_, depth_ - 1);
  append_tag(*out_, false, prefix, symbol);
}

// `content_start` is the position just behind the opening tag's '>'.
void FragmentWriter::close(int prefix, const std::string& symbol, std::size_t content_start) {
  --depth_;
  if (indexing_) {
    elements_[current_].end = elements_.size();
    // Goes back to the parent, so that the next open() adds a sibling.
    current_ = elements_[current_].parent;
    return;
  }
  std::string& out = *out_;
  // Text holding characters written "$#x...;" says so on its element (text is only ever
  // written into an element without children, so the mark belongs to this one).
  if (std::exchange(escaped_, false)) {
    // Asking for the prefix here declares the namespace only in documents that need the attribute.
    const std::string escape_attribute =
        "r" + std::to_string(prefix_of(kBaselineNamespace)) + ":escape";
    // Into the opening tag, just before its '>'.
    out.insert(content_start - 1, " " + escape_attribute + "=\"true\"");
    // The eight extra characters are the space in front and ="true" behind. With r2:escape, nine
    // characters, the content moves by 17.
    content_start += escape_attribute.size() + 8;
  }
  // Escaped text never ends in '>', so a '>' here closes a child element.
  if (out.size() > content_start && out.back() == '>') {
    // Only an element with children gets its closing tag on a line of its own; after text the tag
    // follows directly, so no white space is added to the value.
    append_indent(out, depth_);
  }
  append_tag(out, true, prefix, symbol);
}

// Belongs between open() and the write of the value: it replaces the open element's whole entry,
// clearing the text mark. The depth is stored so that a replay meets the nesting limit at the same
// point.
void FragmentWriter::note_value(const TypeDefinition& type, Bytes value, int depth) {
  if (indexing_) {
    values_[current_] = {&type, value, depth, false};
  }
}

FragmentWriter::Mark FragmentWriter::mark() const {
  return {out_->size(), depth_, elements_.size(), current_};
}

// Undoes the output, the depth and the element lists, which an early return between open() and
// close() leaves advanced. It does not undo `written_` or `namespaces_`: a set inside a dropped
// part still counts as written.
void FragmentWriter::rollback(const Mark& m) {
  out_->resize(m.size);
  depth_ = m.depth;
  escaped_ = false;
  if (indexing_) {
    elements_.resize(m.elements);
    // Cut to the same length as the elements to keep the two lists parallel.
    values_.resize(m.elements);
    current_ = m.current;
  }
}

// `set` must be an element of `sets_`, since its index is worked out from its address.
bool FragmentWriter::write_set(const klv::LocalSetView& set) {
  const ClassInfo& info = class_info(set.key);
  const dictionary::ClassDefinition* cls = info.cls;
  // A set has one owner: a second strong reference to it (a cycle, or a damaged file
  // sharing a subtree, which could otherwise grow the document exponentially) is left out.
  const auto index = static_cast<std::size_t>(&set - sets_.data());
  // The root counts as the first level, so at most 64 sets are open at once.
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
  // Set before the items are walked, so that a reference from inside the set back to itself is
  // already refused.
  written_[static_cast<std::size_t>(&set - sets_.data())] = true;
  ++nesting_;
  for (const klv::LocalSetItem& item : set.items) {
    // One mark for each item, so a property that can't be written costs only itself.
    const Mark m = mark();
    if (!write_property(item)) {
      rollback(m);
    }
  }
  --nesting_;
}

// On failure the element is left open; write_set_body rolls it back.
bool FragmentWriter::write_property(const klv::LocalSetItem& item) {
  const PropertyInfo& info = property_info(item.key);
  const dictionary::PropertyDefinition* prop = info.property;
  const TypeDefinition* t = info.type;
  if (prop == nullptr || t == nullptr) {
    return false;
  }
  const int p = info.prefix;
  open(p, prop->symbol);
  // The type level starts at 0 again for each property, so the type limit applies within one
  // property and `nesting_` limits the chain of sets.
  note_value(*t, item.value, 0);
  const std::size_t start = out_->size();
  if (!write_value(*t, item.value, 0)) {
    return false;
  }
  close(p, prop->symbol, start);
  return true;
}

}  // namespace regxml
