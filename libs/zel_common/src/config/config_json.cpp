/*
 * Writes a Config and Config2 pair as JSON and reads it back through templates on the reader type
 * R, which are instantiated with json::Reader for text and json::TreeReader for parsed values. The
 * entry points check the outer pair, read_record turns a key or a position into a field index, and
 * a switch for each record passes that index to a conversion that takes one value. A conversion
 * returns false only when the reader has failed, and reading then stops. The key tables, the
 * switches and the writers describe the same fields and have to change together.
 */
#include "config/config_json.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace zel::config {
namespace {

using json::Next;
using json::Value;

constexpr std::string_view kPairExpected = "a tuple of size 2";
// Said by the text road when an array holds more elements than it may.
constexpr std::string_view kTrailing = "trailing characters after the last expected element";

// The position in this table is both the field number used by read_config_field and the element
// position when the record comes as an array, so reordering changes what is accepted.
constexpr std::array<std::string_view, 7> kConfigKeys = {
    "id", "enc_id", "password", "salt", "key_pair", "key_confirmed", "keys_confirmed"};
// Same contract with read_config2_field: "socks" is index 5 here and case 5 there.
constexpr std::array<std::string_view, 7> kConfig2Keys = {
    "rendezvous_server", "nat_type", "serial", "unlock_pin", "trusted_devices", "socks", "options"};
// Must keep the order of the `fields` pointers in read_socks_fields.
constexpr std::array<std::string_view, 3> kSocksKeys = {"proxy", "username", "password"};

// Compares bytes exactly, so "ID" does not match "id". The result is -1 for an unknown key, which
// callers must test before using it as an index.
template <std::size_t N>
int field_index(const std::array<std::string_view, N>& keys, std::string_view key) {
  for (std::size_t i = 0; i < N; ++i)
    if (keys[i] == key) return static_cast<int>(i);
  return -1;
}

// Consumes the value and fails with the invalid-type error for it.
template <typename R>
bool fail_invalid_type(R& r, std::string_view expected) {
  // The value has to be read before the error can be built, because the message describes what was
  // found. If that read fails, the reader's own error stands.
  Value found;
  if (!r.read_value(found)) return false;
  r.fail(json::invalid_type(json::describe(found), expected));
  return false;
}

// An array had more elements than `limit`: the parsed road counts them all,
// the text road reports what follows the last one it expected.
template <typename R>
bool fail_too_long(R& r, std::size_t limit, std::string_view expected) {
  // Called when next_element() has already announced the surplus element but nothing has consumed
  // it.
  if constexpr (R::buffered) {
    // Starts at limit + 1 to include the announced element. With a limit of 7 and 9 elements, the
    // count starts at 8, one more is skipped, and the error says 9.
    std::size_t count = limit + 1;
    if (!r.skip_value()) return false;
    while (r.next_element()) {
      if (!r.skip_value()) return false;
      ++count;
    }
    r.fail(json::invalid_length(count, expected));
  } else {
    r.fail(std::string(kTrailing));
  }
  return false;
}

// ---- Field conversions: the value is always taken whole ----------------------

template <typename R>
bool read_text(R& r, std::string& out) {
  // Clearing first makes the empty string the result for a number, null or any other wrong kind,
  // which is then skipped so the reader stands at the next item.
  out.clear();
  if (r.peek() == Next::String) return r.read_string(out);
  return r.skip_value();
}

// Gives 0 for everything that is not an integer in the signed 32-bit range: "5" is a string and is
// skipped, while 1.5 and 3000000000 are numbers that integer_as refuses.
template <typename R>
bool read_i32(R& r, std::int32_t& out) {
  out = 0;
  if (r.peek() != Next::Number) return r.skip_value();
  Value number;
  if (!r.read_number(number)) return false;
  out = number.integer_as<std::int32_t>().value_or(0);
  return true;
}

// Only a JSON boolean counts; the string "true" is skipped and gives false.
template <typename R>
bool read_flag(R& r, bool& out) {
  out = false;
  if (r.peek() == Next::Bool) return r.read_bool(out);
  return r.skip_value();
}

// All or nothing: one item that is not an integer from 0 to 255 discards the bytes gathered so
// far. An empty array is a valid result with no bytes, which differs from nullopt.
std::optional<Bytes> bytes_of(const Value& v) {
  if (!v.is_array()) return std::nullopt;
  Bytes out;
  out.reserve(v.as_array().size());
  for (const Value& item : v.as_array()) {
    auto byte = item.integer_as<std::uint8_t>();
    if (!byte) return std::nullopt;
    out.push_back(*byte);
  }
  return out;
}

// Holds the whole value before judging it, so a bad shape can be dropped with the reader already
// past it. [[1,2],[255]] is accepted; [[1],[256]] leaves both keys empty, because a half-filled
// pair is never stored.
template <typename R>
bool read_key_pair(R& r, KeyPair& out) {
  out = {};
  typename R::Held held;
  if (!r.hold(held)) return false;
  const Value& v = R::held_value(held);
  if (!v.is_array() || v.as_array().size() != 2) return true;
  auto secret = bytes_of(v.as_array()[0]);
  auto pub = bytes_of(v.as_array()[1]);
  if (secret && pub) out = KeyPair{std::move(*secret), std::move(*pub)};
  return true;
}

// An object whose values are all of one kind; the later of two equal keys wins.
template <typename R, typename Map, typename Convert>
bool read_map(R& r, Map& out, Convert convert) {
  // Emptied up front so that a value which is not an object yields an empty map and still returns
  // true.
  out.clear();
  typename R::Held held;
  if (!r.hold(held)) return false;
  const Value& v = R::held_value(held);
  if (!v.is_object()) return true;
  for (const json::Member& m : v.as_object()) {
    auto converted = convert(m.value);
    // One value that does not convert empties the entire map, including entries already stored:
    // {"a":"1","b":2} gives no entries.
    if (!converted) {
      out.clear();
      return true;
    }
    out.insert_or_assign(m.key, std::move(*converted));
  }
  return true;
}

// Reads an object by name or an array by position, and treats every other kind as an error, unlike
// the plain field conversions. It writes straight into `out`, so after a failure `out` may hold
// some of the fields.
template <typename R>
bool read_socks_fields(R& r, Socks5Server& out) {
  // Pointers to the members stay valid across the reset below, since the assignment changes the
  // object in place.
  std::string* fields[] = {&out.proxy, &out.username, &out.password};
  out = {};
  if (r.peek() == Next::Object) {
    if (!r.begin_object()) return false;
    bool seen[3] = {};
    std::string_view key;
    while (r.next_key(key)) {
      const int field = field_index(kSocksKeys, key);
      if (field < 0) {
        if (!r.skip_value()) return false;
        continue;
      }
      // Checked before the value is read and marked whatever its kind, so a second "proxy" fails
      // even if the first was a number.
      if (seen[field]) {
        r.fail(json::duplicate_field(key));
        return false;
      }
      seen[field] = true;
      if (!read_text(r, *fields[field])) return false;
    }
    return r.ok();
  }
  if (r.peek() == Next::Array) {
    if (!r.begin_array()) return false;
    std::size_t index = 0;
    while (r.next_element()) {
      // The test comes before the read because index 3 would be past the end of `fields`. Fewer
      // than three elements are fine and leave the rest empty.
      if (index == 3) return fail_too_long(r, 3, "3 elements in sequence");
      if (!read_text(r, *fields[index++])) return false;
    }
    return r.ok();
  }
  // If the reader has already failed, its error is kept instead of being replaced by a type error.
  if (!r.ok()) return false;
  return fail_invalid_type(r, "struct Socks5Server");
}

// Adds null to what read_socks_fields accepts. Null gives no settings, while {} gives settings
// whose three strings are empty; the two are different values.
template <typename R>
bool read_optional_socks(R& r, std::optional<Socks5Server>& out) {
  out.reset();
  const Next next = r.peek();
  if (next == Next::Null) return r.read_null();
  if (next == Next::Object || next == Next::Array) {
    // Filled as a local so that `out` stays empty when reading fails midway.
    Socks5Server server;
    if (!read_socks_fields(r, server)) return false;
    out = std::move(server);
    return true;
  }
  if (!r.ok()) return false;
  return fail_invalid_type(r, "struct Socks5Server");
}

// ---- Records ---------------------------------------------------------------------

template <typename R>
bool read_config_field(R& r, int field, Config& c) {
  switch (field) {
    case 0:
      return read_text(r, c.id);
    case 1:
      return read_text(r, c.enc_id);
    case 2:
      return read_text(r, c.password);
    case 3:
      return read_text(r, c.salt);
    case 4:
      return read_key_pair(r, c.key_pair);
    case 5:
      return read_flag(r, c.key_confirmed);
    // Reached for index 6, "keys_confirmed". The callers pass only indexes from 0 to 6, so a key
    // added to the table needs a case of its own.
    default:
      return read_map(r, c.keys_confirmed, [](const Value& v) -> std::optional<bool> {
        if (!v.is_bool()) return std::nullopt;
        return v.as_bool();
      });
  }
}

template <typename R>
bool read_config2_field(R& r, int field, Config2& c) {
  switch (field) {
    case 0:
      return read_text(r, c.rendezvous_server);
    case 1:
      return read_i32(r, c.nat_type);
    case 2:
      return read_i32(r, c.serial);
    case 3:
      return read_text(r, c.unlock_pin);
    case 4:
      return read_text(r, c.trusted_devices);
    case 5:
      return read_optional_socks(r, c.socks);
    // Reached for index 6, "options", whose values must all be strings.
    default:
      return read_map(r, c.options, [](const Value& v) -> std::optional<std::string> {
        if (!v.is_string()) return std::nullopt;
        return v.as_string();
      });
  }
}

// Shared by both records; N is the number of keys and also the most elements an array may have.
// Resetting `out` first is what gives absent keys and missing trailing elements their defaults, so
// ["123"] sets only the first field.
template <typename R, typename Record, std::size_t N, typename ReadField>
bool read_record(R& r, Record& out, const std::array<std::string_view, N>& keys,
                 std::string_view expected, ReadField read_field) {
  out = Record{};
  const Next next = r.peek();
  if (next == Next::Object) {
    if (!r.begin_object()) return false;
    std::array<bool, N> seen{};
    std::string_view key;
    while (r.next_key(key)) {
      const int field = field_index(keys, key);
      // Unknown keys are allowed, but their values must still be consumed to reach the next key.
      if (field < 0) {
        if (!r.skip_value()) return false;
        continue;
      }
      if (seen[field]) {
        r.fail(json::duplicate_field(key));
        return false;
      }
      seen[field] = true;
      if (!read_field(r, field, out)) return false;
    }
    // next_key() also returns false on malformed text, so ok() separates a finished object from a
    // broken one.
    return r.ok();
  }
  if (next == Next::Array) {
    if (!r.begin_array()) return false;
    std::size_t index = 0;
    while (r.next_element()) {
      if (index == N) return fail_too_long(r, N, std::to_string(N) + " elements in sequence");
      if (!read_field(r, static_cast<int>(index++), out)) return false;
    }
    return r.ok();
  }
  if (!r.ok()) return false;
  return fail_invalid_type(r, expected);
}

template <typename R>
bool read_config(R& r, Config& out) {
  return read_record(r, out, kConfigKeys, "struct Config",
                     [](R& rr, int field, Config& c) { return read_config_field(rr, field, c); });
}

template <typename R>
bool read_config2(R& r, Config2& out) {
  return read_record(r, out, kConfig2Keys, "struct Config2",
                     [](R& rr, int field, Config2& c) { return read_config2_field(rr, field, c); });
}

}  // namespace

void write_socks5_server(json::Writer& writer, const std::optional<Socks5Server>& socks) {
  if (!socks) {
    writer.null();
    return;
  }
  writer.begin_object();
  writer.key("proxy");
  writer.string(socks->proxy);
  writer.key("username");
  writer.string(socks->username);
  writer.key("password");
  writer.string(socks->password);
  writer.end_object();
}

// Key order is fixed by the calls below. An empty id is left out, and the reader's default
// restores it as empty.
void write_config(json::Writer& writer, const Config& c) {
  writer.begin_object();
  if (!c.id.empty()) {
    writer.key("id");
    writer.string(c.id);
  }
  writer.key("enc_id");
  writer.string(c.enc_id);
  writer.key("password");
  writer.string(c.password);
  writer.key("salt");
  writer.string(c.salt);
  writer.key("key_pair");
  // Written as two byte arrays even when both keys are empty, giving [[],[]], the two-element
  // shape read_key_pair requires.
  writer.begin_array();
  writer.bytes(c.key_pair.secret_key);
  writer.bytes(c.key_pair.public_key);
  writer.end_array();
  writer.key("key_confirmed");
  writer.boolean(c.key_confirmed);
  writer.key("keys_confirmed");
  writer.begin_object();
  for (const auto& [key, confirmed] : c.keys_confirmed) {
    writer.key(key);
    writer.boolean(confirmed);
  }
  writer.end_object();
  writer.end_object();
}

void write_config2(json::Writer& writer, const Config2& c) {
  writer.begin_object();
  writer.key("rendezvous_server");
  writer.string(c.rendezvous_server);
  writer.key("nat_type");
  writer.integer(c.nat_type);
  writer.key("serial");
  writer.integer(c.serial);
  writer.key("unlock_pin");
  writer.string(c.unlock_pin);
  writer.key("trusted_devices");
  writer.string(c.trusted_devices);
  // The key is written even without settings; write_socks5_server then supplies null, so the key
  // always has a value.
  writer.key("socks");
  write_socks5_server(writer, c.socks);
  writer.key("options");
  writer.begin_object();
  for (const auto& [key, value] : c.options) {
    writer.key(key);
    writer.string(value);
  }
  writer.end_object();
  writer.end_object();
}

void write_sync_config(json::Writer& writer, const std::optional<ConfigPair>& pair) {
  if (!pair) {
    writer.null();
    return;
  }
  writer.begin_array();
  write_config(writer, pair->first);
  write_config2(writer, pair->second);
  writer.end_array();
}

std::string sync_config_payload(const std::optional<ConfigPair>& pair) {
  std::string out;
  json::Writer writer(out);
  write_sync_config(writer, pair);
  return out;
}

// Fills `out` as it goes and leaves the closing bracket to the caller.
bool config_json_reader(json::Reader& reader, ConfigPair& out) {
  out = {};
  if (!reader.next_element()) {
    // An array that ended early leaves the reader ok and gets the length error; a syntax error
    // keeps its own text. The length is the number of elements already taken, 0 here and 1 below.
    if (reader.ok()) reader.fail(json::invalid_length(0, kPairExpected));
    return false;
  }
  if (!read_config(reader, out.first)) return false;
  if (!reader.next_element()) {
    if (reader.ok()) reader.fail(json::invalid_length(1, kPairExpected));
    return false;
  }
  return read_config2(reader, out.second);
}

bool sync_config_json_reader(json::Reader& reader, std::optional<ConfigPair>& out) {
  out.reset();
  const Next next = reader.peek();
  if (next == Next::Null) return reader.read_null();
  if (next != Next::Array) {
    if (!reader.ok()) return false;
    return fail_invalid_type(reader, kPairExpected);
  }
  if (!reader.begin_array()) return false;
  ConfigPair pair;
  if (!config_json_reader(reader, pair)) return false;
  // This call must follow the pair: true means a third element, while false with ok() means the
  // closing bracket was found.
  if (reader.next_element()) {
    reader.fail(std::string(kTrailing));
    return false;
  }
  if (!reader.ok()) return false;
  out = std::move(pair);
  return true;
}

bool socks5_server_json_reader(json::Reader& reader, std::optional<Socks5Server>& out) {
  return read_optional_socks(reader, out);
}

// Checks the length before reading any record, so [{},{},{}] fails with length 3 even if a record
// is also wrong. `out` receives the pair only on success and otherwise stays at defaults; `error`
// is written only on failure.
bool config_content_reader(const json::Value& content, ConfigPair& out, std::string& error) {
  out = {};
  if (!content.is_array()) {
    error = json::invalid_type(json::describe(content), kPairExpected);
    return false;
  }
  const auto& items = content.as_array();
  if (items.size() < 2) {
    error = json::invalid_length(items.size(), kPairExpected);
    return false;
  }
  if (items.size() > 2) {
    error = json::invalid_length(items.size(), "2 elements in sequence");
    return false;
  }
  ConfigPair pair;
  json::TreeReader first(items[0]);
  if (!read_config(first, pair.first)) {
    error = first.error();
    return false;
  }
  json::TreeReader second(items[1]);
  if (!read_config2(second, pair.second)) {
    error = second.error();
    return false;
  }
  out = std::move(pair);
  return true;
}

// Has no null case: null ends in the invalid-type error. Use `out` only when the result is true.
bool socks5_server_content_reader(const json::Value& value, Socks5Server& out, std::string& error) {
  json::TreeReader reader(value);
  if (!read_socks_fields(reader, out)) {
    error = reader.error();
    return false;
  }
  return true;
}

}  // namespace zel::config
