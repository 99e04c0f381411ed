#pragma once

#include <string>

namespace zel::config {

// Name of the effective user from the user database; "unknown" when it has none.
std::string effective_user_name();

}  // namespace zel::config
