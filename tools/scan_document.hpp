// What quillo-scan, quillo-apply and quillo-rollback share: the scan options, the JSON
// document of a scan (files, read errors, packages, missing essences, the plan and its
// conflicts) built with the window's own planning code, and how documents are printed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/naming/settings.hpp"
#include "core/plan/collect.hpp"
#include "tool_options.hpp"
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
  // quillo-apply: the destinations after the first (--destination given again), each
  // written from the same read of the sources.
  std::vector<std::string> more_destinations;
};

// Why a command line is not usable; its text is printed above the usage.
class UsageError {
 public:
  enum class Kind : std::uint8_t {
    UnknownOption,       // "unknown option {arg}"
    NeedsValue,          // "{arg} needs a value"
    BadConvention,       // "--convention: {core error's display text}"
    NoFolder,            // "no folder given"
    CopyAndMove,         // "--copy and --move exclude each other"
    NeedsDestination,    // "--copy and --move need --destination"
    BadHash,             // "--hash: {arg} is not one of xxh64, xxh128, xxh3, md5, sha1"
    SeveralNeedCopy,     // "several destinations need --copy"
  };

  static UsageError unknown_option(std::string arg) { return {Kind::UnknownOption, std::move(arg)}; }
  static UsageError needs_value(std::string arg) { return {Kind::NeedsValue, std::move(arg)}; }
  static UsageError bad_convention(const core::Error& e) {
    return {Kind::BadConvention, e.display()};
  }
  static UsageError no_folder() { return {Kind::NoFolder, {}}; }
  static UsageError copy_and_move() { return {Kind::CopyAndMove, {}}; }
  static UsageError needs_destination() { return {Kind::NeedsDestination, {}}; }
  static UsageError bad_hash(std::string arg) { return {Kind::BadHash, std::move(arg)}; }
  static UsageError several_need_copy() { return {Kind::SeveralNeedCopy, {}}; }

  Kind kind() const noexcept { return kind_; }
  std::string text() const;

 private:
  UsageError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
};

// Fills `options`, or says why the command line is not usable. `apply_flags` admits
// quillo-apply's "--yes" and "--set-aside-avid-databases".
tl::expected<void, UsageError> parse_scan_options(int argc, char** argv, ScanOptions& options,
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

// Tells standard error what the walk left out inside the paths given, one line per kind
// ("quillo-scan: 1 folder could not be read: sub (Permission denied)"); a given path that
// cannot be read is report_unreadable's. False when a folder inside could not be read: part
// of what was given is missing from the document.
bool tell_skips(const tools::Tool& tool, const core::Analysis& analysis);

// Writes `doc` to standard output as the tools print their documents.
void print(const nlohmann::ordered_json& doc);

// Tells "TOOL: PATH: why" on standard error for each of `paths` that does not exist or
// cannot be read; true when every one can.
bool report_unreadable(const tools::Tool& tool, const std::vector<std::filesystem::path>& paths);

}  // namespace quillo_cli
