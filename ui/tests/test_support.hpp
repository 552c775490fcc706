// Helpers shared by the ui tests: temporary folders, a private memory database, and
// analysed-file values built in the test.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/store/memory.hpp"
#include "core/fields/mxf_file.hpp"
#include "scratch_folder.hpp"
#include "ui/state.hpp"
#include "ui/store_queue.hpp"

namespace ui::testing {

using TempDir = core::testing::ScratchFolder;

// Points QUILLO_MEMORY_DB at a fresh file for the life of the object.
class ScopedMemoryDb {
 public:
  ScopedMemoryDb() : db_(dir_ / "quillo.db") { setenv("QUILLO_MEMORY_DB", db_.c_str(), 1); }
  ~ScopedMemoryDb() { unsetenv("QUILLO_MEMORY_DB"); }
  const std::filesystem::path& path() const { return db_; }

 private:
  TempDir dir_;
  std::filesystem::path db_;
};

// The memory store once every write the window queued has landed.
inline core::Result<core::MemoryStore> flushed_store() {
  flush_store();
  return core::MemoryStore::open();
}

inline void touch(const std::filesystem::path& p, const std::string& content = "x") {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << content;
}

struct FileFields {
  // A constructor rather than aggregate initialisation, so call sites name only what matters.
  FileFields(std::filesystem::path path, std::string package,
             core::TrackKind kind = core::TrackKind::Video, std::uint8_t number = 1,
             std::optional<std::string> codec = std::nullopt,
             std::optional<std::uint64_t> bitrate = std::nullopt,
             std::optional<std::string> file_package_id = std::nullopt,
             std::vector<std::string> referenced = {})
      : path(std::move(path)),
        package(std::move(package)),
        kind(kind),
        number(number),
        codec(std::move(codec)),
        bitrate(bitrate),
        file_package_id(std::move(file_package_id)),
        referenced(std::move(referenced)) {}

  std::filesystem::path path;
  std::string package;
  core::TrackKind kind = core::TrackKind::Video;
  std::uint8_t number = 1;
  std::optional<std::string> codec;
  std::optional<std::uint64_t> bitrate;
  std::optional<std::string> file_package_id;
  std::vector<std::string> referenced;
};

inline core::MxfFile make_file(const FileFields& fields) {
  core::MxfFile f;
  f.path = fields.path;
  f.file_name = fields.path.filename().string();
  f.track.kind = fields.kind;
  f.track.number = fields.number;
  f.metadata.package_name = fields.package;
  f.metadata.codec = fields.codec;
  f.metadata.bitrate = fields.bitrate;
  f.metadata.file_package_id = fields.file_package_id;
  f.metadata.referenced_source_ids = fields.referenced;
  f.metadata.operational_pattern = "OP-Atom";
  return f;
}

// Settings that differ from the defaults in every field a project stores, by `mode` and
// `operation`.
inline Settings stored_settings(core::NamingMode mode, core::Operation operation) {
  const std::string text(core::text_of(mode));
  Settings s;
  s.mode = mode;
  s.pattern = "{camera}_" + text;
  s.prefix = "P-" + text;
  s.operation = operation;
  s.in_place = false;
  s.slash.mode = core::SlashMode::Right;
  s.convention = core::NameConvention{U'_', {core::SegmentRole::Project}};
  return s;
}

}  // namespace ui::testing
