/*
 * Exposes the four register documents linked into the program as string views. Each view spans the
 * bytes from a start symbol up to its end symbol, so a call neither copies nor parses anything.
 */
#include "dictionary/registers.hpp"

// Start and end symbols of the register documents, laid down by the generated assembler
// file (see CMakeLists.txt).
extern "C" {
// Declared as arrays, so each name stands for the symbol's own address; as pointers, the first
// bytes of the document would be taken for an address.
extern const char quillo_register_elements[], quillo_register_elements_end[];
extern const char quillo_register_groups[], quillo_register_groups_end[];
extern const char quillo_register_types[], quillo_register_types_end[];
extern const char quillo_register_labels[], quillo_register_labels_end[];
}

namespace dictionary {
namespace {

std::string_view span(const char* begin, const char* end) noexcept {
  return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace

std::string_view elements_register() noexcept {
  return span(quillo_register_elements, quillo_register_elements_end);
}
std::string_view groups_register() noexcept {
  return span(quillo_register_groups, quillo_register_groups_end);
}
std::string_view types_register() noexcept {
  return span(quillo_register_types, quillo_register_types_end);
}
std::string_view labels_register() noexcept {
  return span(quillo_register_labels, quillo_register_labels_end);
}

}  // namespace dictionary
