// The MXF partition library's error value, which may wrap a KLV error. A plain value; safe
// to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "klv/klv_error.hpp"

namespace mxf_header {

// Said before the KLV error of a file whose data ran out while its header was read.
inline constexpr const char* kEndsInsideHeader =
    "the file ends inside its header (truncated or still being written)";

class MxfError {
 public:
  enum class Kind : std::uint8_t {
    Klv,                // "KLV error: {klv text}"
    Io,                 // "I/O error: {cause}"
    NoHeaderPartition,  // "no partition pack found within run-in (first 65536 bytes)"
    BadPartitionKey,    // "invalid or unexpected partition pack key"
    NoPartitionPack,    // "no partition pack found"
    NoPrimerPack,       // "no primer pack found"
    HeaderKlv,          // "KLV error: {klv text}", after kEndsInsideHeader when the data ran out
  };

  static MxfError klv(klv::KlvError e) { return MxfError(Kind::Klv, {}, std::move(e)); }
  static MxfError io(std::string cause) { return MxfError(Kind::Io, std::move(cause), {}); }
  static MxfError no_header_partition() { return MxfError(Kind::NoHeaderPartition, {}, {}); }
  static MxfError bad_partition_key() { return MxfError(Kind::BadPartitionKey, {}, {}); }
  static MxfError no_partition_pack() { return MxfError(Kind::NoPartitionPack, {}, {}); }
  static MxfError no_primer_pack() { return MxfError(Kind::NoPrimerPack, {}, {}); }
  // A KLV error met while reading the header's triplets.
  static MxfError header_klv(klv::KlvError e) {
    return MxfError(Kind::HeaderKlv, {}, std::move(e));
  }
  // An error of the partition layer as the header reader reports it: "MXF error: {text}".
  static MxfError wrap(MxfError e) {
    e.wrapped_ = true;
    return e;
  }

  Kind kind() const noexcept { return kind_; }
  // Whether the header reader passed this on from the partition layer (see wrap).
  bool wrapped() const noexcept { return wrapped_; }
  // The I/O cause (Io only; empty otherwise).
  const std::string& cause() const noexcept { return cause_; }
  // The wrapped KLV error (Klv and HeaderKlv only; null otherwise).
  const klv::KlvError* klv_error() const noexcept { return klv_ ? &*klv_ : nullptr; }

  // Whether the file's data ended inside a triplet: a file cut short or still being written.
  bool file_ends_early() const noexcept;

  // The user-facing text.
  std::string text() const;

  bool operator==(const MxfError&) const = default;

 private:
  MxfError(Kind kind, std::string cause, std::optional<klv::KlvError> klv)
      : kind_(kind), cause_(std::move(cause)), klv_(std::move(klv)) {}

  Kind kind_;
  bool wrapped_ = false;
  std::string cause_;
  std::optional<klv::KlvError> klv_;
};

}  // namespace mxf_header
