#pragma once

#include <string>
#include <string_view>

namespace zel::config {

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Number of Unicode characters of valid UTF-8 text (continuation bytes are
// not counted, so a damaged text still gives a sensible figure).
std::size_t utf8_char_count(std::string_view text);

}  // namespace zel::config
