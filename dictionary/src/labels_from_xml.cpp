// The Labels register document read into a LabelsRegister: used by the build's table
// generator and the tests; the program itself carries the generated table.
#include "dictionary/labels_register.hpp"

#include "importer.hpp"

namespace dictionary {

tl::expected<LabelsRegister, DictError> LabelsRegister::from_xml(std::string_view text) {
  auto doc = parse_doc(text);
  if (!doc) {
    return tl::unexpected(std::move(doc.error()));
  }
  const std::string_view root = local_name((*doc)->document_element());
  if (root != "LabelsRegister") {
    return tl::unexpected(
        DictError::xml_parse("expected root element LabelsRegister, got " + std::string(root)));
  }
  LabelsRegister reg;
  const auto entries = leaf_entries(**doc);
  reg.symbols_.reserve(entries.size());
  for (const pugi::xml_node& e : entries) {
    auto ul_text = child_text(e, "UL");
    auto symbol = child_text(e, "Symbol");
    if (!ul_text || !symbol) {
      continue;
    }
    if (auto ul = parse_urn(*ul_text)) {
      reg.add(*ul, std::string(*symbol));
    }
  }
  return reg;
}

}  // namespace dictionary
