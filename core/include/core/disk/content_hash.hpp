// The content hashes an ASC MHL history may record for a file: xxh64 (seed 0), xxh128 and
// xxh3 (64-bit) from libxxhash, md5 and sha1 from libcrypto. A streaming hasher for one
// format, the names the format writes them under, and whole-file hashing. Stateless
// functions, safe from several threads; one ContentHash object belongs to one thread at a
// time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace core {

enum class HashFormat { Xxh64, Xxh128, Xxh3, Md5, Sha1 };

// Every format, the order a history's entry is searched in when it holds several (the
// fastest to compute first).
inline constexpr HashFormat kHashFormats[] = {HashFormat::Xxh64, HashFormat::Xxh3,
                                              HashFormat::Xxh128, HashFormat::Sha1,
                                              HashFormat::Md5};

// The element name an MHL file writes the hash under, and what --hash takes: "xxh64",
// "xxh128", "xxh3", "md5", "sha1".
std::string_view hash_format_name(HashFormat format);
// The format of such a name (exact, lower case); nothing for anything else.
std::optional<HashFormat> hash_format_from_name(std::string_view name);

class ContentHash {
 public:
  explicit ContentHash(HashFormat format);
  ~ContentHash();
  ContentHash(const ContentHash&) = delete;
  ContentHash& operator=(const ContentHash&) = delete;
  ContentHash(ContentHash&&) noexcept;
  ContentHash& operator=(ContentHash&&) noexcept;

  HashFormat format() const { return format_; }
  void update(const void* data, std::size_t size);
  // The lower-case hex text of the hash of everything given so far (xxh64 and xxh3: 16
  // digits, xxh128 and md5: 32, sha1: 40), as xxhsum, md5sum and sha1sum print it. Ends the
  // hashing: nothing may be added afterwards.
  std::string finish_hex();

 private:
  struct State;
  HashFormat format_;
  std::unique_ptr<State> state_;
};

// Several formats fed the same bytes, each once.
class ContentHashes {
 public:
  explicit ContentHashes(std::span<const HashFormat> formats);
  void update(const void* data, std::size_t size);
  // (format, hex) for each format given, in the order given; ends the hashing.
  std::vector<std::pair<HashFormat, std::string>> finish();
  bool empty() const { return hashes_.empty(); }

 private:
  std::vector<ContentHash> hashes_;
};

// The hash of a whole file in `format`; Io error naming the file when it cannot be read.
[[nodiscard]] Result<std::string> hash_of_file(const std::filesystem::path& path,
                                               HashFormat format);

}  // namespace core
