// Connects the transport's proxy connector to the stored proxy settings.
#pragma once

namespace zel::requests {

// From here on every outgoing connection of the process reads `get_socks`.
void install_proxy_settings_source();

}  // namespace zel::requests
