// Seekable byte sources for the KLV reader: a buffered file and an in-memory view.
// A source keeps a read position, so one source serves one reader at a time; not
// thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "klv/klv_error.hpp"

namespace klv {

// The I/O cause of a read that ended before the bytes it needed.
inline constexpr const char* kFailedToFill = "failed to fill whole buffer";

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Reads up to `n` bytes into `out` from the current position and advances it. Returns
  // the count read (0 only at the end of data or when `n` is 0) or an I/O error. A count
  // below `n` does not by itself mean the end: use read_full for that.
  [[nodiscard]] virtual tl::expected<std::size_t, KlvError> read(std::uint8_t* out,
                                                                    std::size_t n) = 0;

  // Moves the read position to `offset` bytes from the start. Seeking past the end is
  // allowed; reads there return 0.
  [[nodiscard]] virtual tl::expected<void, KlvError> seek(std::uint64_t offset) = 0;

  // The current read position, in bytes from the start.
  virtual std::uint64_t position() const noexcept = 0;

  // Reads until `n` bytes are in or the data ends; returns the count read.
  [[nodiscard]] tl::expected<std::size_t, KlvError> read_full(std::uint8_t* out, std::size_t n);

  // Reads exactly `n` bytes; fewer is an I/O error whose cause is kFailedToFill.
  [[nodiscard]] tl::expected<void, KlvError> read_exact(std::uint8_t* out, std::size_t n);
};

// A file read through an 8192-byte buffer. Owns its descriptor; movable, not copyable.
class BufferedFileSource final : public ByteSource {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  // Opens `path` read-only. The error is an I/O error with the operating system's text.
  [[nodiscard]] static tl::expected<BufferedFileSource, KlvError> open(const std::string& path);

  // Takes ownership of an open, readable descriptor (closed by the destructor). The read
  // position starts at the descriptor's current offset.
  [[nodiscard]] static tl::expected<BufferedFileSource, KlvError> from_fd(int fd);

  BufferedFileSource(BufferedFileSource&& other) noexcept;
  BufferedFileSource& operator=(BufferedFileSource&& other) noexcept;
  BufferedFileSource(const BufferedFileSource&) = delete;
  BufferedFileSource& operator=(const BufferedFileSource&) = delete;
  ~BufferedFileSource() override;

  [[nodiscard]] tl::expected<std::size_t, KlvError> read(std::uint8_t* out,
                                                            std::size_t n) override;
  [[nodiscard]] tl::expected<void, KlvError> seek(std::uint64_t offset) override;
  std::uint64_t position() const noexcept override;

  // Read system calls made so far, and the bytes they returned (for tests and benchmarks
  // of how much of a file a reader touches).
  std::uint64_t os_reads() const noexcept { return os_reads_; }
  std::uint64_t os_bytes() const noexcept { return os_bytes_; }

 private:
  BufferedFileSource(int fd, std::uint64_t offset);
  tl::expected<void, KlvError> refill();

  int fd_ = -1;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint64_t buffer_start_ = 0;  // file offset of buffer_[0]
  std::size_t buffer_len_ = 0;      // valid bytes in buffer_
  std::size_t buffer_pos_ = 0;      // next byte to hand out, <= buffer_len_
  std::uint64_t os_reads_ = 0;
  std::uint64_t os_bytes_ = 0;
};

// A source over bytes it does not own; `bytes` must outlive the source.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}
  explicit MemorySource(const std::vector<std::uint8_t>& bytes) noexcept
      : bytes_(bytes.data(), bytes.size()) {}

  [[nodiscard]] tl::expected<std::size_t, KlvError> read(std::uint8_t* out,
                                                            std::size_t n) override;
  [[nodiscard]] tl::expected<void, KlvError> seek(std::uint64_t offset) override;
  std::uint64_t position() const noexcept override { return pos_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t pos_ = 0;
};

}  // namespace klv
