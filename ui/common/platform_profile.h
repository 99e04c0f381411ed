// The platform this build behaves as: the macOS desktop, fixed at compile
// time whatever system it runs on, so every helper takes the macOS branch.
#pragma once

namespace tellmora::common {

inline constexpr bool isDesktop = true;
inline constexpr bool isMacOS = true;
inline constexpr bool isMobile = false;
inline constexpr bool isAndroid = false;
inline constexpr bool isIOS = false;
inline constexpr bool isWindows = false;
inline constexpr bool isLinux = false;

}  // namespace tellmora::common
