// The contents that carry the configuration store's records: the proxy
// settings (`Socks`, `SocksWs` and the "socks" key of `Config2`) and the
// record pair of `SyncConfig`. The records and their lenient readers belong
// to the configuration store; these calls bind them into the codec.
//
// Readers stand before the content value and report failures on the reader.
// `read_socks`: null gives no settings; an object or array the record; any
// other value fails. `read_sync_config`: null gives no pair; otherwise an
// array of exactly the two records.
#pragma once

#include <optional>
#include <utility>

#include "config/config.h"
#include "json/reader.h"
#include "json/writer.h"

namespace zel::ipc::config_contents {

void write(json::Writer& w, const config::Socks5Server& socks);
void write(json::Writer& w, const config::Config& record);
void write(json::Writer& w, const config::Config2& record);

bool read_socks(json::Reader& r, std::optional<config::Socks5Server>& out);
bool read_socks(json::TreeReader& r, std::optional<config::Socks5Server>& out);

using SyncPair = std::pair<config::Config, config::Config2>;
bool read_sync_config(json::Reader& r, std::optional<SyncPair>& out);
bool read_sync_config(json::TreeReader& r, std::optional<SyncPair>& out);

}  // namespace zel::ipc::config_contents
