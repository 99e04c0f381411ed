/*
 * Sends requests through the handler over a real socket pair and checks the replies, the store,
 * the log and the recorded actions. `exchange` strips its own closing click-time answer, so an
 * empty result means the request had no reply. The fixture's actions only record, so effects
 * outside the store show up in `recorded`. The fingerprint and UUID tests at the end call plain
 * functions and need no fixture.
 */
#include "requests/service_requests.h"

#include "config/config.h"
#include "config/config_paths.h"
#include "config/local_config.h"
#include "requests/requests_test_support.h"

namespace zel::requests {
namespace {

namespace data = ipc::data;
using ipc::Data;

// The rows are read requests and their exact replies. Several expect an empty value in the reply,
// which is different from no reply: an unknown name, an unconfirmed key and a missing proxy are
// still answered.
TEST_F(HandlerFixture, ValueRequestsAreAnsweredWithTheSameVariant) {
  config::set_option("allow-websocket", "Y");
  // A server of the device's own: the punch options read as "N" while unset.
  config::set_option("custom-rendezvous-server", "rs.private.example");
  const std::string system_info = "log_path: " + config::log_path() +
                                  ", config: " + config::config_file_path("").string() +
                                  ", username: " + ipc::effective_user_name();
  const std::pair<Data, Data> cases[] = {
      {data::SystemInfo{}, data::SystemInfo{system_info}},
      {data::MouseMoveTime{}, data::MouseMoveTime{0}},
      {data::OnlineStatus{}, data::OnlineStatus{std::pair(std::int64_t{0}, false)}},
      {data::NatType{}, data::NatType{0}},
      {data::VideoConnCount{}, data::VideoConnCount{0}},
      {data::ControlPermissionsRemoteModify{std::optional<bool>(true)},
       data::ControlPermissionsRemoteModify{}},
      {data::Config{{"no-such-name", std::nullopt}}, data::Config{{"no-such-name", std::nullopt}}},
      {data::Config{{"fingerprint", std::nullopt}}, data::Config{{"fingerprint", std::nullopt}}},
      {data::Config{{"hide_cm", std::nullopt}}, data::Config{{"hide_cm", std::nullopt}}},
      {data::ConfirmedKey{}, data::ConfirmedKey{}},
      {data::Socks{}, data::Socks{}},
      {data::SocksWs{}, data::SocksWs{std::pair(std::optional<config::Socks5Server>(), "Y")}},
      {data::HwCodecConfig{}, data::HwCodecConfig{}},
      {data::WaylandScreencastRestoreToken{{"enable-udp-punch", "get"}},
       data::WaylandScreencastRestoreToken{{"enable-udp-punch", "N"}}},
  };
  for (const auto& [request, expected] : cases) {
    auto replies = exchange(request);
    // Exactly one reply: none, or a second one, would both break the handler's contract.
    ASSERT_EQ(replies.size(), 1u) << ipc::data_name(request);
    EXPECT_EQ(replies[0], expected) << ipc::data_name(request);
  }
}

// Silence has different causes here: some variants have no rule, some are sets that are ignored,
// and others do their work without an answer.
TEST_F(HandlerFixture, RequestsWithoutARuleOrSetsGetNoReply) {
  const Data requests[] = {
      data::Config{{"no-such-name", "x"}},
      data::InstallOption{std::pair<std::string, std::string>("a", "b")},
      data::VideoConnCount{5},
      data::ConfirmedKey{std::pair(config::Bytes{1}, config::Bytes{2})},
      data::SocksWs{std::pair(std::optional<config::Socks5Server>(), "N")},
      data::WaylandScreencastRestoreToken{{"k", "GET"}},
      data::Test{},
      data::Theme{"dark"},
      data::TestRendezvousServer{},
      data::CheckHwcodec{},
      data::ClearTrustedDevices{},
  };
  for (const auto& request : requests)
    EXPECT_TRUE(exchange(request).empty()) << ipc::data_name(request);
  // These two requests were silent but did run, once each.
  EXPECT_EQ(recorded.latency_tests, 1);
  EXPECT_EQ(recorded.hwcodec_checks, 1);
  // Shows that `InstallOption` stored nothing under its name.
  EXPECT_TRUE(config::get_option("a").empty());
}

TEST_F(HandlerFixture, ConfigSetStoresAndLogsOnlyTheName) {
  // Confirmed first, so that the check below can see the id change clear it.
  config::set_key_confirmed(true);
  EXPECT_TRUE(exchange(data::Config{{"id", "123456789"}}).empty());
  EXPECT_EQ(config::get_id(), "123456789");
  EXPECT_FALSE(config::get_key_confirmed());

  EXPECT_TRUE(exchange(data::Config{{"permanent-password", "Secret-pw-1"}}).empty());
  // Reading the value back proves the store, since the set itself gives no reply.
  EXPECT_EQ(exchange(data::Config{{"permanent-password", std::nullopt}}),
            (std::vector<Data>{data::Config{{"permanent-password", "Secret-pw-1"}}}));

  // The sent value must not be used: the password has to differ both from the old one and from the
  // text in the request.
  const std::string before = config::get_temporary_password();
  exchange(data::Config{{"temporary-password", "ignored"}});
  EXPECT_NE(config::get_temporary_password(), before);
  EXPECT_NE(config::get_temporary_password(), "ignored");

  const std::string text = log();
  EXPECT_NE(text.find("id updated"), std::string::npos);
  EXPECT_NE(text.find("permanent-password updated"), std::string::npos);
  EXPECT_NE(text.find("temporary-password updated"), std::string::npos);
  // The names may be logged, the values may not.
  EXPECT_EQ(text.find("Secret-pw-1"), std::string::npos);
  EXPECT_EQ(text.find("123456789"), std::string::npos);

  // The second start reads what the first stored.
  config::reset_config_store_for_tests();
  EXPECT_EQ(config::get_id(), "123456789");
  EXPECT_EQ(config::get_permanent_password(), "Secret-pw-1");
}

// The first part carries the port added to the server in use, while the list after it keeps the
// text as configured.
TEST_F(HandlerFixture, ServerListAndFingerprintNames) {
  config::set_option("custom-rendezvous-server", "rs.example.test");
  EXPECT_EQ(exchange(data::Config{{"rendezvous_server", std::nullopt}}),
            (std::vector<Data>{
                data::Config{{"rendezvous_server", "rs.example.test:21116,rs.example.test"}}}));
  config::set_key_confirmed(true);
  auto replies = exchange(data::Config{{"fingerprint", std::nullopt}});
  ASSERT_EQ(replies.size(), 1u);
  const auto& value = std::get<data::Config>(replies[0]).value.second;
  ASSERT_TRUE(value);
  // 32 key bytes give 64 hex digits plus 15 spaces between the 16 groups.
  EXPECT_EQ(value->size(), 79u);
  EXPECT_EQ(*value, key_fingerprint(config::get_key_pair().public_key));
}

// One map exercises both effects: "api-server" leads to the restart line, and the privacy key
// reaches its action before the map is stored.
TEST_F(HandlerFixture, OptionsSetAcknowledgesStoresAndReacts) {
  config::OptionMap map{{"api-server", "http://127.0.0.1:21114"},
                        {"privacy-mode-impl-key", "privacy_mode_impl_mag"}};
  EXPECT_EQ(exchange(data::Options{map}), (std::vector<Data>{data::Options{}}));
  EXPECT_EQ(config::get_option("api-server"), "http://127.0.0.1:21114");
  EXPECT_EQ(recorded.privacy_switches, std::vector<std::string>{"privacy_mode_impl_mag"});
  // Holds the UDP state from before the store, one entry per options set.
  EXPECT_EQ(recorded.nat_checks, std::vector<bool>{true});
  const std::string text = log();
  EXPECT_NE(text.find("server restart"), std::string::npos);

  // The same map again: nothing changes, nothing is logged.
  exchange(data::Options{map});
  // The earlier `log()` call emptied the capture, so a hit here could only come from the second
  // exchange.
  EXPECT_EQ(log().find("server restart"), std::string::npos);
}

// Two rounds with the same proxy show that the announcement does not depend on a change.
TEST_F(HandlerFixture, SocksSetAlwaysAnnouncesARestart) {
  const config::Socks5Server proxy{"127.0.0.1:1080", "u", "p"};
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(exchange(data::Socks{proxy}).empty());
    const std::string text = log();
    EXPECT_NE(text.find("server restart"), std::string::npos);
    EXPECT_NE(text.find("socks updated"), std::string::npos);
  }
  EXPECT_EQ(config::get_socks(), proxy);
  // The first round starts without a proxy, so UDP was allowed before it; the second starts with
  // the proxy from the first, so it was not.
  EXPECT_EQ(recorded.nat_checks, (std::vector<bool>{true, false}));
  // An empty proxy text clears the settings.
  exchange(data::Socks{config::Socks5Server{"", "u", "p"}});
  EXPECT_FALSE(config::get_socks());
  // Clearing the proxy still reports the state before it, when the proxy was set.
  EXPECT_EQ(recorded.nat_checks.back(), false);
}

TEST_F(HandlerFixture, SyncConfigRoundTripAndTrustedDevices) {
  auto replies = exchange(data::SyncConfig{});
  ASSERT_EQ(replies.size(), 1u);
  auto records = std::get<data::SyncConfig>(replies[0]).value;
  ASSERT_TRUE(records);
  // Changes one option in the records just read, so the difference the handler finds is this one.
  records->second.options["stop-service"] = "Y";
  EXPECT_EQ(exchange(data::SyncConfig{records}), (std::vector<Data>{data::SyncConfig{}}));
  EXPECT_EQ(config::get_option("stop-service"), "Y");
  EXPECT_NE(log().find("server restart"), std::string::npos);
  // Two exchanges but one check: reading the configuration does not start a NAT test.
  EXPECT_EQ(recorded.nat_checks.size(), 1u);
}

TEST_F(HandlerFixture, HardwareCodecConfigurationGoesThroughTheRuntime) {
  EXPECT_TRUE(exchange(data::HwCodecConfig{std::string("{}")}).empty());
  EXPECT_EQ(recorded.hwcodec_texts, std::vector<std::string>{"{}"});
  // The fixture's action only records the text, so the runtime is given the findings directly
  // before they can be read back.
  runtime::set_hwcodec_config("{}");
  // The answer is written out from the parsed findings: "{}" comes back with its fields filled in,
  // not as the text that was sent.
  EXPECT_EQ(exchange(data::HwCodecConfig{}),
            (std::vector<Data>{data::HwCodecConfig{
                std::string(R"({"signature":0,"ram_encode":[],"ram_decode":[]})")}}));
}

TEST_F(HandlerFixture, SwitchSidesGivesFreshVersionFourUuids) {
  auto first = exchange(data::SwitchSidesRequest{});
  auto second = exchange(data::SwitchSidesRequest{});
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  const auto& a = std::get<data::SwitchSidesRequest>(first[0]).value;
  const auto& b = std::get<data::SwitchSidesRequest>(second[0]).value;
  EXPECT_EQ(a.size(), 36u);
  // Index 14 follows 8 digits, a dash, 4 digits and a dash: it is the first digit of the third
  // group, the version.
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(a, b);
}

TEST(KeyFingerprint, GroupsOfFour) {
  std::vector<std::uint8_t> key(32);
  // Spreads the values over both hex digits. From i = 29 on the product passes 255 and wraps: 261
  // becomes 5.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 9);
  const std::string text = key_fingerprint(key);
  EXPECT_EQ(text.size(), 79u);
  // Bytes 0, 9, 18, 27, 36 and 45 make three full groups, each with the space after it.
  EXPECT_EQ(text.substr(0, 15), "0009 121b 242d ");
  EXPECT_EQ(key_fingerprint({}), "");
  // An odd number of bytes ends in a short group, without padding or a trailing space.
  const std::uint8_t three[] = {0xAB, 0xCD, 0xEF};
  EXPECT_EQ(key_fingerprint(three), "abcd ef");
}

// All ones shows that the masks clear the right bits, all zeros that the version and variant bits
// are set.
TEST(UuidText, VersionAndVariantBits) {
  std::uint8_t bytes[16];
  std::fill(std::begin(bytes), std::end(bytes), 0xFF);
  EXPECT_EQ(uuid_v4_text(bytes), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  std::fill(std::begin(bytes), std::end(bytes), 0x00);
  EXPECT_EQ(uuid_v4_text(bytes), "00000000-0000-4000-8000-000000000000");
}

}  // namespace
}  // namespace zel::requests
