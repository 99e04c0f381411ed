// Fuzz inputs made of named parts: a line "@<header>" starts a part, whose
// body is the text after that line up to the line break before the next
// such line (or the end). Text before the first part is ignored. The views
// point into the input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace tellmora::bridge::testing {

struct NamedPart {
  std::string_view header;  // the rest of the line after '@'
  std::string_view body;
};

inline std::vector<NamedPart> namedParts(std::string_view input) {
  std::vector<NamedPart> parts;
  std::size_t at = 0;
  if (!input.starts_with('@')) {
    at = input.find("\n@");
    if (at == std::string_view::npos) return parts;
    ++at;
  }
  while (true) {
    const std::size_t lineEnd = std::min(input.find('\n', at), input.size());
    const std::size_t bodyStart = std::min(lineEnd + 1, input.size());
    const std::size_t next = input.find("\n@", lineEnd);
    const std::size_t bodyEnd = std::max(bodyStart, std::min(next, input.size()));
    parts.push_back(
        {input.substr(at + 1, lineEnd - at - 1), input.substr(bodyStart, bodyEnd - bodyStart)});
    if (next == std::string_view::npos) return parts;
    at = next + 1;
  }
}

}  // namespace tellmora::bridge::testing
