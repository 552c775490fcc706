// quillo-regxml FILE: the header metadata of an MXF file as a RegXML document on standard
// output; on failure the error text on standard error and exit status 1 (2 for usage).
#include <cstdio>
#include <iostream>
#include <string>

#include "dictionary/shared_dict.hpp"
#include "klv/byte_source.hpp"
#include "regxml/regxml.hpp"
#include "version_option.hpp"

int main(int argc, char** argv) {
  if (tools::answered_version(argc, argv, "quillo-regxml")) {
    return 0;
  }
  if (argc != 2) {
    std::cerr << "usage: quillo-regxml FILE\n";
    return 2;
  }
  const auto& shared = dictionary::shared_dict();
  if (!shared) {
    std::cerr << shared.error().text() << '\n';
    return 1;
  }
  auto source = klv::BufferedFileSource::open(argv[1]);
  if (!source) {
    std::cerr << source.error().text() << '\n';
    return 1;
  }
  std::string xml;
  if (auto r = regxml::write_regxml(*source, shared->dict, xml); !r) {
    std::cerr << r.error().text() << '\n';
    return 1;
  }
  std::fwrite(xml.data(), 1, xml.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
