// The window's re-entrant lock over all widget and layer state: input handlers, layer and widget
// changes, the waveform thread and the controller's workers all hold it; a holder may take it again.
#pragma once

#include <mutex>

namespace soniqa {

using UiLock = std::recursive_mutex;

}  // namespace soniqa
