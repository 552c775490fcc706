// parse_regxml: the walk over a RegXML document that fills MxfMetadata. The codec names
// and the timecode have units of their own (codec_name, timecode).
#include "core/fields/parser.hpp"

#include "fields/codec_name.hpp"
#include "fields/parser_detail.hpp"
#include "fields/timecode.hpp"
#include "fields/utf8.hpp"
#include "fields/xml_tree.hpp"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <vector>

#include <pugixml.hpp>

namespace core {

namespace {

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return out;
}

bool is_zero_umid(std::string_view id) {
  const std::size_t colon = id.rfind(':');
  const std::string_view tail = colon == std::string_view::npos ? id : id.substr(colon + 1);
  return tail.find_first_not_of("0.") == std::string_view::npos;
}

// Packages in document order, and the elements later steps need, gathered in one scan.
struct DocumentIndex {
  std::vector<std::size_t> packages;  // MaterialPackage and SourcePackage elements
  std::vector<bool> is_file_package;  // per entry of `packages`
  std::size_t descriptor = kNone;     // first own essence descriptor in the document
  std::size_t first_material_package = kNone;
};

DocumentIndex index_document(const ElementTree& tree) {
  DocumentIndex index;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const std::string_view name = tree.name(i);
    if (name == "MaterialPackage") {
      index.packages.push_back(i);
      index.is_file_package.push_back(false);
      if (index.first_material_package == kNone) {
        index.first_material_package = i;
      }
    } else if (name == "SourcePackage") {
      const bool file = is_file_source_package(tree, i);
      index.packages.push_back(i);
      index.is_file_package.push_back(file);
    } else if (name == "EssenceDescription" && index.descriptor == kNone) {
      index.descriptor = own_descriptor(tree, i);
    }
  }
  return index;
}

struct PackageFields {
  std::vector<std::string> names;
  std::optional<std::string> material_date;
  std::optional<std::string> file_date;
};

// Adds the distinct non-zero package ids the clips inside `element` reference, in order.
void add_referenced_ids(const ElementTree& tree, std::size_t element, std::vector<std::string>& ids) {
  for (std::size_t j = element + 1; j < tree.end(element); ++j) {
    if (tree.name(j) != "SourcePackageID") {
      continue;
    }
    std::string id(trim(tree.text(j)));
    if (!is_zero_umid(id) && std::find(ids.begin(), ids.end(), id) == ids.end()) {
      ids.push_back(std::move(id));
    }
  }
}

PackageFields read_packages(const ElementTree& tree, const DocumentIndex& index, MxfMetadata& md) {
  PackageFields fields;
  for (std::size_t k = 0; k < index.packages.size(); ++k) {
    const std::size_t package = index.packages[k];
    if (auto name = child_text(tree, package, "PackageName")) {
      if (std::find(fields.names.begin(), fields.names.end(), *name) == fields.names.end()) {
        fields.names.push_back(std::move(*name));
      }
    }
    if (tree.name(package) == "MaterialPackage") {
      md.material_package_id = child_text(tree, package, "PackageID");
      fields.material_date = child_text(tree, package, "PackageLastModified");
      add_referenced_ids(tree, package, md.referenced_source_ids);
      continue;
    }
    const auto id = child_text(tree, package, "PackageID");
    if (id) {
      md.source_package_ids.push_back(*id);
    }
    if (index.is_file_package[k]) {
      if (id) {
        md.file_package_id = id;
      }
      fields.file_date = child_text(tree, package, "PackageLastModified");
    } else if (!md.source_name && is_tape_or_import_package(tree, package)) {
      md.source_name = child_text(tree, package, "PackageName");
    }
  }
  return fields;
}

std::string join_names(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) {
      out += " / ";
    }
    out += name;
  }
  return out;
}

std::optional<double> size_rate(std::uint64_t file_size, double duration) {
  if (!(duration > 0)) {
    return std::nullopt;
  }
  return static_cast<double>(file_size) * 8.0 / duration;
}

// Bit rate from the material package's first track when the descriptor cannot give one.
std::optional<double> material_track_rate(const ElementTree& tree, std::size_t material,
                                          std::uint64_t file_size) {
  if (material == kNone) {
    return std::nullopt;
  }
  std::size_t track = kNone;
  for (std::size_t j = material + 1; j < tree.end(material) && track == kNone; ++j) {
    if (tree.name(j).ends_with("Track")) {
      track = j;
    }
  }
  if (track == kNone) {
    return std::nullopt;
  }
  const std::size_t rate_el = tree.find_inside(track, "EditRate");
  const std::size_t length_el = tree.find_inside(track, "ComponentLength");
  if (rate_el == kNone || length_el == kNone) {
    return std::nullopt;
  }
  const auto rate = parse_rational(trim(tree.text(rate_el)));
  const auto length = parse_u64(trim(tree.text(length_el)));
  if (!rate || !length || !(*rate > 0)) {
    return std::nullopt;
  }
  return size_rate(file_size, static_cast<double>(*length) / *rate);
}

std::optional<std::uint64_t> computed_bitrate(const ElementTree& tree, const DocumentIndex& index,
                                              std::uint64_t file_size) {
  if (index.descriptor != kNone) {
    const auto length_text = child_text(tree, index.descriptor, "EssenceLength");
    const auto rate_text = child_text(tree, index.descriptor, "SampleRate");
    const auto length = length_text ? parse_u64(*length_text) : std::nullopt;
    const auto rate = rate_text ? parse_rational(*rate_text) : std::nullopt;
    // A usable descriptor decides alone, even when its duration comes out as zero.
    if (length && rate && *rate > 0) {
      const auto bits = size_rate(file_size, static_cast<double>(*length) / *rate);
      return bits ? std::optional(saturate_u64(*bits)) : std::nullopt;
    }
  }
  const auto bits = material_track_rate(tree, index.first_material_package, file_size);
  return bits ? std::optional(saturate_u64(*bits)) : std::nullopt;
}

// The first of the named fields that the descriptor has.
std::optional<std::uint32_t> first_u32_field(const ElementTree& tree, std::size_t descriptor,
                                             std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (auto value = parse_u32_field(tree, descriptor, name)) {
      return value;
    }
  }
  return std::nullopt;
}

bool is_separate_fields(const ElementTree& tree, std::size_t descriptor) {
  const auto layout = child_text(tree, descriptor, "FrameLayout");
  return layout && (*layout == "SeparateFields" || *layout == "1");
}

// The frame the user sees: the display size when the descriptor has one (the stored size
// of ffmpeg's 1080 files carries 8 lines of coding padding, some SD files' sampled size 16
// or 32 lines of vertical blanking), else the stored, else the sampled size; field-based
// layouts give each field's height, so the frame is twice as high.
PictureInfo read_picture(const ElementTree& tree, std::size_t descriptor) {
  PictureInfo picture;
  if (const auto rate = child_text(tree, descriptor, "SampleRate")) {
    picture.sample_rate = parse_rational(*rate);
  }
  picture.width =
      first_u32_field(tree, descriptor, {"DisplayWidth", "StoredWidth", "SampledWidth"});
  picture.height =
      first_u32_field(tree, descriptor, {"DisplayHeight", "StoredHeight", "SampledHeight"});
  if (picture.height && is_separate_fields(tree, descriptor)) {
    picture.height = *picture.height > std::numeric_limits<std::uint32_t>::max() / 2
                         ? std::numeric_limits<std::uint32_t>::max()
                         : 2 * *picture.height;
  }
  picture.component_depth = parse_u32_field(tree, descriptor, "ComponentDepth");
  return picture;
}

// Picture descriptors that can describe essence without a coding label: uncompressed.
bool is_picture_descriptor(std::string_view name) {
  return name == "CDCIDescriptor" || name == "RGBADescriptor" || name == "PictureDescriptor";
}

std::optional<std::string> coding_label(const ElementTree& tree, std::size_t descriptor) {
  auto label = child_text(tree, descriptor, "PictureCompression");
  return label ? label : child_text(tree, descriptor, "PictureEssenceCoding");
}

bool is_sound_descriptor(const ElementTree& tree, std::size_t descriptor) {
  const std::string_view name = tree.name(descriptor);
  return tree.child(descriptor, "AudioSampleRate") != kNone ||
         tree.child(descriptor, "ChannelCount") != kNone ||
         name.find("Sound") != std::string_view::npos || name.find("PCM") != std::string_view::npos;
}

std::optional<std::uint64_t> sound_rate(const ElementTree& tree, std::size_t descriptor) {
  const auto average = u64_child(tree, descriptor, "AverageBytesPerSecond");
  return average ? std::optional(saturating_mul(*average, 8)) : std::nullopt;
}

// The sub-descriptors of a MultipleDescriptor, one per essence the file interleaves.
std::vector<std::size_t> sub_descriptors(const ElementTree& tree, std::size_t multiple) {
  std::vector<std::size_t> out;
  const std::size_t list = tree.child(multiple, "FileDescriptors");
  if (list == kNone) {
    return out;
  }
  for (std::size_t j = list + 1; j < tree.end(list); j = tree.end(j)) {
    out.push_back(j);
  }
  return out;
}

// A file that interleaves its essences (OP1a, as cameras and ffmpeg write it): the picture
// sub-descriptor gives the picture fields, codec and bit rate (the file's rate less its
// sound's), the sound ones the sound rate.
void read_multiple_essence(const ElementTree& tree, const DocumentIndex& index,
                           std::uint64_t file_size, MxfMetadata& md) {
  std::size_t picture = kNone;
  std::optional<std::uint64_t> sound_bits;
  for (const std::size_t sub : sub_descriptors(tree, index.descriptor)) {
    if (coding_label(tree, sub) || is_picture_descriptor(tree.name(sub))) {
      ++md.picture_essences;
      if (picture == kNone) {
        picture = sub;
      }
    } else if (is_sound_descriptor(tree, sub)) {
      ++md.sound_essences;
      if (const auto rate = sound_rate(tree, sub)) {
        sound_bits = sound_bits.value_or(0) + *rate;
      }
    }
  }
  const auto bits = computed_bitrate(tree, index, file_size);
  if (picture == kNone) {
    md.audio_bitrate = sound_bits ? sound_bits : bits;
    return;
  }
  md.picture = read_picture(tree, picture);
  if (bits) {
    const std::uint64_t sound = sound_bits.value_or(0);
    md.bitrate = *bits > sound ? *bits - sound : 0;
  }
  md.audio_bitrate = sound_bits;
  const auto label = coding_label(tree, picture);
  md.codec = label ? codec_name(*label, md.bitrate, md.picture) : "Uncompressed";
}

void read_essence(const ElementTree& tree, const DocumentIndex& index, std::uint64_t file_size,
                  MxfMetadata& md) {
  if (index.descriptor != kNone && tree.name(index.descriptor) == "MultipleDescriptor") {
    read_multiple_essence(tree, index, file_size, md);
    return;
  }
  const bool has_descriptor = index.descriptor != kNone;
  const std::size_t descriptor = index.descriptor;
  const auto label = has_descriptor ? coding_label(tree, descriptor) : std::nullopt;
  const auto bits = computed_bitrate(tree, index, file_size);
  if (label || (has_descriptor && is_picture_descriptor(tree.name(index.descriptor)))) {
    md.picture = read_picture(tree, descriptor);
    md.bitrate = bits;
    md.codec = label ? codec_name(*label, md.bitrate, md.picture) : "Uncompressed";
    md.picture_essences = 1;
    return;
  }
  if (has_descriptor && is_sound_descriptor(tree, descriptor)) {
    md.sound_essences = 1;
  }
  const auto bytes_per_second =
      has_descriptor ? child_text(tree, descriptor, "AverageBytesPerSecond") : std::nullopt;
  const auto average = bytes_per_second ? parse_u64(*bytes_per_second) : std::nullopt;
  md.audio_bitrate = average ? std::optional(saturating_mul(*average, 8)) : bits;
}
// Picture or sound, from a track's data definition: the SMPTE essence track labels (registry
// version aside) or the AAF legacy ones.
std::optional<TrackKind> data_definition_kind(std::string_view urn) {
  if (urn.starts_with("urn:smpte:ul:060e2b34.") && urn.size() >= 38 &&
      urn.substr(31, 8) == "01030202") {
    const std::string_view item = urn.substr(40);
    if (item.starts_with("01")) {
      return TrackKind::Video;
    }
    if (item.starts_with("02")) {
      return TrackKind::Audio;
    }
    return std::nullopt;
  }
  if (urn == "urn:uuid:6f3c8ce1-6cef-11d2-807d-006008143e6f") {
    return TrackKind::Video;
  }
  if (urn == "urn:uuid:78e1ebe1-6cef-11d2-807d-006008143e6f") {
    return TrackKind::Audio;
  }
  return std::nullopt;
}

// The picture and sound tracks of every material package with the file packages their clips
// reference. A track's number is its track number, else its place among the package's
// tracks of that kind; a track whose number comes out above 99 is left out.
std::vector<MaterialTrack> material_tracks(const ElementTree& tree, const DocumentIndex& index) {
  std::vector<MaterialTrack> tracks;
  for (const std::size_t package : index.packages) {
    if (tree.name(package) != "MaterialPackage") {
      continue;
    }
    std::uint64_t places[2] = {0, 0};
    for (std::size_t t = package + 1; t < tree.end(package); ++t) {
      const std::size_t parent = tree.parent(t);
      if (!tree.name(t).ends_with("Track") || tree.name(parent) != "PackageTracks" ||
          tree.parent(parent) != package) {
        continue;
      }
      const std::size_t definition = tree.find_inside(t, "ComponentDataDefinition");
      const auto kind = definition == kNone
                            ? std::nullopt
                            : data_definition_kind(trim(tree.text(definition)));
      if (!kind) {
        continue;
      }
      const std::uint64_t place = ++places[*kind == TrackKind::Video ? 0 : 1];
      auto number = u64_child(tree, t, "EssenceTrackNumber");
      if (!number || *number == 0 || *number > 99) {
        number = place;
      }
      if (*number > 99) {
        continue;
      }
      std::vector<std::string> ids;
      add_referenced_ids(tree, t, ids);
      for (std::string& id : ids) {
        tracks.push_back({{*kind, static_cast<std::uint8_t>(*number)}, std::move(id)});
      }
    }
  }
  return tracks;
}

// The material package track whose clip references the file package; of a file that holds
// picture and sound, its first picture track.
std::optional<HeaderTrack> header_track(const std::vector<MaterialTrack>& tracks,
                                        const std::optional<std::string>& file_package_id,
                                        bool holds_picture) {
  if (!file_package_id) {
    return std::nullopt;
  }
  std::optional<HeaderTrack> first;
  for (const MaterialTrack& track : tracks) {
    if (track.file_package_id != *file_package_id) {
      continue;
    }
    if (holds_picture && track.track.kind == TrackKind::Video) {
      return track.track;
    }
    if (!first) {
      first = track.track;
    }
  }
  return first;
}

// ffmpeg writes 0000-00-00T00:00:00Z where it has no date: that is no date either.
bool usable_date(const std::optional<std::string>& text) {
  return text && text->find_first_not_of("0-T:.Z ") != std::string::npos;
}

}  // namespace

std::string reformat_timestamp(std::string_view text) {
  while (!text.empty() && text.back() == 'Z') {
    text.remove_suffix(1);
  }
  std::string out(text);
  if (const std::size_t t = out.find('T'); t != std::string::npos) {
    out[t] = ' ';
  }
  if (out.find('.') == std::string::npos) {
    out += ".000";
  }
  return out;
}

Result<MxfMetadata> parse_regxml(std::string_view xml, std::uint64_t file_size) {
  if (const auto bad = utf8_error(xml)) {
    return fail(Error::mxf_parse("RegXML is not UTF-8: " + *bad));
  }
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    return fail(Error::mxf_parse(std::string("RegXML parse: ") + parsed.description() +
                                 " at offset " + std::to_string(parsed.offset)));
  }
  return read_metadata(FlatTree(doc.document_element()), file_size);
}

Result<MxfMetadata> read_metadata(const ElementTree& tree, std::uint64_t file_size) {
  MxfMetadata md;
  if (tree.size() == 0) {
    return fail(Error::missing_field("PackageName"));
  }
  md.operational_pattern = operational_pattern_name(child_text(tree, 0, "OperationalPattern"));
  const DocumentIndex index = index_document(tree);
  const PackageFields packages = read_packages(tree, index, md);
  if (packages.names.empty()) {
    return fail(Error::missing_field("PackageName"));
  }
  md.package_name = join_names(packages.names);
  read_essence(tree, index, file_size, md);
  md.material_tracks = material_tracks(tree, index);
  md.header_track = header_track(md.material_tracks, md.file_package_id, md.picture_essences > 0);
  const auto& date =
      usable_date(packages.material_date) ? packages.material_date : packages.file_date;
  if (usable_date(date)) {
    md.last_modified = reformat_timestamp(*date);
  }
  auto timecode = find_timecode(tree, "MaterialPackage");
  if (!timecode) {
    timecode = find_timecode(tree, "SourcePackage");
  }
  if (timecode) {
    md.start_timecode = std::move(timecode->label);
    md.start_timecode_drop_frame = timecode->drop_frame;
  }
  return md;
}

}  // namespace core