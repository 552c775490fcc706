// What quillo-scan, quillo-apply and quillo-rollback share: the scan options, the JSON
// document of a scan (files, read errors, packages, missing essences, the plan and its
// conflicts) built with the window's own planning code, and how documents are printed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/collect.hpp"
#include "core/settings.hpp"
#include "ui/plan.hpp"

namespace quillo_cli {

// The option lines of both tools' usage texts.
extern const char* const kScanOptionsUsage;

struct ScanOptions {
  core::Settings settings;
  // The choices as given, which the document repeats even when one is refused.
  core::SettingsTexts texts = core::texts_of(core::Settings{});
  // Why a given --mode or --slash text was refused: the document's plan error.
  std::optional<core::Error> settings_error;
  std::vector<std::filesystem::path> folders;
  bool copy = false;
  bool move = false;
  // quillo-apply: carry the plan out.
  bool yes = false;
};

// Fills `options`; an error message when the command line is not usable. `apply_flags`
// admits quillo-apply's "--yes" and "--set-aside-avid-databases".
std::optional<std::string> parse_scan_options(int argc, char** argv, ScanOptions& options,
                                              bool apply_flags);

struct Scan {
  core::Analysis analysis;
  ui::UiResult<ui::JobPlan> plan;
  nlohmann::ordered_json doc;
};

// Reads the folders and plans them as the window would; `doc` is quillo-scan's document.
Scan scan(const ScanOptions& options);

// A path as JSON text (invalid UTF-8 replaced when the document is written).
std::string text(const std::filesystem::path& p);

// Writes `doc` to standard output as the tools print their documents.
void print(const nlohmann::ordered_json& doc);

}  // namespace quillo_cli
