// extract_metadata_native: reads one file's header and takes the record from the RegXML
// document's elements as the decoded sets give them, without writing the document. Kept
// apart from the document parser so that code using only parse_regxml does not pull in
// the writer.
#include "fields/parser_detail.hpp"
#include "fields/utf8.hpp"
#include "fields/xml_tree.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "core/fields/parser.hpp"
#include "dictionary/shared_dict.hpp"
#include "klv/byte_source.hpp"
#include "regxml/regxml.hpp"

namespace core {

Result<MxfMetadata> extract_metadata_from_source(klv::ByteSource& source, std::uint64_t file_size) {
  const auto& shared = dictionary::shared_dict();
  if (!shared) {
    return fail(Error::mxf_parse(shared.error().text()));
  }
  // Only the texts the record needs are written, from the sets' values.
  auto document = regxml::HeaderDocument::read(source, shared->dict);
  if (!document) {
    return fail(Error::mxf_parse("MXF to RegXML conversion: " + document.error().text()));
  }
  return read_metadata(HeaderTree(std::move(*document)), file_size);
}

namespace {

// The path's last real component as UTF-8 text; absent for "/", "..", or a name that is not
// valid UTF-8.
std::optional<std::string> file_name_text(const std::filesystem::path& path) {
  std::optional<std::string> last;
  for (const auto& part : path.relative_path()) {
    const std::string& s = part.native();
    if (s.empty() || s == ".") {
      continue;
    }
    last = s;
  }
  if (!last || *last == ".." || utf8_error(*last)) {
    return std::nullopt;
  }
  return last;
}

}  // namespace

Result<MxfFile> extract_metadata_native(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) {
    return fail(Error::io(ec.message()));
  }
  const auto& shared = dictionary::shared_dict();
  if (!shared) {
    return fail(Error::mxf_parse(shared.error().text()));
  }
  auto source = klv::BufferedFileSource::open(path.native());
  if (!source) {
    return fail(Error::io(source.error().cause()));
  }
  auto metadata = extract_metadata_from_source(*source, size);
  if (!metadata) {
    return fail(metadata.error());
  }
  const auto name = file_name_text(path);
  if (!name) {
    return fail(Error::metadata_parse("Invalid filename"));
  }
  // The name's track first, as Avid names carry it; a file renamed by hand or by another
  // tool still has the one its header gives.
  auto track = parse_track_from_filename(*name);
  if (!track && metadata->header_track) {
    track = TrackInfo{metadata->header_track->kind, metadata->header_track->number,
                      parse_track_uuid(*name)};
  }
  if (!track) {
    return fail(track.error());
  }
  return MxfFile{std::move(*metadata), path, *name, std::move(*track)};
}

}  // namespace core
