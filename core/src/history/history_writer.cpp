// The history's text as written: a run as two-space pretty JSON, keys in their fixed order,
// the fields added after the first version only when they hold something.
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/history/rollback.hpp"
#include "history/history_text.hpp"
#include "utf8_check.hpp"

namespace core::rollback {
namespace {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;
using json = nlohmann::json;

// A path that is not UTF-8 is an error instead of being repaired like the other texts, since
// altered bytes would name a different file.
Result<std::string> path_text(const fs::path& p) {
  if (!utf8_check::valid(p.native())) {
    return fail(Error::json("path contains invalid UTF-8 characters"));
  }
  return p.native();
}

Result<ordered_json> entry_to_json(const RollbackEntry& entry) {
  auto original = path_text(entry.original_path);
  if (!original) {
    return fail(original.error());
  }
  auto renamed = path_text(entry.new_path);
  if (!renamed) {
    return fail(renamed.error());
  }
  ordered_json j = ordered_json::object();
  j["original_path"] = *original;
  j["new_path"] = *renamed;
  j["status"] = std::string(entry_status_text(entry.status));
  if (entry.error) {
    // A message may quote bytes from outside; it must never stop the history being written.
    j["error"] = utf8_check::lossy(*entry.error);
  }
  if (entry.size) {
    j["size"] = *entry.size;
  }
  if (entry.file_package_umid) {
    j["file_package_umid"] = utf8_check::lossy(*entry.file_package_umid);
  }
  if (entry.xxh64) {
    j["xxh64"] = utf8_check::lossy(*entry.xxh64);
  }
  // Written only when true; without the key the reader leaves the field at its default.
  if (entry.companion) {
    j["companion"] = true;
  }
  return j;
}

// The first entry or folder path that cannot be written fails the whole run, so no run is stored
// with some entries silently missing.
Result<ordered_json> run_to_json(const RollbackRecord& run) {
  ordered_json entries = ordered_json::array();
  for (const auto& entry : run.entries) {
    auto j = entry_to_json(entry);
    if (!j) {
      return fail(j.error());
    }
    entries.push_back(std::move(*j));
  }
  ordered_json j = ordered_json::object();
  j["created_utc"] = utf8_check::lossy(run.created_utc);
  j["operation"] = utf8_check::lossy(run.operation);
  // The reader turns a missing key back into an empty id, so a run without one survives the round
  // trip.
  if (!run.run_id.empty()) {
    j["run_id"] = utf8_check::lossy(run.run_id);
  }
  // The pairs point at the optionals: `*folder` tells whether one is set, `**folder` is the path.
  for (const auto& [key, folder] : {std::pair{"history_folder", &run.history_folder},
                                    std::pair{"source_folder", &run.source_folder}}) {
    if (*folder) {
      auto text = path_text(**folder);
      if (!text) {
        return fail(text.error());
      }
      j[key] = *text;
    }
  }
  // Keys keep their insertion order, so the entries built above are placed only now, after the
  // run's own fields. An empty list is written too, because the reader rejects a run without
  // `entries`.
  j["entries"] = std::move(entries);
  if (!run.set_aside.empty()) {
    ordered_json aside = ordered_json::array();
    for (const auto& entry : run.set_aside) {
      auto e = entry_to_json(entry);
      if (!e) {
        return fail(e.error());
      }
      aside.push_back(std::move(*e));
    }
    j["set_aside"] = std::move(aside);
  }
  return j;
}

Result<std::string> dump(const ordered_json& j) {
  try {
    // HistoryText::with counts on this two-space step when it shifts the run into the list.
    return j.dump(2);
  } catch (const json::exception& e) {
    // Texts that are not UTF-8 (an error message, an operation) end up here.
    return fail(Error::json(e.what()));
  }
}

}  // namespace

// Built the same way as the text a full save writes, so one unwritable path in any run fails it
// all.
Result<std::string> history_to_text(const RollbackHistory& history) {
  auto text = HistoryText::of(history);
  if (!text) {
    return fail(text.error());
  }
  return text->bytes();
}

// The text begins at its `{` and has no final newline, so it can be spliced between other runs as
// it is.
Result<std::string> run_to_text(const RollbackRecord& run) {
  auto j = run_to_json(run);
  if (!j) {
    return fail(j.error());
  }
  return dump(*j);
}

}  // namespace core::rollback
