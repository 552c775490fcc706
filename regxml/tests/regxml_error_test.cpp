/*
 * Checks the text and the wrapped cause of each kind of error: a header error passes on the lower
 * layer's text with no prefix, whereas a fragment error puts "fragment error: " before the text it
 * was given.
 */
#include "regxml/regxml_error.hpp"

#include <gtest/gtest.h>

namespace {

using mxf_header::MxfError;
using regxml::RegxmlError;

TEST(RegxmlError, TextsKeepTheLowerTextUnchanged) {
  const struct {
    RegxmlError error;
    const char* text;
  } cases[] = {
      {RegxmlError::header(MxfError::no_primer_pack()), "no primer pack found"},
      {RegxmlError::header(MxfError::header_klv(klv::KlvError::bad_ber_length(9))),
       "KLV error: BER long-form length uses 9 octets; maximum is 8"},
      {RegxmlError::no_root_object(), "no root object found in header metadata"},
      {RegxmlError::fragment("std::bad_alloc"), "fragment error: std::bad_alloc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
  }
  EXPECT_EQ(RegxmlError::header(MxfError::no_primer_pack()).header_error()->kind(),
            MxfError::Kind::NoPrimerPack);
  // An error that wraps no header error yields a null pointer, so callers must test it before use.
  EXPECT_EQ(RegxmlError::no_root_object().header_error(), nullptr);
}

}  // namespace
