// Tests only: puts the configuration store back to its state at process
// start, so the next use loads the files again. Call it between tests that
// touch the process-wide records; nothing else may use the store meanwhile.
#pragma once

namespace zel::config {

// Waits for key-pair stores still running, then forgets the records, the
// key-pair cache, the machine identity cache and every in-memory table.
// The settings maps, the identity platform and the trusted-device clock are
// left as they are.
void reset_config_store_for_tests();

}  // namespace zel::config
