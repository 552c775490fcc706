// The analysis's worker pool: reads the metadata of a list of files on several threads at
// once and hands the results back in list order on the calling thread, so that reading
// one file's header overlaps with decoding others and with the disk's next reads.
// Each call owns its threads and joins them before it returns; calls on different threads
// do not share anything.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/error.hpp"
#include "core/fields/mxf_file.hpp"

namespace core {

// The workers this machine calls for: the cores the process may run on, at least one.
[[nodiscard]] std::size_t analysis_worker_count() noexcept;

using FileReader = std::function<Result<MxfFile>(const std::filesystem::path&)>;
using FileResultSink = std::function<void(std::size_t index, Result<MxfFile> result)>;

// Reads every file with `read` on up to `workers` threads (at least one; never more than
// there are files) and calls `deliver` on the calling thread for index 0, 1, 2, ... in
// order. At most `workers` files are being read or waiting for delivery at any time, so
// memory stays bounded whatever the list's length; the kernel is asked to start reading
// the files that come next. An exception thrown by `read` becomes that file's MxfParse
// error ("unexpected failure: ..."); one thrown by `deliver` stops the pool and is
// rethrown once every worker has ended.
void read_in_order(const std::vector<std::filesystem::path>& files, std::size_t workers,
                   const FileReader& read, const FileResultSink& deliver);

}  // namespace core
