// Any payload is either refused or gives records that write and read back
// equal on both roads; the trusted-device list reader likewise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/config_json.h"
#include "config/trusted_devices.h"
#include "json/reader.h"

namespace {

using zel::config::ConfigPair;

// Writes the pair and requires both roads to return an equal one, aborting otherwise so that the
// fuzzer records the input.
void check_round_trip(const ConfigPair& pair) {
  const std::string text = zel::config::sync_config_payload(pair);
  zel::json::Reader reader(text);
  std::optional<ConfigPair> again;
  // finish() rejects text left after the payload. An empty optional also compares unequal to
  // `pair`, so a null result counts as a mismatch.
  if (!zel::config::sync_config_json_reader(reader, again) || !reader.finish() || again != pair)
    std::abort();
  auto parsed = zel::json::parse(text);
  ConfigPair from_tree;
  std::string error;
  if (!parsed || !zel::config::config_content_reader(*parsed, from_tree, error) ||
      from_tree != pair)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  zel::json::Reader reader(text);
  std::optional<ConfigPair> pair;
  // Null is a valid payload without records, so there is nothing to write back.
  if (zel::config::sync_config_json_reader(reader, pair) && reader.finish() && pair)
    check_round_trip(*pair);

  // The parsed-road readers require a value that is not null. The proxy reader gets the same value
  // only to exercise it; its result is ignored.
  if (auto value = zel::json::parse(text); value && !value->is_null()) {
    ConfigPair from_tree;
    std::string error;
    if (zel::config::config_content_reader(*value, from_tree, error)) check_round_trip(from_tree);
    zel::config::Socks5Server socks;
    (void)zel::config::socks5_server_content_reader(*value, socks, error);
  }

  // Compares device lists rather than text, since the input may be spelled differently from the
  // written form.
  if (auto devices = zel::config::trusted_devices_from_json(text)) {
    auto again =
        zel::config::trusted_devices_from_json(zel::config::trusted_devices_to_json(*devices));
    if (!again || *again != *devices) std::abort();
  }
  return 0;
}
