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
// Numbers are decimal. On failure "quillo-klv: FILE: why" goes to standard error and the
// exit status is 1; a usage error (the usage on standard error) exits with 2.
#include <cstdio>
#include <string>

#include "klv/byte_source.hpp"
#include "mxf_header/header_metadata.hpp"
#include "tool_options.hpp"

namespace {

constexpr tools::Tool kTool{"quillo-klv",
                            "usage: quillo-klv FILE\n"
                            "Prints the header partition of an MXF file as its KLV reader sees it:\n"
                            "the partition pack, the primer size and one line per header set.\n"};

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
  if (auto answered = tools::answered_standard_option(argc, argv, kTool)) {
    return *answered;
  }
  for (int i = 1; i < argc; ++i) {
    if (tools::is_option(argv[i])) {
      return tools::usage_error(kTool, std::string("unknown option ") + argv[i]);
    }
  }
  if (argc != 2) {
    return tools::usage_error(kTool, argc < 2 ? "no file given" : "one file only");
  }
  const char* path = argv[1];
  if (auto why = tools::unreadable(path, true)) {
    tools::path_error(kTool, path, *why);
    return 1;
  }
  auto source = klv::BufferedFileSource::open(path);
  if (!source) {
    tools::path_error(kTool, path, source.error().text());
    return 1;
  }
  auto header = mxf_header::read_header_metadata(*source);
  if (!header) {
    tools::path_error(kTool, path, header.error().text());
    return 1;
  }
  print_partition(header->partition);
  std::printf("primer size: %zu\n", header->primer.size());
  for (const klv::LocalSetView& set : header->sets) {
    std::printf("set: %s %zu\n", set.key.to_urn().c_str(), set.items.size());
  }
  // A full disk or closed pipe must not pass for a complete listing.
  return tools::finish_output(kTool, 0);
}
