// Any frame either fails to decode or decodes to a message whose encoding
// decodes to the same message. The one exception: a cursor coordinate beyond
// the float range reads as an infinity, which is written as null and cannot
// be read back.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "ipc/data_codec.h"

namespace {

bool has_infinite_cursor(const zel::ipc::Data& data) {
  const auto* board = std::get_if<zel::ipc::data::Whiteboard>(&data);
  if (board == nullptr) return false;
  const auto* cursor = std::get_if<zel::ipc::whiteboard::Cursor>(&board->value.second);
  return cursor != nullptr && (!std::isfinite(cursor->value.x) || !std::isfinite(cursor->value.y));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto decoded = zel::ipc::decode_data(bytes);
  if (!decoded) return 0;
  auto again = zel::ipc::decode_data(zel::ipc::encode_data(*decoded));
  if (!again) {
    if (!has_infinite_cursor(*decoded)) std::abort();
    return 0;
  }
  if (!(*again == *decoded)) std::abort();
  return 0;
}
