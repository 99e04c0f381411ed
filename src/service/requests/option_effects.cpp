/*
 * Compares options before and after a store and sets off what the difference calls for. A caller
 * takes a snapshot, stores the new options, then passes the snapshot to the reaction code, which
 * reads the current values itself; the order matters, since a snapshot taken after the store would
 * show no change. The voice-call device is process-wide state behind a mutex, separate from the
 * stored option. The restart functions here write log lines.
 */
#include "requests/option_effects.h"

#include <mutex>

#include "config/config.h"
#include "config/local_config.h"
#include "log/log.h"

#ifndef ZEL_PUBLIC_RENDEZVOUS_DOMAIN
#error "ZEL_PUBLIC_RENDEZVOUS_DOMAIN must be set by the build"
#endif

namespace zel::requests {
namespace {

struct VoiceDevice {
  std::mutex lock;
  std::optional<std::string> device;
};

// Built on first use, and that first construction is thread-safe in C++. Callers must still take
// `lock` before touching `device`.
VoiceDevice& voice_device() {
  static VoiceDevice d;
  return d;
}

}  // namespace

OptionSnapshot take_option_snapshot() {
  OptionSnapshot s;
  s.stop_service = config::get_option("stop-service");
  s.rendezvous_servers = config::get_rendezvous_servers();
  s.audio_input = config::get_option("audio-input");
  s.voice_call_input = config::get_option("voice-call-input");
  s.allow_websocket = config::get_option("allow-websocket");
  s.disable_udp = config::get_option("disable-udp");
  s.allow_insecure_tls_fallback = config::get_option("allow-insecure-tls-fallback");
  s.api_server = config::get_option("api-server");
  return s;
}

void react_to_option_changes(const OptionSnapshot& before,
                             const std::function<void()>& reset_tls_cache) {
  // A change of the TLS fallback takes this branch alone, so a simultaneous change of, say,
  // "api-server" does not log a second restart. The server lists below compare in order: "a,b"
  // against "b,a" is a change.
  if (config::get_option("allow-insecure-tls-fallback") != before.allow_insecure_tls_fallback) {
    if (reset_tls_cache) reset_tls_cache();
    note_rendezvous_restart();
  } else if (config::get_option("stop-service") != before.stop_service ||
             config::get_rendezvous_servers() != before.rendezvous_servers ||
             config::get_option("allow-websocket") != before.allow_websocket ||
             config::get_option("disable-udp") != before.disable_udp ||
             config::get_option("api-server") != before.api_server) {
    note_rendezvous_restart();
  }
  // Independent of the restart above. If the voice device changes as well, the audio line appears
  // twice, once from here and once from the store call.
  if (config::get_option("audio-input") != before.audio_input) note_audio_restart();
  if (std::string voice = config::get_option("voice-call-input"); voice != before.voice_call_input)
    store_voice_call_input_device(std::move(voice));
}

void note_rendezvous_restart() {
  zel::log::emit(zel::log::Level::Info, "dodudozari::rendezvous_mediator", __FILE__, __LINE__,
                 "server restart");
}

void note_audio_restart() {
  zel::log::emit(zel::log::Level::Info, "dodudozari::server::audio_service", __FILE__, __LINE__,
                 "restart the audio service, freezing now...");
}

// No device and an empty name are different values, so storing "" over nullopt counts as a change.
void store_voice_call_input_device(std::optional<std::string> device) {
  {
    // The scope ends the lock before the log call, so the mutex is not held while logging.
    std::lock_guard lock(voice_device().lock);
    if (voice_device().device == device) return;
    voice_device().device = std::move(device);
  }
  note_audio_restart();
}

std::optional<std::string> load_voice_call_input_device() {
  std::lock_guard lock(voice_device().lock);
  return voice_device().device;
}

void reset_voice_call_input_device_for_tests() {
  std::lock_guard lock(voice_device().lock);
  voice_device().device.reset();
}

std::string_view public_rendezvous_domain() { return ZEL_PUBLIC_RENDEZVOUS_DOMAIN; }

std::string get_local_option_with_punch_default(std::string_view key) {
  std::string value = config::get_local_option(key);
  // Only an unset punch option gets a default; a stored "Y" is returned as it is. With domain D,
  // the server "rs1.D:21116" matches "D:" and the empty value is returned, while another server
  // yields "N".
  if ((key == "enable-udp-punch" || key == "enable-ipv6-punch") && value.empty()) {
    const std::string server = config::get_rendezvous_server();
    const std::string domain(public_rendezvous_domain());
    // The server in use carries the default port, so "domain:" counts too.
    if (server.find(domain + "/") != std::string::npos ||
        server.find(domain + ":") != std::string::npos || server.ends_with(domain))
      return value;
    return "N";
  }
  return value;
}

}  // namespace zel::requests
