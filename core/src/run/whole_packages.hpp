// A package is carried out whole or not at all. Just before a run every source is looked
// at (still there, still the file that was analysed) and every target (still free); a
// package with a problem is held back whole, with its reason. During the run, the first
// item of a package that fails puts the package's items already done back, and the rest of
// the package is not started. Other packages go ahead.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/fields/mxf_file.hpp"
#include "core/history/rollback.hpp"
#include "core/plan/plan.hpp"
#include "core/run/execute.hpp"

namespace core::whole_packages {

// Why the source of one item is not what the run may act on: gone, no longer a regular
// file, or (when the analysis read a file package UMID) carrying another one; none when it
// is fine.
std::optional<std::string> source_problem(const MxfFile& analysed);
// The first two of those, from one look at the path.
std::optional<std::string> presence_problem(const MxfFile& analysed);
// The last: the file's header as read `now` against what the analysis read.
std::optional<std::string> identity_problem(const MxfFile& analysed, const Result<MxfFile>& now);

// Why the target of one item is taken: something other than its own source is there.
std::optional<std::string> target_problem(const std::filesystem::path& source,
                                          const std::filesystem::path& target);

class Guard {
 public:
  // Looks at every source and target of the plan now.
  Guard(const Plan& plan, std::span<const MxfFile> files, Operation operation);

  // Why item `i` must not be started: its package was held back before the run or failed
  // during it. None when it may go ahead.
  std::optional<std::string> held_back(std::size_t i) const;

  // Item `i`'s outcome as it must be recorded, called in plan order before it is. A success
  // in a package that failed meanwhile is put back and becomes a failure. The first failure
  // of a package puts its items done so far back: their entries in `run` and their lines in
  // `report` become failures saying so, and a note tells what happened to the package.
  Result<void> settle(std::size_t i, Result<void> done, RollbackRecord& run,
                      const std::filesystem::path& history_folder, ExecutionReport& report);

  // The run stops before item `i` (it and the rest stay Planned): when `i`'s package is
  // under way, its items done so far are put back as settle does.
  void stop_before(std::size_t i, RollbackRecord& run,
                   const std::filesystem::path& history_folder, ExecutionReport& report);

 private:
  struct Package {
    // Plan positions of the package's items, in plan order.
    std::vector<std::size_t> items;
    // Why the rest of the package is not started; none while it goes ahead.
    std::optional<std::string> stopped;
    // Items carried out so far, while the package goes ahead.
    std::vector<std::size_t> done;
    // Which item of the package failed during the run, and how.
    std::optional<std::string> failure;
    // What the report says once of a package held back before the run.
    std::optional<std::string> held_note;
  };

  std::string name_of(const Package& package) const;
  // Puts the package's items done so far back; their entries and report lines become
  // failures, and `note`, with what was put back, goes to the report.
  void undo_done(Package& package, std::string note, RollbackRecord& run,
                 const std::filesystem::path& history_folder, ExecutionReport& report);
  // The failure line of an item that was carried out and then undone.
  std::string undone_text(const Package& package) const;
  // Undoes the given items of `run` (carried out, recorded Done or not yet recorded); per
  // item, why it could not be undone.
  std::vector<std::optional<std::string>> put_back(const std::vector<std::size_t>& items,
                                                   RollbackRecord& run,
                                                   const std::filesystem::path& history_folder,
                                                   ExecutionReport& report);

  const Plan& plan_;
  std::span<const MxfFile> files_;
  Operation operation_;
  std::vector<Package> packages_;
  // Per item: its package in `packages_`.
  std::vector<std::size_t> package_of_;
  // Per item: the run's entry of its macOS companion (planned after the items', in item
  // order), if it has one.
  std::vector<std::optional<std::size_t>> companion_of_;
};

}  // namespace core::whole_packages
