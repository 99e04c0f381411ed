// Whether the window's keys go through the input source the user interface
// itself feeds ("Input source 2"), as StateGlobal last read it from the core.
#pragma once

#include "bridge/window_context.h"
#include "models/state_model.h"

#include <QLatin1String>

namespace tellmora::models {

inline constexpr char kInputSourceUi[] = "Input source 2";

inline bool isInputSourceUi(bridge::WindowContext& ctx) {
  return stateGlobal(ctx).getInputSource() == QLatin1String(kInputSourceUi);
}

}  // namespace tellmora::models
