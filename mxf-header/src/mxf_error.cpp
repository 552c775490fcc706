/*
 * Puts MxfError values into words and tells input that stops inside a triplet from other failures:
 * text() builds on own_text(), which asks file_ends_early() when the error is a header KLV error.
 */
#include "mxf_header/mxf_error.hpp"

#include "klv/byte_source.hpp"

namespace mxf_header {

// Two KLV errors count: a key cut short, and an I/O error whose cause is kFailedToFill. Other I/O
// causes, and errors that carry no KLV error, do not.
bool MxfError::file_ends_early() const noexcept {
  if (!klv_) {
    return false;
  }
  return klv_->kind() == klv::KlvError::Kind::TruncatedKey ||
         (klv_->kind() == klv::KlvError::Kind::Io && klv_->cause() == klv::kFailedToFill);
}

namespace {

std::string own_text(const MxfError& e) {
  switch (e.kind()) {
    case MxfError::Kind::Klv:
      return "KLV error: " + (e.klv_error() ? e.klv_error()->text() : std::string());
    case MxfError::Kind::Io:
      return "I/O error: " + e.cause();
    case MxfError::Kind::NoHeaderPartition:
      return "no partition pack found within run-in (first 65536 bytes)";
    case MxfError::Kind::BadPartitionKey:
      return "invalid or unexpected partition pack key";
    case MxfError::Kind::NoPartitionPack:
      return "no partition pack found";
    case MxfError::Kind::NoPrimerPack:
      return "no primer pack found";
    case MxfError::Kind::HeaderKlv:
      return (e.file_ends_early() ? std::string(kEndsInsideHeader) + "; " : std::string()) +
             "KLV error: " + (e.klv_error() ? e.klv_error()->text() : std::string());
  }
  return "unknown MXF error";
}

}  // namespace

// A wrapped NoPrimerPack would read "MXF error: no primer pack found", an unwrapped one has no
// such lead.
std::string MxfError::text() const {
  return wrapped_ ? "MXF error: " + own_text(*this) : own_text(*this);
}

}  // namespace mxf_header
