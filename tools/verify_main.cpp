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
// Standard error: "verifying N/M PATH" while reading (control characters in names written as
// escapes), then one line per folder, or "quillo-verify: FOLDER: why" for one not checked:
//   "FOLDER: N match, N missing, N changed, N new".
// Exit status: 0 when every file of every folder matches, 1 otherwise, 2 for bad options.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/disk/content_hash.hpp"
#include "core/history/mhl_verify.hpp"
#include "scan_document.hpp"
#include "tool_options.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using quillo_cli::print;
using quillo_cli::text;

constexpr tools::Tool kTool{
    "quillo-verify",
    "usage: quillo-verify [--hash FORMAT] FOLDER...\n"
    "  --hash FORMAT   for files the history does not know: xxh64 (default), xxh128, xxh3,\n"
    "                  md5 or sha1\n"
    "Reads every file of each folder's ASC MHL history, compares the hashes and records the\n"
    "check as a new generation.\n"};

ordered_json failed_json(const fs::path& folder, const std::string& error) {
  ordered_json j;
  j["folder"] = text(folder);
  j["root"] = nullptr;
  j["matched"] = 0;
  j["missing"] = ordered_json::array();
  j["changed"] = ordered_json::array();
  j["new"] = ordered_json::array();
  j["generation"] = nullptr;
  j["error"] = error;
  return j;
}

ordered_json check_json(const fs::path& folder, const core::ascmhl::FolderCheck& c) {
  ordered_json j;
  j["folder"] = text(folder);
  j["root"] = text(c.root);
  j["matched"] = c.matched;
  j["missing"] = c.missing;
  ordered_json changed = ordered_json::array();
  for (const auto& f : c.changed) {
    changed.push_back({{"path", f.path},
                       {"format", std::string(core::hash_format_name(f.format))},
                       {"recorded", f.recorded},
                       {"read", f.read}});
  }
  j["changed"] = std::move(changed);
  j["new"] = c.added;
  j["generation"] = c.generation ? ordered_json(text(*c.generation)) : ordered_json(nullptr);
  j["error"] = c.note ? ordered_json(*c.note) : ordered_json(nullptr);
  return j;
}

struct Options {
  core::HashFormat format = core::HashFormat::Xxh64;
  std::vector<fs::path> folders;
};

// The command line read; the text of the mistake when it is not usable.
std::optional<std::string> parse(int argc, char** argv, Options& o) {
  bool only_folders = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (only_folders || !tools::is_option(arg)) {
      o.folders.emplace_back(argv[i]);
    } else if (arg == "--") {
      only_folders = true;
    } else if (arg == "--hash") {
      auto chosen = i + 1 < argc ? core::hash_format_from_name(argv[i + 1]) : std::nullopt;
      if (!chosen) {
        return "--hash needs one of xxh64, xxh128, xxh3, md5, sha1";
      }
      o.format = *chosen;
      ++i;
    } else {
      return "unknown option " + std::string(arg);
    }
  }
  if (o.folders.empty()) {
    return "no folder given";
  }
  return std::nullopt;
}

// One folder checked: its entry of the document; false unless every file matched.
bool verify_one(const fs::path& folder, core::HashFormat format, ordered_json& folders) {
  if (auto why = tools::unreadable(folder)) {
    folders.push_back(failed_json(folder, *why));
    tools::path_error(kTool, folder, *why);
    return false;
  }
  auto check = core::ascmhl::verify_folder(
      folder, format, [](std::size_t done, std::size_t total, const fs::path& file) {
        if (!file.empty()) {
          std::fprintf(stderr, "verifying %zu/%zu %s\n", done + 1, total,
                       tools::one_line(file.native()).c_str());
        }
      });
  if (!check) {
    folders.push_back(failed_json(folder, check.error().display()));
    tools::path_error(kTool, folder, check.error().display());
    return false;
  }
  folders.push_back(check_json(folder, *check));
  std::fprintf(stderr, "%s: %zu match, %zu missing, %zu changed, %zu new\n",
               tools::one_line(folder.native()).c_str(), check->matched, check->missing.size(),
               check->changed.size(), check->added.size());
  return check->all_match() && !check->note;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto answered = tools::answered_standard_option(argc, argv, kTool)) {
    return *answered;
  }
  Options o;
  if (auto mistake = parse(argc, argv, o)) {
    return tools::usage_error(kTool, *mistake);
  }
  try {
    ordered_json doc;
    doc["folders"] = ordered_json::array();
    bool all_match = true;
    for (const fs::path& folder : o.folders) {
      all_match = verify_one(folder, o.format, doc["folders"]) && all_match;
    }
    print(doc);
    return tools::finish_output(kTool, all_match ? 0 : 1);
  } catch (const std::exception& e) {
    tools::tool_error(kTool, e.what());
    return 1;
  }
}
