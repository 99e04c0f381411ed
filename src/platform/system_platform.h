// The platform layer of this process.
#pragma once

#include "platform/platform.h"

namespace zel::platform {

// The process-wide implementation for the machine the program runs on,
// created at first use. Its main thread is the process's main thread.
Platform& system_platform();

}  // namespace zel::platform
