/*
 * One connection carries one request and one reply. The pair that comes back is written to config
 * before it is returned, and each earlier exit returns what config already holds.
 */
#include "requests/socks_fetch.h"

#include "ipc/ipc_connection.h"
#include "ipc/peer_check.h"

namespace zel::requests {
namespace {

SocksWsPair local_pair() { return {config::get_socks(), config::get_option("allow-websocket")}; }

}  // namespace

boost::asio::awaitable<SocksWsPair> fetch_socks_ws(std::string postfix) {
  auto connection = co_await ipc::connect_with_timeout(kSocksFetchTimeoutMs, postfix);
  if (!connection) co_return local_pair();
  // The same check the server applies to its clients: only our own programs.
  if (!ipc::peer_allowed(connection->socket().native_handle())) co_return local_pair();
  // A SocksWs without a value is the question. The answer uses the same variant with the value
  // filled in, so an empty one coming back counts as no answer.
  const ipc::Data request = ipc::data::SocksWs{};
  auto sent = co_await connection->send_data(request);
  if (!sent) co_return local_pair();
  auto reply = co_await connection->next_timeout(kSocksFetchTimeoutMs);
  if (!reply || !*reply) co_return local_pair();
  const auto* socks_ws = std::get_if<ipc::data::SocksWs>(&**reply);
  if (!socks_ws || !socks_ws->value) co_return local_pair();
  auto [settings, allow_websocket] = *socks_ws->value;
  config::set_socks(settings);
  config::set_option("allow-websocket", allow_websocket);
  co_return SocksWsPair{std::move(settings), std::move(allow_websocket)};
}

}  // namespace zel::requests
