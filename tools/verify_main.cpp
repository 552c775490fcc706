// quillo-verify: checks folders later against their ASC MHL histories: every file the
// history holds is read and compared with its newest record, and the check is recorded as an
// "in-place" generation (files the history does not know are hashed in --hash's format).
//
//   quillo-verify [--hash FORMAT] FOLDER...
//
// Output (stable; keys in this order):
//   {"folders": [{"folder", "root", "matched": N, "missing": [path], "changed": [{"path",
//                 "format", "recorded", "read"}], "new": [path], "generation": path or null,
//                 "error": text or null}, ...]}
//   paths relative to the history's root ("root"), '/' separated; "error" for a folder that
//   could not be checked (no history, an unreadable one) or whose check was not recorded.
// Standard error: "verifying N/M PATH" while reading, then one line per folder:
//   "FOLDER: N match, N missing, N changed, N new".
// Exit status: 0 when every file of every folder matches, 1 otherwise, 2 for bad options.
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/disk/content_hash.hpp"
#include "core/history/mhl_verify.hpp"
#include "scan_document.hpp"
#include "version_option.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using quillo_cli::print;
using quillo_cli::text;

constexpr const char* kUsage =
    "usage: quillo-verify [--hash FORMAT] FOLDER...\n"
    "  --hash FORMAT   for files the history does not know: xxh64 (default), xxh128, xxh3,\n"
    "                  md5 or sha1\n"
    "Reads every file of each folder's ASC MHL history, compares the hashes and records the\n"
    "check as a new generation.\n";

ordered_json check_json(const fs::path& folder, const core::Result<core::ascmhl::FolderCheck>& c) {
  ordered_json j;
  j["folder"] = text(folder);
  if (!c) {
    j["root"] = nullptr;
    j["matched"] = 0;
    j["missing"] = ordered_json::array();
    j["changed"] = ordered_json::array();
    j["new"] = ordered_json::array();
    j["generation"] = nullptr;
    j["error"] = c.error().display();
    return j;
  }
  j["root"] = text(c->root);
  j["matched"] = c->matched;
  j["missing"] = c->missing;
  ordered_json changed = ordered_json::array();
  for (const auto& f : c->changed) {
    changed.push_back({{"path", f.path},
                       {"format", std::string(core::hash_format_name(f.format))},
                       {"recorded", f.recorded},
                       {"read", f.read}});
  }
  j["changed"] = std::move(changed);
  j["new"] = c->added;
  j["generation"] = c->generation ? ordered_json(text(*c->generation)) : ordered_json(nullptr);
  j["error"] = c->note ? ordered_json(*c->note) : ordered_json(nullptr);
  return j;
}

struct Options {
  core::HashFormat format = core::HashFormat::Xxh64;
  std::vector<fs::path> folders;
  bool help = false;
};

// The command line read; the text of the mistake when it is not usable.
std::optional<std::string> parse(int argc, char** argv, Options& o) {
  bool only_folders = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (only_folders || arg.empty() || arg[0] != '-') {
      o.folders.emplace_back(arg);
    } else if (arg == "--") {
      only_folders = true;
    } else if (arg == "--help" || arg == "-h") {
      o.help = true;
    } else if (arg == "--hash") {
      auto chosen = i + 1 < argc ? core::hash_format_from_name(argv[i + 1]) : std::nullopt;
      if (!chosen) {
        return "--hash needs one of xxh64, xxh128, xxh3, md5, sha1";
      }
      o.format = *chosen;
      ++i;
    } else {
      return "unknown option " + arg;
    }
  }
  if (o.folders.empty() && !o.help) {
    return "no folder given";
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (tools::answered_version(argc, argv, "quillo-verify")) {
    return 0;
  }
  Options o;
  if (auto mistake = parse(argc, argv, o)) {
    std::cerr << "quillo-verify: " << *mistake << "\n" << kUsage;
    return 2;
  }
  if (o.help) {
    std::cout << kUsage;
    return 0;
  }
  try {
    ordered_json doc;
    doc["folders"] = ordered_json::array();
    bool all_match = true;
    for (const fs::path& folder : o.folders) {
      auto check = core::ascmhl::verify_folder(
          folder, o.format, [](std::size_t done, std::size_t total, const fs::path& file) {
            if (!file.empty()) {
              std::cerr << "verifying " << done + 1 << "/" << total << " " << text(file) << "\n";
            }
          });
      doc["folders"].push_back(check_json(folder, check));
      if (!check) {
        all_match = false;
        std::cerr << text(folder) << ": " << check.error().display() << "\n";
        continue;
      }
      all_match = all_match && check->all_match() && !check->note;
      std::cerr << text(folder) << ": " << check->matched << " match, " << check->missing.size()
                << " missing, " << check->changed.size() << " changed, " << check->added.size()
                << " new\n";
    }
    print(doc);
    return all_match ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "quillo-verify: " << e.what() << "\n";
    return 1;
  }
}
