// A new run's record: a fresh run id, the time in UTC, absolute paths and the folders a
// rollback confines it to.
#include "core/history/rollback.hpp"

#include <sys/random.h>

#include <cerrno>
#include <ctime>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "history/confinement.hpp"
#include "history/history_files.hpp"

namespace core::rollback {
namespace {

namespace fs = std::filesystem;

// 128 random bits as hex: two runs started in the same second by two processes differ.
std::string new_run_id() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0 && errno != EINTR) {
      break;
    }
    got += n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  if (got < sizeof bytes) {
    std::random_device device;
    for (auto& b : bytes) {
      b = static_cast<unsigned char>(device());
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 15]);
  }
  return id;
}

std::string now_utc() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buf, n);
}

}  // namespace

RollbackRecord new_run(const fs::path& folder, const PathPairs& items, Operation operation) {
  RollbackRecord run;
  run.created_utc = now_utc();
  run.operation = std::string(text_of(operation));
  run.run_id = new_run_id();
  run.history_folder = absolute_normal(folder);
  std::vector<fs::path> originals;
  originals.reserve(items.size());
  run.entries.reserve(items.size());
  for (const auto& [original, renamed] : items) {
    RollbackEntry entry;
    std::error_code ec;
    entry.original_path = original.is_absolute() ? original : fs::absolute(original, ec);
    entry.new_path = renamed.is_absolute() ? renamed : fs::absolute(renamed, ec);
    originals.push_back(entry.original_path);
    run.entries.push_back(std::move(entry));
  }
  if (!originals.empty()) {
    run.source_folder = common_folder(originals);
  }
  return run;
}

}  // namespace core::rollback
