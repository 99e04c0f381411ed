// Feeds arbitrary bytes to the frame decoder in two cuts and checks that
// whatever it returns is consistent with what it was given.
#include "transport/bytes_codec.h"

#include <cstdlib>

using zel::transport::ByteBuffer;
using zel::transport::BytesCodec;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t cut = data[0] % size;
  ByteBuffer input;
  BytesCodec codec;
  std::size_t delivered = 0;
  for (std::span<const std::uint8_t> part :
       {std::span(data + 1, cut > 0 ? cut - 1 : 0),
        std::span(data + std::max<std::size_t>(cut, 1), size - std::max<std::size_t>(cut, 1))}) {
    input.append(part);
    for (;;) {
      auto r = codec.decode(input);
      if (!r.ok()) std::abort();  // no limit is set, so nothing is too big
      if (!r.value()) break;
      delivered += r.value()->size();
    }
  }
  auto last = codec.decode_final(input);
  if (last.ok() && last.value()) delivered += last.value()->size();
  if (delivered > size) std::abort();
  return 0;
}
