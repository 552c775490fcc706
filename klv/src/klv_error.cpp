/*
 * Builds the message for an error from its kind and the numbers or text stored with it; what a_
 * and b_ mean depends on the kind.
 */
#include "klv/klv_error.hpp"

#include <cstdio>

namespace klv {

std::string KlvError::text() const {
  switch (kind_) {
    case Kind::Io:
      return "I/O error: " + cause_;
    case Kind::BadBerLength:
      return "BER long-form length uses " + std::to_string(a_) + " octets; maximum is 8";
    case Kind::ValueTooLong:
      return "value length " + std::to_string(a_) + " bytes exceeds configured maximum " +
             std::to_string(b_);
    case Kind::UnknownLocalTag: {
      // Four hex digits and the terminator take 5 bytes; the mask rules out longer output.
      char hex[8];
      std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(a_ & 0xffff));
      return std::string("unknown local tag 0x") + hex;
    }
    case Kind::TruncatedKey:
      return "unexpected end of stream reading KLV key";
    case Kind::InvalidUrn:
      return cause_;
  }
  return "unknown KLV error";
}

}  // namespace klv
