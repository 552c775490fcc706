// quillo-info PATH...: the metadata Quillo reads from MXF files, as JSON.
//
// Every PATH that is a folder is walked recursively for files whose extension is "mxf" in
// any letter case (symbolic links inside the walk are not followed); every other PATH is
// read as a file whatever its name. The output is one JSON array on stdout, one object per
// file, in path order (paths compared component by component). This format is stable:
//
//   {
//     "path": "card_A/CLIP.V01.FB2B1E79.mxf",       the path as given or found
//     "file_name": "CLIP.V01.FB2B1E79.mxf",
//     "track": {"kind": "Video" | "Audio", "number": 1, "uuid": "FB2B1E79" | null,
//               "identifier": "V01"},
//     "bitrate": 262212640 | null,                   bits per second, picture files
//     "audio_bitrate": 1152000 | null,               bits per second, other files
//     "picture": {"sample_rate": 25.0 | null, "width": 1920 | null, "height": 1080 | null,
//                 "component_depth": 10 | null} | null,
//     "package_name": "CLIP / A001",
//     "operational_pattern": "OP-Atom",              "" when the header names none
//     "source_package_ids": ["urn:smpte:umid:..."],
//     "referenced_source_ids": ["urn:smpte:umid:..."],
//     "codec": "DNxHD 220x" | null,
//     "last_modified": "2026-12-20 22:35:15.660" | null,
//     "start_timecode": "10203000" | null,           HHMMSSFF
//     "material_package_id": "urn:smpte:umid:..." | null,
//     "file_package_id": "urn:smpte:umid:..." | null
//   }
//
// or, for a file that could not be read, {"path": ..., "error": "<the error text>"} (also
// for a folder that could not be listed). Texts taken from paths have invalid UTF-8
// replaced by U+FFFD. Exit status: 0 when it ran (per-file errors included), 2 for a usage
// error, 1 when the output could not be written.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/mxf/parser.hpp"
#include "version_option.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr const char* kUsage =
    "usage: quillo-info PATH...\n"
    "Prints the header metadata of MXF files as a JSON array. Folders are searched\n"
    "recursively for *.mxf files (any letter case).\n";

// Invalid UTF-8 sequences become U+FFFD, one per maximal invalid run of a sequence.
std::string lossy_utf8(std::string_view s) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    std::size_t len = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c < 0x80) {
      len = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      lo = c == 0xE0 ? 0xA0 : 0x80;
      hi = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      lo = c == 0xF0 ? 0x90 : 0x80;
      hi = c == 0xF4 ? 0x8F : 0xBF;
    }
    std::size_t good = len == 0 ? 0 : 1;
    while (good < len && i + good < n) {
      const unsigned char b = p[i + good];
      if (b < (good == 1 ? lo : 0x80) || b > (good == 1 ? hi : 0xBF)) {
        break;
      }
      ++good;
    }
    if (len != 0 && good == len) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += std::max<std::size_t>(good, 1);
    }
  }
  return out;
}

// The comparison key of a path: its components, without "." and empty ones, so that
// "a/./b" and "a/b/" sort as "a/b".
std::vector<std::string> path_key(const fs::path& p) {
  std::vector<std::string> key;
  for (const auto& part : p) {
    const std::string& s = part.native();
    if (!s.empty() && s != ".") {
      key.push_back(s);
    }
  }
  return key;
}

bool has_mxf_extension(const fs::path& p) {
  std::string ext = p.extension().native();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".mxf";
}

struct Entry {
  fs::path path;
  std::vector<std::string> key;
  std::string walk_error;  // a folder that could not be listed
};

// Walks `root` without following symbolic links, collecting *.mxf files and the folders
// that could not be read.
void walk(const fs::path& root, std::vector<Entry>& out) {
  std::vector<fs::path> pending{root};
  while (!pending.empty()) {
    const fs::path dir = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::directory_entry& entry = *it;
      std::error_code type_ec;
      const fs::file_status st = entry.symlink_status(type_ec);
      if (type_ec || fs::is_symlink(st)) {
        continue;
      }
      if (fs::is_directory(st)) {
        pending.push_back(entry.path());
      } else if (fs::is_regular_file(st) && has_mxf_extension(entry.path())) {
        out.push_back({entry.path(), path_key(entry.path()), {}});
      }
    }
    if (ec) {
      out.push_back({dir, path_key(dir), core::Error::io(ec.message()).display()});
    }
  }
}

Json optional_json(const auto& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json track_json(const core::TrackInfo& track) {
  return Json{{"kind", track.kind == core::TrackKind::Video ? "Video" : "Audio"},
              {"number", track.number},
              {"uuid", optional_json(track.uuid)},
              {"identifier", track.track_identifier()}};
}

Json picture_json(const std::optional<core::PictureInfo>& picture) {
  if (!picture) {
    return nullptr;
  }
  return Json{{"sample_rate", optional_json(picture->sample_rate)},
              {"width", optional_json(picture->width)},
              {"height", optional_json(picture->height)},
              {"component_depth", optional_json(picture->component_depth)}};
}

Json file_json(const core::MxfFile& file) {
  const core::MxfMetadata& md = file.metadata;
  return Json{{"path", lossy_utf8(file.path.native())},
              {"file_name", file.file_name},
              {"track", track_json(file.track)},
              {"bitrate", optional_json(md.bitrate)},
              {"audio_bitrate", optional_json(md.audio_bitrate)},
              {"picture", picture_json(md.picture)},
              {"package_name", md.package_name},
              {"operational_pattern", md.operational_pattern},
              {"source_package_ids", md.source_package_ids},
              {"referenced_source_ids", md.referenced_source_ids},
              {"codec", optional_json(md.codec)},
              {"last_modified", optional_json(md.last_modified)},
              {"start_timecode", optional_json(md.start_timecode)},
              {"material_package_id", optional_json(md.material_package_id)},
              {"file_package_id", optional_json(md.file_package_id)}};
}

Json error_json(const fs::path& path, const std::string& text) {
  return Json{{"path", lossy_utf8(path.native())}, {"error", lossy_utf8(text)}};
}

}  // namespace

int main(int argc, char** argv) {
  if (tools::answered_version(argc, argv, "quillo-info")) {
    return 0;
  }
  std::vector<fs::path> args;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && (arg == "-h" || arg == "--help")) {
      std::cout << kUsage;
      return 0;
    } else if (!options_done && arg.size() > 1 && arg.front() == '-') {
      std::cerr << "quillo-info: unknown option " << arg << "\n" << kUsage;
      return 2;
    } else {
      args.emplace_back(argv[i]);
    }
  }
  if (args.empty()) {
    std::cerr << kUsage;
    return 2;
  }

  std::vector<Entry> entries;
  for (const fs::path& arg : args) {
    std::error_code ec;
    if (fs::is_directory(arg, ec)) {
      walk(arg, entries);
    } else {
      entries.push_back({arg, path_key(arg), {}});
    }
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.key < b.key; });
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const Entry& a, const Entry& b) {
                              return a.key == b.key && a.walk_error == b.walk_error;
                            }),
                entries.end());

  Json out = Json::array();
  for (const Entry& entry : entries) {
    if (!entry.walk_error.empty()) {
      out.push_back(error_json(entry.path, entry.walk_error));
      continue;
    }
    const auto file = core::extract_metadata_native(entry.path);
    out.push_back(file ? file_json(*file) : error_json(entry.path, file.error().display()));
  }
  std::cout << out.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
  std::cout.flush();
  return std::cout ? 0 : 1;
}
