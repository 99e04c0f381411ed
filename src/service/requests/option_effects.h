// What a change of options or proxy settings sets off: the log lines that
// announce restarts, emptying the TLS caches, the voice-call input device.
// The request handler takes a snapshot before the store and reacts after it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::requests {

struct OptionSnapshot {
  std::string stop_service;
  std::vector<std::string> rendezvous_servers;
  std::string audio_input;
  std::string voice_call_input;
  std::string allow_websocket;
  std::string disable_udp;
  std::string allow_insecure_tls_fallback;
  std::string api_server;
};

OptionSnapshot take_option_snapshot();

// Compares with the current values: "server restart" at most once, the
// audio restart line up to twice. `reset_tls_cache` runs when
// "allow-insecure-tls-fallback" changed.
void react_to_option_changes(const OptionSnapshot& before,
                             const std::function<void()>& reset_tls_cache);

void note_rendezvous_restart();
void note_audio_restart();

// Keeps the device for voice calls (in memory only); logs the audio restart
// when it changed.
void store_voice_call_input_device(std::optional<std::string> device);
std::optional<std::string> load_voice_call_input_device();
void reset_voice_call_input_device_for_tests();

// The domain of the public rendezvous service (a build setting).
std::string_view public_rendezvous_domain();

// Local option; the two hole-punching options read "N" while unset unless
// the device uses the public rendezvous service.
std::string get_local_option_with_punch_default(std::string_view key);

}  // namespace zel::requests
