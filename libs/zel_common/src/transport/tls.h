// TLS flavours, the per-server record of what worked, and TLS sessions.
//
// Two TLS clients serve "wss" servers and HTTPS proxies. `NativeTls` stands
// for the system's TLS service; this platform has none of its own, so it is
// an OpenSSL client that trusts the system's default verify paths.
// `PortableTls` is an OpenSSL client that trusts a root set built into the
// program (taken from the build machine's CA bundle) plus the system store.
// Either can be told to accept any certificate.
//
// `TLS_TYPE_CACHE` and `TLS_ACCEPT_INVALID_CACHE` remember, per server key
// (host and port of the address), the flavour that last worked and whether
// it worked only without validation. They live in memory only, start empty,
// and are emptied by `reset_tls_cache`. Any thread may call every function
// here; each map has its own lock and no call holds both.
#pragma once

#include "transport/asio.h"

#include "transport/byte_transport.h"
#include "transport/error.h"

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zel::transport {

enum class TlsType : std::uint8_t { Plain = 0, NativeTls = 1, PortableTls = 2 };
// "Plain", "NativeTls", "PortableTls".
std::string_view tls_type_name(TlsType type);

// Host and port part of an address: scheme and user part dropped, cut at
// the first "/" or "?".
std::string tls_cache_key(std::string_view address);
// `Plain` for "ws://" and "http://" addresses; else what was remembered.
std::optional<TlsType> cached_tls_flavour(std::string_view address);
// False unless the option "allow-insecure-tls-fallback" is exactly "Y", and
// for plain addresses; else what was remembered (nothing: not decided).
std::optional<bool> cached_accept_invalid_cert(std::string_view address);
// Records what worked; plain addresses are never recorded.
void remember_tls_flavour(std::string_view address, TlsType type, bool accept_invalid);
void reset_tls_cache();

using TlsContext = std::shared_ptr<boost::asio::ssl::context>;

// The portable flavour, verifying against the built-in roots and the system
// store. Fails only when no trust anchor at all could be loaded.
Result<TlsContext> client_config_verified();
// The portable flavour accepting every certificate ("NoVerifier").
TlsContext client_config_accept_invalid();
// The native flavour, validating unless `accept_invalid`.
Result<TlsContext> native_tls_connector(bool accept_invalid);
// An OpenSSL client with the system's roots and ordinary verification: the
// fall-back when the portable configuration cannot be built.
TlsContext default_tls_connector();

// Tests only: one more CA file that `flavour` trusts (empty: none), so a test
// can make one flavour verify a server and the other fail.
void set_extra_trust_for_tests(TlsType flavour, std::string pem_file);
// Tests only: the built-in roots and the system store are left out of the
// portable flavour, so `client_config_verified` fails unless an extra CA
// file is given.
void set_portable_roots_disabled_for_tests(bool disabled);

// A DNS name or an IP address: what may be presented as a TLS server name.
bool is_valid_server_name(std::string_view name);

// A TLS client session over a TCP socket. Bytes put back with `unread` come
// first; a peer that closes without a TLS close notice reads as the end.
class TlsTransport : public ByteTransport {
 public:
  using Stream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;
  TlsTransport(std::unique_ptr<Stream> stream, TlsContext context);
  boost::asio::awaitable<IoResult> read_some(boost::asio::mutable_buffer buffer) override;
  boost::asio::awaitable<IoResult> write_some(boost::asio::const_buffer buffer) override;
  void cancel() override;
  boost::asio::any_io_executor get_executor() override { return stream_->get_executor(); }
  boost::asio::ip::tcp::socket& socket() { return stream_->next_layer(); }
  void unread(Bytes bytes) { pending_.unread(std::move(bytes)); }

 private:
  TlsContext context_;  // outlives the stream that uses it
  std::unique_ptr<Stream> stream_;
  PendingBytes pending_;
};

// The client handshake on a connected socket, bounded by `timeout_ms`
// ("deadline has elapsed"): SNI and name checks for `server_name` (an IP
// address is checked as such and sent without SNI).
boost::asio::awaitable<Result<std::unique_ptr<TlsTransport>>> tls_client_handshake(
    boost::asio::ip::tcp::socket socket, TlsContext context, std::string server_name,
    std::uint64_t timeout_ms);

// Sets SNI and the expected name (DNS or IP) on an OpenSSL session. False
// when OpenSSL refuses them.
bool set_tls_server_name(SSL* ssl, const std::string& server_name);

}  // namespace zel::transport
