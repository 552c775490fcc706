// The history's text as read: a history or an older per-run file back into records, with a
// clear Json error for every shape that is not one.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/history/rollback.hpp"

namespace core::rollback {
namespace {

using json = nlohmann::json;

// Reads a JSON value with clear texts for a wrong shape instead of a thrown type error.
class Reader {
 public:
  // A field added after the format's first version: absent, or of another type, is none.
  static std::optional<std::string> optional_string(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) {
      return std::nullopt;
    }
    return it->get<std::string>();
  }

  static Result<std::string> string_at(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) {
      return fail(Error::json(std::string("missing field `") + key + "`"));
    }
    if (!it->is_string()) {
      return fail(Error::json(std::string("field `") + key + "` is not a string"));
    }
    return it->get<std::string>();
  }

  static Result<EntryStatus> status(const json& obj) {
    auto text = string_at(obj, "status");
    if (!text) {
      return fail(text.error());
    }
    for (EntryStatus s :
         {EntryStatus::Planned, EntryStatus::Done, EntryStatus::Failed, EntryStatus::RolledBack}) {
      if (*text == entry_status_text(s)) {
        return s;
      }
    }
    return fail(Error::json("unknown status `" + *text + "`"));
  }

  static Result<RollbackEntry> entry(const json& j) {
    if (!j.is_object()) {
      return fail(Error::json("entry is not an object"));
    }
    RollbackEntry entry;
    auto original = string_at(j, "original_path");
    auto renamed = original ? string_at(j, "new_path") : original;
    if (!renamed) {
      return fail(renamed.error());
    }
    auto status = Reader::status(j);
    if (!status) {
      return fail(status.error());
    }
    entry.original_path = *original;
    entry.new_path = *renamed;
    entry.status = *status;
    if (auto it = j.find("error"); it != j.end() && !it->is_null()) {
      if (!it->is_string()) {
        return fail(Error::json("field `error` is not a string"));
      }
      entry.error = it->get<std::string>();
    }
    // Identity is advisory: a damaged value is read as none, and the check then falls back
    // to what is left.
    if (auto it = j.find("size"); it != j.end() && it->is_number_unsigned()) {
      entry.size = it->get<std::uint64_t>();
    }
    entry.file_package_umid = optional_string(j, "file_package_umid");
    if (auto it = j.find("xxh64"); it != j.end() && it->is_string()) {
      entry.xxh64 = it->get<std::string>();
    }
    if (auto it = j.find("companion"); it != j.end() && it->is_boolean()) {
      entry.companion = it->get<bool>();
    }
    return entry;
  }

  static Result<RollbackRecord> run(const json& j) {
    if (!j.is_object()) {
      return fail(Error::json("run is not an object"));
    }
    RollbackRecord run;
    auto created = string_at(j, "created_utc");
    auto operation = created ? string_at(j, "operation") : created;
    if (!operation) {
      return fail(operation.error());
    }
    run.created_utc = *created;
    run.operation = *operation;
    run.run_id = optional_string(j, "run_id").value_or("");
    if (auto folder = optional_string(j, "history_folder")) {
      run.history_folder = *folder;
    }
    if (auto folder = optional_string(j, "source_folder")) {
      run.source_folder = *folder;
    }
    auto it = j.find("entries");
    if (it == j.end() || !it->is_array()) {
      return fail(Error::json("missing array `entries`"));
    }
    for (const auto& e : *it) {
      auto entry = Reader::entry(e);
      if (!entry) {
        return fail(entry.error());
      }
      run.entries.push_back(std::move(*entry));
    }
    if (auto aside = j.find("set_aside"); aside != j.end() && aside->is_array()) {
      for (const auto& e : *aside) {
        auto entry = Reader::entry(e);
        if (!entry) {
          return fail(entry.error());
        }
        run.set_aside.push_back(std::move(*entry));
      }
    }
    return run;
  }

  static Result<RollbackHistory> history(const json& j) {
    if (!j.is_object()) {
      return fail(Error::json("history is not an object"));
    }
    auto it = j.find("runs");
    if (it == j.end() || !it->is_array()) {
      return fail(Error::json("missing array `runs`"));
    }
    RollbackHistory history;
    for (const auto& r : *it) {
      auto run = Reader::run(r);
      if (!run) {
        return fail(run.error());
      }
      history.runs.push_back(std::move(*run));
    }
    return history;
  }
};

Result<json> parse(std::string_view text) {
  try {
    return json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {
    return fail(Error::json(e.what()));
  }
}

}  // namespace

Result<RollbackHistory> history_from_text(std::string_view text) {
  auto j = parse(text);
  if (!j) {
    return fail(j.error());
  }
  return Reader::history(*j);
}

Result<RollbackRecord> run_from_text(std::string_view text) {
  auto j = parse(text);
  if (!j) {
    return fail(j.error());
  }
  return Reader::run(*j);
}

}  // namespace core::rollback
