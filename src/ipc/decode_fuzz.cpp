// Any frame either fails to decode or decodes to a message whose encoding
// decodes to the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ipc/data_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto decoded = zel::ipc::decode_data(bytes);
  if (!decoded) return 0;
  auto again = zel::ipc::decode_data(zel::ipc::encode_data(*decoded));
  if (!again || !(*again == *decoded)) std::abort();
  return 0;
}
