// quillo-apply: plans like quillo-scan and, with --yes, carries the plan out with the
// window's processing: renamed in place, or copied (verified) or moved to the destination,
// recorded in the folder's rename history with a CSV report beside it. Without --yes it is
// the dry run and changes nothing. A plan with an error, a conflict or no file is refused.
//
//   quillo-apply [quillo-scan's options] [--set-aside-avid-databases] [--hash FORMAT] [--yes]
//                FOLDER...
//
// Standard output: quillo-scan's document; after a run it ends with one more key,
//   "result": {"history_file", "report_file" (or null), "operation",
//              "succeeded": [{"source", "target"}], "failed": [{"source", "error"}],
//              "discrepancies": [text], "mhl_generations": [path], "notes": [text],
//              "companions_carried": N (macOS "._" companions that went with their files)}
//   or {"error": text} when the run failed as a whole. With --destination given more than
//   once (--copy), "result" is the first destination's and one more key follows,
//   "destinations": [{"destination", "result"}] (every destination's, in the order given);
//   each source is read once for all of them, and the step lines name each copy's target.
// Standard error: one line per step ("copying 3/12 SOURCE", "done 3/12 SOURCE -> TARGET",
// "failed 3/12 SOURCE: why"), then "report: PATH"; control characters in names are written
// as escapes (\n, \t, \xNN), so each step is one line. What the walk left out inside the
// folders is told first, one line per kind ("quillo-apply: 1 symbolic link was not followed:
// clips"); after the run, how many macOS companions went with their files ("6 macOS
// companion files renamed with their media").
// Exit status: 0 when every item was done (or, dry run, the plan could be), 1 when an item or
// the run failed, when a folder inside the folders given could not be read (the run goes on
// without it, as the window's does, and says so), or when a folder given does not exist or cannot be read (the document
// still lists it, "quillo-apply: PATH: why" on stderr, and nothing is changed), 2 for bad
// options (usage on stderr, nothing on stdout) or a refused plan.
#include <exception>
#include <iostream>
#include <string>

#include "scan_document.hpp"
#include "tool_options.hpp"
#include "ui/worker.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using quillo_cli::print;
using quillo_cli::text;

constexpr const char* kApplyOptions =
    "  --set-aside-avid-databases  after a run without failures, move the Avid media\n"
    "                       databases of the folders written into aside (undone by rollback)\n"
    "  --destination DIR    again (with --copy): one more destination, written from the\n"
    "                       same read of each source\n"
    "  --hash FORMAT        the ASC MHL hash format: xxh64 (default), xxh128, xxh3, md5\n"
    "                       or sha1\n"
    "  --yes                carry the plan out; without it nothing is changed\n";

const std::string kUsage = std::string("usage: quillo-apply [options] [--yes] FOLDER...\n") +
                           quillo_cli::kScanOptionsUsage + kApplyOptions +
                           "Prints the plan as quillo-scan does, and with --yes carries it out.\n";
const tools::Tool kTool{"quillo-apply", kUsage.c_str()};

// One progress line on standard error: one step, whatever the names hold.
void progress(const std::string& line) {
  std::cerr << tools::one_line(line) << "\n";
}

ordered_json pairs_json(const std::vector<std::pair<fs::path, fs::path>>& pairs) {
  ordered_json out = ordered_json::array();
  for (const auto& [source, target] : pairs) {
    out.push_back({{"source", text(source)}, {"target", text(target)}});
  }
  return out;
}

ordered_json result_json(const core::ExecutionReport& r) {
  ordered_json failed = ordered_json::array();
  for (const auto& [source, error] : r.failed) {
    failed.push_back({{"source", text(source)}, {"error", error}});
  }
  ordered_json mhl = ordered_json::array();
  for (const fs::path& p : r.mhl_generations) {
    mhl.push_back(text(p));
  }
  ordered_json j;
  j["history_file"] = text(r.history_file);
  j["report_file"] = r.report_file ? ordered_json(text(*r.report_file)) : ordered_json(nullptr);
  j["operation"] = std::string(core::text_of(r.operation));
  j["succeeded"] = pairs_json(r.succeeded);
  j["failed"] = failed;
  j["discrepancies"] = r.discrepancies;
  j["mhl_generations"] = mhl;
  j["notes"] = r.notes;
  j["companions_carried"] = r.companions_carried;
  return j;
}

// Why the plan must not be carried out, if it must not.
std::optional<std::string> refusal(const quillo_cli::Scan& scan,
                                   const std::optional<ui::ProcessingRequest>& request) {
  if (!scan.plan) {
    return "no plan: " + scan.plan.error().text();
  }
  if (!scan.plan->check.conflicts.empty()) {
    return "the plan has " + std::to_string(scan.plan->check.conflicts.size()) +
           " conflict(s); nothing was changed";
  }
  if (scan.plan->plan.items.empty()) {
    return "no usable MXF files";
  }
  if (!request) {
    return "no folder to record the run in";
  }
  return std::nullopt;
}

// What the run is told of the settings, and its stage lines ("verifying 3/12 PATH").
core::RunOptions run_options_of(const quillo_cli::Scan& scan,
                                const quillo_cli::ScanOptions& options) {
  core::RunOptions run_options;
  run_options.set_aside_avid_databases = options.settings.set_aside_avid_databases;
  run_options.mhl_hash =
      core::hash_format_from_name(options.settings.mhl_hash).value_or(core::HashFormat::Xxh64);
  const core::Plan* plan = &scan.plan->plan;
  const auto* files = &scan.analysis.files;
  run_options.on_stage = [plan, files](std::size_t index, std::size_t total,
                                       std::string_view stage) {
    progress(std::string(stage) + " " + std::to_string(index) + "/" + std::to_string(total) +
             " " + text((*files)[plan->items[index - 1].source].path));
  };
  return run_options;
}

// Carries the plan out, printing one line per step; the run's exit status.
int carry_out(quillo_cli::Scan& scan, const quillo_cli::ScanOptions& options,
              const ui::ProcessingRequest& request) {
  const core::Plan& plan = scan.plan->plan;
  const auto& files = scan.analysis.files;
  const core::RunOptions run_options = run_options_of(scan, options);
  const auto on_progress = [](const core::FileProgress& p) {
    const std::string step = std::to_string(p.index) + "/" + std::to_string(p.total) + " ";
    if (p.error) {
      progress("failed " + step + text(p.source) + ": " + *p.error);
    } else {
      progress("done " + step + text(p.source) + " -> " + text(p.target));
    }
  };
  auto report = core::execute_plan(plan, files, request.operation, request.history_folder,
                                   on_progress, nullptr, run_options);
  if (!report) {
    scan.doc["result"] = {{"error", report.error().display()}};
    print(scan.doc);
    tools::tool_error(kTool, report.error().display());
    return tools::finish_output(kTool, 1);
  }
  scan.doc["result"] = result_json(*report);
  print(scan.doc);
  if (!report->companions_text.empty()) {
    progress(report->companions_text);
  }
  for (const std::string& note : report->notes) {
    progress("note: " + note);
  }
  if (report->report_file) {
    progress("report: " + text(*report->report_file));
  }
  return tools::finish_output(kTool, report->failed.empty() ? 0 : 1);
}

// The plans for the destinations after the first, from the same analysis; the refusal of the
// first that cannot be carried out.
std::optional<std::string> more_destinations(const quillo_cli::Scan& scan,
                                             const quillo_cli::ScanOptions& options,
                                             std::vector<core::CopyDestination>& out) {
  for (const std::string& d : options.more_destinations) {
    core::Settings settings = options.settings;
    settings.destination = d;
    auto plan = ui::build_job_plan(scan.analysis, settings, {});
    if (!plan) {
      return d + ": no plan: " + plan.error().text();
    }
    if (!plan->check.conflicts.empty()) {
      return d + ": the plan has " + std::to_string(plan->check.conflicts.size()) +
             " conflict(s); nothing was changed";
    }
    out.push_back({plan->plan, d});
  }
  return std::nullopt;
}

// Copies to every destination from one read of each source; the document's "result" is the
// first destination's, "destinations" holds each one's.
int carry_out_many(quillo_cli::Scan& scan, const quillo_cli::ScanOptions& options,
                   const ui::ProcessingRequest& request,
                   std::vector<core::CopyDestination> destinations) {
  destinations.insert(destinations.begin(), {scan.plan->plan, request.history_folder});
  const auto& files = scan.analysis.files;
  const core::RunOptions run_options = run_options_of(scan, options);
  const auto on_progress = [](std::size_t, const core::FileProgress& p) {
    const std::string step = std::to_string(p.index) + "/" + std::to_string(p.total) + " ";
    if (p.error) {
      progress("failed " + step + text(p.source) + " -> " + text(p.target) + ": " + *p.error);
    } else {
      progress("done " + step + text(p.source) + " -> " + text(p.target));
    }
  };
  auto reports = core::execute_copies(destinations, files, on_progress, nullptr, run_options);
  ordered_json each = ordered_json::array();
  bool all_done = true;
  for (std::size_t k = 0; k < reports.size(); ++k) {
    ordered_json result = reports[k] ? result_json(*reports[k])
                                     : ordered_json{{"error", reports[k].error().display()}};
    all_done = all_done && reports[k] && reports[k]->failed.empty();
    each.push_back({{"destination", text(destinations[k].history_folder)}, {"result", result}});
    if (!reports[k]) {
      tools::path_error(kTool, destinations[k].history_folder, reports[k].error().display());
      continue;
    }
    for (const std::string& note : reports[k]->notes) {
      progress("note: " + note);
    }
    if (reports[k]->report_file) {
      progress("report: " + text(*reports[k]->report_file));
    }
  }
  scan.doc["result"] = each[0]["result"];
  scan.doc["destinations"] = std::move(each);
  print(scan.doc);
  return tools::finish_output(kTool, all_done ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (auto answered = tools::answered_standard_option(argc, argv, kTool)) {
    return *answered;
  }
  quillo_cli::ScanOptions options;
  if (auto parsed = quillo_cli::parse_scan_options(argc, argv, options, true); !parsed) {
    return tools::usage_error(kTool, parsed.error().text());
  }
  try {
    quillo_cli::Scan scan = quillo_cli::scan(options);
    // A folder that is not there is most likely mistyped: carry out nothing of a run the
    // user did not mean.
    if (!quillo_cli::report_unreadable(kTool, options.folders)) {
      print(scan.doc);
      tools::tool_error(kTool, "nothing was changed");
      return tools::finish_output(kTool, 1);
    }
    const bool walked = quillo_cli::tell_skips(kTool, scan.analysis);
    const auto request = ui::processing_request(options.settings, options.folders);
    if (auto why = refusal(scan, request)) {
      print(scan.doc);
      tools::tool_error(kTool, "refused: " + *why);
      return tools::finish_output(kTool, 2);
    }
    if (!options.yes) {
      print(scan.doc);
      tools::tool_error(kTool, "dry run, nothing changed; add --yes to carry out these " +
                                   std::to_string(scan.plan->plan.items.size()) + " item(s)");
      return tools::finish_output(kTool, walked ? 0 : 1);
    }
    std::vector<core::CopyDestination> more;
    if (auto why = more_destinations(scan, options, more)) {
      print(scan.doc);
      tools::tool_error(kTool, "refused: " + *why);
      return tools::finish_output(kTool, 2);
    }
    const int status = more.empty() ? carry_out(scan, options, *request)
                                    : carry_out_many(scan, options, *request, std::move(more));
    return walked || status != 0 ? status : 1;
  } catch (const std::exception& e) {
    tools::tool_error(kTool, e.what());
    return 1;
  }
}
