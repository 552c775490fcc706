// quillo-klv FILE: prints what the header metadata reader finds in an MXF file.
//
// Output on standard output, one `name: value` line each, in this order:
//   kind: header|body|footer
//   status: open incomplete|closed incomplete|open complete|closed complete
//   major version: N
//   minor version: N
//   KAG size: N
//   this partition: N
//   previous partition: N
//   footer partition: N
//   header byte count: N
//   index byte count: N
//   index SID: N
//   body offset: N
//   body SID: N
//   operational pattern: URN
//   essence containers: URN URN ...      (nothing after the colon when there are none)
//   primer size: N                       (number of local tags)
//   set: URN N                           (one line per decoded set, in file order: the
//                                         set's key and its item count)
// Numbers are decimal. On failure the error text goes to standard error and the exit
// status is 1; a usage error exits with 2.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "klv/byte_source.hpp"
#include "mxf_header/header_metadata.hpp"
#include "version_option.hpp"

namespace {

constexpr const char* kUsage = "usage: quillo-klv FILE\n";

void print_partition(const mxf_header::PartitionPack& p) {
  std::printf("kind: %s\n", std::string(to_string(p.kind)).c_str());
  std::printf("status: %s\n", std::string(to_string(p.status)).c_str());
  std::printf("major version: %u\n", static_cast<unsigned>(p.major_version));
  std::printf("minor version: %u\n", static_cast<unsigned>(p.minor_version));
  std::printf("KAG size: %lu\n", static_cast<unsigned long>(p.kag_size));
  std::printf("this partition: %llu\n", static_cast<unsigned long long>(p.this_partition));
  std::printf("previous partition: %llu\n", static_cast<unsigned long long>(p.previous_partition));
  std::printf("footer partition: %llu\n", static_cast<unsigned long long>(p.footer_partition));
  std::printf("header byte count: %llu\n", static_cast<unsigned long long>(p.header_byte_count));
  std::printf("index byte count: %llu\n", static_cast<unsigned long long>(p.index_byte_count));
  std::printf("index SID: %lu\n", static_cast<unsigned long>(p.index_sid));
  std::printf("body offset: %llu\n", static_cast<unsigned long long>(p.body_offset));
  std::printf("body SID: %lu\n", static_cast<unsigned long>(p.body_sid));
  std::printf("operational pattern: %s\n", p.operational_pattern.to_urn().c_str());
  std::string containers;
  for (const klv::Auid& ul : p.essence_containers) {
    containers += ' ';
    containers += ul.to_urn();
  }
  std::printf("essence containers:%s\n", containers.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (tools::answered_version(argc, argv, "quillo-klv")) {
    return 0;
  }
  if (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  auto source = klv::BufferedFileSource::open(argv[1]);
  if (!source) {
    std::fprintf(stderr, "%s\n", source.error().text().c_str());
    return 1;
  }
  auto header = mxf_header::read_header_metadata(*source);
  if (!header) {
    std::fprintf(stderr, "%s\n", header.error().text().c_str());
    return 1;
  }
  print_partition(header->partition);
  std::printf("primer size: %zu\n", header->primer.size());
  for (const klv::LocalSetView& set : header->sets) {
    std::printf("set: %s %zu\n", set.key.to_urn().c_str(), set.items.size());
  }
  // A full disk or closed pipe must not pass for a complete listing.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "I/O error: %s (os error %d)\n", std::strerror(errno), errno);
    return 1;
  }
  return 0;
}
