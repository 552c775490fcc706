/*
 * Words the first fault reported by the shared UTF-8 check as an error text, so an absent result
 * means that check found no fault.
 */
#include "fields/utf8.hpp"

#include "core/utf8_check.hpp"

namespace core {

std::optional<std::string> utf8_error(std::string_view bytes) {
  const auto fault = utf8_check::first_fault(bytes);
  if (!fault) {
    return std::nullopt;
  }
  if (fault->incomplete) {
    return "incomplete utf-8 byte sequence from index " + std::to_string(fault->index);
  }
  return "invalid utf-8 sequence of " + std::to_string(fault->length) + " bytes from index " +
         std::to_string(fault->index);
}

}  // namespace core
