// End-to-end tests of the service's requests: every request of the handler
// against the real binary, what reaches the files on disk, Close in each
// role, the signed custom-client file and the hardware-codec check.
#include <gtest/gtest.h>

#include <toml++/toml.h>

#include "config/config.h"
#include "ipc/data_codec.h"
#include "runtime/test_signer.h"
#include "service_test_fixture.h"

namespace zel::service_testing {
namespace {

namespace data = ipc::data;
using ipc::Data;

// Each test starts the real program, sends it requests through the separate client program, and
// judges the result by the answers, the files in config_dir and the service log. A test that needs
// a signed custom file runs a copy made by install_bundle instead of the one in the build
// directory.
class ServiceRequests : public ServiceProcessTest {
 protected:
  // A bundle whose service verifies with the test signer's key.
  static void install_bundle(const fs::path& bundle) {
    fs::create_directories(bundle / "MacOS");
    fs::create_directories(bundle / "Resources");
    // Without this option copy_file throws when the target exists, so a bundle could not be
    // installed over an earlier one.
    const auto replace = fs::copy_options::overwrite_existing;
    fs::copy_file(build_dir() / "service_test_key", bundle / "MacOS/service", replace);
    // The client has to lie beside the service: the peer check refuses a client that runs from
    // another directory.
    fs::copy_file(build_dir() / "service_ipc_client", bundle / "MacOS/service_ipc_client", replace);
  }
};

// Runs in phases: defaults of an empty store, single writes, a whole-record write, the files and
// the log, then a restart. check_values runs once on each side of the restart, so both services
// must give the same answers.
TEST_F(ServiceRequests, EveryRequestReachesTheStoreAndSurvivesARestart) {
  Child first = spawn_service();
  ASSERT_TRUE(wait_ready(first));

  // Reads before anything was stored.
  EXPECT_EQ(one(data::OnlineStatus{}), Data(data::OnlineStatus{std::pair(std::int64_t{0}, false)}));
  EXPECT_EQ(one(data::NatType{}), Data(data::NatType{0}));
  EXPECT_EQ(one(data::ConfirmedKey{}), Data(data::ConfirmedKey{}));
  EXPECT_EQ(one(data::Socks{}), Data(data::Socks{}));
  EXPECT_EQ(one(data::VideoConnCount{}), Data(data::VideoConnCount{0}));
  EXPECT_EQ(one(data::ControlPermissionsRemoteModify{}),
            Data(data::ControlPermissionsRemoteModify{}));
  EXPECT_EQ(config_get("fingerprint"), "<absent>");
  // The test name is not the product name: a custom client.
  EXPECT_EQ(config_get("hide_cm"), "false");
  EXPECT_EQ(config_get("voice-call-input"), "<absent>");
  // A name the service does not know reads the same as a known one without a value.
  EXPECT_EQ(config_get("no-such-name"), "<absent>");
  EXPECT_NE(config_get("rendezvous_servers"), "<absent>");
  const std::string uuid =
      std::get<data::SwitchSidesRequest>(one(data::SwitchSidesRequest{})).value;
  // 32 hex digits and 4 hyphens make 36 characters; the next request must bring a different UUID.
  EXPECT_EQ(uuid.size(), 36u);
  EXPECT_NE(uuid, std::get<data::SwitchSidesRequest>(one(data::SwitchSidesRequest{})).value);
  const std::string info = std::get<data::SystemInfo>(one(data::SystemInfo{})).value.value_or("");
  EXPECT_NE(info.find("config: " + config_file("").string()), std::string::npos) << info;

  // Writes, none of them answered.
  const std::string temporary = config_get("temporary-password");
  tell(data::Config{{"id", "123456789"}});
  tell(data::Config{{"salt", "s4lt"}});
  tell(data::Config{{"unlock-pin", "2468"}});
  tell(data::Config{{"permanent-password", "Secret-pw-1"}});
  // The service must not adopt this text. check_values later expects a password that is neither
  // "ignored" nor the one read before the writes.
  tell(data::Config{{"temporary-password", "ignored"}});
  tell(data::Config{{"no-such-name", "x"}});
  tell(data::Config{{"voice-call-input", "mic-e2e"}});
  tell(data::Socks{config::Socks5Server{"127.0.0.1:1080", "proxy-user", "proxy-pw-9"}});
  tell(data::ClearTrustedDevices{});
  tell(data::RemoveTrustedDevices{{config::Bytes{1, 2, 3}}});
  // This write must leave no trace among the options; check_values looks for the key and expects a
  // count of 0.
  tell(data::InstallOption{std::pair<std::string, std::string>("e2e-install", "x")});
  tell(data::ConfirmedKey{std::pair(config::Bytes{1}, config::Bytes{2})});
  tell(data::TestRendezvousServer{});
  // Options with a map is a write and is answered by an empty Options, whereas an empty Options is
  // the request to read.
  EXPECT_EQ(exchange({data::Options{config::OptionMap{{"e2e-key", "v1"}}}}, 1),
            std::vector<Data>{data::Options{}});
  EXPECT_EQ(one(data::WaylandScreencastRestoreToken{{"e2e-token", "clear"}}),
            Data(data::WaylandScreencastRestoreToken{{"e2e-token", ""}}));
  tell(data::WaylandScreencastRestoreToken{{"e2e-token", "GET"}});

  // A whole-record exchange: the records read, one option added, written back.
  auto synced = std::get<data::SyncConfig>(one(data::SyncConfig{})).value;
  // The records are dereferenced below, so a missing value has to end the test here.
  ASSERT_TRUE(synced);
  EXPECT_EQ(synced->first.id, "123456789");
  EXPECT_EQ(synced->second.options.at("e2e-key"), "v1");
  // This is the only change to the records read, so check_values also proves that writing them
  // back leaves the id, salt, passwords and proxy as they were.
  synced->second.options["e2e-sync"] = "s1";
  EXPECT_EQ(exchange({data::SyncConfig{synced}}, 1), std::vector<Data>{data::SyncConfig{}});

  auto check_values = [&] {
    EXPECT_EQ(config_get("id"), "123456789");
    EXPECT_EQ(config_get("salt"), "s4lt");
    EXPECT_EQ(config_get("unlock-pin"), "2468");
    EXPECT_EQ(config_get("permanent-password"), "Secret-pw-1");
    const std::string now = config_get("temporary-password");
    EXPECT_NE(now, "ignored");
    EXPECT_NE(now, temporary);
    auto options = std::get<data::Options>(one(data::Options{})).value;
    // A failed ASSERT returns from the lambda only; the test itself goes on after the call.
    ASSERT_TRUE(options);
    EXPECT_EQ(options->count("e2e-install"), 0u);
    EXPECT_EQ(options->at("e2e-key"), "v1");
    EXPECT_EQ(options->at("e2e-sync"), "s1");
    const config::Socks5Server socks{"127.0.0.1:1080", "proxy-user", "proxy-pw-9"};
    EXPECT_EQ(one(data::Socks{}), Data(data::Socks{socks}));
    EXPECT_EQ(one(data::SocksWs{}), Data(data::SocksWs{std::pair(std::optional(socks), "")}));
  };
  check_values();
  EXPECT_EQ(config_get("voice-call-input"), "mic-e2e");

  // On disk: the values in the TOML records, no secret in the clear.
  const toml::table first_record = toml::parse_file(config_file("").string());
  // With the empty fallback a missing key or one of another type fails the comparison instead of
  // throwing.
  EXPECT_EQ(first_record["salt"].value_or(std::string()), "s4lt");
  const toml::table second_record = toml::parse_file(config_file("2").string());
  EXPECT_EQ(second_record["options"]["e2e-key"].value_or(std::string()), "v1");
  EXPECT_EQ(second_record["options"]["e2e-sync"].value_or(std::string()), "s1");
  EXPECT_EQ(second_record["socks"]["proxy"].value_or(std::string()), "127.0.0.1:1080");
  for (const char* suffix : {"", "2"}) {
    const std::string text = read_file(config_file(suffix));
    for (const char* secret : {"Secret-pw-1", "proxy-pw-9", "2468"})
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << suffix;
  }
  const std::string log = service_log();
  // The chosen microphone is looked for here too, although it is not a password: the log may say
  // that a setting changed, but not to what.
  for (const char* secret : {"Secret-pw-1", "proxy-pw-9", "2468", "mic-e2e"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " logged";
  EXPECT_NE(log.find("permanent-password updated"), std::string::npos);
  EXPECT_NE(log.find("socks updated"), std::string::npos);

  // A second start reads what the first stored; the device choice is not kept.
  stop(first);
  // The first service must have ended by now. While it runs it keeps the endpoint, and a second
  // instance just exits.
  Child second = spawn_service();
  ASSERT_TRUE(wait_ready(second));
  check_values();
  EXPECT_EQ(config_get("voice-call-input"), "<absent>");
}

TEST_F(ServiceRequests, RequestsOfTheWrongShapeAreDroppedAndChangeNothing) {
  Child c = spawn_service();
  ASSERT_TRUE(wait_ready(c));
  tell(data::Config{{"salt", "kept-salt"}});
  // Gives both files known content, the salt in the first and the option in the second, before
  // their text is taken for comparison.
  ASSERT_EQ(exchange({data::Options{config::OptionMap{{"e2e-key", "kept"}}}}, 1).size(), 1u);
  const std::string first = read_file(config_file(""));
  const std::string second = read_file(config_file("2"));
  // Only the last text is answered: every other one is refused or has no rule.
  const auto lines =
      ask({"--answers", "1", "--raw", R"({"t":"Config","c":["salt",5]})",
           R"({"t":"Config","c":"salt"})", R"({"t":"Options","c":{"e2e-key":1}})",
           R"({"t":"Options","c":["e2e-key"]})",
           R"({"t":"Socks","c":{"proxy":5,"username":"","password":""}})",
           R"({"t":"SyncConfig","c":[1,2]})", R"({"t":"RemoveTrustedDevices","c":[[300]]})",
           R"({"t":"NoSuchVariant","c":1})", R"({"t":"Config","c":["salt","late"],"t":"Config"})",
           R"({"t":"ClickTime","c":1})"});
  // Any answer to an earlier text would arrive first and show up here. Among those texts, 300 does
  // not fit into a byte, and the "late" salt would be a valid write but for its repeated "t".
  EXPECT_EQ(lines, std::vector<std::string>{R"({"t":"ClickTime","c":0})"});
  EXPECT_EQ(read_file(config_file("")), first);
  EXPECT_EQ(read_file(config_file("2")), second);
  // Equal files do not rule out a change held in memory, so the running service is asked as well.
  EXPECT_EQ(config_get("salt"), "kept-salt");
}

TEST_F(ServiceRequests, CloseEndsEachRoleAndKeepsTheFiles) {
  struct Role {
    std::vector<std::string> args;
    // Whether the log must contain the relaunch request after Close; for the other roles it must
    // not.
    bool relaunches;
  };
  const Role roles[] = {{{}, true}, {{"--server"}, false}, {{"--cm"}, false}};
  for (const Role& role : roles) {
    SCOPED_TRACE(role.args.empty() ? "main" : role.args[0]);
    // The name grows by one "r" each round, so a role does not start on the files and log of the
    // one before.
    use_app_name(app_ + "r");
    Child c = spawn_service(role.args);
    ASSERT_TRUE(wait_ready(c));
    ASSERT_EQ(exchange({data::Options{config::OptionMap{{"e2e-kept", "yes"}}}}, 1).size(), 1u);
    const std::string before = read_file(config_file("2"));
    int status = 0;
    client({ipc::encode_data(data::Close{})}, &status);
    EXPECT_NE(status, 0);  // never answered
    // An exit by the service itself with this code; wait_exit gives -1 for a process ended by a
    // signal.
    EXPECT_EQ(wait_exit(children_.back()), 255);
    EXPECT_EQ(read_file(config_file("2")), before);
    const std::string log = service_log();
    EXPECT_NE(log.find("Receive close message"), std::string::npos);
    EXPECT_NE(log.find("fix_key_down_timeout_at_exit"), std::string::npos);
    // Comparing the two booleans covers both directions: the line is required for the main role
    // and forbidden for "--server" and "--cm".
    EXPECT_EQ(log.find("Relaunch of /Applications/" + app_ + ".app requested") != std::string::npos,
              role.relaunches)
        << log;
  }
}

TEST_F(ServiceRequests, SignedCustomClientFileNamesTheApplicationAndPresetsOptions) {
  const fs::path bundle = home_ / "Custom.app";
  install_bundle(bundle);
  const std::string custom_name = "TellmoraCustom" + std::to_string(::getpid());
  {
    // The inner block closes the stream, so the whole text is on disk before the service starts
    // and reads it.
    std::ofstream out(bundle / "Resources/custom.txt");
    out << runtime::testing::signed_text(
        R"({"app-name":")" + custom_name +
        R"(","default-settings":{"e2e-default":"d1","e2e-both":"d"},"override-settings":{"e2e-both":"o","e2e-ignored":5}})");
  }
  // The name has to come from the signed file. The fixture is still told it, to look for the
  // endpoint and the files where the service should put them.
  app_name_from_env_ = false;
  use_app_name(custom_name);
  Child c = spawn_service({}, bundle / "MacOS/service");
  ASSERT_TRUE(wait_ready(c));
  // Requests go through the client copied into the bundle; the one in the build directory would be
  // refused.
  const fs::path dir = bundle / "MacOS";
  const std::string info =
      std::get<data::SystemInfo>(one(data::SystemInfo{}, dir)).value.value_or("");
  EXPECT_NE(info.find("Logs/" + custom_name + ", config: "), std::string::npos) << info;
  auto options = std::get<data::Options>(one(data::Options{}, dir)).value;
  ASSERT_TRUE(options);
  EXPECT_EQ(options->at("e2e-default"), "d1");
  // Both sections set this key, to "d" and "o", and the override wins. "e2e-default" has no
  // override and stays "d1"; "e2e-ignored" holds a number, so it alone is dropped.
  EXPECT_EQ(options->at("e2e-both"), "o");
  EXPECT_EQ(options->count("e2e-ignored"), 0u);
  // A custom build may hide the connection manager: the name is answered.
  auto hide = std::get<data::Config>(one(data::Config{{"hide_cm", std::nullopt}}, dir)).value;
  EXPECT_TRUE(hide.second.has_value());
}

TEST_F(ServiceRequests, BadCustomClientFilesKeepTheDefaultsAndAreLogged) {
  // 64 signature bytes and 35 of message make 99, which is 132 Base64 characters without padding.
  // Putting "=" in place of the last one leaves two unused bits, here 01, and a strict decoder
  // rejects them because they are not zero.
  const std::string good = runtime::testing::signed_text(R"({"override-settings":{"e2e-o":"1"}})");
  std::string forged = good;
  // Always a different letter of the alphabet, so the text still decodes. Character 10 covers bits
  // 60 to 65, which lie in the signature, so only the verification can fail.
  forged[10] = forged[10] == 'A' ? 'B' : 'A';
  // The cases fail at successive stages: decoding, signature check, parsing. The last text is
  // correctly signed, but it is an array where an object is needed.
  struct Case {
    const char* what;
    std::string text;
    const char* error;
  } cases[] = {
      {"non-canonical Base64", good.substr(0, good.size() - 1) + "=",
       "Failed to decode custom client config"},
      {"short signature", runtime::testing::base64({1, 2, 3}),
       "Failed to dec custom client config"},
      {"forged signature", forged, "Failed to dec custom client config"},
      {"not an object", runtime::testing::signed_text("[1,2]"),
       "Failed to parse custom client config"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Two cases expect the same error text, so with a shared log the later one could pass on the
    // line of the earlier.
    use_app_name(app_ + "b");
    const fs::path bundle = home_ / (app_ + ".app");
    install_bundle(bundle);
    // The temporary stream is closed at the end of this statement, before the service is started.
    std::ofstream(bundle / "Resources/custom.txt") << c.text;
    Child child = spawn_service({}, bundle / "MacOS/service");
    ASSERT_TRUE(wait_ready(child));
    auto options = std::get<data::Options>(one(data::Options{}, bundle / "MacOS")).value;
    ASSERT_TRUE(options);
    // The service must run without the file's settings: the first and third texts derive from one
    // that sets this key.
    EXPECT_EQ(options->count("e2e-o"), 0u);
    EXPECT_NE(service_log().find(c.error), std::string::npos) << service_log();
    stop(children_.back());
  }
}

TEST_F(ServiceRequests, CheckHwcodecRunsTheChildWhichDeliversItsFindings) {
  Child c = spawn_service();
  ASSERT_TRUE(wait_ready(c));
  EXPECT_EQ(one(data::HwCodecConfig{}), Data(data::HwCodecConfig{}));
  // Sent twice in a row, so the second request may come while the first check is still running;
  // the findings must be the same.
  tell(data::CheckHwcodec{});
  tell(data::CheckHwcodec{});
  // CheckHwcodec is not answered, so the file the findings end up in is the sign that the child
  // has delivered them.
  ASSERT_TRUE(wait_written(config_dir(), app_ + "_hwcodec.toml")) << service_log();
  // The file is written before the reply form is kept: ask until it is there.
  const Data expected = data::HwCodecConfig{R"({"signature":0,"ram_encode":[],"ram_decode":[]})"};
  EXPECT_EQ(one(data::HwCodecConfig{}), expected);
  EXPECT_NE(read_file(config_file("_hwcodec")).find("signature"), std::string::npos);
}

}  // namespace
}  // namespace zel::service_testing
