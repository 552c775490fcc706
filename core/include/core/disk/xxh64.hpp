// XXH64 content hashes (seed 0, the hash xxhsum and ASC MHL's "xxh64" use): a streaming
// hasher, the hex text of a hash, and whole-file hashing straight from the storage, for
// checking that a copy on disk holds what was read from its source. Stateless functions,
// safe from several threads; one Xxh64 object belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace core {

class Xxh64 {
 public:
  Xxh64();
  ~Xxh64();
  Xxh64(const Xxh64&) = delete;
  Xxh64& operator=(const Xxh64&) = delete;

  void update(const void* data, std::size_t size);
  // The hash of everything given so far; more may follow.
  std::uint64_t digest() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// 16 lower-case hex digits, most significant first: the text xxhsum prints.
std::string xxh64_hex(std::uint64_t hash);
// The hash of such a text (either letter case); nothing for anything else.
std::optional<std::uint64_t> xxh64_from_hex(std::string_view text);

// Hashes the open file `fd` from its start to its end. With `from_storage` its cached pages
// are dropped before (and after) reading, so that a file the caller has synced is read back
// from the storage rather than from memory. 0 or the errno of the failing call.
int xxh64_of_fd(int fd, bool from_storage, std::uint64_t& hash);

// The same for a path; Io error naming the file when it cannot be read.
[[nodiscard]] Result<std::uint64_t> xxh64_of_file(const std::filesystem::path& path,
                                                  bool from_storage = false);

}  // namespace core
