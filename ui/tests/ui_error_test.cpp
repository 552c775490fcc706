/*
 * Checks the text of each kind of UI error, and that the underlying core error can be reached when
 * there is one.
 */
#include "ui/ui_error.hpp"

#include <gtest/gtest.h>

namespace ui {
namespace {

TEST(UiError, TextsKeepTheCoreTextUnchanged) {
  const struct {
    UiError error;
    const char* text;
  } cases[] = {
      {UiError::core(core::Error::io("gone")), "IO error: gone"},
      {UiError::core(core::Error::invalid_pattern("Invalid naming mode: x")),
       "Invalid naming pattern: Invalid naming mode: x"},
      {UiError::unexpected("std::bad_alloc"), "unexpected failure: std::bad_alloc"},
      {UiError::unknown_option("--bogus"), "unknown option --bogus"},
      {UiError::unreachable("/m/card", "Permission denied"), "cannot reach /m/card: Permission denied"},
      {UiError::no_such_path(""), "no such file or folder: "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
  }
  ASSERT_NE(UiError::core(core::Error::io("gone")).core_error(), nullptr);
  // Callers can still branch on the kind of a wrapped core error. Errors that arise in the UI
  // itself carry none and give a null pointer, so the pointer must be tested before use.
  EXPECT_EQ(UiError::core(core::Error::io("gone")).core_error()->kind(), core::ErrorKind::Io);
  EXPECT_EQ(UiError::unknown_option("-x").core_error(), nullptr);
}

}  // namespace
}  // namespace ui
