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
// conflict), 1 when the document shows a plan error or conflicts or a folder given does not
// exist or cannot be read (the document still lists it; "quillo-scan: PATH: why" on
// stderr) or a folder inside one could not be read, 2 for bad options (a usage text on
// stderr, nothing on stdout). What the walk left out inside the folders is listed in
// "skipped" and told on stderr, one line per kind.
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
//     "skipped": [{"path", "kind", "reason"}, ...], what the walk left out: "kind" is
//                 "missing" (a given path), "unreadable_folder", "link" (not followed) or
//                 "lone_companion" (a macOS "._" file without its media); "reason" says why
//                 ("Permission denied", "symbolic link, not followed")
//     "groups": [{"name", "resolution", "files": [path, ...],
//                 "note": "OP1a: one file holds 1 picture and 2 sound tracks" | null}, ...],
//     "essence_gaps": [{"name", "resolution", "missing": [id, ...], "expected", "found"}],
//     "plan": [{"source", "target", "new_name"}, ...],  with "companion": {"source",
//                 "target"} on an item whose file has a macOS companion ("._NAME"), which
//                 goes with it (macOS folders such as .Spotlight-V100 are never walked)
//     "plan_error": text or null,                 why no plan could be made ("plan" is empty)
//     "conflicts": [text, ...]
//   }
#include <exception>
#include <string>

#include "scan_document.hpp"
#include "tool_options.hpp"

namespace {

const std::string kUsage = std::string("usage: quillo-scan [options] FOLDER...\n") +
                           quillo_cli::kScanOptionsUsage +
                           "Prints the files, groups, plan and conflicts as JSON; never changes "
                           "a file.\n";
const tools::Tool kTool{"quillo-scan", kUsage.c_str()};

}  // namespace

int main(int argc, char** argv) {
  if (auto answered = tools::answered_standard_option(argc, argv, kTool)) {
    return *answered;
  }
  quillo_cli::ScanOptions options;
  if (auto parsed = quillo_cli::parse_scan_options(argc, argv, options, false); !parsed) {
    return tools::usage_error(kTool, parsed.error().text());
  }
  try {
    quillo_cli::Scan scan = quillo_cli::scan(options);
    quillo_cli::print(scan.doc);
    const bool all_read = quillo_cli::report_unreadable(kTool, options.folders);
    const bool walked = quillo_cli::tell_skips(kTool, scan.analysis);
    const int status = all_read && walked && scan.plan && scan.plan->check.conflicts.empty() ? 0 : 1;
    return tools::finish_output(kTool, status);
  } catch (const std::exception& e) {
    tools::tool_error(kTool, e.what());
    return 1;
  }
}
