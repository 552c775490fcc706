#include "klv/byte_source.hpp"

#include "klv_bytes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace {

using klv_test::Bytes;

class TempFile {
 public:
  explicit TempFile(const Bytes& content) {
    char name[] = "/tmp/quillo_klv_source_XXXXXX";
    int fd = ::mkstemp(name);
    path_ = name;
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
  }
  ~TempFile() { std::filesystem::remove(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// One step of a read script: seek first when `seek_to` is set, then read `count` bytes.
struct Step {
  std::int64_t seek_to;  // -1: no seek
  std::size_t count;
};

// Runs the script on `source` and checks each read against `data`, the bytes it holds.
void run_script(klv::ByteSource& source, const Bytes& data, const std::vector<Step>& steps) {
  std::uint64_t expected_pos = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    if (steps[i].seek_to >= 0) {
      ASSERT_TRUE(source.seek(steps[i].seek_to).has_value());
      expected_pos = steps[i].seek_to;
    }
    ASSERT_EQ(source.position(), expected_pos);
    Bytes got(steps[i].count);
    auto n = source.read_full(got.data(), got.size());
    ASSERT_TRUE(n.has_value());
    std::size_t available = expected_pos < data.size() ? data.size() - expected_pos : 0;
    ASSERT_EQ(*n, std::min(steps[i].count, available));
    got.resize(*n);
    Bytes want(data.begin() + std::min<std::size_t>(expected_pos, data.size()),
               data.begin() + std::min<std::size_t>(expected_pos, data.size()) + *n);
    EXPECT_EQ(got, want);
    expected_pos += *n;
    EXPECT_EQ(source.position(), expected_pos);
  }
}

// Reads that straddle the buffer edge, large reads past it, seeks backwards into and out of
// the buffered bytes, and reads at and past the end.
const std::vector<Step> kScript = {
    {-1, 16},    {-1, 8170},  {-1, 20},   {-1, 9000},  {100, 16},    {8190, 4},
    {0, 1},      {-1, 16383}, {-1, 3},    {17000, 16}, {8192, 8192}, {16384, 1},
    {19990, 20}, {19999, 10}, {20000, 5}, {25000, 5},  {5, 19995},   {3, 0},
};

TEST(ByteSource, BufferedFileAndMemoryAgreeWithTheBytes) {
  const Bytes data = klv_test::pattern(20000);
  TempFile file(data);
  auto buffered = klv::BufferedFileSource::open(file.path());
  ASSERT_TRUE(buffered.has_value()) << buffered.error().text();
  {
    SCOPED_TRACE("buffered file");
    run_script(*buffered, data, kScript);
  }
  klv::MemorySource memory(data);
  {
    SCOPED_TRACE("memory");
    run_script(memory, data, kScript);
  }
}

TEST(ByteSource, FromFdStartsAtTheDescriptorsOffset) {
  const Bytes data = klv_test::pattern(300);
  TempFile file(data);
  int fd = ::open(file.path().c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 100, SEEK_SET), 100);
  auto source = klv::BufferedFileSource::from_fd(fd);
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(source->position(), 100u);
  std::uint8_t b = 0;
  ASSERT_TRUE(source->read_exact(&b, 1).has_value());
  EXPECT_EQ(b, data[100]);
  EXPECT_FALSE(klv::BufferedFileSource::from_fd(-1).has_value());
}

TEST(ByteSource, ReadExactShortIsFailedToFill) {
  const Bytes data = klv_test::pattern(10);
  TempFile file(data);
  auto buffered = klv::BufferedFileSource::open(file.path());
  ASSERT_TRUE(buffered.has_value());
  klv::MemorySource memory(data);
  for (klv::ByteSource* source :
       {static_cast<klv::ByteSource*>(&*buffered), static_cast<klv::ByteSource*>(&memory)}) {
    Bytes out(11);
    auto r = source->read_exact(out.data(), out.size());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().cause(), "failed to fill whole buffer");
  }
}

TEST(ByteSource, OpenFailureGivesTheSystemText) {
  auto missing = klv::BufferedFileSource::open("/nonexistent/quillo/no_such_file.mxf");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().cause().find("No such file or directory"), std::string::npos)
      << missing.error().cause();

  // A directory opens but cannot be read: the read reports the system's text.
  auto dir = klv::BufferedFileSource::open("/tmp");
  ASSERT_TRUE(dir.has_value());
  std::uint8_t b;
  auto r = dir->read(&b, 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().cause().find("Is a directory"), std::string::npos) << r.error().cause();
}

TEST(ByteSource, SmallReadsAndNearbySeeksAreServedFromOneBuffer) {
  const Bytes data = klv_test::pattern(3 * klv::BufferedFileSource::kBufferSize);
  TempFile file(data);
  auto source = klv::BufferedFileSource::open(file.path());
  ASSERT_TRUE(source.has_value());
  // The run-in search pattern: seek to each offset and read 16 bytes.
  std::uint8_t key[16];
  for (std::uint64_t off = 0; off + 16 <= data.size(); ++off) {
    ASSERT_TRUE(source->seek(off).has_value());
    ASSERT_TRUE(source->read_exact(key, 16).has_value());
    ASSERT_EQ(key[15], data[off + 15]);
  }
  // Every buffer refill is one system read; a candidate that straddles the buffer's end
  // costs one more. Far below one read per candidate.
  EXPECT_LE(source->os_reads(), 12u);
}

TEST(ByteSource, BytesReadCountWhatTheSystemGave) {
  const Bytes data = klv_test::pattern(5 * klv::BufferedFileSource::kBufferSize + 7);
  TempFile file(data);
  auto source = klv::BufferedFileSource::open(file.path());
  ASSERT_TRUE(source.has_value());
  Bytes out(3 * klv::BufferedFileSource::kBufferSize);
  std::uint8_t small[10];
  ASSERT_TRUE(source->read_exact(small, 10).has_value());  // one buffer
  EXPECT_EQ(source->os_bytes(), klv::BufferedFileSource::kBufferSize);
  // Past the buffer: a large read goes straight to the caller, a seek past it reads nothing.
  ASSERT_TRUE(source->seek(klv::BufferedFileSource::kBufferSize).has_value());
  ASSERT_TRUE(source->read_exact(out.data(), out.size()).has_value());
  EXPECT_EQ(source->os_bytes(), 4 * klv::BufferedFileSource::kBufferSize);
  ASSERT_TRUE(source->seek(data.size() - 3).has_value());
  ASSERT_TRUE(source->read_exact(small, 3).has_value());
  EXPECT_EQ(source->os_bytes(), 4 * klv::BufferedFileSource::kBufferSize + 3);
}

TEST(ByteSource, MovedSourceKeepsReading) {
  const Bytes data = klv_test::pattern(100);
  TempFile file(data);
  auto opened = klv::BufferedFileSource::open(file.path());
  ASSERT_TRUE(opened.has_value());
  std::uint8_t b[10];
  ASSERT_TRUE(opened->read_exact(b, 10).has_value());
  klv::BufferedFileSource moved(std::move(*opened));
  ASSERT_TRUE(moved.read_exact(b, 10).has_value());
  EXPECT_EQ(b[0], data[10]);
  EXPECT_EQ(moved.position(), 20u);
}

}  // namespace
