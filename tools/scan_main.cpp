// quillo-scan: a dry run of processing. Reads the MXF files under the given folders, groups
// them, plans the new names from the settings given as options and prints one JSON document.
// It never changes a file.
//
//   quillo-scan [options] FOLDER...
//     --mode MODE          package_name (default) or variables
//     --pattern PATTERN    the variables-mode pattern
//     --prefix TEXT        value of {prefix}
//     --no-res-marker      no _Hi / _Lo in package-name mode
//     --slash SIDE         combine (default), left or right
//     --separator TEXT     joiner of '/' pieces with combine (default " - ")
//     --convention JSON    {"delimiter":"_","segments":["Project",...]}
//     --destination DIR    plan into DIR instead of renaming in place
//     --copy | --move      with --destination: the operation (default copy)
//     --                   every later argument is a folder
//
// Exit status: 0 when the plan could be carried out as printed (it has no error and no
// conflict), 1 when the document shows a plan error or conflicts, 2 for bad options (a
// usage text on stderr, nothing on stdout).
//
// Output (stable; keys in this order; texts from paths have invalid UTF-8 replaced):
//   {
//     "folders": [path, ...],                     the folders as given
//     "settings": {"mode", "pattern", "prefix", "res_marker", "slash_mode",
//                  "slash_separator", "convention" (object or null), "in_place",
//                  "operation" ("move" when in place), "destination" (or null)},
//     "files": [{"path", "track" ("V01"), "package_name", "codec" (or null),
//                "resolution" ("HiRes", "LoRes" or "UnknownRes": the group's)}, ...],
//     "errors": [{"path", "error"}, ...],         files whose metadata was not readable
//     "groups": [{"name", "resolution", "files": [path, ...]}, ...],
//     "essence_gaps": [{"name", "resolution", "missing": [id, ...], "expected", "found"}],
//     "plan": [{"source", "target", "new_name"}, ...],
//     "plan_error": text or null,                 why no plan could be made ("plan" is empty)
//     "conflicts": [text, ...]
//   }
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/grouping.hpp"
#include "core/collect.hpp"
#include "core/plan.hpp"
#include "core/resolution.hpp"
#include "ui/plan.hpp"
#include "ui/settings.hpp"
#include "version_option.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr const char* kUsage =
    "usage: quillo-scan [options] FOLDER...\n"
    "  --mode MODE          package_name (default) or variables\n"
    "  --pattern PATTERN    the variables-mode pattern\n"
    "  --prefix TEXT        value of {prefix}\n"
    "  --no-res-marker      no _Hi / _Lo in package-name mode\n"
    "  --slash SIDE         combine (default), left or right\n"
    "  --separator TEXT     joiner of '/' pieces with combine\n"
    "  --convention JSON    {\"delimiter\":\"_\",\"segments\":[\"Project\",...]}\n"
    "  --destination DIR    plan into DIR instead of renaming in place\n"
    "  --copy | --move      with --destination: the operation (default copy)\n"
    "  --                   every later argument is a folder\n"
    "Prints the files, groups, plan and conflicts as JSON; never changes a file.\n";

struct Options {
  ui::Settings settings;
  std::vector<fs::path> folders;
  bool copy = false;
  bool move = false;
};

int usage_error(const std::string& message) {
  std::cerr << "quillo-scan: " << message << "\n" << kUsage;
  return 2;
}

// Fills `options`; an error message when the command line is not usable.
std::optional<std::string> parse_options(int argc, char** argv, Options& options) {
  ui::Settings& s = options.settings;
  bool only_folders = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (only_folders || arg.empty() || arg[0] != '-' || arg == "-") {
      options.folders.emplace_back(argv[i]);
      continue;
    }
    if (arg == "--") {
      only_folders = true;
      continue;
    }
    if (arg == "--no-res-marker") {
      s.res_marker = false;
      continue;
    }
    if (arg == "--copy") {
      options.copy = true;
      continue;
    }
    if (arg == "--move") {
      options.move = true;
      continue;
    }
    static const char* const kWithValue[] = {"--mode",       "--pattern",   "--prefix",
                                             "--slash",      "--separator", "--convention",
                                             "--destination"};
    bool known = false;
    for (const char* name : kWithValue) {
      known = known || arg == name;
    }
    if (!known) {
      return "unknown option " + std::string(arg);
    }
    if (i + 1 >= argc) {
      return std::string(arg) + " needs a value";
    }
    std::string value = argv[++i];
    if (arg == "--mode") {
      s.mode = value;
    } else if (arg == "--pattern") {
      s.pattern = value;
    } else if (arg == "--prefix") {
      s.prefix = value;
    } else if (arg == "--slash") {
      s.slash_mode = value;
    } else if (arg == "--separator") {
      s.slash_separator = value;
    } else if (arg == "--convention") {
      auto convention = core::NameConvention::from_json(value);
      if (!convention) {
        return "--convention: " + convention.error().display();
      }
      s.convention = *convention;
    } else {
      s.destination = value;
    }
  }
  if (options.folders.empty()) {
    return "no folder given";
  }
  if (options.copy && options.move) {
    return "--copy and --move exclude each other";
  }
  if ((options.copy || options.move) && !s.destination) {
    return "--copy and --move need --destination";
  }
  s.in_place = !s.destination;
  s.operation = options.move ? "move" : "copy";
  return std::nullopt;
}

std::string text(const fs::path& p) {
  return p.string();
}

ordered_json optional_text(const std::optional<std::string>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json settings_json(const ui::Settings& s) {
  ordered_json j;
  j["mode"] = s.mode;
  j["pattern"] = s.pattern;
  j["prefix"] = s.prefix;
  j["res_marker"] = s.res_marker;
  j["slash_mode"] = s.slash_mode;
  j["slash_separator"] = s.slash_separator;
  j["convention"] = nullptr;
  if (s.convention) {
    if (auto conv = s.convention->to_json(); conv) {
      j["convention"] = ordered_json::parse(*conv);
    }
  }
  j["in_place"] = s.in_place;
  j["operation"] = s.in_place ? std::string("move") : s.operation;
  j["destination"] = optional_text(s.destination);
  return j;
}

ordered_json files_json(const core::Analysis& analysis,
                        const std::vector<core::FileGroup>& groups) {
  std::map<fs::path, core::Resolution> resolution_of;
  for (const auto& group : groups) {
    for (std::size_t i : group.files) {
      resolution_of.emplace(analysis.files[i].path, group.resolution);
    }
  }
  ordered_json files = ordered_json::array();
  for (const core::MxfFile& file : analysis.files) {
    auto it = resolution_of.find(file.path);
    core::Resolution r = it == resolution_of.end() ? core::Resolution::UnknownRes : it->second;
    files.push_back({{"path", text(file.path)},
                     {"track", file.track.track_identifier()},
                     {"package_name", file.metadata.package_name},
                     {"codec", optional_text(file.metadata.codec)},
                     {"resolution", std::string(core::resolution_text(r))}});
  }
  return files;
}

ordered_json errors_json(const core::Analysis& analysis) {
  ordered_json errors = ordered_json::array();
  for (const auto& [path, message] : analysis.errors) {
    errors.push_back({{"path", text(path)}, {"error", message}});
  }
  return errors;
}

ordered_json groups_json(const core::Analysis& analysis,
                         const std::vector<core::FileGroup>& groups) {
  ordered_json out = ordered_json::array();
  for (const auto& group : groups) {
    ordered_json paths = ordered_json::array();
    for (std::size_t i : group.files) {
      paths.push_back(text(analysis.files[i].path));
    }
    out.push_back({{"name", group.name},
                   {"resolution", std::string(core::resolution_text(group.resolution))},
                   {"files", paths}});
  }
  return out;
}

ordered_json gaps_json(const std::vector<core::EssenceGap>& gaps) {
  ordered_json out = ordered_json::array();
  for (const auto& gap : gaps) {
    out.push_back({{"name", gap.name},
                   {"resolution", std::string(core::resolution_text(gap.resolution))},
                   {"missing", gap.missing},
                   {"expected", gap.expected},
                   {"found", gap.found}});
  }
  return out;
}

ordered_json plan_json(const core::Analysis& analysis, const core::Plan& plan) {
  ordered_json out = ordered_json::array();
  for (const auto& item : plan.items) {
    out.push_back({{"source", text(analysis.files[item.source].path)},
                   {"target", text(item.target)},
                   {"new_name", text(item.target.filename())}});
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (tools::answered_version(argc, argv, "quillo-scan")) {
    return 0;
  }
  Options options;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << kUsage;
    return 0;
  }
  if (auto error = parse_options(argc, argv, options)) {
    return usage_error(*error);
  }
  try {
    core::Analysis analysis = core::run_analysis(options.folders, {});
    auto plan = ui::build_job_plan(analysis, options.settings, {});
    // A failed plan carries no groups; they do not depend on the settings.
    const std::vector<core::FileGroup> groups =
        plan ? plan->groups : core::group_files(analysis.files, core::kResolutionThresholdMbps);

    ordered_json doc;
    ordered_json folders = ordered_json::array();
    for (const auto& folder : options.folders) {
      folders.push_back(text(folder));
    }
    doc["folders"] = folders;
    doc["settings"] = settings_json(options.settings);
    doc["files"] = files_json(analysis, groups);
    doc["errors"] = errors_json(analysis);
    doc["groups"] = groups_json(analysis, groups);
    doc["essence_gaps"] = gaps_json(core::missing_essences(groups, analysis.files));

    doc["plan"] = plan ? plan_json(analysis, plan->plan) : ordered_json::array();
    doc["plan_error"] = plan ? ordered_json(nullptr) : ordered_json(plan.error());
    doc["conflicts"] = plan ? ordered_json(plan->check.conflicts) : ordered_json::array();

    std::cout << doc.dump(2, ' ', false, ordered_json::error_handler_t::replace) << "\n";
    return plan && plan->check.conflicts.empty() ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "quillo-scan: " << e.what() << "\n";
    return 1;
  }
}
