// Test seam: the environment variable TELLMORA_TEST_APP_NAME replaces the
// application name, so each test run has its own endpoint (the socket path
// depends on the name, not on HOME) and never meets a running service.
// Only 1 to 64 letters, digits, "-" and "_" are taken; anything else is
// ignored, so the name can never steer a path elsewhere.
#pragma once

namespace zel::ipc {

inline constexpr const char* kTestAppNameEnv = "TELLMORA_TEST_APP_NAME";

void apply_test_app_name();

}  // namespace zel::ipc
