// The rename report of one processing run: a CSV file beside the folder's rename history,
// one row per planned file with what the run did to it, for the people who take over the
// media next (they open it in a spreadsheet). Stateless; safe from several threads.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/fields/mxf_file.hpp"
#include "core/plan/plan.hpp"
#include "core/history/rollback.hpp"

namespace core {

// A run's time ("created_utc", 2025-01-15T10:20:30Z) as it goes into file names:
// 2025-01-15_102030Z.
std::string run_stamp(std::string_view created_utc);

// "quillo-report-" + run_stamp + ".csv".
std::string run_report_name(std::string_view created_utc);

// True for the names run_report_name gives (and their "-2", "-3" forms).
bool is_run_report_name(std::string_view file_name);

// The report text: a header line, then one line per plan item (plan.items[i], whose file is
// files[plan.items[i].source], is the entry run.entries[i]), fields quoted as CSV needs. Columns: old path, new path, package, track,
// tape or import name, start timecode (HH:MM:SS:FF, HH:MM:SS;FF drop-frame), codec, resolution (width x height), size (bytes of
// the file where it now is), XXH64 (verified copies), outcome ("Done", "Failed: <why>" ...).
std::string run_report_text(const Plan& plan, std::span<const MxfFile> files,
                            const RollbackRecord& run);

// Writes the report into `folder` under run_report_name (a free "-2", "-3" ... form when two
// runs share a second), atomically. Returns the written path.
[[nodiscard]] Result<std::filesystem::path> write_run_report(const std::filesystem::path& folder,
                                                             const Plan& plan,
                                                             std::span<const MxfFile> files,
                                                             const RollbackRecord& run);

}  // namespace core
