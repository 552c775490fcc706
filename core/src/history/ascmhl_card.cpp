/*
 * Looks up what the ASC MHL histories above the source files recorded for them, and turns that
 * into checks on a copy. Loading maps each source's folder to its history root and each readable
 * root to its recorded files; later lookups use only those maps. The record found for a file
 * decides which hash formats to compute while reading, and the hashes read are then compared with
 * it. Both steps take the expected hash from check_hash, so they must be given the same record to
 * agree.
 */
#include "core/history/ascmhl_card.hpp"

#include <algorithm>
#include <system_error>

#include "utf8_check.hpp"
#include "history/history_files.hpp"

namespace core::ascmhl {

namespace {

namespace fs = std::filesystem;

using utf8_check::text_of;

using rollback::absolute_normal;

}  // namespace

CardHistories CardHistories::load(std::span<const fs::path> sources) {
  CardHistories cards;
  for (const fs::path& source : sources) {
    // Normalised as in find, since the folder is the map key there: another spelling of the path
    // would miss it.
    const fs::path folder = absolute_normal(source).parent_path();
    if (cards.root_of_folder_.count(folder) != 0) {
      continue;
    }
    std::optional<fs::path> root = history_root_for(folder);
    // Stored even when there is no root, so further files from this folder do not start the search
    // again.
    cards.root_of_folder_[folder] = root;
    if (!root || cards.roots_.count(*root) != 0) {
      continue;
    }
    auto recorded = recorded_files(*root);
    if (recorded) {
      cards.roots_[*root] = std::move(*recorded);
    } else {
      cards.trouble_.push_back("the card's ASC MHL in " + text_of(*root) +
                               " cannot be read, its files were copied unchecked: " +
                               recorded.error().display());
    }
  }
  return cards;
}

std::optional<fs::path> CardHistories::root_of(const fs::path& folder) const {
  auto it = root_of_folder_.find(folder);
  return it == root_of_folder_.end() ? std::nullopt : it->second;
}

std::optional<CardRecord> CardHistories::find(const fs::path& source) const {
  const fs::path file = absolute_normal(source);
  std::optional<fs::path> root = root_of(file.parent_path());
  if (!root) {
    return std::nullopt;
  }
  auto history = roots_.find(*root);
  // The root is known but its history could not be read: no record at all, rather than one that
  // says the file is unlisted.
  if (history == roots_.end()) {
    return std::nullopt;
  }
  // The last field stays empty when the history is readable but does not list the file, which
  // callers can tell from having no card record.
  CardRecord card{*root, text_of(file.lexically_relative(*root).generic_string()), std::nullopt};
  if (auto it = history->second.find(card.relative); it != history->second.end()) {
    card.recorded = it->second;
  }
  return card;
}

// The order of kHashFormats decides: the first format the record holds wins, however many it has.
// None when it holds no hash.
std::optional<std::pair<HashFormat, std::string>> check_hash(const RecordedFile& recorded) {
  for (HashFormat f : kHashFormats) {
    if (const std::string* hex = recorded.in(f)) {
      return std::make_pair(f, *hex);
    }
  }
  return std::nullopt;
}

std::vector<HashFormat> formats_to_read(const std::optional<CardRecord>& card,
                                        HashFormat destination) {
  std::vector<HashFormat> formats;
  auto add = [&](HashFormat f) {
    // Xxh64 is never listed, so an empty result is possible; a card and a destination wanting the
    // same format give one entry.
    if (f != HashFormat::Xxh64 && std::find(formats.begin(), formats.end(), f) == formats.end()) {
      formats.push_back(f);
    }
  };
  if (card && card->recorded) {
    if (auto expected = check_hash(*card->recorded)) {
      add(expected->first);
    }
  }
  add(destination);
  return formats;
}

std::optional<std::string> card_mismatch(const fs::path& source,
                                         const std::optional<CardRecord>& card,
                                         const Hashes& read) {
  if (!card || !card->recorded) {
    return std::nullopt;
  }
  auto expected = check_hash(*card->recorded);
  if (!expected) {
    return std::nullopt;
  }
  // Only the expected format is compared; other hashes in the set are passed over.
  for (const auto& [format, hex] : read) {
    if (format == expected->first) {
      if (hex == expected->second) {
        return std::nullopt;
      }
      return text_of(source.filename()) + " differs from the card's ASC MHL (recorded " +
             std::string(hash_format_name(format)) + " " + expected->second + ", read " + hex +
             ")";
    }
  }
  // Asked for by formats_to_read, so never reached; a check that cannot be made is no pass.
  return text_of(source.filename()) + " could not be checked against the card's ASC MHL";
}

// For example, 1 gives "1 file is not in the card's MHL", 3 gives "3 files are not in the card's
// MHL", and 0 gives no note.
std::optional<std::string> unlisted_note(std::size_t unlisted) {
  if (unlisted == 0) {
    return std::nullopt;
  }
  return std::to_string(unlisted) + (unlisted == 1 ? " file is" : " files are") +
         " not in the card's MHL";
}

}  // namespace core::ascmhl
