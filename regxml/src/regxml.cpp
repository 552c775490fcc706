/*
 * Turns a byte source into RegXML in two ways. write_regxml reads the header metadata and writes
 * the whole document at once, while HeaderDocument::read only indexes its elements and keeps
 * header and writer alive, so that text() can produce one element's text on request. Both return
 * failures, exceptions included, as a RegxmlError.
 */
#include "regxml/regxml.hpp"

#include "fragment_writer.hpp"

#include <exception>
#include <optional>

#include "klv/byte_source.hpp"
#include "mxf_header/header_metadata.hpp"

namespace regxml {

// The decoded header and the writer over its sets, which views them: kept in one place
// that never moves.
struct HeaderDocument::State {
  explicit State(mxf_header::HeaderMetadata h) : header(std::move(h)) {}
  mxf_header::HeaderMetadata header;
  // Optional because it can only be built once header has reached its final address. Declared
  // after header, it is destroyed first and so never outlives the sets it views.
  std::optional<FragmentWriter> writer;
};

tl::expected<void, RegxmlError> write_regxml(klv::ByteSource& source,
                                             const dictionary::MetaDictionary& dict,
                                             std::string& out) {
  out.clear();
  try {
    auto header = mxf_header::read_header_metadata(source);
    if (!header) {
      return tl::unexpected(RegxmlError::header(std::move(header.error())));
    }
    FragmentWriter writer(dict, header->sets);
    return writer.write(out);
  } catch (const std::exception& e) {
    // Only memory exhaustion can throw here; it fails this file, not the caller.
    out.clear();
    return tl::unexpected(RegxmlError::fragment(e.what()));
  }
}

tl::expected<HeaderDocument, RegxmlError> HeaderDocument::read(
    klv::ByteSource& source, const dictionary::MetaDictionary& dict) {
  try {
    auto header = mxf_header::read_header_metadata(source);
    if (!header) {
      return tl::unexpected(RegxmlError::header(std::move(header.error())));
    }
    auto state = std::make_unique<State>(std::move(*header));
    // The writer also keeps a reference to dict, so the dictionary must outlive the returned
    // document.
    state->writer.emplace(dict, state->header.sets);
    if (auto indexed = state->writer->index(); !indexed) {
      return tl::unexpected(std::move(indexed.error()));
    }
    return HeaderDocument(std::move(state));
  } catch (const std::exception& e) {
    return tl::unexpected(RegxmlError::fragment(e.what()));
  }
}

HeaderDocument::HeaderDocument(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
HeaderDocument::HeaderDocument(HeaderDocument&&) noexcept = default;
HeaderDocument& HeaderDocument::operator=(HeaderDocument&&) noexcept = default;
HeaderDocument::~HeaderDocument() = default;

std::span<const Element> HeaderDocument::elements() const noexcept {
  return state_->writer->elements();
}

// Const, yet the writer rewrites the value through its own scratch buffer, so calls on one
// document must not overlap. The index is not checked and must be below elements().size().
std::string HeaderDocument::text(std::size_t i) const {
  return state_->writer->element_text(i);
}

std::string HeaderDocument::text(std::size_t i, bool& escaped) const {
  return state_->writer->element_text(i, &escaped);
}

}  // namespace regxml
