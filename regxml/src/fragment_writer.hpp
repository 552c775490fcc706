// Writes decoded header metadata as a RegXML document, or indexes the document's elements
// without writing it. One writer serves one document; not thread-safe, but several writers
// may share one dictionary.
#pragma once

#include "text_forms.hpp"

#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "dictionary/auid_key.hpp"
#include "dictionary/meta_dictionary.hpp"
#include "klv/local_set.hpp"
#include "regxml/regxml.hpp"
#include "regxml/regxml_error.hpp"

namespace regxml {

class FragmentWriter {
 public:
  // `sets` and `dict` must outlive the writer.
  FragmentWriter(const dictionary::MetaDictionary& dict, std::span<const klv::LocalSetView> sets);
  FragmentWriter(const FragmentWriter&) = delete;
  FragmentWriter& operator=(const FragmentWriter&) = delete;
  ~FragmentWriter();

  // Starts at the Preface set and writes the whole document into `out` (cleared first).
  // Fails with "no root object found in header metadata" when there is no Preface, or
  // "fragment error: ..." when the dictionary cannot name it.
  [[nodiscard]] tl::expected<void, RegxmlError> write(std::string& out);

  // Lists the elements of write()'s document in document order (by local name) without
  // writing any text; element_text then writes one element's text. The same errors as
  // write(). Once indexed the writer serves element_text only.
  [[nodiscard]] tl::expected<void, RegxmlError> index();
  const std::vector<Element>& elements() const { return elements_; }

  // The own text of element `i` of the index as a parser reads it from the document:
  // character references resolved, empty when it holds elements or white space only.
  // `escaped`, when given, says whether the document marks the element escape="true".
  std::string element_text(std::size_t i, bool* escaped = nullptr);

 private:
  // Each returns false when nothing could be written; the caller then rolls the buffer
  // back to where the element began, so unknown or undecodable parts are left out.
  // `depth` counts nested type levels, to stop at register loops.
  bool write_set(const klv::LocalSetView& set);
  void write_set_body(const klv::LocalSetView& set);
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

  // The writer writes text into out_; in index mode (indexing_ set) open and close list
  // elements instead and no text is written: a value only marks its element as having
  // text, to be written by element_text when asked for.
  void open(int prefix, const std::string& symbol);
  void close(int prefix, const std::string& symbol, std::size_t content_start);
  // Where the value about to be written into the element just opened comes from, so that
  // element_text can write it again.
  void note_value(const dictionary::TypeDefinition& type, Bytes value, int depth);
  // A value written as text by `append` (which returns false when it cannot be); in
  // index mode only marks the open element.
  template <typename Append>
  bool text(Append append);
  // Where the output stands, to go back to when a part cannot be written.
  struct Mark {
    std::size_t size;
    int depth;
    std::size_t elements;
    std::size_t current;
  };
  Mark mark() const;
  void rollback(const Mark& m);
  // The root element and its namespace declarations; returns the root's class or an error.
  tl::expected<const klv::LocalSetView*, RegxmlError> root_set();
  int prefix_of(const std::string& namespace_name);

  const dictionary::TypeDefinition* type(const klv::Auid& ul) const;
  // Follows renames to the underlying type.
  const dictionary::TypeDefinition* resolve(const dictionary::TypeDefinition* t) const;
  // The size in bytes for types that have a fixed one.
  std::optional<std::size_t> fixed_size(const dictionary::TypeDefinition& t, int depth = 0) const;

  // What a key read from the file resolves to, and its namespace prefix in this document
  // (0 while indexing, which writes no names).
  struct PropertyInfo {
    const dictionary::PropertyDefinition* property = nullptr;  // null: unknown
    const dictionary::TypeDefinition* type = nullptr;          // null: unknown type
    int prefix = 0;
  };
  struct ClassInfo {
    const dictionary::ClassDefinition* cls = nullptr;  // null: unknown
    int prefix = 0;
  };
  PropertyInfo property_info(const klv::Auid& key);
  // Types whose text form is their own rather than their kind's.
  enum class Special : std::uint8_t { None, Uuid, Auid, Umid, Rational, TimeStamp, Version, Float };
  Special special_of(const dictionary::TypeDefinition& type);
  ClassInfo class_info(const klv::Auid& key);

  // The dictionary look-ups, kept per thread from document to document (a small map stays
  // in cache where the dictionary's large one would not, and most files of a job use the
  // same few hundred keys); emptied when a writer of another dictionary uses them. With
  // them the last index's element lists, whose room the next index takes over.
  struct Lookups;
  static Lookups& thread_lookups();
  // Makes the thread's look-ups this dictionary's; at the start of every public call.
  void own_lookups();

  const dictionary::MetaDictionary& dict_;
  std::span<const klv::LocalSetView> sets_;
  // Sets by InstanceUID, sorted (one allocation for the thousand sets of an Avid header);
  // the first set of a duplicated InstanceUID wins.
  struct InstanceKey {
    std::uint64_t hi, lo;  // the 16 bytes as two native words: any consistent order will do
    auto operator<=>(const InstanceKey&) const = default;
  };
  static InstanceKey instance_key(const std::uint8_t* uid16) noexcept;
  std::vector<std::pair<InstanceKey, const klv::LocalSetView*>> by_instance_;
  const klv::LocalSetView* find_instance(const std::uint8_t* uid16) const;
  Lookups& lookups_;
  std::vector<const std::string*> namespaces_;  // index = prefix number
  std::vector<bool> written_;  // per set of `sets_`: already written (or being written)
  std::size_t nesting_ = 0;    // sets open around the current element
  bool escaped_ = false;       // the open element's text has "$#x...;" escapes
  std::string* out_ = nullptr;
  int depth_ = 0;  // indentation level of the next element
  bool indexing_ = false;
  // Index mode: the elements, what each one's text is written from, the open element.
  struct Value {
    const dictionary::TypeDefinition* type = nullptr;
    Bytes bytes;
    int depth = 0;
    bool has_text = false;
  };
  std::vector<Element> elements_;
  std::vector<Value> values_;
  std::size_t current_ = kNoElement;
  std::string scratch_;  // for element_text and the index mode's out_
};

template <typename Append>
bool FragmentWriter::text(Append append) {
  if (indexing_) {
    values_[current_].has_text = true;
    return true;
  }
  return append(*out_);
}

}  // namespace regxml
