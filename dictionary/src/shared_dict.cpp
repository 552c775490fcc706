#include "dictionary/shared_dict.hpp"

#include "once_cell.hpp"
#include "shared_dict_internal.hpp"
#include "tables_dictionary.hpp"

#include <atomic>
#include <exception>

namespace dictionary {
namespace {
std::atomic<std::size_t> g_builds{0};
}  // namespace

std::size_t shared_dict_build_count() noexcept {
  return g_builds.load();
}

const tl::expected<SharedDictionary, DictError>& shared_dict() {
  // Never destroyed: tearing down thousands of definitions at exit only costs a short-lived
  // process time, and threads still reading at exit keep a valid dictionary.
  static auto* const cell = new OnceCell<tl::expected<SharedDictionary, DictError>>();
  return cell->get([]() -> tl::expected<SharedDictionary, DictError> {
    g_builds.fetch_add(1);
    // An exception here (memory exhausted) must not escape: call_once would retry the
    // build on the next call, and callers expect a value.
    try {
      return dictionary_from_tables(tables::register_tables());
    } catch (const std::exception& e) {
      return tl::unexpected(DictError::internal(e.what()).within("loading SMPTE registers"));
    }
  });
}

}  // namespace dictionary
