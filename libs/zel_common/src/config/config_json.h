// The JSON form of the configuration records inside the IPC message
// `SyncConfig`: the payload is null or the pair [Config, Config2], and every
// field travels exactly as the record holds it in memory (nothing is
// encrypted or decrypted on either side).
//
// Two roads read the payload by the same rules: straight from the text
// (`json::Reader`, when "c" follows "t") and from an already parsed value
// (when "c" came first). A record is an object read by name or an array read
// by position; a value of the wrong kind gives the field's default, except
// under "socks". The readers have no side effects; on failure the error text
// is the reader's ("invalid type: …, expected …", "invalid length N, expected
// …", "duplicate field `k`", or the JSON reader's own).
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "config/config.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace zel::config {

using ConfigPair = std::pair<Config, Config2>;

// ---- Writers ----------------------------------------------------------------

void write_config(json::Writer& writer, const Config& config);
void write_config2(json::Writer& writer, const Config2& config);
// null for no proxy settings.
void write_socks5_server(json::Writer& writer, const std::optional<Socks5Server>& socks);
// The payload: null, or the pair.
void write_sync_config(json::Writer& writer, const std::optional<ConfigPair>& pair);
std::string sync_config_payload(const std::optional<ConfigPair>& pair);

// ---- Text road ----------------------------------------------------------------

// The reader stands at the value of "c". Null gives no records; an array
// gives the pair, after which the closing bracket must follow.
bool sync_config_json_reader(json::Reader& reader, std::optional<ConfigPair>& out);
// The elements of the pair, after the opening bracket has been taken.
bool config_json_reader(json::Reader& reader, ConfigPair& out);
// The reader stands at a proxy-settings value: null, an object or an array.
bool socks5_server_json_reader(json::Reader& reader, std::optional<Socks5Server>& out);

// ---- Parsed road ---------------------------------------------------------------

// `content` is not null (the codec turns null into no records itself).
bool config_content_reader(const json::Value& content, ConfigPair& out, std::string& error);
// `value` is not null.
bool socks5_server_content_reader(const json::Value& value, Socks5Server& out, std::string& error);

}  // namespace zel::config
