/*
 * Pins the exact text of each error, since the other tests and callers see these strings. The
 * first test covers errors raised while reading packs, the second those of the header reader,
 * which puts a prefix before a lower-level text.
 */
#include "mxf_header/mxf_error.hpp"

#include <gtest/gtest.h>

#include "mxf_header/header_metadata.hpp"

namespace {

using mxf_header::MxfError;

TEST(MxfError, Texts) {
  struct Case {
    MxfError error;
    const char* text;
  };
  const Case cases[] = {
      {MxfError::klv(klv::KlvError::truncated_key()),
       "KLV error: unexpected end of stream reading KLV key"},
      {MxfError::klv(klv::KlvError::io("failed to fill whole buffer")),
       "KLV error: I/O error: failed to fill whole buffer"},
      {MxfError::io("failed to fill whole buffer"), "I/O error: failed to fill whole buffer"},
      {MxfError::no_header_partition(),
       "no partition pack found within run-in (first 65536 bytes)"},
      {MxfError::bad_partition_key(), "invalid or unexpected partition pack key"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
  }
}

TEST(MxfError, HeaderReaderTextsWrapTheLowerTextUnchanged) {
  struct Case {
    MxfError error;
    const char* text;
  };
  const Case cases[] = {
      {MxfError::no_partition_pack(), "no partition pack found"},
      {MxfError::no_primer_pack(), "no primer pack found"},
      {MxfError::header_klv(klv::KlvError::bad_ber_length(9)),
       "KLV error: BER long-form length uses 9 octets; maximum is 8"},
      {MxfError::wrap(MxfError::no_header_partition()),
       "MXF error: no partition pack found within run-in (first 65536 bytes)"},
      {MxfError::wrap(MxfError::klv(klv::KlvError::unknown_local_tag(0x1234))),
       "MXF error: KLV error: unknown local tag 0x1234"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
  }
  // Besides the text, the original KLV error stays reachable, so callers can branch on its kind.
  EXPECT_EQ(MxfError::header_klv(klv::KlvError::truncated_key()).klv_error()->kind(),
            klv::KlvError::Kind::TruncatedKey);
  EXPECT_FALSE(MxfError::no_primer_pack().wrapped());
  EXPECT_TRUE(MxfError::wrap(MxfError::no_header_partition()).wrapped());
}

}  // namespace
