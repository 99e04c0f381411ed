// Builds OpenSSL client contexts for two TLS flavours, with or without certificate checks, and
// runs client handshakes that end in a TlsTransport. A caller picks a context, and
// tls_client_handshake sets the expected server name on the connection before it starts the
// exchange under a deadline. Two process-wide caches keep, per host and port, the flavour and
// whether invalid certificates were accepted. OpenSSL's error queue belongs to the thread, so
// helpers empty it after tolerated failures to keep old errors out of later messages.
#define ZEL_LOG_TARGET "zel_common::transport::tls"
#include "transport/tls.h"

#include "config/config.h"
#include "log/log.h"
#include "transport/builtin_roots.h"
#include "transport/clock.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace zel::transport {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;

namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

template <typename V>
struct LockedMap {
  std::shared_mutex lock;
  std::map<std::string, V, std::less<>> map;
};

LockedMap<TlsType>& TLS_TYPE_CACHE() {
  static LockedMap<TlsType> m;
  return m;
}
LockedMap<bool>& TLS_ACCEPT_INVALID_CACHE() {
  static LockedMap<bool> m;
  return m;
}

// The match is case-sensitive, and an address without a scheme does not count as plain.
bool is_plain_address(std::string_view address) {
  return address.starts_with("ws://") || address.starts_with("http://");
}

// Every certificate of a PEM text that parses; the others are skipped.
std::vector<X509Ptr> parse_pem_certificates(std::string_view pem) {
  static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::vector<X509Ptr> out;
  for (std::size_t pos = pem.find(kBegin); pos != std::string_view::npos;
       pos = pem.find(kBegin, pos)) {
    const std::size_t end = pem.find(kEnd, pos);
    if (end == std::string_view::npos) break;
    const std::string_view block = pem.substr(pos, end + kEnd.size() - pos);
    BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
    if (bio) {
      if (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) out.emplace_back(cert);
      BIO_free(bio);
    }
    // Moves past the block whether or not it parsed, so a bad certificate cannot stall the loop.
    pos = end + kEnd.size();
  }
  ERR_clear_error();
  return out;
}

// Parsed once on first use and shared by later contexts, since each store takes its own reference
// to a certificate.
const std::vector<X509Ptr>& builtin_roots() {
  static const std::vector<X509Ptr> roots = parse_pem_certificates(builtin_root_certificates());
  return roots;
}

// Takes the errors off the queue, oldest first, so a second call right after gives an empty
// string.
std::string openssl_errors() {
  std::string out;
  while (const unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += ", ";
    out += '"';
    out += buf;
    out += '"';
  }
  return out;
}

std::mutex g_test_mutex;
std::string g_extra_native;
std::string g_extra_portable;
bool g_roots_disabled = false;

// Returns a copy, so the lock is not held while the file is read. Any flavour other than NativeTls
// gets the portable setting.
std::string extra_trust(TlsType flavour) {
  std::lock_guard lock(g_test_mutex);
  return flavour == TlsType::NativeTls ? g_extra_native : g_extra_portable;
}

bool roots_disabled() {
  std::lock_guard lock(g_test_mutex);
  return g_roots_disabled;
}

// Adds the certificates of a PEM file to the store; gives how many.
std::size_t add_pem_file(X509_STORE* store, const std::string& path,
                         std::vector<std::string>& errors) {
  BIO* bio = BIO_new_file(path.c_str(), "r");
  if (!bio) {
    errors.push_back("could not read " + path + ": " + openssl_errors());
    return 0;
  }
  std::string text;
  char buf[4096];
  for (int n; (n = BIO_read(bio, buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  BIO_free(bio);
  std::size_t added = 0;
  // The parsed certificates are freed after the loop; those added live on through the store's own
  // reference. A readable file without certificates gives 0 and no entry in errors.
  for (const auto& cert : parse_pem_certificates(text)) {
    if (X509_STORE_add_cert(store, cert.get()) == 1) ++added;
  }
  ERR_clear_error();  // a certificate already in the store is not an error here
  return added;
}

// The NoVerifier's signature schemes, in its order; OpenSSL drops those its
// security level forbids.
constexpr const char* kNoVerifierSchemes =
    "RSA+SHA1:ECDSA+SHA1:RSA+SHA256:ECDSA+SHA256:RSA+SHA384:ECDSA+SHA384:RSA+SHA512:ECDSA+SHA512:"
    "rsa_pss_rsae_sha256:rsa_pss_rsae_sha384:rsa_pss_rsae_sha512:ed25519:ed448";

TlsContext new_client_context() { return std::make_shared<ssl::context>(ssl::context::tls_client); }

bool is_ip_address(std::string_view name) {
  boost::system::error_code ec;
  asio::ip::make_address(std::string(name), ec);
  return !ec;
}

}  // namespace

std::string_view tls_type_name(TlsType type) {
  switch (type) {
    case TlsType::Plain:
      return "Plain";
    case TlsType::NativeTls:
      return "NativeTls";
    case TlsType::PortableTls:
      return "PortableTls";
  }
  return "Plain";
}

// Drops the scheme, then everything up to the last @, then path and query: host:443/ws?id=1
// becomes host:443. No default port is filled in, so host and host:443 are separate entries.
std::string tls_cache_key(std::string_view address) {
  if (const auto p = address.find("://"); p != std::string_view::npos) address.remove_prefix(p + 3);
  if (const auto at = address.rfind('@'); at != std::string_view::npos)
    address.remove_prefix(at + 1);
  return std::string(address.substr(0, address.find_first_of("/?")));
}

std::optional<TlsType> cached_tls_flavour(std::string_view address) {
  if (is_plain_address(address)) return TlsType::Plain;
  auto& cache = TLS_TYPE_CACHE();
  std::shared_lock lock(cache.lock);
  const auto it = cache.map.find(tls_cache_key(address));
  if (it == cache.map.end()) return std::nullopt;
  return it->second;
}

// An empty result means that nothing is known yet. The option is read on each call and comes
// first, so a stored true has no effect while the option is not Y.
std::optional<bool> cached_accept_invalid_cert(std::string_view address) {
  if (config::get_option("allow-insecure-tls-fallback") != "Y") return false;
  if (is_plain_address(address)) return false;
  auto& cache = TLS_ACCEPT_INVALID_CACHE();
  std::shared_lock lock(cache.lock);
  const auto it = cache.map.find(tls_cache_key(address));
  if (it == cache.map.end()) return std::nullopt;
  return it->second;
}

// The locks are taken one after the other and not together, so no lock order has to be kept; a
// reader in between can see the new flavour with the earlier acceptance value.
void remember_tls_flavour(std::string_view address, TlsType type, bool accept_invalid) {
  if (is_plain_address(address)) return;
  const std::string key = tls_cache_key(address);
  {
    auto& cache = TLS_TYPE_CACHE();
    std::unique_lock lock(cache.lock);
    cache.map.insert_or_assign(key, type);
  }
  auto& cache = TLS_ACCEPT_INVALID_CACHE();
  std::unique_lock lock(cache.lock);
  cache.map.insert_or_assign(key, accept_invalid);
}

void reset_tls_cache() {
  {
    auto& cache = TLS_TYPE_CACHE();
    std::unique_lock lock(cache.lock);
    cache.map.clear();
  }
  auto& cache = TLS_ACCEPT_INVALID_CACHE();
  std::unique_lock lock(cache.lock);
  cache.map.clear();
}

// Trust comes from the built-in roots, the system store and an extra test file. Trouble with the
// system store is logged and does not fail the call; ending up with no loaded certificate does.
Result<TlsContext> client_config_verified() {
  auto ctx = new_client_context();
  X509_STORE* store = SSL_CTX_get_cert_store(ctx->native_handle());
  std::size_t anchors = 0;
  std::vector<std::string> errors;
  if (!roots_disabled()) {
    for (const auto& cert : builtin_roots()) {
      if (X509_STORE_add_cert(store, cert.get()) == 1) ++anchors;
    }
    ERR_clear_error();
    // The system store: its bundle file, and its hashed directory for lookups.
    anchors += add_pem_file(store, X509_get_default_cert_file(), errors);
    // The directory is searched during verification and not loaded here, so it adds nothing to
    // anchors.
    if (X509_STORE_load_path(store, X509_get_default_cert_dir()) != 1) {
      errors.push_back(std::string("could not use ") + X509_get_default_cert_dir() + ": " +
                       openssl_errors());
    }
  }
  if (!errors.empty()) {
    std::string list;
    for (const auto& e : errors) list += (list.empty() ? "" : ", ") + e;
    ZLOG_WARN("native root CA certificate loading errors: [{}]", list);
  }
  // Read even when the roots are disabled, so a test can trust one file alone.
  if (const std::string extra = extra_trust(TlsType::PortableTls); !extra.empty()) {
    std::vector<std::string> ignored;
    anchors += add_pem_file(store, extra, ignored);
  }
  if (anchors == 0) return Error::other("no trust anchors for the certificate verifier");
  // This checks the chain; the name is checked through what set_tls_server_name puts on each
  // connection.
  ctx->set_verify_mode(ssl::verify_peer);
  return ctx;
}

TlsContext client_config_accept_invalid() {
  auto ctx = new_client_context();
  ctx->set_verify_mode(ssl::verify_none);
  SSL_CTX_set1_sigalgs_list(ctx->native_handle(), kNoVerifierSchemes);
  ERR_clear_error();
  return ctx;
}

Result<TlsContext> native_tls_connector(bool accept_invalid) {
  auto ctx = new_client_context();
  boost::system::error_code ec;
  // OpenSSL does not report missing default paths as an error, so a lack of roots shows up later,
  // in a verifying handshake.
  ctx->set_default_verify_paths(ec);
  if (ec) return Error::io(ec);
  if (const std::string extra = extra_trust(TlsType::NativeTls); !extra.empty()) {
    ctx->load_verify_file(extra, ec);
    if (ec) return Error::io(ec);
  }
  ctx->set_verify_mode(accept_invalid ? ssl::verify_none : ssl::verify_peer);
  return ctx;
}

TlsContext default_tls_connector() {
  auto ctx = new_client_context();
  boost::system::error_code ec;
  ctx->set_default_verify_paths(ec);
  ctx->set_verify_mode(ssl::verify_peer);
  return ctx;
}

void set_extra_trust_for_tests(TlsType flavour, std::string pem_file) {
  std::lock_guard lock(g_test_mutex);
  (flavour == TlsType::NativeTls ? g_extra_native : g_extra_portable) = std::move(pem_file);
}

void set_portable_roots_disabled_for_tests(bool disabled) {
  std::lock_guard lock(g_test_mutex);
  g_roots_disabled = disabled;
}

// Accepts IP addresses, and dotted names of at most 253 characters, not counting one closing dot,
// with labels of 1 to 63 characters.
bool is_valid_server_name(std::string_view name) {
  if (is_ip_address(name)) return true;
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  std::size_t label = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '.') {
      // The end of the text closes the last label as a dot does. Testing for an empty label first
      // keeps name[i - 1] in range at i = 0. For a-.b, i = 2 finds a label of 2 with name[1] a
      // hyphen, so the name is refused.
      if (label == 0 || label > 63 || name[i - 1] == '-' || name[i - label] == '-') return false;
      label = 0;
      continue;
    }
    const char c = name[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
    ++label;
  }
  return true;
}

// Must run before the handshake. An address gets no SNI, which is for host names, and is matched
// against the certificate's IP entries; a host name is sent as SNI and also set as the name to
// verify.
bool set_tls_server_name(SSL* ssl, const std::string& server_name) {
  if (is_ip_address(server_name)) {
    return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), server_name.c_str()) == 1;
  }
  return SSL_set_tlsext_host_name(ssl, server_name.c_str()) == 1 &&
         SSL_set1_host(ssl, server_name.c_str()) == 1;
}

TlsTransport::TlsTransport(std::unique_ptr<Stream> stream, TlsContext context)
    : context_(std::move(context)), stream_(std::move(stream)) {}

asio::awaitable<IoResult> TlsTransport::read_some(asio::mutable_buffer buffer) {
  // Waiting bytes go out first, without touching the socket, which keeps the stream in order.
  if (!pending_.empty() && buffer.size() > 0) co_return IoResult{{}, pending_.take(buffer)};
  IoResult r;
  r.bytes =
      co_await stream_->async_read_some(buffer, asio::redirect_error(asio::use_awaitable, r.ec));
  // Servers often close without a TLS close notice; that is the end too.
  if (r.ec == ssl::error::stream_truncated) r.ec = asio::error::eof;
  co_return r;
}

// May write less than the buffer holds; the caller has to send the rest.
asio::awaitable<IoResult> TlsTransport::write_some(asio::const_buffer buffer) {
  IoResult r;
  r.bytes =
      co_await stream_->async_write_some(buffer, asio::redirect_error(asio::use_awaitable, r.ec));
  co_return r;
}

// Aborts the waiting operations on the TCP socket beneath TLS; the socket itself stays open.
void TlsTransport::cancel() {
  boost::system::error_code ignored;
  stream_->next_layer().cancel(ignored);
}

asio::awaitable<Result<std::unique_ptr<TlsTransport>>> tls_client_handshake(
    tcp::socket socket, TlsContext context, std::string server_name, std::uint64_t timeout_ms) {
  // On the heap so that its address stays the same: the deadline's callback holds a raw pointer to
  // it, and ownership later moves to the transport.
  auto stream = std::make_unique<TlsTransport::Stream>(std::move(socket), *context);
  if (!set_tls_server_name(stream->native_handle(), server_name)) {
    co_return Error::other("invalid TLS server name: " + openssl_errors());
  }
  boost::system::error_code ec;
  {
    Deadline deadline(stream->get_executor(), timeout_ms, [s = stream.get()] {
      boost::system::error_code ignored;
      s->next_layer().cancel(ignored);
    });
    co_await stream->async_handshake(ssl::stream_base::client,
                                     asio::redirect_error(asio::use_awaitable, ec));
    // Checked before ec, since the cancel makes the handshake fail with an aborted error that has
    // to be reported as a time-out.
    if (deadline.expired()) co_return Error::timed_out();
  }
  if (ec) co_return Error::io(ec);
  co_return std::make_unique<TlsTransport>(std::move(stream), std::move(context));
}

}  // namespace zel::transport
