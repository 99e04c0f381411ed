// Turns one client request into store changes, outside actions and at most one reply.
// `serve_client` reads requests in a loop and awaits `handle_service_request` for each, which lets
// `dispatch` do the synchronous part and then acts on the `Outcome` it returns: send, follow up,
// close or drop. Requests that replace options or the whole configuration record the old state
// before storing, and their follow-up compares against it after the reply. The follow-ups hold a
// reference to the `ServiceActions`, which must therefore outlive the handling.
#define ZEL_LOG_TARGET "dodudozari::ipc"

#include "requests/service_requests.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include "config/config.h"
#include "config/config_paths.h"
#include "config/local_config.h"
#include "config/trusted_devices.h"
#include "config/utf8.h"
#include "log/log.h"
#include "privacy_mode/privacy_mode.h"
#include "requests/option_effects.h"
#include "requests/socks_fetch.h"
#include "runtime/hwcodec_check.h"
#include "runtime/hwcodec_config.h"
#include "runtime/ipv6_probe.h"
#include "runtime/nat_type_test.h"
#include "runtime/rendezvous_latency.h"
#include "transport/proxy_connect.h"
#include "transport/tls.h"

namespace zel::requests {
namespace {

namespace asio = boost::asio;
namespace data = ipc::data;

constexpr char kHex[] = "0123456789abcdef";

// One invalid byte drops the whole text, not just the bad part, so the system information built
// from it stays valid UTF-8.
std::string utf8_or_empty(std::string text) {
  return config::is_valid_utf8(text) ? text : std::string();
}

// The comma depends on the text so far, not on the position: {"a", "b"} gives "a,b", and an empty
// first item leaves no leading comma.
std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ',';
    out += item;
  }
  return out;
}

// The ignored-error convention: debug rendering, then where it was dropped.
void log_dropped(const transport::Error& error, int line) {
  ZLOG_DEBUG("Error {{ message: \"{}\" }}, {}:{}:{}:1", error.message, ZEL_LOG_TARGET, __FILE__,
             line);
}

// Answers a `Config` read. Nullopt covers both an unknown name and a value that is withheld, and
// the client still gets a reply carrying the name.
std::optional<std::string> config_value(const std::string& name) {
  if (name == "id") return config::get_id();
  if (name == "salt") return config::get_salt();
  if (name == "unlock-pin") return config::get_unlock_pin();
  if (name == "trusted-devices") return config::get_trusted_devices_json();
  if (name == "temporary-password") return config::get_temporary_password();
  if (name == "permanent-password") return config::get_permanent_password();
  if (name == "rendezvous_servers") return join(config::get_rendezvous_servers());
  // The server in use comes first, then the list: "rs.example.test:21116,rs.example.test" for a
  // single custom server.
  if (name == "rendezvous_server")
    return config::get_rendezvous_server() + "," + join(config::get_rendezvous_servers());
  if (name == "fingerprint") {
    // Without a confirmed key the fingerprint reads as absent, although a key pair may exist.
    if (!config::get_key_confirmed()) return std::nullopt;
    return key_fingerprint(config::get_key_pair().public_key);
  }
  if (name == "hide_cm") {
    if (!is_custom_client()) return std::nullopt;
    return config::can_hide_cm() ? "true" : "false";
  }
  if (name == "voice-call-input") return load_voice_call_input_device();
  return std::nullopt;
}

// Accepts fewer names than `config_value` reads. An unknown name returns before the log line, so
// "updated" is logged only for a name that was handled.
void set_config_value(const std::string& name, std::string value) {
  if (name == "id") {
    // The confirmation does not carry over to a new id: the fingerprint and `ConfirmedKey` read as
    // empty until the key is confirmed again.
    config::set_key_confirmed(false);
    config::set_id(std::move(value));
  } else if (name == "salt") {
    config::set_salt(std::move(value));
  } else if (name == "unlock-pin") {
    config::set_unlock_pin(std::move(value));
  } else if (name == "permanent-password") {
    config::set_permanent_password(std::move(value));
  } else if (name == "temporary-password") {
    // The client's value is ignored; the request only asks for a new password.
    config::update_temporary_password();
  } else if (name == "voice-call-input") {
    store_voice_call_input_device(std::move(value));
  } else {
    return;
  }
  // Logs the name alone, since the value can be a password.
  ZLOG_INFO("{} updated", name);
}

std::int64_t largest_latency() {
  const auto table = config::get_rendezvous_latencies();
  // `max_element` returns the end iterator for an empty table, which must not be dereferenced.
  if (table.empty()) return 0;
  return std::max_element(table.begin(), table.end(),
                          [](const auto& a, const auto& b) { return a.second < b.second; })
      ->second;
}

}  // namespace

// Walks the key by hex digit, high half of each byte first. A 32-byte key gives 64 digits and 15
// spaces, 79 characters; an empty key gives an empty text.
std::string key_fingerprint(std::span<const std::uint8_t> key) {
  std::string out;
  for (std::size_t i = 0; i < key.size(); ++i) {
    for (int half = 0; half < 2; ++half) {
      const std::size_t position = i * 2 + static_cast<std::size_t>(half);
      // The digit position decides the spacing. For AB CD EF, digit 4 is the first of EF, so the
      // result is "abcd ef"; position 0 is excluded to avoid a leading space.
      if (position > 0 && position % 4 == 0) out += ' ';
      out += kHex[half == 0 ? key[i] >> 4 : key[i] & 0xF];
    }
  }
  return out;
}

bool is_custom_client() { return config::app_name() != config::kInitialAppName; }

std::string uuid_v4_text(const std::uint8_t (&random)[16]) {
  std::uint8_t bytes[16];
  std::memcpy(bytes, random, 16);
  // Keeps the low four bits and sets the version to 4: 0xFF becomes 0x4F.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  // Keeps the low six bits and sets the variant bits to 10: 0xFF becomes 0xBF, so the digit is one
  // of 8, 9, a or b.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // Dashes go before bytes 4, 6, 8 and 10, which makes 32 digits and 4 dashes, 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
  return out;
}

// One instance for the process, built on the first call and shared by later callers.
runtime::NatTypeTest& process_nat_type_test() {
  static runtime::NatTypeTest test([] {
    runtime::NatTypeTest::Hooks hooks;
    hooks.connect = [](std::optional<boost::asio::ip::tcp::endpoint> local, std::string target,
                       std::chrono::milliseconds timeout) {
      return transport::proxy_connect(std::move(target), local,
                                      static_cast<std::uint64_t>(timeout.count()));
    };
    // The hook yields nothing, so the result of the fetch is discarded here and the test goes on
    // either way.
    hooks.fetch_socks_ws = []() -> asio::awaitable<void> { (void)co_await fetch_socks_ws(); };
    hooks.start_ipv6_probe = runtime::start_ipv6_probe;
    return hooks;
  }());
  return test;
}

ServiceActions process_actions() {
  ServiceActions actions;
  actions.test_rendezvous_servers = runtime::test_rendezvous_servers;
  actions.check_hwcodec = runtime::check_hwcodec;
  actions.set_hwcodec_config = runtime::set_hwcodec_config;
  actions.switch_privacy_mode_impl = [](std::string_view key) {
    privacy_mode::switch_privacy_mode_impl(key);
  };
  actions.udp_allowed = runtime::NatTypeTest::udp_allowed;
  // Looks the test up at call time, so building the actions does not create it.
  actions.maybe_test_nat_type = [](bool before) {
    process_nat_type_test().maybe_test_nat_type(before);
  };
  actions.reset_tls_cache = transport::reset_tls_cache;
  actions.close_steps = process_close_steps;
  return actions;
}

namespace {

// What one request leads to once its synchronous steps are done. Replies
// are built before anything is awaited, so no temporary lives across a
// suspension point.
struct Outcome {
  // Empty means that nothing is sent, as for most set requests.
  std::optional<ipc::Data> reply;
  // Runs after the reply, however its send ended.
  std::function<void()> after;
  // `close` runs the close steps; `drop_connection` just closes this client's socket.
  bool close = false;
  bool drop_connection = false;
};

// Does everything that needs no await. It may move values out of `request`, so the caller must not
// read the request afterwards. A variant holds one alternative at a time, so the order of the
// branches has no effect.
Outcome dispatch(const ServiceActions& actions, ipc::Data& request) {
  Outcome out;
  if (std::holds_alternative<data::SystemInfo>(request)) {
    out.reply = data::SystemInfo{"log_path: " + utf8_or_empty(config::log_path()) + ", config: " +
                                 utf8_or_empty(config::config_file_path("").string()) +
                                 ", username: " + ipc::effective_user_name()};
  } else if (std::holds_alternative<data::ClickTime>(request)) {
    out.reply = data::ClickTime{0};
  } else if (std::holds_alternative<data::MouseMoveTime>(request)) {
    out.reply = data::MouseMoveTime{0};
  } else if (std::holds_alternative<data::Close>(request)) {
    out.close = true;
  } else if (std::holds_alternative<data::OnlineStatus>(request)) {
    out.reply = data::OnlineStatus{std::pair(largest_latency(), config::get_key_confirmed())};
  } else if (auto* cfg = std::get_if<data::Config>(&request)) {
    // Refers into the request. It stays valid below because only the second half of the pair is
    // moved from.
    const std::string& name = cfg->value.first;
    if (!cfg->value.second)
      out.reply = data::Config{{name, config_value(name)}};
    else
      set_config_value(name, std::move(*cfg->value.second));
  } else if (auto* options = std::get_if<data::Options>(&request)) {
    if (!options->value) {
      out.reply = data::Options{config::get_options()};
    } else {
      // The snapshot and the UDP state must be read before `set_options`; read later, they would
      // equal the new values and no change would be noticed.
      OptionSnapshot before = take_option_snapshot();
      const bool udp_before = actions.udp_allowed();
      // Has to come before the store, which moves the map away. The switch is called whenever the
      // key is present, even if its value is unchanged.
      if (auto it = options->value->find("privacy-mode-impl-key"); it != options->value->end())
        actions.switch_privacy_mode_impl(it->second);
      config::set_options(std::move(*options->value));
      out.reply = data::Options{};
      // Takes the snapshot along by value, because this function's locals are gone when it runs.
      out.after = [&actions, before = std::move(before), udp_before] {
        actions.maybe_test_nat_type(udp_before);
        react_to_option_changes(before, actions.reset_tls_cache);
      };
    }
  } else if (std::holds_alternative<data::NatType>(request)) {
    out.reply = data::NatType{config::get_nat_type()};
  } else if (auto* key = std::get_if<data::ConfirmedKey>(&request)) {
    // A `ConfirmedKey` that carries a value is ignored without a reply. The answer to a read holds
    // the secret key first and the public key second, or nothing while the key is unconfirmed.
    if (!key->value) {
      data::ConfirmedKey answer;
      if (config::get_key_confirmed()) {
        auto pair = config::get_key_pair();
        answer.value = std::pair(std::move(pair.secret_key), std::move(pair.public_key));
      }
      out.reply = std::move(answer);
    }
  } else if (auto* socks = std::get_if<data::Socks>(&request)) {
    if (!socks->value) {
      out.reply = data::Socks{config::get_socks()};
    } else {
      const bool udp_before = actions.udp_allowed();
      if (socks->value->proxy.empty())
        config::set_socks(std::nullopt);
      else
        config::set_socks(std::move(*socks->value));
      // Nothing is compared here, so storing the same proxy twice announces two restarts. No reply
      // is sent, so the NAT check runs at once instead of as a follow-up.
      note_rendezvous_restart();
      ZLOG_INFO("socks updated");
      actions.maybe_test_nat_type(udp_before);
    }
  } else if (auto* sync = std::get_if<data::SyncConfig>(&request)) {
    if (!sync->value) {
      out.reply = data::SyncConfig{std::pair(config::get_config(), config::get_config2())};
    } else {
      // Covers both records: one snapshot before the first store, one reaction after the second.
      OptionSnapshot before = take_option_snapshot();
      const bool udp_before = actions.udp_allowed();
      config::set_config(std::move(sync->value->first));
      config::set_config2(std::move(sync->value->second));
      out.reply = data::SyncConfig{};
      out.after = [&actions, before = std::move(before), udp_before] {
        actions.maybe_test_nat_type(udp_before);
        react_to_option_changes(before, actions.reset_tls_cache);
      };
    }
  } else if (std::holds_alternative<data::TestRendezvousServer>(request)) {
    actions.test_rendezvous_servers();
  } else if (std::holds_alternative<data::SwitchSidesRequest>(request)) {
    std::uint8_t random[16];
    // Without random bytes no UUID is made up; the client sees its connection end instead of a
    // reply.
    if (::getentropy(random, sizeof random) != 0) {
      ZLOG_ERROR("could not retrieve random bytes for uuid: {}", std::strerror(errno));
      out.drop_connection = true;
    } else {
      out.reply = data::SwitchSidesRequest{uuid_v4_text(random)};
    }
  } else if (std::holds_alternative<data::CheckHwcodec>(request)) {
    actions.check_hwcodec();
  } else if (auto* count = std::get_if<data::VideoConnCount>(&request)) {
    if (!count->value) out.reply = data::VideoConnCount{0};
  } else if (auto* token = std::get_if<data::WaylandScreencastRestoreToken>(&request)) {
    const std::string& token_key = token->value.first;
    const std::string& command = token->value.second;
    // Commands match exactly, so "GET" gets no reply. The key may name any local option, and the
    // two punch options go through their default here.
    if (command == "get") {
      out.reply = data::WaylandScreencastRestoreToken{
          {token_key, get_local_option_with_punch_default(token_key)}};
    } else if (command == "clear") {
      config::set_local_option(token_key, "");
      out.reply = data::WaylandScreencastRestoreToken{{token_key, ""}};
    }
  } else if (auto* hwcodec = std::get_if<data::HwCodecConfig>(&request)) {
    if (hwcodec->value) {
      actions.set_hwcodec_config(*hwcodec->value);
    } else {
      // If no findings have been received, the reply is sent with an empty value.
      data::HwCodecConfig answer;
      if (auto stored = runtime::received_hwcodec_config())
        answer.value = runtime::hwcodec_config_reply_json(*stored);
      out.reply = std::move(answer);
    }
  } else if (auto* remove = std::get_if<data::RemoveTrustedDevices>(&request)) {
    config::remove_trusted_devices(remove->value);
  } else if (std::holds_alternative<data::ClearTrustedDevices>(request)) {
    config::set_trusted_devices({});
  } else if (auto* socks_ws = std::get_if<data::SocksWs>(&request)) {
    if (!socks_ws->value)
      out.reply =
          data::SocksWs{std::pair(config::get_socks(), config::get_option("allow-websocket"))};
  } else if (std::holds_alternative<data::ControlPermissionsRemoteModify>(request)) {
    out.reply = data::ControlPermissionsRemoteModify{};
  }
  // Every other variant, `InstallOption` included, is dropped without effect.
  return out;
}

}  // namespace

// The request is a by-value parameter, so it lives in the coroutine frame across the awaits. A
// failed send is only logged; the caller's loop learns of the lost connection on its next read.
boost::asio::awaitable<void> handle_service_request(const ServiceActions& actions,
                                                    ipc::Data request,
                                                    ipc::IpcConnection& connection) {
  Outcome outcome = dispatch(actions, request);
  if (outcome.drop_connection) {
    // `serve_client` checks the socket after each request, and closing it here is what ends that
    // loop.
    connection.socket().close();
    co_return;
  }
  if (outcome.close) {
    CloseSteps steps = actions.close_steps();
    co_await handle_close_request(std::move(steps));
    co_return;
  }
  if (outcome.reply) {
    // The checks run however the send ends, even when this task is dropped.
    struct After {
      std::function<void()> run;
      ~After() {
        if (run) run();
      }
    } after{std::move(outcome.after)};
    auto sent = co_await connection.send_data(*outcome.reply);
    if (!sent) log_dropped(sent.error(), __LINE__);
  } else if (outcome.after) {
    outcome.after();
  }
}

// Owns the connection and the postfix for the life of the loop, while `actions` is a reference and
// must outlive it.
boost::asio::awaitable<void> serve_client(const ServiceActions& actions,
                                          ipc::IpcConnection connection, std::string postfix) {
  for (;;) {
    auto next = co_await connection.next_data();
    if (!next) {
      ZLOG_TRACE("ipc '{}' connection closed: {}", postfix, next.error().message);
      co_return;
    }
    // No error but no request either: skip it and keep the connection.
    if (!*next) continue;
    // Awaited before the next read, which keeps one client's requests in order.
    co_await handle_service_request(actions, std::move(**next), connection);
    if (!connection.socket().is_open()) co_return;
  }
}

}  // namespace zel::requests
