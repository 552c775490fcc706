// What a processing run does once its files are done, besides the rename history: the
// Avid media databases set aside, the ASC MHL generations, the CSV report. Each step
// reports its trouble as a note and never fails the run: the files are done by then.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/run/execute.hpp"
#include "core/fields/mxf_file.hpp"
#include "core/plan/plan.hpp"
#include "core/history/ascmhl_card.hpp"
#include "core/history/rollback.hpp"

namespace core::run_extras {

// Moves aside the Avid databases of the folders the run wrote into (inside the history
// folder only) when the run had no failure; what moved is recorded in `run.set_aside`.
void set_aside_databases(const RollbackRecord& done, const std::filesystem::path& history_folder,
                         RollbackRecord& run, ExecutionReport& report);

// What the ASC MHL generations of a run need beyond its history.
struct MhlInputs {
  // The format the generations record.
  HashFormat format = HashFormat::Xxh64;
  // Copy runs, by plan position: the source's hashes as read (xxh64 and any other format
  // asked for), and what the card's own history recorded of it. Empty for an item not copied.
  std::vector<ascmhl::Hashes> read;
  std::vector<std::optional<ascmhl::CardRecord>> cards;
};

// A copy run: one "transfer" generation with the verified hashes at the destination's MHL
// root (the destination itself when no folder above it has a history). A move run: for
// files renamed inside a folder with a history, an "in-place" generation recording each
// new name with its previous path (the files are hashed where they now lie) and ignoring the
// files moved out of it.
void write_mhl_generations(const RollbackRecord& run, const std::filesystem::path& history_folder,
                           const MhlInputs& inputs, ExecutionReport& report);

// The CSV report beside the history.
void write_report(const Plan& plan, std::span<const MxfFile> files, const RollbackRecord& run,
                  const std::filesystem::path& history_folder, ExecutionReport& report);

}  // namespace core::run_extras
