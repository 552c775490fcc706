// Metadata extraction: one MXF file's header metadata, converted to a RegXML document, read
// into an MxfMetadata record. Every function here is safe to call from several threads at
// once; the only shared state is the process-wide dictionary, which is read-only once built.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/fields/metadata.hpp"
#include "core/fields/mxf_file.hpp"

namespace klv {
class ByteSource;
}

namespace core {

// Reads the header partition of the file at `path` and returns the analysed file with its
// metadata and the track its file name carries. The file is opened for this call only.
// Errors: Io (size or open), MxfParse (dictionary build, conversion, document),
// MissingField (no package name), MetadataParse (file name), and the track errors.
[[nodiscard]] Result<MxfFile> extract_metadata_native(const std::filesystem::path& path);

// The metadata of the header metadata read from `source` (positioned anywhere; the header
// partition is searched from its start). `file_size` is the size the bit rates are computed
// from. Used by extract_metadata_native and by tools that hold the bytes already.
[[nodiscard]] Result<MxfMetadata> extract_metadata_from_source(klv::ByteSource& source,
                                                               std::uint64_t file_size);

// Fills MxfMetadata from a RegXML document (UTF-8 bytes). Fails with MxfParse when the
// bytes are not UTF-8 or not well-formed XML, MissingField "PackageName" when no package
// carries a name.
[[nodiscard]] Result<MxfMetadata> parse_regxml(std::string_view xml, std::uint64_t file_size);

// "n/d" as n ÷ d (absent when either part does not parse or d is zero), or a plain number.
std::optional<double> parse_rational(std::string_view text);

// The register symbol of a label URN ("urn:smpte:ul:..." or "urn:uuid:..."); absent when the
// text does not parse, the label is not registered or the dictionary could not be built.
std::optional<std::string> label_name(std::string_view urn);

}  // namespace core
