/*
 * The text follows the error's kind, and a wrapped KLV error adds its own text after a prefix; the
 * last return covers values outside the enumerators.
 */
#include "mxf_partitions/mxf_error.hpp"

namespace mxf_partitions {

std::string MxfError::text() const {
  switch (kind_) {
    case Kind::Klv:
      return "KLV error: " + (klv_ ? klv_->text() : std::string());
    case Kind::Io:
      return "I/O error: " + cause_;
    case Kind::NoHeaderPartition:
      return "no partition pack found within run-in (first 65536 bytes)";
    case Kind::BadPartitionKey:
      return "invalid or unexpected partition pack key";
  }
  return "unknown MXF error";
}

}  // namespace mxf_partitions
