// The state the window opens with: the defaults, then what the memory store remembers.
// UI thread only.
#pragma once

#include "ui/state.hpp"

namespace ui {

// Defaults, then the remembered "_default" settings and the last project when it still
// exists. Never fails: store errors fall back silently. When another program holds the
// store's lock, the window opens with the defaults and the remembered settings follow as
// an update once the store can be read.
AppState initial_state();

}  // namespace ui
