// Where a rollback may act: an entry's paths rebased onto where the history lies now (the
// card mounted elsewhere), the new path confined to the history folder and the original to
// the folder the run took its files from, and the shapes of path a history must not carry.
// Safe from several threads.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/history/rollback.hpp"

namespace core::rollback {

// Whether `file` lies in `folder` or below it, judged where its parent really is (so that
// a symbolic link among the parents cannot lead out of the folder, and a folder reached
// through a link still holds its own files); a ".." component never does.
bool lies_inside(const std::filesystem::path& file, const std::filesystem::path& folder);

// lies_inside for many files and one folder, whose real place is found once (for a rollback,
// once per run): a file directly in the folder lies inside; any other file's parent is judged
// where it really is at the time of asking. Not for several threads.
class Confinement {
 public:
  explicit Confinement(const std::filesystem::path& folder);

  const std::filesystem::path& folder() const { return folder_; }
  bool holds(const std::filesystem::path& file) const;

 private:
  std::filesystem::path folder_;
  std::filesystem::path normal_;
  std::optional<std::filesystem::path> real_;  // none when it could not be found
};

// Where an entry's paths are today: entries under the folder the history was written for
// follow the history to where it lies now (the card mounted at another path).
class Rebase {
 public:
  Rebase(const RollbackRecord& run, const std::filesystem::path& folder);

  std::filesystem::path operator()(const std::filesystem::path& p) const;

 private:
  bool active_ = false;
  std::filesystem::path from_;
  std::filesystem::path to_;
};

// The deepest folder holding every one of `files` ("/" for none).
std::filesystem::path common_folder(const std::vector<std::filesystem::path>& files);

// An entry's paths as the rollback uses them.
struct Located {
  std::filesystem::path original;
  std::filesystem::path renamed;
};

// What holds for every entry of the run being undone.
struct RunContext {
  Confinement folder;       // the folder holding the history
  Confinement source_root;  // originals must lie inside it
  bool copy_run = false;
};

// The context of `run` found in `folder`: its recorded source folder rebased, or for older
// runs the deepest folder of its originals.
RunContext context_of(const RollbackRecord& run, const Rebase& rebase,
                      const std::filesystem::path& folder);

// Why an entry of this history must not be acted upon, if it must not.
std::optional<std::string> refusal(const Located& at, const RunContext& run);

}  // namespace core::rollback
