/*
 * Checks the JSON form of the configuration records by sending payloads down both roads and
 * comparing records or exact error texts. Two helpers wrap the roads and return the same Outcome,
 * so one table of cases can drive both, with a separate expected error where the roads differ. The
 * remaining tests cover malformed text, the exact written bytes, round trips and the
 * proxy-settings readers called on their own.
 */
#include "config/config_json.h"

#include <gtest/gtest.h>

#include <functional>

namespace zel::config {
namespace {

constexpr const char* kTrailing = "trailing characters after the last expected element";

// `pair` stays empty both for a null payload and for a failure; `ok` tells them apart.
struct Outcome {
  bool ok = false;
  std::optional<ConfigPair> pair;
  std::string error;
};

Outcome read_text_road(const std::string& text) {
  json::Reader reader(text);
  Outcome o;
  // finish() is part of success here, because the reader function stops after the payload and does
  // not look at what follows it.
  o.ok = sync_config_json_reader(reader, o.pair) && reader.finish();
  o.error = reader.error();
  return o;
}

// The codec holds "c" as a parsed value and turns null into no records itself.
Outcome read_parsed_road(const std::string& text) {
  Outcome o;
  auto value = json::parse(text, &o.error);
  if (!value) return o;
  if (value->is_null()) {
    o.ok = true;
    return o;
  }
  ConfigPair pair;
  // Only a successful read is copied into the outcome, so the default pair left by a failure is
  // not mistaken for a result.
  o.ok = config_content_reader(*value, pair, o.error);
  if (o.ok) o.pair = std::move(pair);
  return o;
}

// Value-initialised records: empty strings and maps, zeros, false and no proxy settings.
ConfigPair defaults() { return {}; }

// Starts from the defaults and applies one change, so a case names only the fields it expects to
// differ and the comparison still covers all the others.
ConfigPair with(std::function<void(Config&, Config2&)> change) {
  ConfigPair p;
  change(p.first, p.second);
  return p;
}

// The nested optional in `result` has three states: outer empty means the payload must be refused,
// outer set with inner empty means null was read, and both set give the expected pair.
struct Case {
  std::string payload;
  // Set for a payload that is read; the pair it gives (nothing for null).
  std::optional<std::optional<ConfigPair>> result;
  std::string error;         // both roads, when `result` is not set
  std::string parsed_error;  // the parsed road, when it differs
};

// Passing nullopt as `pair` sets the outer optional with an empty inner one, so reads("null",
// std::nullopt) expects success without records.
Case reads(std::string payload, std::optional<ConfigPair> pair) {
  return {std::move(payload), std::move(pair), {}, {}};
}
// Here nullopt empties the outer optional, which marks a failure. Leave `parsed_error` out when
// both roads say the same; an empty one falls back to `error`.
Case fails(std::string payload, std::string error, std::string parsed_error = {}) {
  return {std::move(payload), std::nullopt, std::move(error), std::move(parsed_error)};
}

// Every payload runs on both roads, so a rule changed in only one of them shows up as a failure of
// that road.
TEST(ConfigJson, BothRoadsReadThePayloadByTheSameRules) {
  const Case cases[] = {
      reads("null", std::nullopt),
      reads(" [ {} , {} ] ", defaults()),
      fails("[]", "invalid length 0, expected a tuple of size 2"),
      fails("[{}]", "invalid length 1, expected a tuple of size 2"),
      fails("[{},{},{}]", kTrailing, "invalid length 3, expected 2 elements in sequence"),
      fails("5", "invalid type: integer `5`, expected a tuple of size 2"),
      fails("{\"a\":1}", "invalid type: map, expected a tuple of size 2"),
      fails("[\"x\",{}]", "invalid type: string \"x\", expected struct Config"),
      fails("[{},true]", "invalid type: boolean `true`, expected struct Config2"),
      // Numbers: only integers within the signed 32-bit range.
      reads("[{},{\"nat_type\":\"5\",\"serial\":3000000000}]", defaults()),
      reads("[{},{\"nat_type\":1.5,\"serial\":-0}]", defaults()),
      reads("[{},{\"nat_type\":-7,\"serial\":2147483647}]", with([](Config&, Config2& c) {
              c.nat_type = -7;
              // The largest signed 32-bit value is kept, while 3000000000 in an earlier case is
              // out of range and becomes 0.
              c.serial = 2147483647;
            })),
      // Maps: the later of two equal keys wins; one value of the wrong kind empties the map.
      reads("[{},{\"options\":{\"a\":\"1\",\"a\":\"2\"}}]", with([](Config&, Config2& c) {
              c.options = {{"a", "2"}};
            })),
      reads("[{},{\"options\":{\"a\":\"1\",\"b\":2}}]", defaults()),
      reads("[{\"keys_confirmed\":{\"k\":true,\"j\":false,\"k\":false}},{}]",
            with([](Config& c, Config2&) {
              // "k" occurs twice, first true and then false, so false remains; "j" between them is
              // untouched.
              c.keys_confirmed = {{"k", false}, {"j", false}};
            })),
      reads("[{\"keys_confirmed\":{\"k\":1}},{}]", defaults()),
      // Key pairs: exactly two arrays of bytes, else both empty.
      reads("[{\"key_pair\":[[1],[256]]},{}]", defaults()),
      reads("[{\"key_pair\":[[1,2]]},{}]", defaults()),
      reads("[{\"key_pair\":[[1,2],[],[3]]},{}]", defaults()),
      reads("[{\"key_pair\":[[1,2],[255]]},{}]", with([](Config& c, Config2&) {
              // 255 is the largest byte that is accepted. In the earlier case 256 empties the
              // valid first key as well.
              c.key_pair = {{1, 2}, {255}};
            })),
      reads("[{\"key_confirmed\":\"true\"},{}]", defaults()),
      reads("[{\"key_confirmed\":true},{}]",
            with([](Config& c, Config2&) { c.key_confirmed = true; })),
      // A wrong-kind value is passed over whole; reading goes on.
      reads("[{\"salt\":[\"a\",{\"b\":[1]}],\"password\":\"p\"},{}]",
            with([](Config& c, Config2&) { c.password = "p"; })),
      fails("[{\"salt\":\"a\",\"salt\":\"b\"},{}]", "duplicate field `salt`"),
      fails("[{\"salt\":5,\"salt\":\"b\"},{}]", "duplicate field `salt`"),
      reads("[{\"other\":{\"salt\":1,\"x\":[null]},\"s\\u0061lt\":\"x\"},{}]",
            with([](Config& c, Config2&) { c.salt = "x"; })),
      // The "id" key may be absent; keys compare byte for byte.
      reads("[{\"id\":\"123\",\"ID\":\"9\"},{}]", with([](Config& c, Config2&) { c.id = "123"; })),
      // Records by position.
      reads("[[\"123\"],{}]", with([](Config& c, Config2&) { c.id = "123"; })),
      reads("[[\"i\",\"e\",\"p\",\"s\",[[1],[2]],true,{\"k\":true}],"
            "[\"rs\",1,2,\"pin\",\"td\",[\"p\",\"u\",\"w\"],{\"o\":\"v\"}]]",
            with([](Config& c, Config2& d) {
              // Both records come as arrays with all seven elements, and the proxy settings inside
              // the second are an array too, so this fixes the position of each field.
              c = Config{"i", "e", "p", "s", {{1}, {2}}, true, {{"k", true}}};
              d = Config2{"rs", 1, 2, "pin", "td", Socks5Server{"p", "u", "w"}, {{"o", "v"}}};
            })),
      fails("[[1,2,3,4,5,6,7,8],{}]", kTrailing,
            "invalid length 8, expected 7 elements in sequence"),
      fails("[{},[1,2,3,4,5,null,{},8,9]]", kTrailing,
            "invalid length 9, expected 7 elements in sequence"),
      // Proxy settings.
      reads("[{},{\"socks\":null}]", defaults()),
      reads("[{},{\"socks\":{}}]", with([](Config&, Config2& c) { c.socks = Socks5Server{}; })),
      reads("[{},{\"socks\":[\"p\",\"u\"]}]", with([](Config&, Config2& c) {
              // The array stops after two elements, so the password keeps its empty default.
              c.socks = Socks5Server{"p", "u", ""};
            })),
      reads("[{},{\"socks\":{\"username\":7,\"proxy\":\"p\",\"x\":[1]}}]",
            with([](Config&, Config2& c) {
              // The number under "username" becomes an empty string and the unknown "x" is
              // skipped; neither one fails the proxy settings.
              c.socks = Socks5Server{"p", "", ""};
            })),
      fails("[{},{\"socks\":\"socks5://h\"}]",
            "invalid type: string \"socks5://h\", expected struct Socks5Server"),
      fails("[{},{\"socks\":5}]", "invalid type: integer `5`, expected struct Socks5Server"),
      fails("[{},{\"socks\":{\"proxy\":\"a\",\"proxy\":\"b\"}}]", "duplicate field `proxy`"),
      fails("[{},{\"socks\":[\"a\",\"b\",\"c\",\"d\"]}]", kTrailing,
            "invalid length 4, expected 3 elements in sequence"),
      fails("[{},{\"socks\":{\"proxy\":\"a\"},\"socks\":null}]", "duplicate field `socks`"),
  };
  for (const Case& c : cases) {
    const Outcome text = read_text_road(c.payload);
    const Outcome parsed = read_parsed_road(c.payload);
    for (const auto& [road, outcome] : {std::pair{"text", &text}, std::pair{"parsed", &parsed}}) {
      // Names the road and payload in a failure message, since all the cases share the same
      // assertions.
      SCOPED_TRACE(std::string(road) + " road: " + c.payload);
      if (c.result) {
        EXPECT_TRUE(outcome->ok) << outcome->error;
        EXPECT_EQ(outcome->pair, *c.result);
      } else {
        EXPECT_FALSE(outcome->ok);
        // A refused payload must not leave a partly read pair behind.
        EXPECT_FALSE(outcome->pair);
        // The roads differ for surplus elements: the text road reports trailing characters, the
        // parsed road the full count.
        const std::string& expected =
            (outcome == &parsed && !c.parsed_error.empty()) ? c.parsed_error : c.error;
        EXPECT_EQ(outcome->error, expected);
      }
    }
  }
}

TEST(ConfigJson, MalformedJsonIsRefusedOnBothRoads) {
  // Only refusal is checked, not the wording. In "[{},{}]]" the pair itself is complete, so on the
  // text road it is finish() that has to reject the extra bracket.
  for (const std::string& payload : std::vector<std::string>{
           "[{},{]", "[{},{}", "[{},{}]]", "[{\"salt\":\"a\" \"b\"},{}]",
           "[{},{\"options\":{\"a\":}}]", "nul", std::string(200, '[') + std::string(200, ']')}) {
    EXPECT_FALSE(read_text_road(payload).ok) << payload;
    EXPECT_FALSE(read_parsed_road(payload).ok) << payload;
  }
}

// Pins the exact bytes, including key order and the absence of "id", so reordering calls in the
// writers fails here even though the readers would accept the result.
TEST(ConfigJson, AllDefaultsMessageText) {
  const std::string message =
      "{\"t\":\"SyncConfig\",\"c\":" + sync_config_payload(ConfigPair{}) + "}";
  EXPECT_EQ(message,
            "{\"t\":\"SyncConfig\",\"c\":[{\"enc_id\":\"\",\"password\":\"\",\"salt\":\"\","
            "\"key_pair\":[[],[]],\"key_confirmed\":false,\"keys_confirmed\":{}},"
            "{\"rendezvous_server\":\"\",\"nat_type\":0,\"serial\":0,\"unlock_pin\":\"\","
            "\"trusted_devices\":\"\",\"socks\":null,\"options\":{}}]}");
  EXPECT_EQ(sync_config_payload(std::nullopt), "null");
}

// Uses values that are easy to lose: the byte limits 0 and 255, a negative number, the largest
// 32-bit integer, quotes, control characters and text beyond ASCII.
TEST(ConfigJson, WrittenRecordsReadBackEqualOnBothRoads) {
  ConfigPair pair;
  pair.first = Config{"123 456",       "00enc", "p\"w\\\n\x01\xC3\xA9",     "salt",
                      {{0, 255}, {7}}, true,    {{"b", false}, {"a", true}}};
  pair.second = Config2{"rs.example:21116",
                        -1,
                        2147483647,
                        "pin",
                        "00td",
                        Socks5Server{"socks5://h:1", "u", "p\t"},
                        {{"z", ""}, {"a", "\x7F"}}};
  const std::string text = sync_config_payload(pair);
  EXPECT_NE(text.find("\"password\":\"p\\\"w\\\\\\n\\u0001\xC3\xA9\""), std::string::npos) << text;
  EXPECT_EQ(read_text_road(text).pair, pair);
  EXPECT_EQ(read_parsed_road(text).pair, pair);
  // An empty id must leave no "id" key in the text.
  Config no_id;
  EXPECT_EQ(sync_config_payload(ConfigPair{no_id, {}}).find("\"id\""), std::string::npos);
}

TEST(ConfigJson, ProxySettingsReadersOfTheCodec) {
  // Starts with a value so that the null case proves the reader clears it.
  std::optional<Socks5Server> socks = Socks5Server{};
  json::Reader null_reader(" null");
  EXPECT_TRUE(socks5_server_json_reader(null_reader, socks));
  EXPECT_FALSE(socks);
  json::Reader object_reader("{\"password\":\"w\",\"proxy\":\"p\"}");
  EXPECT_TRUE(socks5_server_json_reader(object_reader, socks));
  // The keys came in another order and "username" was absent, so it is empty.
  EXPECT_EQ(socks, (Socks5Server{"p", "", "w"}));

  Socks5Server out;
  std::string error;
  EXPECT_TRUE(socks5_server_content_reader(*json::parse("[\"p\",1,\"w\"]"), out, error));
  EXPECT_EQ(out, (Socks5Server{"p", "", "w"}));
  EXPECT_FALSE(socks5_server_content_reader(*json::parse("[1,2,3,4,5]"), out, error));
  // The fourth element triggers the error, but the count goes on to the end, giving 5 rather than
  // 4.
  EXPECT_EQ(error, "invalid length 5, expected 3 elements in sequence");
  EXPECT_FALSE(socks5_server_content_reader(*json::parse("false"), out, error));
  EXPECT_EQ(error, "invalid type: boolean `false`, expected struct Socks5Server");
}

}  // namespace
}  // namespace zel::config
