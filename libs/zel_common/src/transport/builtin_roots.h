// The root certificates built into the portable TLS flavour: the CA bundle of
// the build machine, in PEM, taken when the build is configured.
#pragma once

#include <string_view>

namespace zel::transport {

std::string_view builtin_root_certificates();

}  // namespace zel::transport
