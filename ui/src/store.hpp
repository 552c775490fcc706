// The memory store as the window uses it: opened per operation, failures silent by design,
// so callers only learn whether they have one.
#pragma once

#include <optional>
#include <utility>

#include "core/store/memory.hpp"

namespace ui {

inline std::optional<core::MemoryStore> open_store() {
  auto store = core::MemoryStore::open();
  if (!store) {
    return std::nullopt;
  }
  return std::move(*store);
}

}  // namespace ui
