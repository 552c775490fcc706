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
//     "groups": [{"name", "resolution", "files": [path, ...],
//                 "note": "OP1a: one file holds 1 picture and 2 sound tracks" | null}, ...],
//     "essence_gaps": [{"name", "resolution", "missing": [id, ...], "expected", "found"}],
//     "plan": [{"source", "target", "new_name"}, ...],
//     "plan_error": text or null,                 why no plan could be made ("plan" is empty)
//     "conflicts": [text, ...]
//   }
#include <cstring>
#include <iostream>
#include <string>

#include "scan_document.hpp"
#include "version_option.hpp"

namespace {

int usage_error(const std::string& message) {
  std::cerr << "quillo-scan: " << message << "\n"
            << "usage: quillo-scan [options] FOLDER...\n"
            << quillo_cli::kScanOptionsUsage
            << "Prints the files, groups, plan and conflicts as JSON; never changes a file.\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (tools::answered_version(argc, argv, "quillo-scan")) {
    return 0;
  }
  quillo_cli::ScanOptions options;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << "usage: quillo-scan [options] FOLDER...\n"
              << quillo_cli::kScanOptionsUsage
              << "Prints the files, groups, plan and conflicts as JSON; never changes a file.\n";
    return 0;
  }
  if (auto parsed = quillo_cli::parse_scan_options(argc, argv, options, false); !parsed) {
    return usage_error(parsed.error().text());
  }
  try {
    quillo_cli::Scan scan = quillo_cli::scan(options);
    quillo_cli::print(scan.doc);
    return scan.plan && scan.plan->check.conflicts.empty() ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "quillo-scan: " << e.what() << "\n";
    return 1;
  }
}
