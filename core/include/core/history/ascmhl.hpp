// ASC MHL v2 histories: the "ascmhl/" folder at the root of a media folder, holding one
// hash list (".mhl") per generation and the chain file that lists the generations with the
// C4 id of each. We add generations: for the files a copy run put into a destination, and
// for files renamed in a folder that already has a history (each with its previous path).
// Stateless; a generation is written by one thread per root at a time (the callers hold the
// rename history's folder lock or own the destination).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/disk/content_hash.hpp"
#include "core/error.hpp"

namespace core::ascmhl {

inline constexpr std::string_view kFolderName = "ascmhl";
inline constexpr std::string_view kChainFileName = "ascmhl_chain.xml";

using Hashes = std::vector<std::pair<HashFormat, std::string>>;

// One file of a generation. `path` lies under the root; `previous_path` (also under the
// root) when the file was renamed since the last generation that recorded it, or
// `previous_relative` when that path is already given relative to the root ('/' separated;
// a transfer that carries a card's history names the file as the card did).
struct HashedFile {
  std::filesystem::path path;
  // One or more formats, each as lower-case hex.
  Hashes hashes;
  std::optional<std::filesystem::path> previous_path = std::nullopt;
  std::optional<std::string> previous_relative = std::nullopt;
};

// A file as the newest generation that lists it recorded it: every hash it gave, in the
// formats we compute (formats we do not know are left out).
struct RecordedFile {
  Hashes hashes;
  // The newest previous path any generation gave it, and whether one recorded it as
  // "original" (a rename is traced back to such a path).
  std::optional<std::string> previous = std::nullopt;
  bool original = false;

  // The recorded hash in `format`, if there is one.
  const std::string* in(HashFormat format) const;
};

// "transfer": the files were hashed while copied here; "in-place": hashed where they lie.
enum class Process { Transfer, InPlace };

// The C4 id of a text: "c4" and the SHA-512 digest in base 58, 90 characters in all.
std::string c4_id(std::string_view bytes);

// The nearest folder at or above `folder` that holds an "ascmhl" folder.
std::optional<std::filesystem::path> history_root_for(const std::filesystem::path& folder);

// Every path (relative to the root, '/' separated) with what its newest generation
// recorded; the history's later generations win. Io or Json errors for damaged files, and
// for a chain that names a file outside the "ascmhl" folder.
[[nodiscard]] Result<std::map<std::string, RecordedFile>> recorded_files(
    const std::filesystem::path& root);

// Writes the next generation of `root`'s history (creating "ascmhl/" when there is none)
// and appends it to the chain file. A file whose path (or previous path) an earlier
// generation recorded with the same hash (in the same format) is written as "verified", one
// with another hash as "failed", others as "original". Returns the path of the new ".mhl"
// file. The generation ignores what ignore_patterns() names, what the previous generation
// ignored and `also_ignore`, except the patterns (from ignore_pattern_for) of the files it
// lists. Without files it has no "hashes" (a generation that only ignores files).
[[nodiscard]] Result<std::filesystem::path> write_generation(
    const std::filesystem::path& root, const std::vector<HashedFile>& files, Process process,
    const std::vector<std::string>& also_ignore = {});

// The ignore pattern that matches the file at `relative` (to the root, '/' separated) and,
// checkers matching patterns against whole paths, any file whose path ends the same way:
// how a generation says that a file the history recorded is gone on purpose.
std::string ignore_pattern_for(std::string_view relative);

// One generation as the chain lists it, with what it says of itself.
struct Generation {
  long sequence = 0;
  std::string file_name;
  // The creator's tool, "transfer" or "in-place", the paths it lists.
  std::string tool;
  std::string process;
  std::vector<std::string> paths;
  std::vector<std::string> ignore;

  bool ours() const;
};

// Copies the history of `card` (its chain and the generations the chain lists) into `root`,
// which has none, so that the copies carry the card's history on. Io errors; nothing is
// left in `root` on failure.
[[nodiscard]] Result<void> carry_history(const std::filesystem::path& card,
                                         const std::filesystem::path& root);

// The root's generations in chain order; empty when it has no history.
[[nodiscard]] Result<std::vector<Generation>> read_generations(const std::filesystem::path& root);

// Takes the last `count` generations off the root's history (their files and chain entries);
// the "ascmhl" folder goes when none is left.
[[nodiscard]] Result<void> drop_last_generations(const std::filesystem::path& root,
                                                 std::size_t count);

// The file names the rename history and the reports use, as ignore patterns every
// generation we write carries, so that checkers do not count them as new media.
const std::vector<std::string>& ignore_patterns();

}  // namespace core::ascmhl
