// The MXF partition library's error value, which may wrap a KLV error. A plain value; safe
// to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "klv/klv_error.hpp"

namespace mxf_partitions {

class MxfError {
 public:
  enum class Kind : std::uint8_t {
    Klv,                // "KLV error: {klv text}"
    Io,                 // "I/O error: {cause}"
    NoHeaderPartition,  // "no partition pack found within run-in (first 65536 bytes)"
    BadPartitionKey,    // "invalid or unexpected partition pack key"
  };

  static MxfError klv(klv::KlvError e) { return MxfError(Kind::Klv, {}, std::move(e)); }
  static MxfError io(std::string cause) { return MxfError(Kind::Io, std::move(cause), {}); }
  static MxfError no_header_partition() { return MxfError(Kind::NoHeaderPartition, {}, {}); }
  static MxfError bad_partition_key() { return MxfError(Kind::BadPartitionKey, {}, {}); }

  Kind kind() const noexcept { return kind_; }
  // The I/O cause (Io only; empty otherwise).
  const std::string& cause() const noexcept { return cause_; }
  // The wrapped error (Klv only; null otherwise).
  const klv::KlvError* klv_error() const noexcept { return klv_ ? &*klv_ : nullptr; }

  // The user-facing text.
  std::string text() const;

  bool operator==(const MxfError&) const = default;

 private:
  MxfError(Kind kind, std::string cause, std::optional<klv::KlvError> klv)
      : kind_(kind), cause_(std::move(cause)), klv_(std::move(klv)) {}

  Kind kind_;
  std::string cause_;
  std::optional<klv::KlvError> klv_;
};

}  // namespace mxf_partitions
