// The child side of the hardware-codec check: the service's own executable
// started with "--check-hwcodec-config". This platform has no hardware
// codecs to probe, so the child delivers the empty findings over the same
// path a real probe would use: a `HwCodecConfig` request to "_service".
#pragma once

#include <cstdint>

namespace zel::requests {

inline constexpr std::uint64_t kHwcodecDeliveryTimeoutMs = 1000;
// Well inside the 30 s the service gives the child.
inline constexpr std::uint64_t kHwcodecConfirmTimeoutMs = 10000;

// Probes, delivers and returns the process's exit status (0 once delivered).
int run_hwcodec_check_child();

}  // namespace zel::requests
