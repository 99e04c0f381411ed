/*
 * Hands the transport a callback that reads the stored proxy at every call, so later changes apply
 * without installing it again.
 */
#include "requests/proxy_source.h"

#include "config/config.h"
#include "transport/proxy_connect.h"

namespace zel::requests {

void install_proxy_settings_source() {
  transport::set_proxy_settings_source([]() -> std::optional<transport::ProxySettings> {
    auto socks = config::get_socks();
    if (!socks) return std::nullopt;
    return transport::ProxySettings{socks->proxy, socks->username, socks->password};
  });
}

}  // namespace zel::requests
