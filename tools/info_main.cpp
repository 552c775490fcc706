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
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/plan/analysis_pool.hpp"
#include "core/plan/collect.hpp"
#include "core/error.hpp"
#include "core/fields/parser.hpp"
#include "core/disk/path_key.hpp"
#include "core/utf8_check.hpp"
#include "version_option.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr const char* kUsage =
    "usage: quillo-info PATH...\n"
    "Prints the header metadata of MXF files as a JSON array. Folders are searched\n"
    "recursively for *.mxf files (any letter case).\n";

struct Entry {
  fs::path path;
  std::string key;
  std::string walk_error;  // a folder that could not be listed
};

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
  return Json{{"path", core::utf8_check::lossy(file.path.native())},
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
  return Json{{"path", core::utf8_check::lossy(path.native())}, {"error", core::utf8_check::lossy(text)}};
}

// A value's text as an element of a top-level array indented by 2: every line 2 further in
// (dumped text has no line breaks but its own: those in strings are escaped).
std::string as_array_element(const std::string& text) {
  std::string out = "  ";
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    out.push_back(c);
    if (c == '\n') {
      out += "  ";
    }
  }
  return out;
}

// Calls `work` for 0 ... n - 1 on up to `threads` threads (the calling one among them).
void on_threads(std::size_t n, std::size_t threads, const std::function<void(std::size_t)>& work) {
  // A thread for fewer than a few dozen entries costs more than it saves.
  threads = std::clamp<std::size_t>(n / 32, 1, std::max<std::size_t>(threads, 1));
  std::atomic<std::size_t> next{0};
  const auto run = [&] {
    for (std::size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < n;) {
      work(k);
    }
  };
  std::vector<std::thread> others;
  for (std::size_t t = 1; t < threads; ++t) {
    others.emplace_back(run);
  }
  run();
  for (std::thread& t : others) {
    t.join();
  }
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

  const std::string cwd = core::working_folder();
  std::vector<Entry> entries;
  for (const fs::path& arg : args) {
    std::error_code ec;
    if (!fs::is_directory(arg, ec)) {
      entries.push_back({arg, core::path_key(arg, cwd), {}});
      continue;
    }
    // The same walk as the window's: symbolic links inside it are not followed.
    auto unreadable = [&](const fs::path& folder, const std::error_code& reason) {
      entries.push_back(
          {folder, core::path_key(folder, cwd), core::Error::io(reason.message()).display()});
    };
    for (fs::path& file : core::collect_mxf_files(arg, unreadable)) {
      std::string key = core::path_key(file, cwd);
      entries.push_back({std::move(file), std::move(key), {}});
    }
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return core::key_before(a.key, b.key);
  });
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const Entry& a, const Entry& b) {
                              return a.key == b.key && a.walk_error == b.walk_error;
                            }),
                entries.end());

  // Files are read on the analysis's worker pool, the results kept in entry order; the
  // entries' JSON is then written on as many threads and the texts joined in order.
  std::vector<fs::path> files;
  std::vector<std::size_t> file_of(entries.size(), 0);  // entry -> its file, when it has one
  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (entries[k].walk_error.empty()) {
      file_of[k] = files.size();
      files.push_back(entries[k].path);
    }
  }
  const std::size_t workers = core::analysis_worker_count();
  std::vector<std::optional<core::Result<core::MxfFile>>> results(files.size());
  core::read_in_order(files, workers, core::extract_metadata_native,
                      [&](std::size_t i, core::Result<core::MxfFile> file) {
                        results[i] = std::move(file);
                      });
  std::vector<std::string> texts(entries.size());
  on_threads(entries.size(), workers, [&](std::size_t k) {
    const Entry& entry = entries[k];
    Json json;
    if (!entry.walk_error.empty()) {
      json = error_json(entry.path, entry.walk_error);
    } else if (const auto& file = *results[file_of[k]]) {
      json = file_json(*file);
    } else {
      json = error_json(entry.path, file.error().display());
    }
    texts[k] = as_array_element(json.dump(2, ' ', false, Json::error_handler_t::replace));
  });
  results.clear();
  std::string out = texts.empty() ? "[]" : "[\n";
  for (std::size_t k = 0; k < texts.size(); ++k) {
    out += texts[k];
    out += k + 1 < texts.size() ? ",\n" : "\n]";
  }
  std::cout << out << "\n";
  std::cout.flush();
  return std::cout ? 0 : 1;
}
