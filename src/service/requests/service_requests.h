// The service's request handler: one `Data` request in, at most one reply
// out on the same connection. Requests of one client are handled strictly
// in order; a reply that cannot be sent is logged and dropped.
#pragma once

#include "transport/asio.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "ipc/data.h"
#include "ipc/ipc_connection.h"
#include "requests/close_request.h"
#include "runtime/nat_type_test.h"

namespace zel::requests {

// The work requests start outside the configuration store.
struct ServiceActions {
  std::function<void()> test_rendezvous_servers;
  std::function<void()> check_hwcodec;
  std::function<void(std::string_view text)> set_hwcodec_config;
  std::function<void(std::string_view key)> switch_privacy_mode_impl;
  std::function<bool()> udp_allowed;
  std::function<void(bool udp_allowed_before)> maybe_test_nat_type;
  std::function<void()> reset_tls_cache;
  std::function<CloseSteps()> close_steps;
};

// The process's own actions.
ServiceActions process_actions();
// The process's NAT-type test: through the proxy connector, after fetching
// the main process's proxy settings.
runtime::NatTypeTest& process_nat_type_test();

// What the request asks for, or nothing: the reply and the follow-up work
// are done by `handle_service_request`.
boost::asio::awaitable<void> handle_service_request(const ServiceActions& actions,
                                                    ipc::Data request,
                                                    ipc::IpcConnection& connection);

// The client loop the IPC server runs per accepted connection.
boost::asio::awaitable<void> serve_client(const ServiceActions& actions,
                                          ipc::IpcConnection connection, std::string postfix);

// "abcd ef01 ...": lower-case hex digits in groups of four.
std::string key_fingerprint(std::span<const std::uint8_t> key);
// True when the application name is not the built-in product name.
bool is_custom_client();
// A version-4 UUID from 16 random bytes, lower-case 8-4-4-4-12.
std::string uuid_v4_text(const std::uint8_t (&bytes)[16]);

}  // namespace zel::requests
