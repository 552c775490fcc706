/*
 * Builds klv::KlvError values through their factory functions and compares text() with the exact
 * wording expected, so changing a message means changing its row here.
 */
#include "klv/klv_error.hpp"

#include <gtest/gtest.h>

namespace {

TEST(KlvError, Texts) {
  struct Case {
    klv::KlvError error;
    const char* text;
  };
  // The rows probe formatting edges: 268435457 is one above the limit, 18446744073709551615 is the
  // largest 64-bit value and must print unsigned, and tags print as four uppercase hex digits, so
  // 0x0001 keeps its zeros.
  const Case cases[] = {
      {klv::KlvError::io("failed to fill whole buffer"), "I/O error: failed to fill whole buffer"},
      {klv::KlvError::bad_ber_length(0), "BER long-form length uses 0 octets; maximum is 8"},
      {klv::KlvError::bad_ber_length(127), "BER long-form length uses 127 octets; maximum is 8"},
      {klv::KlvError::value_too_long(268435457, 268435456),
       "value length 268435457 bytes exceeds configured maximum 268435456"},
      {klv::KlvError::value_too_long(18446744073709551615ull, 268435456),
       "value length 18446744073709551615 bytes exceeds configured maximum 268435456"},
      {klv::KlvError::unknown_local_tag(0x0001), "unknown local tag 0x0001"},
      {klv::KlvError::unknown_local_tag(0xabcd), "unknown local tag 0xABCD"},
      {klv::KlvError::unknown_local_tag(0xffff), "unknown local tag 0xFFFF"},
      {klv::KlvError::truncated_key(), "unexpected end of stream reading KLV key"},
      {klv::KlvError::invalid_urn("invalid UL URN: urn:smpte:ul:00"),
       "invalid UL URN: urn:smpte:ul:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
  }
}

}  // namespace
