// The JSON form of `Data`: one compact object {"t":<variant name>,"c":<content>}
// ("c" left out for unit variants), one message per IPC frame.
//
// `encode_data` writes the exact bytes the peers expect; it cannot fail.
// `decode_data` reads one frame's bytes: strict UTF-8 JSON, exactly one value
// with optional white space around it, "t" and "c" in either order, the
// array form [tag, content], contents by their variant's rules. Any breach
// gives nothing; no partial message is ever delivered. Frames are read one at
// a time with no state between them. Both are thread-safe (no shared state).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ipc/data.h"

namespace zel::ipc {

std::string encode_data(const Data& data);
// Appends the encoding to `out` (which may hold earlier bytes).
void encode_data_into(const Data& data, std::string& out);

std::optional<Data> decode_data(std::string_view bytes);
// As decode_data; on failure the reader's reason (for tools and tests only).
std::optional<Data> decode_data(std::string_view bytes, std::string& error);

}  // namespace zel::ipc
