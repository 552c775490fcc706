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
    run.entries.reserve(it->size());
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
};

Result<json> parse(std::string_view text, const json::parser_callback_t& callback = nullptr) {
  try {
    return json::parse(text.begin(), text.end(), callback);
  } catch (const json::parse_error& e) {
    // The parser met the end of the text inside the history: a file cut short (a full disk,
    // a card pulled out) rather than one written wrong.
    const std::string what = e.what();
    if (e.byte > text.size() || what.find("unexpected end of input") != std::string::npos) {
      return fail(Error::json("the file ends before the history does (cut short?): " + what));
    }
    return fail(Error::json(what));
  } catch (const json::exception& e) {
    return fail(Error::json(e.what()));
  }
}

// Reads a history run by run: each run is turned into its record as soon as the parser has
// it and then dropped, so that the parsed document never holds more than one run and memory
// stays near the size of the records themselves.
class StreamedHistory {
 public:
  bool on_event(int depth, json::parse_event_t event, const json& parsed) {
    using Event = json::parse_event_t;
    if (depth == 1 && event == Event::key) {
      last_key_ = parsed.is_string() ? parsed.get<std::string>() : std::string();
      if (last_key_ == "runs") {
        // The last "runs" is the one a plain parse keeps.
        history_.runs.clear();
        error_.reset();
      }
      return true;
    }
    if (depth == 1 && event == Event::array_start) {
      in_runs_ = last_key_ == "runs";
      return true;
    }
    if (depth == 1 && event == Event::array_end) {
      in_runs_ = false;
      return true;
    }
    const bool element_done =
        event == Event::value || event == Event::object_end || event == Event::array_end;
    if (!in_runs_ || depth != 2 || !element_done) {
      return true;
    }
    if (!error_) {
      auto run = Reader::run(parsed);
      if (run) {
        history_.runs.push_back(std::move(*run));
      } else {
        error_ = run.error();
      }
    }
    return false;  // the run is a record now; the document need not keep it
  }

  Result<RollbackHistory> finish(const json& document) {
    // The document's own shape is judged first, as on a whole parse.
    if (!document.is_object()) {
      return fail(Error::json("history is not an object"));
    }
    auto it = document.find("runs");
    if (it == document.end() || !it->is_array()) {
      return fail(Error::json("missing array `runs`"));
    }
    if (error_) {
      return fail(*error_);
    }
    return std::move(history_);
  }

 private:
  RollbackHistory history_;
  std::optional<Error> error_;
  std::string last_key_;
  bool in_runs_ = false;
};

}  // namespace

Result<RollbackHistory> history_from_text(std::string_view text) {
  StreamedHistory streamed;
  auto j = parse(text, [&](int depth, json::parse_event_t event, json& parsed) {
    return streamed.on_event(depth, event, parsed);
  });
  if (!j) {
    return fail(j.error());
  }
  return streamed.finish(*j);
}

Result<RollbackRecord> run_from_text(std::string_view text) {
  auto j = parse(text);
  if (!j) {
    return fail(j.error());
  }
  return Reader::run(*j);
}

}  // namespace core::rollback
