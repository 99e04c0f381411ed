/*
 * Turns host names and address texts into TCP endpoints. Literals are converted on the spot; other
 * names go to the resolver installed in a mutex-guarded slot, either on the calling thread or, for
 * the coroutine forms, on a small thread pool. `lookup_socket_text` first tries the text as a
 * literal address, then splits it at the last colon and passes the host on to `lookup_host_async`.
 * A count of pooled lookups lets `wait_for_pending_lookups` hold back an owner that is about to
 * destroy its event loop.
 */
#include "transport/resolver.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>

#include <netdb.h>
#include <sys/socket.h>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace zel::transport {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

class SystemResolver : public Resolver {
 public:
  Result<std::vector<tcp::endpoint>> lookup(const std::string& host, std::uint16_t port) override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once per type, which would give
    // duplicate endpoints.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // getaddrinfo takes the port as text and writes it into each returned address, so the copy
    // below already carries it.
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
      return Error{ErrorKind::Io,
                   std::string("failed to lookup address information: ") + ::gai_strerror(rc)};
    }
    std::vector<tcp::endpoint> out;
    for (addrinfo* a = list; a; a = a->ai_next) {
      // An endpoint can hold just these two families; any other entry is left out, which can leave
      // the list empty without an error.
      if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
      tcp::endpoint ep;
      // The raw socket address is copied whole, including its family, and that is what makes the
      // endpoint IPv4 or IPv6.
      std::memcpy(ep.data(), a->ai_addr, a->ai_addrlen);
      out.push_back(ep);
    }
    ::freeaddrinfo(list);
    return out;
  }
};

std::mutex g_mutex;
// Hands out a reference to the shared pointer itself, so callers must hold `g_mutex` for as long
// as they read or replace it.
std::shared_ptr<Resolver>& slot() {
  static std::shared_ptr<Resolver> s = std::make_shared<SystemResolver>();
  return s;
}

// With two threads, a third lookup queues until one of the running ones returns.
asio::thread_pool& lookup_pool() {
  // Lookups block; they get threads of their own, shared by every task.
  static asio::thread_pool pool(2);
  return pool;
}

using Found = Result<std::vector<tcp::endpoint>>;

// The lookup runs on the pool and its result is handed back on the caller's
// executor, which is kept busy meanwhile so that its loop waits for it.
// Built outside any coroutine: GCC 12 miscompiles init-captures of lambdas
// written inside one.
// Lookups whose worker may still touch a caller's runtime.
struct InFlight {
  std::mutex mutex;
  std::condition_variable idle;
  // Raised before a lookup is posted and lowered at the end of its worker; guarded by `mutex`.
  int count = 0;
};
InFlight& in_flight() {
  static InFlight f;
  return f;
}

// Returns the function that `async_initiate` calls with the completion handler; no lookup starts
// before that call. Host, resolver and executor are held by value because the worker runs after
// the caller's frame has moved on.
auto pooled_lookup(asio::any_io_executor ex, std::shared_ptr<Resolver> resolver, std::string host,
                   std::uint16_t port) {
  return [ex, resolver = std::move(resolver), host = std::move(host), port](auto handler) mutable {
    auto work = asio::make_work_guard(ex);
    {
      std::lock_guard lock(in_flight().mutex);
      // Counting before the post leaves no gap in which a queued lookup is invisible to
      // `wait_for_pending_lookups`.
      ++in_flight().count;
    }
    asio::post(lookup_pool(), [resolver = std::move(resolver), host = std::move(host), port, ex,
                               work = std::move(work), handler = std::move(handler)]() mutable {
      Found found = resolver->lookup(host, port);
      // Posting to `ex` resumes the awaiting coroutine on its own executor; calling the handler
      // here would run it on a pool thread.
      asio::post(ex, [handler = std::move(handler), found = std::move(found)]() mutable {
        std::move(handler)(std::move(found));
      });
      // Let go only once the post is done with the caller's runtime: until
      // then a loop that runs to its end cannot end, so its owner cannot
      // destroy the runtime under us.
      work.reset();
      {
        // The count drops after the post and the guard's release, so zero means that every counted
        // worker is past both.
        std::lock_guard lock(in_flight().mutex);
        --in_flight().count;
      }
      in_flight().idle.notify_all();
    });
  };
}

}  // namespace

// Returns at once when nothing is pending. Lookups started during the wait are counted as well and
// prolong it.
void wait_for_pending_lookups() {
  std::unique_lock lock(in_flight().mutex);
  in_flight().idle.wait(lock, [] { return in_flight().count == 0; });
}

// The returned copy shares ownership, so a lookup under way keeps its resolver alive even if
// `set_resolver` replaces it meanwhile.
std::shared_ptr<Resolver> current_resolver() {
  std::lock_guard lock(g_mutex);
  return slot();
}

void set_resolver(std::shared_ptr<Resolver> resolver) {
  std::lock_guard lock(g_mutex);
  // The old resolver may be destroyed by this assignment with `g_mutex` held, so its destructor
  // must not call `current_resolver` or `set_resolver`.
  slot() = resolver ? std::move(resolver) : std::make_shared<SystemResolver>();
}

// Adding a name again replaces its addresses. The table has no lock, so fill it before lookups can
// run on pool threads.
void TableResolver::add(const std::string& host, std::vector<asio::ip::address> addresses) {
  table_[host] = std::move(addresses);
}

Result<std::vector<tcp::endpoint>> TableResolver::lookup(const std::string& host,
                                                         std::uint16_t port) {
  auto it = table_.find(host);
  if (it == table_.end()) {
    return Error{ErrorKind::Io, "failed to lookup address information: Name or service not known"};
  }
  std::vector<tcp::endpoint> out;
  // A name added with no addresses succeeds with an empty list, unlike an unknown name, which is
  // an error.
  for (const auto& a : it->second) out.emplace_back(a, port);
  return out;
}

Result<std::vector<tcp::endpoint>> lookup_host(const std::string& host, std::uint16_t port) {
  boost::system::error_code ec;
  // The `ec` overload reports a text that is no literal without throwing; that failure is what
  // marks it as a name.
  const auto ip = asio::ip::make_address(host, ec);
  if (!ec) return std::vector<tcp::endpoint>{{ip, port}};
  return current_resolver()->lookup(host, port);
}

asio::awaitable<Result<std::vector<tcp::endpoint>>> lookup_host_async(std::string host,
                                                                      std::uint16_t port) {
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address(host, ec);
  if (!ec) co_return std::vector<tcp::endpoint>{{ip, port}};
  auto ex = co_await asio::this_coro::executor;
  // The completion signature carries a `Found` and no error code, so a failed lookup comes back as
  // a value and is not thrown. The resolver is picked here, before the work is queued.
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Found)>(
      pooled_lookup(ex, current_resolver(), host, port), asio::use_awaitable);
}

std::string endpoint_text(const tcp::endpoint& endpoint) {
  const auto a = endpoint.address();
  const std::string host = a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

// "+80" and "0080" both give 80, while "", "+" and "65536" give nothing.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so `v` is at most 65535 before the next step and can't exceed
    // 655359, far from wrapping 32 bits.
    if (v > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(v);
}

std::optional<tcp::endpoint> parse_socket_address(std::string_view text) {
  boost::system::error_code ec;
  if (!text.empty() && text.front() == '[') {
    // For "[::1]:80" `close` is 4, so the address is the three characters from 1, "::1", and the
    // port text starts at 6.
    const auto close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    const auto ip = asio::ip::make_address_v6(std::string(text.substr(1, close - 1)), ec);
    const auto port = parse_port(text.substr(close + 2));
    if (ec || !port) return std::nullopt;
    return tcp::endpoint(ip, *port);
  }
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // Unbracketed text must be IPv4 here: "::1:80" splits into "::1" and "80" and is refused.
  const auto ip = asio::ip::make_address_v4(std::string(text.substr(0, colon)), ec);
  const auto port = parse_port(text.substr(colon + 1));
  if (ec || !port) return std::nullopt;
  return tcp::endpoint(ip, *port);
}

asio::awaitable<Result<std::vector<tcp::endpoint>>> lookup_socket_text(std::string text) {
  if (auto ep = parse_socket_address(text)) co_return std::vector<tcp::endpoint>{*ep};
  const auto colon = text.rfind(':');
  if (colon == std::string::npos)
    co_return Error{ErrorKind::InvalidInput, "invalid socket address"};
  // Splitting at the last colon turns "example.com:443" into a name and 443. "::1:80", refused
  // above as a literal, gets here too, and its head "::1" is then taken as an IPv6 literal by
  // `lookup_host_async`.
  const auto port = parse_port(std::string_view(text).substr(colon + 1));
  if (!port) co_return Error{ErrorKind::InvalidInput, "invalid port value"};
  co_return co_await lookup_host_async(text.substr(0, colon), *port);
}

}  // namespace zel::transport
