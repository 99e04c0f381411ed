/*
 * Drives the option reactions against the real configuration store and counts the log lines they
 * leave. Each table case resets the store, sets the old options, takes a snapshot, stores the new
 * ones and then reacts, the same order the request handler uses. The log is drained between steps,
 * so a count covers just the step before it.
 */
#include "requests/option_effects.h"

#include "config/config.h"
#include "config/local_config.h"
#include "requests/requests_test_support.h"

namespace zel::requests {
namespace {

// Restarts the search one character past each hit, so the loop moves on and ends at the first
// npos.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

constexpr const char* kRestart = "server restart";
constexpr const char* kAudio = "restart the audio service, freezing now...";

// The rows give the expected number of restart lines, audio lines and cache resets. The combined
// TLS and API server row expects one restart, not two; the audio and voice row expects two audio
// lines.
TEST_F(HandlerFixture, ReactionsToOptionChanges) {
  const struct {
    const char* what;
    config::OptionMap before;
    config::OptionMap after;
    std::size_t restarts;
    std::size_t audio;
    int tls_resets;
  } cases[] = {
      {"nothing changed", {{"api-server", "a"}}, {{"api-server", "a"}}, 0, 0, 0},
      {"stop-service set", {}, {{"stop-service", "Y"}}, 1, 0, 0},
      {"tls fallback and api server",
       {},
       {{"allow-insecure-tls-fallback", "Y"}, {"api-server", "b"}},
       1,
       0,
       1},
      {"server list order",
       {{"rendezvous-servers", "a.example,b.example"}},
       {{"rendezvous-servers", "b.example,a.example"}},
       1,
       0,
       0},
      {"websocket", {}, {{"allow-websocket", "Y"}}, 1, 0, 0},
      {"disable udp", {}, {{"disable-udp", "Y"}}, 1, 0, 0},
      {"audio and voice", {}, {{"audio-input", "mic"}, {"voice-call-input", "mic"}}, 0, 2, 0},
      {"audio only", {}, {{"audio-input", "mic"}}, 0, 1, 0},
  };
  for (const auto& c : cases) {
    config::reset_config_store_for_tests();
    // The voice device lives outside the store, so resetting the store does not clear it. Left at
    // "mic" by one case, it would swallow the audio line of a later one.
    reset_voice_call_input_device_for_tests();
    config::set_option("serial", "");
    config::set_options(c.before);
    // A server list only counts from the store once the serial says so.
    config::set_serial(4);
    // Discards what the setup logged, so the text taken below holds the reaction's lines.
    log();
    const OptionSnapshot snapshot = take_option_snapshot();
    config::set_options(c.after);
    int resets = 0;
    react_to_option_changes(snapshot, [&] { ++resets; });
    const std::string text = log();
    EXPECT_EQ(count(text, kRestart), c.restarts) << c.what << "\n" << text;
    EXPECT_EQ(count(text, kAudio), c.audio) << c.what;
    EXPECT_EQ(resets, c.tls_resets) << c.what;
  }
}

// The fixture starts with no device: the first "mic" is a change, the second is not, hence one
// line in total.
TEST_F(HandlerFixture, VoiceDeviceStoredOncePerChange) {
  store_voice_call_input_device(std::string("mic"));
  store_voice_call_input_device(std::string("mic"));
  EXPECT_EQ(count(log(), kAudio), 1u);
  // An empty device name is still a device.
  store_voice_call_input_device(std::string());
  EXPECT_EQ(load_voice_call_input_device(), std::string());
  EXPECT_EQ(count(log(), kAudio), 1u);
}

// The row on the public domain expects the empty value back instead of "N", and "theme" shows that
// other keys get no default.
TEST_F(HandlerFixture, PunchOptionsDefaultToOffWithAPrivateServer) {
  const struct {
    std::string key;
    std::string stored;
    std::string server;
    std::string expected;
  } cases[] = {
      {"enable-udp-punch", "", "rs.example.test", "N"},
      {"enable-ipv6-punch", "", "rs.example.test", "N"},
      {"enable-udp-punch", "Y", "rs.example.test", "Y"},
      {"enable-udp-punch", "", std::string("rs1.") + std::string(public_rendezvous_domain()), ""},
      {"theme", "", "rs.example.test", ""},
  };
  for (const auto& c : cases) {
    config::set_local_option(c.key, c.stored);
    config::set_option("custom-rendezvous-server", c.server);
    EXPECT_EQ(get_local_option_with_punch_default(c.key), c.expected) << c.key << " " << c.server;
    config::set_local_option(c.key, "");
  }
}

}  // namespace
}  // namespace zel::requests
