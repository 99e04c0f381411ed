// Parses arbitrary payloads; whatever parses must encode, and the encoding
// must parse back to the same packet.
#include "transport/rendezvous.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto packet = zel::transport::proto_message_parse({data, size});
  if (!packet.ok()) return 0;
  auto bytes = zel::transport::proto_message_write(packet.value());
  if (!bytes.ok()) std::abort();
  auto again = zel::transport::proto_message_parse(bytes.value());
  if (!again.ok() || !(again.value() == packet.value())) std::abort();
  return 0;
}
