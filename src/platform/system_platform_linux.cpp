#include <sys/types.h>
#include <unistd.h>

#include "platform/stand_in_platform.h"
#include "platform/system_platform.h"

namespace zel::platform {

// Linux has no display gamma, event taps or keyboard layouts of the kind the
// service drives; the stand-in takes their place, on the machine's clock.
Platform& system_platform() {
  static StandInPlatform platform(StandInPlatform::Options{
      .real_clock = true,
      .is_main_thread = [] { return ::gettid() == ::getpid(); },
  });
  return platform;
}

}  // namespace zel::platform
