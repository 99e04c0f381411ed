// Blocking of local controls while this machine is controlled remotely.
//
// canBeBlocked: the core's main_get_common of
// "is-remote-modify-enabled-by-control-permissions" decides: "true" gives
// false, "false" gives true. Any other answer: the options "access-mode" and
// "allow-remote-config-modification" decide: "view" true, "full" false, any
// other mode (also "" and "custom") true exactly when remote configuration
// changes are not allowed (only "Y" allows them).
//
// shouldBeBlocked: with `check`, canBeBlocked first (false: the flag becomes
// false and nothing else happens). Then t0 = wallTimeMs(), and it waits for
// main_check_mouse_time; the task completes there. 120 ms later on the
// window's clock it reads main_get_mouse_time (ms since the epoch) and sets
// the flag to whether t0 minus that time is below 120 (a later mouse time
// counts as recent).
//
// Lifetime: the flag is held weakly; once it is gone nothing writes it and
// the late timer does not fire. The late timer belongs to the window and
// goes with it. Loop thread of the window only.
#pragma once

#include "bridge/task.h"
#include "common/observable.h"

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::common {

inline constexpr int kMouseTimeWindowMs = 120;

bridge::Task<bool> canBeBlocked(bridge::WindowContext& ctx);
bridge::Task<void> shouldBeBlocked(bridge::WindowContext& ctx, Observable<bool>& block, bool check);

}  // namespace tellmora::common
