/*
 * Returns the public key set by the build as a macro, without copying it.
 */
#include "runtime/custom_client.h"

#ifndef ZEL_CUSTOM_CLIENT_PUBLIC_KEY
#error "ZEL_CUSTOM_CLIENT_PUBLIC_KEY must be set by the build"
#endif

namespace zel::runtime {

std::string_view custom_client_public_key() { return ZEL_CUSTOM_CLIENT_PUBLIC_KEY; }

}  // namespace zel::runtime
