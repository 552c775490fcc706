// Copies every regular file of SRC into DEST as a processing run copies it (hashed while read,
// synced, read back from the storage and compared) and prints the seconds it took. Driven by
// bench/verified_copy.sh, which times `cp` + `xxhsum` on the same files.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/fs_ops.hpp"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_verified_copy_pair SRC DEST\n");
    return 2;
  }
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(argv[1])) {
    if (e.is_regular_file()) {
      files.push_back(e.path());
    }
  }
  const auto start = std::chrono::steady_clock::now();
  for (const fs::path& f : files) {
    auto hash = core::copy_verified(f, fs::path(argv[2]) / f.filename());
    if (!hash) {
      std::fprintf(stderr, "%s\n", hash.error().display().c_str());
      return 1;
    }
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%.3f\n", took.count());
  return 0;
}
