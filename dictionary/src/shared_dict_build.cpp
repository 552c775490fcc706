// The shared dictionary's build from register texts, for tests and benchmarks that import
// documents of their own; the program builds it from the generated tables.
#include "dictionary/shared_dict.hpp"

namespace dictionary {

tl::expected<SharedDictionary, DictError> build_shared_dictionary(std::string_view elements,
                                                                    std::string_view groups,
                                                                    std::string_view types,
                                                                    std::string_view labels) {
  auto dict = import_registers({elements, groups, types});
  if (!dict) {
    return tl::unexpected(std::move(dict.error()).within("loading SMPTE registers"));
  }
  auto lab = LabelsRegister::from_xml(labels);
  if (!lab) {
    return tl::unexpected(std::move(lab.error()).within("loading SMPTE labels"));
  }
  return SharedDictionary{std::move(*dict), std::move(*lab)};
}

}  // namespace dictionary
