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
//              "discrepancies": [text], "mhl_generations": [path], "notes": [text]}
//   or {"error": text} when the run failed as a whole.
// Standard error: one line per step ("copying 3/12 SOURCE", "done 3/12 SOURCE -> TARGET",
// "failed 3/12 SOURCE: why"), then "report: PATH".
// Exit status: 0 when every item was done (or, dry run, the plan could be), 1 when an item or
// the run failed, 2 for bad options (usage on stderr, nothing on stdout) or a refused plan.
#include <cstring>
#include <iostream>
#include <string>

#include "scan_document.hpp"
#include "ui/worker.hpp"
#include "version_option.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using quillo_cli::print;
using quillo_cli::text;

constexpr const char* kApplyOptions =
    "  --set-aside-avid-databases  after a run without failures, move the Avid media\n"
    "                       databases of the folders written into aside (undone by rollback)\n"
    "  --hash FORMAT        the ASC MHL hash format: xxh64 (default), xxh128, xxh3, md5\n"
    "                       or sha1\n"
    "  --yes                carry the plan out; without it nothing is changed\n";

void usage(std::ostream& out) {
  out << "usage: quillo-apply [options] [--yes] FOLDER...\n"
      << quillo_cli::kScanOptionsUsage << kApplyOptions
      << "Prints the plan as quillo-scan does, and with --yes carries it out.\n";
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

}  // namespace

int main(int argc, char** argv) {
  if (tools::answered_version(argc, argv, "quillo-apply")) {
    return 0;
  }
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    usage(std::cout);
    return 0;
  }
  quillo_cli::ScanOptions options;
  if (auto parsed = quillo_cli::parse_scan_options(argc, argv, options, true); !parsed) {
    std::cerr << "quillo-apply: " << parsed.error().text() << "\n";
    usage(std::cerr);
    return 2;
  }
  try {
    quillo_cli::Scan scan = quillo_cli::scan(options);
    const auto request = ui::processing_request(options.settings, options.folders);
    if (auto why = refusal(scan, request)) {
      print(scan.doc);
      std::cerr << "quillo-apply: refused: " << *why << "\n";
      return 2;
    }
    if (!options.yes) {
      print(scan.doc);
      std::cerr << "quillo-apply: dry run, nothing changed; add --yes to carry out these "
                << scan.plan->plan.items.size() << " item(s)\n";
      return 0;
    }
    const core::Plan& plan = scan.plan->plan;
    const auto& files = scan.analysis.files;
    core::RunOptions run_options;
    run_options.set_aside_avid_databases = options.settings.set_aside_avid_databases;
    run_options.mhl_hash =
        core::hash_format_from_name(options.settings.mhl_hash).value_or(core::HashFormat::Xxh64);
    run_options.on_stage = [&](std::size_t index, std::size_t total, std::string_view stage) {
      std::cerr << stage << " " << index << "/" << total << " "
                << text(files[plan.items[index - 1].source].path) << "\n";
    };
    auto report = core::execute_plan(
        plan, files, request->operation, request->history_folder,
        [&](const core::FileProgress& p) {
          if (p.error) {
            std::cerr << "failed " << p.index << "/" << p.total << " " << text(p.source) << ": "
                      << *p.error << "\n";
          } else {
            std::cerr << "done " << p.index << "/" << p.total << " " << text(p.source) << " -> "
                      << text(p.target) << "\n";
          }
        },
        nullptr, run_options);
    if (!report) {
      scan.doc["result"] = {{"error", report.error().display()}};
      print(scan.doc);
      std::cerr << "quillo-apply: " << report.error().display() << "\n";
      return 1;
    }
    scan.doc["result"] = result_json(*report);
    print(scan.doc);
    for (const std::string& note : report->notes) {
      std::cerr << "note: " << note << "\n";
    }
    if (report->report_file) {
      std::cerr << "report: " << text(*report->report_file) << "\n";
    }
    return report->failed.empty() ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "quillo-apply: " << e.what() << "\n";
    return 1;
  }
}
