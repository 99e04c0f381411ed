#include <sys/types.h>
#include <unistd.h>

#include "platform/stand_in_platform.h"
#include "platform/system_platform.h"

namespace zel::platform {

// Linux has no display gamma, event taps or keyboard layouts of the kind the
// service drives; the stand-in takes their place, on the machine's clock.
// There is no application bundle to relaunch here either: a relaunch is
// logged, and runs a program only when the build names one.
Platform& system_platform() {
  static StandInPlatform& platform = []() -> StandInPlatform& {
    static StandInPlatform p(StandInPlatform::Options{
        .real_clock = true,
        .is_main_thread = [] { return ::gettid() == ::getpid(); },
    });
    p.set_relaunch_command(ZEL_RELAUNCH_COMMAND);
    return p;
  }();
  return platform;
}

}  // namespace zel::platform
