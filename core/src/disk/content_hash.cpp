/*
 * Computes content digests as lowercase hex, for data fed in pieces or for a whole file. A hasher
 * prepares the library state for its format when built, takes any number of updates in data order,
 * and yields its text at the end. The group form passes each block to several hashers, so one read
 * of the data serves all formats. The file form drives a single hasher from a read loop and turns
 * open and read failures into an error result.
 */
#include "core/disk/content_hash.hpp"

#include "disk/fd.hpp"
#include "disk/page_buffer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <system_error>
#include <utility>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

namespace core {

namespace {

// Two digits per byte, high half first, so leading zeros stay: the bytes 0x0a 0xf3 give "0af3".
std::string hex_of(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0xf]);
  }
  return out;
}

struct EvpFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::string_view hash_format_name(HashFormat format) {
  switch (format) {
    case HashFormat::Xxh64:
      return "xxh64";
    case HashFormat::Xxh128:
      return "xxh128";
    case HashFormat::Xxh3:
      return "xxh3";
    case HashFormat::Md5:
      return "md5";
    case HashFormat::Sha1:
      return "sha1";
  }
  return "xxh64";
}

// The match is exact and case-sensitive: "md5" is found, "MD5" gives nullopt.
std::optional<HashFormat> hash_format_from_name(std::string_view name) {
  for (HashFormat f : kHashFormats) {
    if (hash_format_name(f) == name) {
      return f;
    }
  }
  return std::nullopt;
}

// Only the member that the chosen format uses is initialised; the switches in the constructor,
// update and finish_hex must therefore agree on it.
struct ContentHash::State {
  XXH64_state_t xxh64;
  XXH3_state_t xxh3;  // xxh3 and xxh128 share the state; the digest call differs
  std::unique_ptr<EVP_MD_CTX, EvpFree> evp;
};

ContentHash::ContentHash(HashFormat format) : format_(format), state_(std::make_unique<State>()) {
  switch (format) {
    case HashFormat::Xxh64:
      XXH64_reset(&state_->xxh64, 0);
      break;
    case HashFormat::Xxh128:
    case HashFormat::Xxh3:
      XXH3_64bits_reset(&state_->xxh3);
      break;
    case HashFormat::Md5:
    case HashFormat::Sha1:
      state_->evp.reset(EVP_MD_CTX_new());
      EVP_DigestInit_ex(state_->evp.get(), format == HashFormat::Md5 ? EVP_md5() : EVP_sha1(),
                        nullptr);
      break;
  }
}

// Defaulted here, where State is complete, since deleting it needs the full type. A moved-from
// hasher has no state and may only be destroyed or assigned to.
ContentHash::~ContentHash() = default;
ContentHash::ContentHash(ContentHash&&) noexcept = default;
ContentHash& ContentHash::operator=(ContentHash&&) noexcept = default;

void ContentHash::update(const void* data, std::size_t size) {
  switch (format_) {
    case HashFormat::Xxh64:
      XXH64_update(&state_->xxh64, data, size);
      break;
    case HashFormat::Xxh128:
    case HashFormat::Xxh3:
      // The 64- and 128-bit variants take their input alike; only the digest differs.
      XXH3_64bits_update(&state_->xxh3, data, size);
      break;
    case HashFormat::Md5:
    case HashFormat::Sha1:
      EVP_DigestUpdate(state_->evp.get(), data, size);
      break;
  }
}

std::string ContentHash::finish_hex() {
  switch (format_) {
    case HashFormat::Xxh64: {
      XXH64_canonical_t c;
      // The canonical form is big-endian, so the hex reads the same on every machine: a hash of 1
      // ends in "01".
      XXH64_canonicalFromHash(&c, XXH64_digest(&state_->xxh64));
      return hex_of(c.digest, sizeof c.digest);
    }
    case HashFormat::Xxh3: {
      XXH64_canonical_t c;
      XXH64_canonicalFromHash(&c, XXH3_64bits_digest(&state_->xxh3));
      return hex_of(c.digest, sizeof c.digest);
    }
    case HashFormat::Xxh128: {
      XXH128_canonical_t c;
      XXH128_canonicalFromHash(&c, XXH3_128bits_digest(&state_->xxh3));
      return hex_of(c.digest, sizeof c.digest);
    }
    case HashFormat::Md5:
    case HashFormat::Sha1: {
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int size = 0;
      // This finalises the context, so an MD5 or SHA-1 hasher takes no more data and gives its
      // digest once. The size comes back as 16 or 20 bytes.
      EVP_DigestFinal_ex(state_->evp.get(), digest, &size);
      return hex_of(digest, size);
    }
  }
  return {};
}

ContentHashes::ContentHashes(std::span<const HashFormat> formats) {
  hashes_.reserve(formats.size());
  for (HashFormat f : formats) {
    hashes_.emplace_back(f);
  }
}

void ContentHashes::update(const void* data, std::size_t size) {
  for (ContentHash& h : hashes_) {
    h.update(data, size);
  }
}

// Pairs come in the order the formats were given, duplicates included.
std::vector<std::pair<HashFormat, std::string>> ContentHashes::finish() {
  std::vector<std::pair<HashFormat, std::string>> out;
  out.reserve(hashes_.size());
  for (ContentHash& h : hashes_) {
    out.emplace_back(h.format(), h.finish_hex());
  }
  return out;
}

Result<std::string> hash_of_file(const std::filesystem::path& path, HashFormat format) {
  // Non-blocking, so that opening a pipe without a writer returns at once; pread then fails on it,
  // as a pipe has no offsets.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  auto io_error = [&](int err) {
    return fail(Error::io("cannot read " + path.string() + ": " +
                          std::generic_category().message(err)));
  };
  if (!fd.valid()) {
    return io_error(errno);
  }
  (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  // One 2 MiB buffer per thread, reused across calls; each block is hashed before the next read
  // overwrites it.
  static thread_local PageBuffer buf(std::size_t{1} << 21);
  ContentHash hash(format);
  for (off_t offset = 0;;) {
    ssize_t n = ::pread(fd.get(), buf.data(), buf.size(), offset);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return io_error(errno);
    }
    // Only a read of 0 ends the file; a short read just advances the offset by what came. An empty
    // file yields the digest of no data.
    if (n == 0) {
      break;
    }
    hash.update(buf.data(), static_cast<std::size_t>(n));
    offset += n;
  }
  return hash.finish_hex();
}

}  // namespace core
