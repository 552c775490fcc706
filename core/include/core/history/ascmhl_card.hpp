// The ASC MHL history a card brings with it (written by the camera or an offload tool):
// what it recorded for each file a copy run reads, so that the copy can be checked against
// the card's own record while the source is read. The history is outside input: it is only
// looked up by the paths of the files we read, never followed to open anything.
// Loaded once per run; read-only afterwards, safe to share between threads.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/disk/content_hash.hpp"
#include "core/history/ascmhl.hpp"

namespace core::ascmhl {

// What the card's history says of one source file.
struct CardRecord {
  // The card's history root and the file's path there ('/' separated).
  std::filesystem::path root;
  std::string relative;
  // Nothing when the history does not list the file.
  std::optional<RecordedFile> recorded;
};

class CardHistories {
 public:
  // The histories above `sources` (each read once). A history that cannot be read is named in
  // trouble() and its files count as on a card without a history.
  static CardHistories load(std::span<const std::filesystem::path> sources);

  // Nothing when no history lies at or above the file's folder.
  std::optional<CardRecord> find(const std::filesystem::path& source) const;

  const std::vector<std::string>& trouble() const { return trouble_; }

 private:
  std::optional<std::filesystem::path> root_of(const std::filesystem::path& folder) const;

  std::map<std::filesystem::path, std::optional<std::filesystem::path>> root_of_folder_;
  std::map<std::filesystem::path, std::map<std::string, RecordedFile>> roots_;
  std::vector<std::string> trouble_;
};

// The recorded hash a check compares with: the first of kHashFormats the record holds.
std::optional<std::pair<HashFormat, std::string>> check_hash(const RecordedFile& recorded);

// The formats to hash a source in while it is copied: the check's (when the card lists it)
// and `destination`, each once; xxh64 is left out (the verified copy computes it anyway).
std::vector<HashFormat> formats_to_read(const std::optional<CardRecord>& card,
                                        HashFormat destination);

// "NAME differs from the card's ASC MHL (recorded X, read Y)" when the hashes read do not
// match the card's record; nothing when they do or the card does not list the file.
std::optional<std::string> card_mismatch(const std::filesystem::path& source,
                                         const std::optional<CardRecord>& card,
                                         const Hashes& read);

// The note of a run whose sources include files their cards' histories do not list:
// "2 files are not in the card's MHL"; nothing when there are none.
std::optional<std::string> unlisted_note(std::size_t unlisted);

}  // namespace core::ascmhl
