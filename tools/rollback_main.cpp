// quillo-rollback: the rename history of a folder from the command line, with the window's
// rollback code and texts.
//
//   quillo-rollback FOLDER [--list]         the history's runs (rollback points) as JSON
//   quillo-rollback FOLDER --to N [--yes]   roll back run N and every later run; without
//                                           --yes only show what that would undo
//
// Output (stable; keys in this order):
//   {"folder", "runs": [{"index", "created_utc", "operation", "first_original_name",
//                        "first_new_name", "entries", "done"}, ...]}
//   with --to also "to": N, and after --yes "message" (the window's text, "Rollback complete:
//   N restored, M failed"), "restored", "failed", "errors": [text].
// Exit status: 0 listed, dry run, or every entry restored; 1 when something could not be
// rolled back, or when FOLDER does not exist or cannot be read, or its history cannot be read
// (the document lists it with no runs; "quillo-rollback: PATH: why" on stderr); 2 for bad
// options, a folder without history or no such point.
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/history/rollback.hpp"
#include "core/run/execute.hpp"
#include "scan_document.hpp"
#include "ui/dialogs.hpp"
#include "ui/worker.hpp"
#include "tool_options.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using quillo_cli::print;

constexpr tools::Tool kTool{
    "quillo-rollback",
    "usage: quillo-rollback FOLDER [--list | --to N] [--yes]\n"
    "  --list     the rollback points of FOLDER's rename history as JSON (the default)\n"
    "  --to N     roll back to point N: undo run N and every later run\n"
    "  --yes      with --to: carry the rollback out; without it nothing is changed\n"};

struct Options {
  std::optional<fs::path> folder;
  std::optional<std::size_t> to;
  bool yes = false;
};

std::optional<std::string> parse(int argc, char** argv, Options& o) {
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--list") {
      list = true;
    } else if (arg == "--yes") {
      o.yes = true;
    } else if (arg == "--to") {
      if (i + 1 >= argc) {
        return "--to needs a value";
      }
      std::string value = argv[++i];
      if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos ||
          value.size() > 9) {
        return "--to takes a point number, not " + value;
      }
      o.to = std::stoul(value);
    } else if (tools::is_option(arg)) {
      return "unknown option " + std::string(arg);
    } else if (o.folder) {
      return "one folder only";
    } else {
      o.folder = fs::path(argv[i]);
    }
  }
  if (!o.folder) {
    return "no folder given";
  }
  if (list && o.to) {
    return "--list and --to exclude each other";
  }
  if (o.yes && !o.to) {
    return "--yes needs --to";
  }
  return std::nullopt;
}

// The folder's runs, one rollback point each: the document before anything is done.
ordered_json history_document(const ui::RollbackFolderView& view) {
  ordered_json runs = ordered_json::array();
  for (std::size_t i = 0; i < view.points.size(); ++i) {
    const ui::RenamePointView& p = view.points[i];
    runs.push_back({{"index", i},
                    {"created_utc", p.created_utc},
                    {"operation", p.operation},
                    {"first_original_name", p.first_original_name},
                    {"first_new_name", p.first_new_name},
                    {"entries", p.entries},
                    {"done", p.done}});
  }
  ordered_json doc;
  doc["folder"] = view.folder.string();
  doc["runs"] = runs;
  return doc;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto answered = tools::answered_standard_option(argc, argv, kTool)) {
    return *answered;
  }
  Options o;
  if (auto error = parse(argc, argv, o)) {
    return tools::usage_error(kTool, *error);
  }
  try {
    if (auto why = tools::unreadable(*o.folder)) {
      print(ordered_json{{"folder", o.folder->string()}, {"runs", ordered_json::array()}});
      tools::path_error(kTool, *o.folder, *why);
      return tools::finish_output(kTool, 1);
    }
    std::vector<ui::RollbackFolderView> views = ui::rollback_folder_views({*o.folder});
    if (views.empty()) {
      // A history that cannot be read is not the same as none: say which and why.
      const fs::path history_folder = core::history_folder_for(*o.folder);
      if (auto loaded = core::rollback::load_history(history_folder); !loaded) {
        print(ordered_json{{"folder", history_folder.string()}, {"runs", ordered_json::array()}});
        tools::path_error(kTool, history_folder / core::kHistoryFileName,
                          "the rename history cannot be read: " + loaded.error().display());
        return tools::finish_output(kTool, 1);
      }
      std::cerr << "quillo-rollback: no rename history in " << tools::one_line(o.folder->string())
                << "\n";
      return 2;
    }
    const ui::RollbackFolderView& view = views.front();
    ordered_json doc = history_document(view);
    if (!o.to) {
      print(doc);
      return tools::finish_output(kTool, 0);
    }
    if (*o.to >= view.points.size()) {
      std::cerr << "quillo-rollback: no rollback point " << *o.to << " (the history has "
                << view.points.size() << " run(s), points 0 to " << view.points.size() - 1
                << ")\n";
      return 2;
    }
    doc["to"] = *o.to;
    if (!o.yes) {
      print(doc);
      std::cerr << "quillo-rollback: dry run, nothing changed; add --yes to undo runs " << *o.to
                << " to " << view.points.size() - 1 << "\n";
      return tools::finish_output(kTool, 0);
    }
    ui::RollbackOutcome outcome = ui::rollback_choices_outcome({{view.folder, *o.to}});
    doc["message"] = outcome.message;
    doc["restored"] = outcome.restored;
    doc["failed"] = outcome.failed;
    doc["errors"] = outcome.failures;
    if (!outcome.notes.empty()) {
      doc["notes"] = outcome.notes;
    }
    print(doc);
    std::cerr << tools::one_line(outcome.message) << "\n";
    return tools::finish_output(kTool, outcome.failed == 0 ? 0 : 1);
  } catch (const std::exception& e) {
    tools::tool_error(kTool, e.what());
    return 1;
  }
}
