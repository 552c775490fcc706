/*
 * Turns a scan command line into options, runs the analysis and the job plan on them, and lays the
 * result out as one JSON document with keys in a fixed order. parse_scan_options fills a
 * ScanOptions and then checks the choices against each other; scan takes that object and builds
 * each section through a small helper. Groups and plan items refer to files by index into the
 * analysis they were made from, so the helpers take both together. Bad usage stops at parsing,
 * while settings the engine rejects travel on in the options and end up as the document's plan
 * error.
 */
#include "scan_document.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <string_view>

#include "core/disk/content_hash.hpp"
#include "core/naming/grouping.hpp"
#include "core/plan/companions.hpp"
#include "core/plan/plan.hpp"
#include "core/fields/resolution.hpp"

namespace quillo_cli {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Covers the options accepted without apply_flags. --yes, --hash, --set-aside-avid-databases and a
// repeated --destination that adds a target depend on that flag and are not in this text.
const char* const kScanOptionsUsage =
    "  --mode MODE          package_name (default) or variables\n"
    "  --pattern PATTERN    the variables-mode pattern\n"
    "  --prefix TEXT        value of {prefix}\n"
    "  --no-res-marker      no _Hi / _Lo in package-name mode\n"
    "  --slash SIDE         combine (default), left or right\n"
    "  --separator TEXT     joiner of '/' pieces with combine\n"
    "  --convention JSON    {\"delimiter\":\"_\",\"segments\":[\"Project\",...]}\n"
    "  --destination DIR    plan into DIR instead of renaming in place\n"
    "  --copy | --move      with --destination: the operation (default copy)\n"
    "  --                   every later argument is a folder\n";

// What detail_ holds depends on the kind: the option as typed, the convention error, or the
// rejected hash name. The kinds with a fixed sentence ignore it.
std::string UsageError::text() const {
  switch (kind_) {
    case Kind::UnknownOption:
      return "unknown option " + detail_;
    case Kind::NeedsValue:
      return detail_ + " needs a value";
    case Kind::BadConvention:
      return "--convention: " + detail_;
    case Kind::NoFolder:
      return "no folder given";
    case Kind::CopyAndMove:
      return "--copy and --move exclude each other";
    case Kind::NeedsDestination:
      return "--copy and --move need --destination";
    case Kind::BadHash:
      return "--hash: " + detail_ + " is not one of xxh64, xxh128, xxh3, md5, sha1";
    case Kind::SeveralNeedCopy:
      return "several destinations need --copy";
  }
  return detail_;
}

namespace {

// Takes a flag without a value; false when `arg` is no such flag.
bool take_flag(std::string_view arg, ScanOptions& options, bool apply_flags) {
  if (arg == "--no-res-marker") {
    options.settings.res_marker = false;
  } else if (arg == "--copy") {
    options.copy = true;
  } else if (arg == "--move") {
    options.move = true;
  } else if (apply_flags && arg == "--yes") {
    // Without apply_flags this branch is skipped, take_flag returns false and the parser ends up
    // reporting --yes as an unknown option.
    options.yes = true;
  } else if (apply_flags && arg == "--set-aside-avid-databases") {
    options.settings.set_aside_avid_databases = true;
  } else {
    return false;
  }
  return true;
}

// Must stay in step with take_value, whose last branch has no test of its own: a name added here
// without a branch there would be stored as the destination.
bool takes_value(std::string_view arg) {
  static constexpr std::string_view kWithValue[] = {"--mode",      "--pattern",    "--prefix",
                                                    "--slash",     "--separator",  "--convention",
                                                    "--destination"};
  return std::find(std::begin(kWithValue), std::end(kWithValue), arg) != std::end(kWithValue);
}

// Takes the value of one of the options takes_value names.
tl::expected<void, UsageError> take_value(std::string_view arg, std::string value,
                                          ScanOptions& options) {
  core::Settings& s = options.settings;
  if (arg == "--mode") {
    options.texts.mode = std::move(value);
  } else if (arg == "--pattern") {
    s.pattern = std::move(value);
  } else if (arg == "--prefix") {
    s.prefix = std::move(value);
  } else if (arg == "--slash") {
    options.texts.slash_mode = std::move(value);
  } else if (arg == "--separator") {
    s.slash.separator = std::move(value);
  } else if (arg == "--convention") {
    auto convention = core::NameConvention::from_json(value);
    if (!convention) {
      return tl::unexpected(UsageError::bad_convention(convention.error()));
    }
    s.convention = *convention;
  } else {
    // Only --destination can get here, because the parser asks takes_value first.
    s.destination = std::move(value);
  }
  return {};
}

// The options that only make sense together, and the settings the choices give.
tl::expected<void, UsageError> settle_choices(ScanOptions& options) {
  core::Settings& s = options.settings;
  if (options.folders.empty()) {
    return tl::unexpected(UsageError::no_folder());
  }
  // The first failing check decides the message: --copy --move without a destination is reported
  // as the two excluding each other, not as a missing destination.
  if (options.copy && options.move) {
    return tl::unexpected(UsageError::copy_and_move());
  }
  if ((options.copy || options.move) && !s.destination) {
    return tl::unexpected(UsageError::needs_destination());
  }
  // Only an explicit --move is refused. With neither flag the operation below becomes Copy, so
  // several destinations pass.
  if (!options.more_destinations.empty() && options.move) {
    return tl::unexpected(UsageError::several_need_copy());
  }
  // Derived from the destination alone, so it has to be set after all arguments are read.
  s.in_place = !s.destination;
  options.texts.operation =
      core::text_of(options.move ? core::Operation::Move : core::Operation::Copy);
  // A choice the engine does not know is no usage error: the document says why there is no
  // plan.
  if (auto applied = core::apply_texts(s, options.texts); !applied) {
    // Parsing still succeeds here. scan sees the stored error, skips the planning and puts the
    // error's text under plan_error.
    options.settings_error = std::move(applied.error());
  }
  return {};
}

}  // namespace

// Arguments are applied to options as they are read, so after an error the object is partly
// filled. A value is taken whatever it looks like: "--prefix --copy" sets the prefix to "--copy"
// and does not choose copying.
tl::expected<void, UsageError> parse_scan_options(int argc, char** argv, ScanOptions& options,
                                                  bool apply_flags) {
  bool only_folders = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An empty argument and a lone "-" count as folders. The empty test must come before arg[0],
    // which an empty view does not have. After "--" even "--copy" is a folder name.
    if (only_folders || arg.empty() || arg[0] != '-' || arg == "-") {
      options.folders.emplace_back(argv[i]);
    } else if (arg == "--") {
      only_folders = true;
    } else if (take_flag(arg, options, apply_flags)) {
      continue;
    } else if (apply_flags && arg == "--destination" && options.settings.destination &&
               i + 1 < argc) {
      // The first --destination goes through take_value; with apply_flags, later ones are
      // collected here. Without apply_flags a later one replaces the earlier. A repeated
      // --destination at the end of the line fails the branch's bounds test and falls through to
      // the needs-a-value error.
      options.more_destinations.emplace_back(argv[++i]);
    } else if (apply_flags && arg == "--hash") {
      if (i + 1 >= argc) {
        return tl::unexpected(UsageError::needs_value(std::string(arg)));
      }
      std::string value = argv[++i];
      // Checked while parsing, so an unknown hash is a usage error, unlike an unknown mode, which
      // only shows up in the document.
      if (!core::hash_format_from_name(value)) {
        return tl::unexpected(UsageError::bad_hash(std::move(value)));
      }
      options.settings.mhl_hash = std::move(value);
    } else if (!takes_value(arg)) {
      // Tested before the missing value, so an unknown option at the end of the line is called
      // unknown rather than said to need a value.
      return tl::unexpected(UsageError::unknown_option(std::string(arg)));
    } else if (i + 1 >= argc) {
      return tl::unexpected(UsageError::needs_value(std::string(arg)));
    } else if (auto taken = take_value(arg, argv[++i], options); !taken) {
      return taken;
    }
  }
  return settle_choices(options);
}

std::string text(const fs::path& p) {
  return p.string();
}

namespace {

// An absent value becomes null, so the key stays in the document.
ordered_json optional_text(const std::optional<std::string>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// Mode and slash mode come from the option texts, not from the converted settings, so a choice
// that was turned down can still be seen next to its plan error.
ordered_json settings_json(const ScanOptions& options) {
  const core::Settings& s = options.settings;
  ordered_json j;
  j["mode"] = options.texts.mode;
  j["pattern"] = s.pattern;
  j["prefix"] = s.prefix;
  j["res_marker"] = s.res_marker;
  j["slash_mode"] = options.texts.slash_mode;
  j["slash_separator"] = s.slash.separator;
  j["convention"] = nullptr;
  if (s.convention) {
    if (auto conv = s.convention->to_json(); conv) {
      j["convention"] = ordered_json::parse(*conv);
    }
  }
  j["in_place"] = s.in_place;
  // In-place work is shown as a move whatever s.operation says; settle_choices leaves Copy there
  // when --move is not given.
  j["operation"] = std::string(core::text_of(s.in_place ? core::Operation::Move : s.operation));
  j["destination"] = optional_text(s.destination);
  return j;
}

ordered_json files_json(const core::Analysis& analysis,
                        const std::vector<core::FileGroup>& groups) {
  // Inverts the groups into a lookup by path. emplace keeps the first entry if a path turns up
  // twice, and a file in no group gets UnknownRes below.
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

ordered_json skipped_json(const core::Analysis& analysis) {
  ordered_json skipped = ordered_json::array();
  for (const core::WalkSkip& skip : analysis.skipped) {
    skipped.push_back({{"path", text(skip.path)},
                       {"kind", std::string(core::walk_skip_kind_text(skip.kind))},
                       {"reason", core::walk_skip_reason(skip)}});
  }
  return skipped;
}

// The indices in group.files are valid only for the analysis the groups were made from.
ordered_json groups_json(const core::Analysis& analysis,
                         const std::vector<core::FileGroup>& groups) {
  ordered_json out = ordered_json::array();
  for (const auto& group : groups) {
    ordered_json paths = ordered_json::array();
    for (std::size_t i : group.files) {
      paths.push_back(text(analysis.files[i].path));
    }
    const auto note = group.interleaved_note(analysis.files);
    out.push_back({{"name", group.name},
                   {"resolution", std::string(core::resolution_text(group.resolution))},
                   {"files", paths},
                   {"note", note ? ordered_json(*note) : ordered_json(nullptr)}});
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
    // The key is left out when there is no companion. out.back() is the entry just pushed, so this
    // must follow the push directly.
    if (item.companion) {
      out.back()["companion"] = {{"source", text(*item.companion)},
                                 {"target", text(core::companion_target(item.target))}};
    }
  }
  return out;
}

}  // namespace

void print(const ordered_json& doc) {
  // File names may hold bytes that are not valid UTF-8. With the replace handler dump substitutes
  // them, where the default handler would throw and no document would be printed.
  const std::string text = doc.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
}

// Returns false only when a folder below the given paths could not be read. Other kinds of skip
// are told but leave the result true.
bool tell_skips(const tools::Tool& tool, const core::Analysis& analysis) {
  // A given path that cannot be read is told by report_unreadable, with its reason.
  std::vector<core::WalkSkip> inside;
  std::copy_if(analysis.skipped.begin(), analysis.skipped.end(), std::back_inserter(inside),
               [](const core::WalkSkip& skip) {
                 return skip.kind != core::WalkSkip::Kind::Missing && skip.path != skip.root;
               });
  for (const std::string& line : core::walk_skip_summary(inside)) {
    tools::tool_error(tool, line);
  }
  return std::none_of(inside.begin(), inside.end(), [](const core::WalkSkip& skip) {
    return skip.kind == core::WalkSkip::Kind::UnreadableFolder;
  });
}

// Goes on after a failure so that each unreadable path gets its own line. An empty list gives
// true.
bool report_unreadable(const tools::Tool& tool, const std::vector<fs::path>& paths) {
  bool all = true;
  for (const fs::path& path : paths) {
    if (auto why = tools::unreadable(path)) {
      tools::path_error(tool, path, *why);
      all = false;
    }
  }
  return all;
}

Scan scan(const ScanOptions& options) {
  core::Analysis scanned = core::run_analysis(options.folders, {});
  auto planned = options.settings_error
                     ? ui::UiResult<ui::JobPlan>(
                           tl::unexpected(ui::UiError::core(*options.settings_error)))
                     : ui::build_job_plan(scanned, options.settings, {});
  // Planning has to be finished before this line, since it moves the analysis away. The references
  // below are therefore bound to the members of out, not to the emptied locals.
  Scan out{std::move(scanned), std::move(planned), {}};
  const core::Analysis& analysis = out.analysis;
  const auto& plan = out.plan;
  // A failed plan carries no groups; they do not depend on the settings.
  const std::vector<core::FileGroup> groups =
      plan ? plan->groups : core::group_files(analysis.files, core::kResolutionThresholdMbps);

  ordered_json& doc = out.doc;
  ordered_json folders = ordered_json::array();
  for (const auto& folder : options.folders) {
    folders.push_back(text(folder));
  }
  doc["folders"] = folders;
  doc["settings"] = settings_json(options);
  doc["files"] = files_json(analysis, groups);
  doc["errors"] = errors_json(analysis);
  doc["skipped"] = skipped_json(analysis);
  doc["groups"] = groups_json(analysis, groups);
  doc["essence_gaps"] = gaps_json(core::missing_essences(groups, analysis.files));

  // plan and conflicts are arrays even on failure, so plan_error tells the cases apart: an empty
  // plan with null means nothing to do, an empty plan with a text means planning failed.
  doc["plan"] = plan ? plan_json(analysis, plan->plan) : ordered_json::array();
  doc["plan_error"] = plan ? ordered_json(nullptr) : ordered_json(plan.error().text());
  doc["conflicts"] = plan ? ordered_json(plan->check.conflicts) : ordered_json::array();
  return out;
}

}  // namespace quillo_cli
