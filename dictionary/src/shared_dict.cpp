#include "dictionary/shared_dict.hpp"

#include "once_cell.hpp"
#include "shared_dict_internal.hpp"

#include <atomic>
#include <exception>

#include "dictionary/registers.hpp"

namespace dictionary {

tl::expected<SharedDictionary, std::string> build_shared_dictionary(std::string_view elements,
                                                                    std::string_view groups,
                                                                    std::string_view types,
                                                                    std::string_view labels) {
  auto dict = import_registers({elements, groups, types});
  if (!dict) {
    return tl::unexpected("loading SMPTE registers: " + dict.error().text());
  }
  auto lab = LabelsRegister::from_xml(labels);
  if (!lab) {
    return tl::unexpected("loading SMPTE labels: " + lab.error().text());
  }
  return SharedDictionary{std::move(*dict), std::move(*lab)};
}

namespace {
std::atomic<std::size_t> g_builds{0};
}  // namespace

std::size_t shared_dict_build_count() noexcept {
  return g_builds.load();
}

const tl::expected<SharedDictionary, std::string>& shared_dict() {
  static OnceCell<tl::expected<SharedDictionary, std::string>> cell;
  return cell.get([]() -> tl::expected<SharedDictionary, std::string> {
    g_builds.fetch_add(1);
    // An exception here (memory exhausted) must not escape: call_once would retry the
    // build on the next call, and callers expect a value.
    try {
      return build_shared_dictionary(elements_register(), groups_register(), types_register(),
                                     labels_register());
    } catch (const std::exception& e) {
      return tl::unexpected(std::string("loading SMPTE registers: ") + e.what());
    }
  });
}

}  // namespace dictionary
