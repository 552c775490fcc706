// Writes decoded header metadata as a RegXML document. One writer serves one document;
// not thread-safe, but several writers may share one dictionary.
#pragma once

#include "text_forms.hpp"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>
#include <tl/expected.hpp>

#include "dictionary/auid_key.hpp"
#include "dictionary/meta_dictionary.hpp"
#include "klv/local_set.hpp"
#include "regxml/regxml_error.hpp"

namespace regxml {

class FragmentWriter {
 public:
  // `sets` and `dict` must outlive the writer.
  FragmentWriter(const dictionary::MetaDictionary& dict, const std::vector<klv::LocalSet>& sets);

  // Starts at the Preface set and writes the whole document into `out` (cleared first).
  // Fails with "no root object found in header metadata" when there is no Preface, or
  // "fragment error: ..." when the dictionary cannot name it.
  [[nodiscard]] tl::expected<void, RegxmlError> write(std::string& out);

  // Builds into `out` (reset first) the element tree that parsing write()'s document
  // gives: the same elements, names, namespace declarations and texts, in the same order.
  // The same errors as write().
  [[nodiscard]] tl::expected<void, RegxmlError> build(pugi::xml_document& out);

 private:
  // Each returns false when nothing could be written; the caller then rolls the buffer
  // back to where the element began, so unknown or undecodable parts are left out.
  // `depth` counts nested type levels, to stop at register loops.
  bool write_set(const klv::LocalSet& set);
  void write_set_body(const klv::LocalSet& set);
  bool write_property(const klv::LocalSetItem& item);
  bool write_value(const dictionary::TypeDefinition& type, Bytes value, int depth);
  // The types with a text form of their own; nothing when `type` is not one of them.
  std::optional<bool> write_special(const dictionary::TypeDefinition& type, Bytes value);
  bool write_record(const dictionary::TypeDefinition& type, const dictionary::RecordTypeDef& record,
                    Bytes value, int depth);
  bool write_array(const klv::Auid& element_type, Bytes value, bool batch, std::size_t fixed_count,
                   int depth);
  bool write_strong_target(Bytes value);
  bool write_weak(Bytes value, int depth);
  bool write_enumeration(const dictionary::TypeDefinition& type,
                         const dictionary::EnumerationTypeDef& en, Bytes value, int depth);
  bool write_indirect(Bytes value, int depth);
  bool write_string(const dictionary::StringTypeDef& str, Bytes value);

  // The writer writes text into out_; in tree mode (tree_ set) open and close make
  // elements instead, and out_ only holds the text of the element being written.
  void open(int prefix, const std::string& symbol);
  void close(int prefix, const std::string& symbol, std::size_t content_start);
  // Where the output stands, to go back to when a part cannot be written.
  struct Mark {
    std::size_t size;
    int depth;
    pugi::xml_node node;
    pugi::xml_node last_child;
  };
  Mark mark() const;
  void rollback(const Mark& m);
  // The root element and its namespace declarations; returns the root's class or an error.
  tl::expected<const klv::LocalSet*, RegxmlError> root_set();
  int prefix_of(const std::string& namespace_name);

  const dictionary::TypeDefinition* type(const klv::Auid& ul) const;
  // Follows renames to the underlying type.
  const dictionary::TypeDefinition* resolve(const dictionary::TypeDefinition* t) const;
  // The size in bytes for types that have a fixed one.
  std::optional<std::size_t> fixed_size(const dictionary::TypeDefinition& t, int depth = 0) const;

  // What a key read from the file resolves to, looked up once per distinct key.
  struct PropertyInfo {
    const dictionary::PropertyDefinition* property = nullptr;  // null: unknown
    const dictionary::TypeDefinition* type = nullptr;          // null: unknown type
    int prefix = 0;
  };
  struct ClassInfo {
    const dictionary::ClassDefinition* cls = nullptr;  // null: unknown
    int prefix = 0;
  };
  const PropertyInfo& property_info(const klv::Auid& key);
  // Types whose text form is their own rather than their kind's.
  enum class Special : std::uint8_t { None, Uuid, Auid, Umid, Rational, TimeStamp, Version, Float };
  Special special_of(const dictionary::TypeDefinition& type);
  const ClassInfo& class_info(const klv::Auid& key);

  const dictionary::MetaDictionary& dict_;
  const std::vector<klv::LocalSet>& sets_;
  // Sets by InstanceUID, sorted (one allocation for the thousand sets of an Avid header);
  // the first set of a duplicated InstanceUID wins.
  struct InstanceKey {
    std::uint64_t hi, lo;  // the 16 bytes as two native words: any consistent order will do
    auto operator<=>(const InstanceKey&) const = default;
  };
  static InstanceKey instance_key(const std::uint8_t* uid16) noexcept;
  std::vector<std::pair<InstanceKey, const klv::LocalSet*>> by_instance_;
  const klv::LocalSet* find_instance(const std::uint8_t* uid16) const;
  std::unordered_map<klv::Auid, PropertyInfo, dictionary::AuidKeyHash> properties_;
  std::unordered_map<klv::Auid, ClassInfo, dictionary::AuidKeyHash> classes_;
  std::unordered_map<const dictionary::TypeDefinition*, Special> specials_;
  // Type look-ups and sizes, kept per document: a small map stays in cache where the
  // dictionary's large one would not.
  mutable std::unordered_map<klv::Auid, const dictionary::TypeDefinition*, dictionary::AuidKeyHash>
      types_;
  mutable std::unordered_map<const dictionary::TypeDefinition*, std::optional<std::size_t>> sizes_;
  std::vector<const std::string*> namespaces_;  // index = prefix number
  std::vector<bool> written_;  // per set of `sets_`: already written (or being written)
  std::size_t nesting_ = 0;    // sets open around the current element
  bool escaped_ = false;       // the open element's text has "$#x...;" escapes
  std::string* out_ = nullptr;
  int depth_ = 0;  // indentation level of the next element
  bool tree_ = false;
  pugi::xml_node node_;   // tree mode: the element being written
  std::string name_;      // tree mode: scratch for "rN:symbol"
};

}  // namespace regxml
