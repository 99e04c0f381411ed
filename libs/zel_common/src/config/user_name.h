#pragma once

#include <string>

namespace zel::config {

// Login name of the effective user; "unknown" when the user database has
// no usable entry (missing, empty or not UTF-8). Trailing NULs are removed.
std::string effective_user_name();

}  // namespace zel::config
