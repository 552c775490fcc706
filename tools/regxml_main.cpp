// quillo-regxml FILE: the header metadata of an MXF file as a RegXML document on standard
// output; on failure "quillo-regxml: FILE: why" on standard error and exit status 1 (2 for a
// usage error, with the usage on standard error).
#include <cstdio>
#include <string>

#include "dictionary/shared_dict.hpp"
#include "klv/byte_source.hpp"
#include "regxml/regxml.hpp"
#include "tool_options.hpp"

namespace {

constexpr tools::Tool kTool{"quillo-regxml",
                            "usage: quillo-regxml FILE\n"
                            "Prints the header metadata of an MXF file as a RegXML document.\n"};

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
  const auto& shared = dictionary::shared_dict();
  if (!shared) {
    tools::tool_error(kTool, shared.error().text());
    return 1;
  }
  auto source = klv::BufferedFileSource::open(path);
  if (!source) {
    tools::path_error(kTool, path, source.error().text());
    return 1;
  }
  std::string xml;
  if (auto r = regxml::write_regxml(*source, shared->dict, xml); !r) {
    tools::path_error(kTool, path, r.error().text());
    return 1;
  }
  std::fwrite(xml.data(), 1, xml.size(), stdout);
  return tools::finish_output(kTool, 0);
}
