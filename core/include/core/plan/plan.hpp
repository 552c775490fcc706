// The plan of a job: one file operation per analysed file, named by the file's position in
// the analysis, built from the groups and a naming engine, and the check of its targets
// against each other and the disk. The window shows a plan and Process carries out the same
// one, so what is shown is what is done. Pure functions apart from the existence queries of
// the check; safe on any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/naming/grouping.hpp"
#include "core/fields/mxf_file.hpp"
#include "core/naming/naming.hpp"

namespace core {

// One planned operation: the file at position `source` of the file list goes to `target`.
struct PlanItem {
  std::size_t source = 0;
  std::filesystem::path target;
  // The source's macOS companion ("._NAME"), which goes with it to companion_target(target)
  // (see core/plan/companions.hpp); none for most files.
  std::optional<std::filesystem::path> companion = std::nullopt;
  // The package (group) the file belongs to: the items of one package are carried out
  // whole or not at all. Absent: the item stands alone.
  std::optional<std::size_t> package = std::nullopt;

  bool operator==(const PlanItem&) const = default;
};

// The operations of one job, groups in order and files in group order. Its positions are
// into the file list it was built from; it is carried out against that same list.
struct Plan {
  std::vector<PlanItem> items;

  bool operator==(const Plan&) const = default;
};

// One item per file of the groups, groups in order and files in group order, each with its
// group's position in `groups` as its package. The target
// folder is the source's own folder with `in_place`, the destination otherwise. Fails on the
// first name the engine cannot make, and with kind InvalidPattern "No parent folder for
// <path>" or "Destination required unless in-place".
[[nodiscard]] Result<Plan> build_plan(std::span<const MxfFile> files,
                                      std::span<const FileGroup> groups,
                                      const NamingEngine& engine,
                                      const std::optional<std::filesystem::path>& destination,
                                      bool in_place);

// What the check says of a plan, from one existence query per target.
struct PlanCheck {
  // "target exists: <target>" for a target taken by something other than the source itself,
  // "duplicate target: <target>" for every repeat of a target, and the item's `unfit` texts;
  // in plan order (one item can give several); then the track disagreements.
  std::vector<std::string> conflicts;
  // Per item: its target is taken by something other than its source.
  std::vector<bool> occupied;
  // Per item: how many items of the plan have its target (1 when it is unique).
  std::vector<std::size_t> target_uses;
  // Per item: its target is its own source (the same path, or a change of case alone where
  // the folder folds case), so something there does not make it occupied.
  std::vector<bool> own_source;
  // Per item: an earlier item of the plan has its target.
  std::vector<bool> repeat;
  // Per item: why the target's file system cannot hold it ("name too long: ..." for its
  // name or its companion's, "path too long: ..."); empty when it can.
  std::vector<std::vector<std::string>> unfit = {};
  // Per item: "<source>: the file name says V01, its header A02" when the track the file's
  // name gives and the one its header gives are not of one kind (picture or sound), so that
  // nothing is renamed on a guess; empty otherwise. Listed in `conflicts` after the targets'.
  std::vector<std::string> track_disagreement = {};

  // Whether item `i` may not be carried out: its target is taken (on disk, or by another
  // item of the plan) or cannot be made, or its file's name and header disagree about its
  // track.
  bool in_conflict(std::size_t i) const {
    return target_uses[i] > 1 || occupied[i] || (i < unfit.size() && !unfit[i].empty()) ||
           (i < track_disagreement.size() && !track_disagreement[i].empty());
  }

  bool operator==(const PlanCheck&) const = default;
};

// Checks the plan's targets; the plan's positions are into `files`. Paths are compared
// component by component against the working folder.
PlanCheck check_conflicts(const Plan& plan, std::span<const MxfFile> files);

// The same check of the same plan looked at on disk again: only the existence queries are
// made again, the targets' comparisons with each other and with their sources are `earlier`'s.
// `earlier` must be check_conflicts of `plan`.
PlanCheck recheck_conflicts(const Plan& plan, const PlanCheck& earlier);

}  // namespace core
