// extract_metadata_native: reads one file's header into the RegXML document's element tree
// and takes the record from it. Kept apart from the document parser so that code using
// only parse_regxml does not pull in the writer.
#include "mxf/parser_detail.hpp"
#include "mxf/utf8.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <pugixml.hpp>

#include "core/mxf/parser.hpp"
#include "dictionary/shared_dict.hpp"
#include "klv/byte_source.hpp"
#include "regxml/regxml.hpp"

namespace core {

Result<MxfMetadata> extract_metadata_from_source(klv::ByteSource& source, std::uint64_t file_size) {
  const auto& shared = dictionary::shared_dict();
  if (!shared) {
    return fail(Error::mxf_parse(shared.error().text()));
  }
  // The document's element tree is built directly; its text is never written.
  pugi::xml_document tree;
  if (auto built = regxml::build_regxml_tree(source, shared->dict, tree); !built) {
    return fail(Error::mxf_parse("MXF to RegXML conversion: " + built.error().text()));
  }
  return read_metadata(tree.document_element(), file_size);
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
