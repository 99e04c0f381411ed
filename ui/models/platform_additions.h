// Keys of a peer's platform additions (the JSON object of "platform_additions"
// in its peer info).
#pragma once

namespace tellmora::models::platform_additions {

inline constexpr const char* kHeadless = "headless";
inline constexpr const char* kIsInstalled = "is_installed";
inline constexpr const char* kIddImpl = "idd_impl";
inline constexpr const char* kQuorvexVirtualDisplays = "quorvex_virtual_displays";
inline constexpr const char* kAmyuniVirtualDisplays = "amyuni_virtual_displays";
inline constexpr const char* kIsWayland = "is_wayland";
inline constexpr const char* kHasFileClipboard = "has_file_clipboard";
inline constexpr const char* kSupportedPrivacyModeImpl = "supported_privacy_mode_impl";

// Values of kIddImpl.
inline constexpr const char* kQuorvexIdd = "quorvex_idd";
inline constexpr const char* kAmyuniIdd = "amyuni_idd";

}  // namespace tellmora::models::platform_additions
