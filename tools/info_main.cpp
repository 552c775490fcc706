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
// for a folder that could not be listed), or, for what the walk left out, {"path": ...,
// "skipped": "symbolic link, not followed" | "macOS companion file, not media"} (a
// "._NAME.mxf" beside its NAME.mxf or holding AppleDouble data; the folders macOS keeps for
// itself, such as .Spotlight-V100, are not walked). Texts taken from paths have invalid UTF-8
// replaced by U+FFFD. A path that does not exist or cannot be read, and a folder that
// could not be listed, is also told on standard error ("quillo-info: PATH: why").
// Exit status: 0 when every path could be read (files that are no usable MXF included: their
// errors are in the document), 1 when some path could not be read or the output could not
// be written, 2 for a usage error (the usage on standard error).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/plan/analysis_pool.hpp"
#include "core/plan/collect.hpp"
#include "core/plan/companions.hpp"
#include "core/error.hpp"
#include "core/fields/parser.hpp"
#include "core/disk/path_key.hpp"
#include "core/utf8_check.hpp"
#include "tool_options.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr tools::Tool kTool{
    "quillo-info",
    "usage: quillo-info PATH...\n"
    "Prints the header metadata of MXF files as a JSON array. Folders are searched\n"
    "recursively for *.mxf files (any letter case).\n"};

struct Entry {
  fs::path path;
  std::string key;
  std::string walk_error;  // a folder that could not be listed: the system's reason
  std::string skipped = {};  // why the walk left it out (a link, a macOS companion)
};

bool read_as_file(const Entry& entry) {
  return entry.walk_error.empty() && entry.skipped.empty();
}

// A given file that is the macOS companion of a file beside it, or AppleDouble data: no
// media, whatever it is named.
bool is_companion_file(const fs::path& p) {
  const std::string name = p.filename().native();
  const auto media = core::companion_media_name(name);
  std::error_code ec;
  return media && (fs::is_regular_file(p.parent_path() / std::string(*media), ec) ||
                   core::is_apple_double(p));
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

// The paths of the command line, or the exit status when there is nothing to read.
std::variant<std::vector<fs::path>, int> parse_paths(int argc, char** argv) {
  std::vector<fs::path> paths;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && (arg == "-h" || arg == "--help")) {
      std::fputs(kTool.usage, stdout);
      return tools::finish_output(kTool, 0);
    } else if (!options_done && tools::is_option(arg)) {
      return tools::usage_error(kTool, "unknown option " + std::string(arg));
    } else {
      paths.emplace_back(argv[i]);
    }
  }
  if (paths.empty()) {
    return tools::usage_error(kTool, "no path given");
  }
  return paths;
}

// Every file to read, and every folder that could not be listed, in path order, each once.
std::vector<Entry> collect_entries(const std::vector<fs::path>& paths) {
  const std::string cwd = core::working_folder();
  std::vector<Entry> entries;
  for (const fs::path& arg : paths) {
    std::error_code ec;
    if (!fs::is_directory(arg, ec)) {
      std::string skipped = is_companion_file(arg) ? "macOS companion file, not media" : "";
      entries.push_back({arg, core::path_key(arg, cwd), {}, std::move(skipped)});
      continue;
    }
    // The same walk as the window's: symbolic links inside it are not followed, macOS
    // companions and folders are no media.
    core::Walk walk = core::walk_media(arg);
    for (const core::WalkSkip& skip : walk.skipped) {
      Entry entry{skip.path, core::path_key(skip.path, cwd), {}};
      if (skip.kind == core::WalkSkip::Kind::UnreadableFolder ||
          skip.kind == core::WalkSkip::Kind::Missing) {
        entry.walk_error = skip.error.message();
      } else {
        entry.skipped = core::walk_skip_reason(skip);
      }
      entries.push_back(std::move(entry));
    }
    for (fs::path& file : walk.files) {
      std::string key = core::path_key(file, cwd);
      entries.push_back({std::move(file), std::move(key), {}});
    }
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return core::key_before(a.key, b.key);
  });
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const Entry& a, const Entry& b) {
                              return a.key == b.key && a.walk_error == b.walk_error &&
                                     a.skipped == b.skipped;
                            }),
                entries.end());
  return entries;
}

// Each entry's file read on the analysis's worker pool; empty for the folders' entries.
std::vector<std::optional<core::Result<core::MxfFile>>> read_entries(
    const std::vector<Entry>& entries, std::size_t workers) {
  std::vector<fs::path> files;
  std::vector<std::size_t> entry_of;  // file -> its entry
  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (read_as_file(entries[k])) {
      entry_of.push_back(k);
      files.push_back(entries[k].path);
    }
  }
  std::vector<std::optional<core::Result<core::MxfFile>>> results(entries.size());
  core::read_in_order(files, workers, core::extract_metadata_native,
                      [&](std::size_t i, core::Result<core::MxfFile> file) {
                        results[entry_of[i]] = std::move(file);
                      });
  return results;
}

// Why an entry's path could not be read at all (not merely read as no usable MXF file).
std::optional<std::string> unreadable_reason(
    const Entry& entry, const std::optional<core::Result<core::MxfFile>>& result) {
  if (!entry.walk_error.empty()) {
    return entry.walk_error;
  }
  if (result && !*result && result->error().kind() == core::ErrorKind::Io) {
    return result->error().cause();
  }
  return std::nullopt;
}

// The entries' JSON texts, written on as many threads as read the files, in entry order.
std::vector<std::string> entry_texts(
    const std::vector<Entry>& entries,
    const std::vector<std::optional<core::Result<core::MxfFile>>>& results, std::size_t workers) {
  std::vector<std::string> texts(entries.size());
  on_threads(entries.size(), workers, [&](std::size_t k) {
    const Entry& entry = entries[k];
    Json json;
    if (!entry.walk_error.empty()) {
      json = error_json(entry.path, core::Error::io(entry.walk_error).display());
    } else if (!entry.skipped.empty()) {
      json = Json{{"path", core::utf8_check::lossy(entry.path.native())},
                  {"skipped", entry.skipped}};
    } else if (const auto& file = *results[k]) {
      json = file_json(*file);
    } else {
      json = error_json(entry.path, file.error().display());
    }
    texts[k] = as_array_element(json.dump(2, ' ', false, Json::error_handler_t::replace));
  });
  return texts;
}

void print_array(const std::vector<std::string>& texts) {
  std::string out = texts.empty() ? "[]" : "[\n";
  for (std::size_t k = 0; k < texts.size(); ++k) {
    out += texts[k];
    out += k + 1 < texts.size() ? ",\n" : "\n]";
  }
  out += "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (auto answered = tools::answered_standard_option(argc, argv, kTool)) {
    return *answered;
  }
  auto parsed = parse_paths(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) {
    return *status;
  }
  const std::vector<Entry> entries = collect_entries(std::get<std::vector<fs::path>>(parsed));
  const std::size_t workers = core::analysis_worker_count();
  auto results = read_entries(entries, workers);
  int status = 0;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (auto why = unreadable_reason(entries[k], results[k])) {
      tools::path_error(kTool, entries[k].path, *why);
      status = 1;
    }
  }
  const std::vector<std::string> texts = entry_texts(entries, results, workers);
  results.clear();
  print_array(texts);
  return tools::finish_output(kTool, status);
}
