#include "run/run_extras.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "core/history/ascmhl.hpp"
#include "core/history/avid_media.hpp"
#include "core/disk/fs_ops.hpp"
#include "core/history/run_report.hpp"
#include "core/disk/content_hash.hpp"
#include "core/disk/xxh64.hpp"

namespace core::run_extras {

namespace {

namespace fs = std::filesystem;

bool under(const fs::path& file, const fs::path& root) {
  fs::path rel = fs::absolute(file).lexically_normal().lexically_relative(
      fs::absolute(root).lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

void set_aside_databases(const RollbackRecord& done, const fs::path& history_folder,
                         RollbackRecord& run, ExecutionReport& report) {
  if (!report.failed.empty() || report.succeeded.empty()) {
    return;
  }
  std::vector<fs::path> folders;
  for (const RollbackEntry& e : done.entries) {
    if (e.status == EntryStatus::Done && under(e.new_path, history_folder)) {
      folders.push_back(e.new_path.parent_path());
    }
  }
  for (const fs::path& folder : avid_database_folders(folders)) {
    SetAside aside = set_aside_avid_databases(folder, run.created_utc);
    run.set_aside.insert(run.set_aside.end(), aside.moved.begin(), aside.moved.end());
    for (std::string& error : aside.errors) {
      report.notes.push_back("Avid media database not set aside: " + error);
    }
  }
}

namespace {

// The hash of `format` among those read; nothing when it was not computed.
std::optional<std::string> hash_in(const ascmhl::Hashes& read, HashFormat format) {
  for (const auto& [f, hex] : read) {
    if (f == format) {
      return hex;
    }
  }
  return std::nullopt;
}

// The copies under `root`, each with the hash read from its source in the generation's
// format, and the item it is.
std::vector<std::pair<std::size_t, ascmhl::HashedFile>> copied_files(const RollbackRecord& run,
                                                                    const fs::path& root,
                                                                    const MhlInputs& inputs) {
  std::vector<std::pair<std::size_t, ascmhl::HashedFile>> copies;
  for (std::size_t i = 0; i < run.entries.size(); ++i) {
    const RollbackEntry& e = run.entries[i];
    if (e.status != EntryStatus::Done || !under(e.new_path, root)) {
      continue;
    }
    std::optional<std::string> hex =
        i < inputs.read.size() ? hash_in(inputs.read[i], inputs.format) : std::nullopt;
    if (!hex && inputs.format == HashFormat::Xxh64) {
      hex = e.xxh64;
    }
    if (!hex) {
      // Not hashed in this format while copied (a companion): the verified copy is read.
      if (auto read = hash_of_file(e.new_path, inputs.format)) {
        hex = *read;
      }
    }
    if (hex) {
      copies.push_back({i, {e.new_path, {{inputs.format, *hex}}}});
    }
  }
  return copies;
}

// The one card history every copy came from (whether it lists the file or not); nothing
// when they came from none or several.
std::optional<fs::path> single_card(
    const std::vector<std::pair<std::size_t, ascmhl::HashedFile>>& copies,
    const MhlInputs& inputs) {
  std::optional<fs::path> card;
  for (const auto& [i, file] : copies) {
    if (i >= inputs.cards.size()) {
      continue;  // a companion goes where its file goes
    }
    const auto& c = inputs.cards[i];
    if (!c || (card && *card != c->root)) {
      return std::nullopt;
    }
    card = c->root;
  }
  return card;
}

// A copy run's "transfer" generation at the destination's MHL root (the destination itself
// when no folder above it has a history). A destination without a history of its own takes
// the card's on, when every copy came from one card that has one: the copies the card lists
// are recorded with their paths on the card as previous paths, and the card's files not
// copied here are ignored.
void write_transfer(const RollbackRecord& run, const fs::path& history_folder,
                    const MhlInputs& inputs, ExecutionReport& report) {
  const std::optional<fs::path> own = ascmhl::history_root_for(history_folder);
  const fs::path root = own.value_or(history_folder);
  auto copies = copied_files(run, root, inputs);
  if (copies.empty()) {
    return;
  }
  std::vector<std::string> ignore;
  if (auto card = own ? std::nullopt : single_card(copies, inputs)) {
    if (auto carried = ascmhl::carry_history(*card, root); carried) {
      std::set<std::string> copied;
      for (auto& [i, file] : copies) {
        if (i >= inputs.cards.size()) {
          continue;
        }
        if (inputs.cards[i]->recorded) {  // a file the card's history does not list is new here
          file.previous_relative = inputs.cards[i]->relative;
        }
        copied.insert(inputs.cards[i]->relative);
      }
      for (const auto& [rel, recorded] : ascmhl::recorded_files(root).value_or(
               std::map<std::string, ascmhl::RecordedFile>{})) {
        if (copied.count(rel) == 0) {
          ignore.push_back(ascmhl::ignore_pattern_for(rel));
        }
      }
    } else {
      report.notes.push_back("The card's ASC MHL history was not carried to " +
                             root.string() + ": " + carried.error().display());
    }
  }
  std::vector<ascmhl::HashedFile> files;
  for (auto& [i, file] : copies) {
    files.push_back(std::move(file));
  }
  if (auto written = ascmhl::write_generation(root, files, ascmhl::Process::Transfer, ignore);
      written) {
    report.mhl_generations.push_back(*written);
  } else {
    report.notes.push_back("No ASC MHL generation in " + root.string() + ": " +
                           written.error().display());
  }
}

// Files renamed inside a folder with a history, hashed where they now lie: in the format
// that history recorded them in, else the generation's.
// What a move run tells each folder with a history that it touched: the files renamed inside
// it, and (as ignore patterns) the files moved out of it.
struct MoveChange {
  std::vector<ascmhl::HashedFile> renamed;
  std::vector<std::string> moved_out;
};

std::map<fs::path, MoveChange> renamed_files(const RollbackRecord& run, const MhlInputs& inputs,
                                             ExecutionReport& report) {
  std::map<fs::path, MoveChange> by_root;
  std::map<fs::path, std::map<std::string, ascmhl::RecordedFile>> recorded;
  for (const RollbackEntry& e : run.entries) {
    if (e.status != EntryStatus::Done || same_path(e.original_path, e.new_path)) {
      continue;
    }
    auto root = ascmhl::history_root_for(e.original_path.parent_path());
    if (!root) {
      continue;
    }
    auto rel = fs::absolute(e.original_path).lexically_normal().lexically_relative(
        fs::absolute(*root).lexically_normal());
    if (!under(e.new_path, *root)) {
      by_root[*root].moved_out.push_back(ascmhl::ignore_pattern_for(rel.generic_string()));
      continue;
    }
    if (recorded.count(*root) == 0) {
      recorded[*root] = ascmhl::recorded_files(*root).value_or(
          std::map<std::string, ascmhl::RecordedFile>{});
    }
    HashFormat format = inputs.format;
    if (auto it = recorded[*root].find(rel.generic_string()); it != recorded[*root].end()) {
      format = ascmhl::check_hash(it->second).value_or(std::pair{format, ""}).first;
    }
    auto hash = hash_of_file(e.new_path, format);
    if (!hash) {
      report.notes.push_back("ASC MHL: " + hash.error().display());
      continue;
    }
    by_root[*root].renamed.push_back({e.new_path, {{format, *hash}}, e.original_path});
  }
  return by_root;
}

}  // namespace

void write_mhl_generations(const RollbackRecord& run, const fs::path& history_folder,
                           const MhlInputs& inputs, ExecutionReport& report) {
  if (run.done_as() == Operation::Copy) {
    write_transfer(run, history_folder, inputs, report);
    return;
  }
  for (const auto& [root, change] : renamed_files(run, inputs, report)) {
    if (auto written = ascmhl::write_generation(root, change.renamed, ascmhl::Process::InPlace,
                                                change.moved_out);
        written) {
      report.mhl_generations.push_back(*written);
    } else {
      report.notes.push_back("No ASC MHL generation in " + root.string() + ": " +
                             written.error().display());
    }
  }
}

void write_report(const Plan& plan, std::span<const MxfFile> files, const RollbackRecord& run,
                  const fs::path& history_folder, ExecutionReport& report) {
  if (auto csv = write_run_report(history_folder, plan, files, run); csv) {
    report.report_file = *csv;
  } else {
    report.notes.push_back("No rename report: " + csv.error().display());
  }
}

}  // namespace core::run_extras
