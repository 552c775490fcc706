// Small RegXML documents for the parser tests, built from the pieces the writer emits: sets
// as elements named by class, properties by property, strong references nested. Sets carry
// one namespace prefix and properties another, as real documents do.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace regxml_doc {

// The text goes in as it is, without escaping, which is what lets strong and package wrap finished
// elements in a property. A caller passing plain text has to escape markup characters itself.
inline std::string prop(std::string_view name, std::string_view text) {
  std::string s = "<r1:";
  s += name;
  s += '>';
  s += text;
  s += "</r1:";
  s += name;
  s += '>';
  return s;
}

// Joins the children in the order given, with nothing between them. An empty list gives an element
// without content, as import_descriptor uses it.
inline std::string set(std::string_view cls, std::initializer_list<std::string> children) {
  std::string s = "<r0:";
  s += cls;
  s += '>';
  for (const auto& c : children) {
    s += c;
  }
  s += "</r0:";
  s += cls;
  s += '>';
  return s;
}

// No value leaves the property out of the document altogether, while an empty string still writes
// the element with no text. Tests can so tell a missing property from an empty one.
inline std::string opt_prop(std::string_view name, const std::optional<std::string>& text) {
  return text ? prop(name, *text) : std::string();
}

// Nests finished sets inside one property, so an r1 element ends up holding r0 elements. With
// several sets they stand side by side in that one property.
inline std::string strong(std::string_view property, std::initializer_list<std::string> sets) {
  std::string body;
  for (const auto& s : sets) {
    body += s;
  }
  return prop(property, body);
}

// A Preface holding the packages, with an optional OperationalPattern.
inline std::string preface(std::initializer_list<std::string> packages,
                           const std::optional<std::string>& op = std::nullopt) {
  std::string body;
  for (const auto& p : packages) {
    body += p;
  }
  // The root binds both prefixes. The pieces built by prop and set use r0 and r1 without declaring
  // them, so they parse only inside this wrapper. The packages end up under ContentStorageObject,
  // ContentStorage and Packages.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<r0:Preface xmlns:r0=\"http://www.smpte-ra.org/reg/395/2014/13/1/aaf\" "
         "xmlns:r1=\"http://www.smpte-ra.org/reg/335/2012\">" +
         prop("InstanceID", "urn:uuid:14d51d6b-c05d-4f06-727e-3dd49c8b2024") +
         opt_prop("OperationalPattern", op) +
         strong("ContentStorageObject", {set("ContentStorage", {prop("Packages", body)})}) +
         "</r0:Preface>";
}

// Ids from this function differ in their last character only. The fixed text lacks one digit of
// its last group of eight, so the argument should be a single hex digit.
inline std::string umid(char last_digit) {
  std::string id =
      "urn:smpte:umid:060a2b34.01010101.01010f00.13000000.6b285823.e8b06667.060e2b34.7f7f2a8";
  id += last_digit;
  return id;
}

inline const std::string kZeroUmid =
    "urn:smpte:umid:00000000.00000000.00000000.00000000.00000000.00000000.00000000.00000000";

// The clip leads to a package when source_id equals that package's PackageID, for example
// umid('1') on both sides. The source track is fixed at 1, the same TrackID that track writes.
// Numbers are passed as text, so a test can also write malformed ones.
inline std::string source_clip(const std::string& source_id, std::string_view start_position = "0",
                               std::string_view length = "2") {
  return set("SourceClip", {prop("StartPosition", start_position), prop("ComponentLength", length),
                            prop("SourcePackageID", source_id), prop("SourceTrackID", "1")});
}

// The length is fixed at 2, which matches the default length of track and source_clip, so the
// pieces describe the same span unless a test says otherwise.
inline std::string timecode(std::string_view start, std::string_view fps,
                            std::string_view drop_frame = "False") {
  return set("Timecode", {prop("ComponentLength", "2"), prop("FramesPerSecond", fps),
                          prop("StartTimecode", start), prop("DropFrame", drop_frame)});
}

// A timeline track with one sequence of the given components.
inline std::string track(std::string_view edit_rate, std::initializer_list<std::string> components,
                         std::string_view length = "2") {
  std::string body;
  for (const auto& c : components) {
    body += c;
  }
  // The sequence takes its length from the parameter, not from the sum of its components, so a
  // test can make the two disagree.
  return set("TimelineTrack",
             {prop("TrackID", "1"), prop("EditRate", edit_rate), prop("Origin", "0"),
              strong("TrackSegment", {set("Sequence", {prop("ComponentLength", length),
                                                       prop("ComponentObjects", body)})})});
}

// The result already carries its PackageTracks element and goes into Package::tracks as it is.
inline std::string tracks(std::initializer_list<std::string> ts) {
  std::string body;
  for (const auto& t : ts) {
    body += t;
  }
  return prop("PackageTracks", body);
}

// Every member has a default, so a test names just the fields it needs in a designated
// initializer. The optional ones are plain values that package wraps in properties, while the last
// two hold finished markup.
struct Package {
  std::optional<std::string> name = {};
  std::optional<std::string> id = {};
  std::optional<std::string> modified = {};
  std::string tracks = {};      // from tracks()
  std::string descriptor = {};  // a descriptor set for EssenceDescription, or empty
};

inline std::string package(std::string_view cls, const Package& p) {
  std::string s = "<r0:";
  s += cls;
  s += '>';
  s += opt_prop("PackageID", p.id);
  s += opt_prop("PackageName", p.name);
  s += opt_prop("PackageLastModified", p.modified);
  s += p.tracks;
  // An empty descriptor leaves out the whole property, not just its content, so the package then
  // has no EssenceDescription at all.
  if (!p.descriptor.empty()) {
    s += prop("EssenceDescription", p.descriptor);
  }
  s += "</r0:";
  s += cls;
  s += '>';
  return s;
}

inline std::string material(const Package& p) {
  return package("MaterialPackage", p);
}
inline std::string source(const Package& p) {
  return package("SourcePackage", p);
}

// A picture descriptor: coding label, rates and geometry as given (absent ones left out).
struct Picture {
  std::optional<std::string> coding = {};
  // The defaults describe 1920 by 1080 at 25 frames per second with 8 bits. Sampled and display
  // sizes and the coding are absent until a test sets them.
  std::optional<std::string> sample_rate = "25/1";
  std::optional<std::string> essence_length = {};
  std::optional<std::string> stored_width = "1920";
  std::optional<std::string> stored_height = "1080";
  std::optional<std::string> sampled_width = {};
  std::optional<std::string> sampled_height = {};
  std::optional<std::string> depth = "8";
  // The name of the property that carries the coding, so the same value can be written under
  // another property.
  std::string coding_property = "PictureCompression";
  std::optional<std::string> display_width = {};
  std::optional<std::string> display_height = {};
  std::optional<std::string> frame_layout = {};
  std::string descriptor_class = "CDCIDescriptor";
};

// The element is named by descriptor_class at both ends, so the same fields can be written as
// another kind of descriptor.
inline std::string cdci(const Picture& p) {
  return "<r0:" + p.descriptor_class + ">" + opt_prop("SampleRate", p.sample_rate) +
         opt_prop("EssenceLength", p.essence_length) + opt_prop(p.coding_property, p.coding) +
         opt_prop("StoredWidth", p.stored_width) + opt_prop("StoredHeight", p.stored_height) +
         opt_prop("SampledWidth", p.sampled_width) + opt_prop("SampledHeight", p.sampled_height) +
         opt_prop("DisplayWidth", p.display_width) + opt_prop("DisplayHeight", p.display_height) +
         opt_prop("FrameLayout", p.frame_layout) + opt_prop("ComponentDepth", p.depth) +
         "</r0:" + p.descriptor_class + ">";
}

// The sample rate is fixed at 48000/1. The byte rate has no default, so a caller has to pass
// std::nullopt to leave it out.
inline std::string wave(std::optional<std::string> average_bytes,
                        std::optional<std::string> essence_length = std::nullopt) {
  return "<r0:WAVEPCMDescriptor>" + prop("SampleRate", "48000/1") +
         opt_prop("EssenceLength", essence_length) +
         opt_prop("AverageBytesPerSecond", average_bytes) + "</r0:WAVEPCMDescriptor>";
}

inline std::string tape() {
  return set("TapeDescriptor", {prop("ColorFrame", "0")});
}
inline std::string import_descriptor() {
  return set("ImportDescriptor", {});
}

// Completes a label of four dot-separated groups whose first two are fixed; the caller gives the
// last two without dots.
inline std::string ul(std::string_view third, std::string_view fourth) {
  std::string s = "urn:smpte:ul:060e2b34.0401010a.";
  s += third;
  s += '.';
  s += fourth;
  return s;
}

// A file source package with a picture descriptor of the given coding label.
inline std::string picture_doc(const Picture& p,
                               std::initializer_list<std::string> material_tracks = {}) {
  // The material package gets its PackageTracks property even when no tracks are given. Nothing
  // links it to the source package unless one of the tracks holds a source_clip with umid('1').
  std::string mtracks;
  for (const auto& t : material_tracks) {
    mtracks += t;
  }
  return preface(
      {material({.name = "Clip", .id = umid('0'), .tracks = prop("PackageTracks", mtracks)}),
       source({.id = umid('1'), .descriptor = cdci(p)})});
}

}  // namespace regxml_doc
