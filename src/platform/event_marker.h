// The mark the program puts on every input event it injects, so that its own
// event tap tells them from the user's hardware events. Written into the
// source user-data field of the event.
#pragma once

#include <cstdint>

namespace zel::platform {

// "TLMR" in ASCII; any value no other program is likely to use.
inline constexpr std::int64_t kProgramEventMarker = 0x544C4D52;

}  // namespace zel::platform
