// Stored peers, favourites, discovered peers, the address-book and group
// caches, and HTTP requests carried out for the user interface (loopback
// addresses only: the stand-in never leaves the machine).
#include "behaviour.h"

#include "config/text_lossy.h"
#include "json/reader.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <unordered_set>
#include <utility>

namespace standin {
namespace detail {

namespace {

// Keeps the peer lists, the two cache texts and the HTTP request states in one Peers object behind
// one mutex, and answers the user interface's calls from it. install registers a handler per call
// name; the handlers and the public functions at the end reach the state through locked, and list
// events are posted after the lock is released. HTTP requests run on detached threads that store
// their result under the URL, where main_get_http_status picks it up. Handlers that look up a peer
// by id search the recent list only, so favourites and port forwards depend on it.
struct Peers {
  std::vector<StoredPeer> recent;
  std::vector<StoredPeer> discovered;
  std::vector<std::string> favourites;
  // Stored since the address book last loaded them.
  std::vector<std::string> newlyStored;
  // Recent peers sent in full by "load_recent_peers"; the rest go as "ids".
  std::optional<std::size_t> recentInFull;
  std::string abCache;
  std::string groupCache;
  // Status of the latest request per URL: " " while it runs, the response
  // object when done, nothing (null) when it failed.
  std::map<std::string, std::optional<std::string>> http;
  int running = 0;
};

// Allocated once and never destroyed, so a detached request thread can still lock it while the
// process is shutting down.
std::mutex& peersMutex() {
  static auto* m = new std::mutex();
  return *m;
}

Peers& peers() {
  static auto* p = new Peers();
  return *p;
}

// Runs fn with the mutex held and returns its result by value, so a caller gets a copy and no
// reference into the state. The mutex is not recursive: fn must not call locked again, nor any
// function here that does, or the thread would block on itself.
template <typename Fn>
auto locked(Fn fn) {
  std::lock_guard lock(peersMutex());
  return fn(peers());
}

// The full peer form, in its key order.
json::Value peerJson(const StoredPeer& peer) {
  return json::object({{"id", json::text(peer.id)},
                       {"hash", json::text(peer.hash)},
                       {"password", json::text("")},
                       {"username", json::text(peer.username)},
                       {"hostname", json::text(peer.hostname)},
                       {"platform", json::text(peer.platform)},
                       {"alias", json::text(peer.alias)},
                       {"tags", json::Value::array()},
                       {"forceAlwaysRelay", json::text(peer.forceAlwaysRelay ? "true" : "false")},
                       {"rdpPort", json::text(peer.rdpPort)},
                       {"rdpUsername", json::text(peer.rdpUsername)},
                       {"loginName", json::text("")},
                       {"device_group_name", json::text("")},
                       {"note", json::text("")},
                       {"same_server", json::Value::null()}});
}

// Yields the array as written text, because the events carry it as a string inside their own JSON.
// An empty list gives an empty array.
std::string listJson(const std::vector<StoredPeer>& list) {
  json::Value::Array items;
  for (const auto& peer : list) items.push_back(peerJson(peer));
  return json::write(json::Value::array(std::move(items)));
}

// The pointer goes into the recent vector. It is valid only while the lock is held and until that
// vector is changed, so callers copy what they need before erasing or inserting.
StoredPeer* findPeer(Peers& p, const std::string& id) {
  const auto found = std::find_if(p.recent.begin(), p.recent.end(),
                                  [&](const StoredPeer& k) { return k.id == id; });
  return found == p.recent.end() ? nullptr : &*found;
}

void postPeers(const char* event, const std::vector<StoredPeer>& list) {
  postGlobalTo("main", json::event(event, {{"peers", json::text(listJson(list))}}));
}

void postRecentPeers(std::vector<StoredPeer> list, std::optional<std::size_t> inFull) {
  // Without a limit the event has no "ids" member at all.
  if (!inFull) return postPeers("load_recent_peers", list);
  std::string rest;
  // With five peers a to e and a limit of 2, a and b go in full and "ids" is "c,d,e". A limit of 0
  // sends everything as ids; a limit at or above the list size leaves "ids" empty.
  for (std::size_t i = *inFull; i < list.size(); ++i) {
    if (!rest.empty()) rest += ',';
    rest += list[i].id;
  }
  // Shortened only after the ids were collected from the tail. The size check keeps resize from
  // padding a short list with blank peers.
  if (list.size() > *inFull) list.resize(*inFull);
  postGlobalTo("main", json::event("load_recent_peers", {{"peers", json::text(listJson(list))},
                                                         {"ids", json::text(rest)}}));
}

// "http://127.0.0.1:<port>/path": scheme + host:port, and the path.
struct LoopbackUrl {
  std::string origin;
  std::string path;
};

std::optional<LoopbackUrl> loopbackUrl(const std::string& url) {
  static constexpr std::string_view kScheme = "http://";
  // A search limited to position 0 is a prefix test; it is case-sensitive.
  if (url.rfind(kScheme, 0) != 0) return std::nullopt;
  const std::size_t hostStart = kScheme.size();
  const std::size_t pathStart = url.find('/', hostStart);
  const std::string authority = url.substr(
      hostStart, pathStart == std::string::npos ? std::string::npos : pathStart - hostStart);
  // User information has to be ruled out before the port is cut off: "localhost:80@host" would
  // otherwise shorten to "localhost" and pass the comparison below.
  if (authority.find('@') != std::string::npos) return std::nullopt;
  std::string host = authority;
  // An IPv6 literal contains colons itself, so its end is found by the bracket: "[::1]:8080"
  // becomes "[::1]". The brackets stay for the comparison.
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string::npos) return std::nullopt;
    host = host.substr(0, close + 1);
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string::npos) {
    host = host.substr(0, colon);
  }
  if (host != "127.0.0.1" && host != "localhost" && host != "[::1]") return std::nullopt;
  // The origin keeps the port, which perform splits off again. A URL without a path asks for "/".
  return LoopbackUrl{"http://" + authority,
                     pathStart == std::string::npos ? "/" : url.substr(pathStart)};
}

// A file descriptor closed on every path.
struct Socket {
  // -1 means there is nothing to close; perform puts it back after a failed connect.
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// send may take only part of the data, so the view is advanced by what was accepted until nothing
// is left. Empty data succeeds without a call.
bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a connection closed by the other side into an error return; without it
    // the write could raise SIGPIPE and end the process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// One HTTP/1.0 exchange carrying exactly the given headers (plus Host and,
// with a body, Content-Length, which the protocol needs): a library client
// would add a content type of its own.
// A gzip body inflated; none when it is damaged.
std::optional<std::string> gunzip(const std::string& packed) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer; raw deflate or zlib
  // data is reported as an error.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  char chunk[16384];
  int result = Z_OK;
  // Each round inflates into the chunk and appends what was filled. A body of 40000 bytes comes
  // out as 16384, 16384 and 7232. The loop goes on while zlib reports Z_OK and leaves at the
  // stream end or on an error.
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - stream.avail_out);
    if (result == Z_BUF_ERROR && stream.avail_in == 0) break;
  }
  inflateEnd(&stream);
  // Only a complete stream counts: a truncated or empty body never reaches Z_STREAM_END and gives
  // nullopt, even if some output was produced.
  if (result != Z_STREAM_END) return std::nullopt;
  return out;
}

// Runs on the request's own thread and blocks until the exchange ends. It returns the response
// object as JSON text, or nullopt for every kind of failure, which the status call reports as
// null. An HTTP error status such as 404 is still a response, not a failure.
std::optional<std::string> perform(const LoopbackUrl& target, const std::string& method,
                                   const std::optional<std::string>& body,
                                   const std::string& headerJson) {
  if (method != "get" && method != "post" && method != "put" && method != "delete")
    return std::nullopt;
  const std::string authority = target.origin.substr(std::string_view("http://").size());
  std::string host = authority;
  std::string port = "80";
  // A closing bracket at the end means an IPv6 literal without a port, whose last colon belongs to
  // the address. "[::1]:8080" splits at the last colon, "[::1]" keeps port 80.
  if (const std::size_t colon = authority.rfind(':');
      colon != std::string::npos && authority.back() != ']') {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  // getaddrinfo takes the bare IPv6 address, so "[::1]" becomes "::1".
  if (host.size() > 1 && host.front() == '[') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return std::nullopt;
  Socket sock;
  // localhost can resolve to both an IPv6 and an IPv4 address while the server listens on just
  // one, so the addresses are tried in order until one connects.
  for (addrinfo* a = found; a; a = a->ai_next) {
    sock.fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (sock.fd < 0) continue;
    if (::connect(sock.fd, a->ai_addr, a->ai_addrlen) == 0) break;
    ::close(sock.fd);
    // Keeps the destructor from closing the same descriptor again, and tells the check after the
    // loop that no address worked.
    sock.fd = -1;
  }
  ::freeaddrinfo(found);
  if (sock.fd < 0) return std::nullopt;
  // The limit of ten seconds applies to each recv, not to the whole response, and is set after
  // connecting, so it does not cover the connect.
  timeval timeout{10, 0};
  ::setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  std::string verb = method;
  std::transform(verb.begin(), verb.end(), verb.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // HTTP/1.0 lets the end of the connection mark the end of the body, which the read loop below
  // relies on. Host carries the authority with its port and brackets.
  std::string request = verb + " " + target.path + " HTTP/1.0\r\nHost: " + authority + "\r\n";
  // Text that is not a JSON object adds no headers, and members that are not strings are skipped;
  // neither fails the request.
  if (const auto parsed = zel::json::parse(headerJson); parsed && parsed->is_object()) {
    for (const auto& member : parsed->as_object()) {
      if (!member.value.is_string()) continue;
      const std::string& value = member.value.as_string();
      // A line break would end the header early and start another one, and a colon in the name
      // would shift where the value begins. One such member fails the request before anything is
      // sent.
      if (member.key.find_first_of("\r\n:") != std::string::npos ||
          value.find_first_of("\r\n") != std::string::npos) {
        return std::nullopt;
      }
      request += member.key + ": " + value + "\r\n";
    }
  }
  // A body given with "get" is dropped. The other methods send a length even without a body, as
  // "Content-Length: 0".
  const std::string payload = method == "get" ? std::string() : body.value_or("");
  if (method != "get") request += "Content-Length: " + std::to_string(payload.size()) + "\r\n";
  request += "\r\n" + payload;
  if (!sendAll(sock.fd, request)) return std::nullopt;

  std::string raw;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(sock.fd, buffer, sizeof buffer, 0);
    // A receive timeout also ends here, so a response that stalls is a failure even if part of it
    // has arrived.
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    raw.append(buffer, static_cast<std::size_t>(n));
  }
  // The first blank line separates head and body; later ones belong to the body. Without one the
  // response is incomplete and fails.
  const std::size_t headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string::npos) return std::nullopt;
  std::istringstream head(raw.substr(0, headEnd));
  std::string line;
  std::getline(head, line);
  int status = 0;
  // The version numbers are matched but not stored, so sscanf counts one conversion: "HTTP/1.1 200
  // OK" gives 1 and the status 200.
  if (std::sscanf(line.c_str(), "HTTP/%*d.%*d %d", &status) != 1) return std::nullopt;
  json::Value::Object responseHeaders;
  bool packed = false;
  while (std::getline(head, line)) {
    // getline splits at the line feed and leaves the carriage return, which would otherwise become
    // part of the value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    // For a value that is empty or all spaces the search gives npos, and the erase then removes
    // everything.
    value.erase(0, value.find_first_not_of(' '));
    std::string name = line.substr(0, colon);
    // Lower case serves only the comparison below, since header names are case-insensitive; the
    // response keeps the name as the server wrote it. A repeated header is added once per
    // occurrence.
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "content-encoding" && value == "gzip") packed = true;
    responseHeaders.push_back(json::Member{std::move(name), json::text(value)});
  }
  std::string answer = raw.substr(headEnd + 4);
  // The core hands bodies over unpacked, as a client that asked for gzip does.
  if (packed) {
    auto unpacked = gunzip(answer);
    if (!unpacked) return std::nullopt;
    answer = std::move(*unpacked);
  }
  // The headers still include Content-Encoding and Content-Length as received, so after unpacking
  // they describe the packed body.
  return json::write(json::object({{"status_code", json::integer(status)},
                                   {"headers", json::Value::object(std::move(responseHeaders))},
                                   {"body", json::text(zel::config::utf8_lossy(answer))}}));
}

// Registers the handlers. Those that change a list return without posting an event; the user
// interface sees the change at its next load call.
void install() {
  setBehaviour("main_load_recent_peers", [](const Call&) {
    // List and limit are copied under one lock so that they belong together, and the event is
    // posted after it is released.
    auto [list, inFull] = locked([](Peers& p) { return std::make_pair(p.recent, p.recentInFull); });
    postRecentPeers(std::move(list), inFull);
    return done();
  });
  setBehaviour("main_load_lan_peers", [](const Call&) {
    postPeers("load_lan_peers", locked([](Peers& p) { return p.discovered; }));
    return done();
  });
  // Discovery searches nothing: it answers at once with the same list as main_load_lan_peers.
  setBehaviour("main_discover", [](const Call&) {
    postPeers("load_lan_peers", locked([](Peers& p) { return p.discovered; }));
    return done();
  });
  setBehaviour("main_load_fav_peers", [](const Call&) {
    postPeers("load_fav_peers", locked([](Peers& p) {
                std::vector<StoredPeer> list;
                // The result follows the order of the favourites. An id that is not among the
                // recent peers is left out of the event but stays a favourite, so it shows up
                // again once that peer is stored.
                for (const auto& id : p.favourites) {
                  if (const StoredPeer* peer = findPeer(p, id)) list.push_back(*peer);
                }
                return list;
              }));
    return done();
  });
  setBehaviour("main_get_fav", [](const Call&) {
    return answerWith(Value::strings(locked([](Peers& p) { return p.favourites; })));
  });
  setBehaviour("main_store_fav", [](const Call& call) {
    // Replaces the whole list; nothing is merged.
    const auto favs = call.texts("favs");
    locked([&](Peers& p) { p.favourites = favs; });
    return done();
  });
  setBehaviour("main_remove_peer", [](const Call& call) {
    const std::string id = call.text("id");
    locked([&](Peers& p) {
      std::erase_if(p.recent, [&](const StoredPeer& k) { return k.id == id; });
    });
    return done();
  });
  setBehaviour("main_remove_discovered", [](const Call& call) {
    const std::string id = call.text("id");
    locked([&](Peers& p) {
      std::erase_if(p.discovered, [&](const StoredPeer& k) { return k.id == id; });
    });
    return done();
  });
  setBehaviour("main_peer_exists", [](const Call& call) {
    const std::string id = call.text("id");
    return answerWith(locked([&](Peers& p) { return findPeer(p, id) != nullptr; }));
  });
  setBehaviour("main_peer_has_password", [](const Call& call) {
    const std::string id = call.text("id");
    return answerWith(locked([&](Peers& p) {
      const StoredPeer* peer = findPeer(p, id);
      return peer && peer->rememberedPassword;
    }));
  });
  setBehaviour("main_forget_password", [](const Call& call) {
    const std::string id = call.text("id");
    locked([&](Peers& p) {
      if (StoredPeer* peer = findPeer(p, id)) peer->rememberedPassword = false;
    });
    return done();
  });
  setBehaviour("main_set_peer_alias", [](const Call& call) {
    const std::string id = call.text("id");
    const std::string alias = call.text("alias");
    locked([&](Peers& p) {
      if (StoredPeer* peer = findPeer(p, id)) peer->alias = alias;
    });
    // Done outside the lock, and also for an id that is not stored, so the option holds the alias
    // even when there is no recent peer to carry it.
    setPeerOption(id, "alias", alias);
    return done();
  });
  setBehaviour("main_get_peer_sync", [](const Call& call) {
    const std::string id = call.text("id");
    return answerWith(locked([&](Peers& p) -> std::string {
      const StoredPeer* peer = findPeer(p, id);
      // An unknown peer gives an empty string, not an empty object.
      if (!peer) return std::string();
      json::Value::Array forwards;
      for (const auto& f : peer->portForwards) {
        // Each forward is a plain array in the order local port, remote host, remote port, for
        // example 8080, "host", 80.
        forwards.push_back(json::Value::array(
            {json::integer(f.localPort), json::text(f.remoteHost), json::integer(f.remotePort)}));
      }
      return json::write(
          json::object({{"id", json::text(peer->id)},
                        {"info", json::object({{"username", json::text(peer->username)},
                                               {"hostname", json::text(peer->hostname)},
                                               {"platform", json::text(peer->platform)}})},
                        {"port_forwards", json::Value::array(std::move(forwards))}}));
    }));
  });
  setBehaviour("main_get_new_stored_peers", [](const Call&) {
    return answerWith(locked([](Peers& p) {
      json::Value::Array ids;
      for (const auto& id : p.newlyStored) ids.push_back(json::text(id));
      return json::write(json::Value::array(std::move(ids)));
    }));
  });
  // "[]" asks for every recent peer; the peers handed out are no longer new.
  setBehaviour("main_load_recent_peers_for_ab", [](const Call& call) {
    const auto filter = zel::json::parse(call.text("filter"));
    if (!filter || !filter->is_array())
      return Reply::error("peers", "The filter is not a list of peer ids");
    std::vector<std::string> wanted;
    for (const auto& id : filter->as_array()) {
      if (id.is_string()) wanted.push_back(id.as_string());
    }
    return answerWith(locked([&](Peers& p) {
      std::vector<StoredPeer> list;
      for (const auto& peer : p.recent) {
        if (wanted.empty() || std::find(wanted.begin(), wanted.end(), peer.id) != wanted.end())
          list.push_back(peer);
      }
      // Only the ids actually handed out stop being new: with a and b new and a filter naming a, b
      // stays in newlyStored. The list is collected first because this step compares against it.
      std::erase_if(p.newlyStored, [&](const std::string& id) {
        return std::any_of(list.begin(), list.end(),
                           [&](const StoredPeer& k) { return k.id == id; });
      });
      return listJson(list);
    }));
  });
  setBehaviour("main_get_last_remote_id", [](const Call&) {
    // The front entry is the latest one, since storing or recording a peer puts it first.
    return answerWith(
        locked([](Peers& p) { return p.recent.empty() ? std::string() : p.recent.front().id; }));
  });
  setBehaviour("main_save_ab", [](const Call& call) {
    const std::string text = call.text("json");
    locked([&](Peers& p) { p.abCache = text; });
    return done();
  });
  setBehaviour("main_load_ab",
               [](const Call&) { return answerWith(locked([](Peers& p) { return p.abCache; })); });
  setBehaviour("main_clear_ab", [](const Call&) {
    locked([](Peers& p) { p.abCache.clear(); });
    return done();
  });
  setBehaviour("main_save_group", [](const Call& call) {
    const std::string text = call.text("json");
    locked([&](Peers& p) { p.groupCache = text; });
    return done();
  });
  setBehaviour("main_load_group", [](const Call&) {
    return answerWith(locked([](Peers& p) { return p.groupCache; }));
  });
  setBehaviour("main_clear_group", [](const Call&) {
    locked([](Peers& p) { p.groupCache.clear(); });
    return done();
  });
  setBehaviour("main_http_request", [](const Call& call) {
    const std::string url = call.text("url");
    const auto target = loopbackUrl(url);
    if (!target) {
      // Anything but a loopback address is refused: the request fails.
      locked([&](Peers& p) { p.http[url] = std::nullopt; });
      return done();
    }
    // The running mark and the count are set before the thread starts, so a status call made right
    // after this one finds the request. The mark also replaces an earlier result of the same URL
    // that was not collected.
    locked([&](Peers& p) {
      p.http[url] = std::string(" ");
      ++p.running;
    });
    // The thread is detached and outlives the call, so it captures copies of everything it uses.
    std::thread([url, target = *target, method = call.text("method"), body = call.optText("body"),
                 header = call.text("header")] {
      auto response = perform(target, method, body, header);
      // Result and count change under one lock: whoever sees the count drop can also read the
      // response.
      locked([&](Peers& p) {
        p.http[url] = std::move(response);
        --p.running;
      });
    }).detach();
    return done();
  });
  // A finished status is handed out once: the next request of the URL starts afresh.
  setBehaviour("main_get_http_status", [](const Call& call) {
    const std::string url = call.text("url");
    return answerWith(locked([&](Peers& p) -> Value {
      const auto found = p.http.find(url);
      // An unknown URL and a failed request both answer with an empty Value; a poller tells them
      // apart only by having made the request.
      if (found == p.http.end()) return Value();
      if (found->second && *found->second == " ") return Value(" ");
      // Copied before the erase, which destroys the entry. The running mark returned above leaves
      // the entry in place, so polling can go on.
      auto status = found->second;
      p.http.erase(found);
      return status ? Value(*status) : Value();
    }));
  });
}

// Assigns a fresh Peers to the same object, so lists, caches, the limit and request states all
// return to their defaults together.
void resetState() {
  std::lock_guard lock(peersMutex());
  peers() = Peers();
}

// Constructed at static initialisation, which hands install and resetState to the registration
// without a call from elsewhere.
const ModuleRegistration registration(&install, &resetState);

}  // namespace
}  // namespace detail

void addStoredPeer(const StoredPeer& peer) { addStoredPeers({peer}); }

// With a and b stored, adding c, a and c again gives c, a, b: the last c is taken, the new a
// replaces the old one, and b moves back. Ids thus stay unique in the recent list, which findPeer
// relies on.
void addStoredPeers(const std::vector<StoredPeer>& list) {
  // One pass each: the later of two equal ids wins, and it goes first.
  std::unordered_set<std::string> incoming;
  std::vector<StoredPeer> front;
  front.reserve(list.size());
  // Walking backwards meets the later of two equal ids first, so the set then rejects the earlier
  // one.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (incoming.insert(it->id).second) front.push_back(*it);
  }
  detail::locked([&](detail::Peers& p) {
    std::unordered_set<std::string> newly(p.newlyStored.begin(), p.newlyStored.end());
    for (const auto& peer : front) {
      if (newly.insert(peer.id).second) p.newlyStored.push_back(peer.id);
    }
    // Old entries of the incoming ids have to go before the rest is appended, or both versions
    // would be kept. The new entry replaces the old one completely, including its port forwards.
    std::erase_if(p.recent, [&](const StoredPeer& k) { return incoming.count(k.id) > 0; });
    front.insert(front.end(), std::make_move_iterator(p.recent.begin()),
                 std::make_move_iterator(p.recent.end()));
    p.recent = std::move(front);
  });
  // A renamed peer keeps its alias as a peer option too (see
  // main_set_peer_alias): Rename starts from that option.
  for (const auto& peer : list) {
    if (!peer.alias.empty()) detail::setPeerOption(peer.id, "alias", peer.alias);
  }
}

// Unlike addStoredPeers this merges: only user name, host name and platform are overwritten, while
// alias, remembered password and port forwards of a known peer survive.
void recordRecentPeer(const std::string& id, const std::string& username,
                      const std::string& hostname, const std::string& platform) {
  detail::locked([&](detail::Peers& p) {
    StoredPeer peer;
    // Copied before the erase below, which would invalidate the pointer.
    if (const StoredPeer* known = detail::findPeer(p, id)) peer = *known;
    peer.id = id;
    peer.username = username;
    peer.hostname = hostname;
    peer.platform = platform;
    std::erase_if(p.recent, [&](const StoredPeer& k) { return k.id == id; });
    p.recent.insert(p.recent.begin(), std::move(peer));
    if (std::find(p.newlyStored.begin(), p.newlyStored.end(), id) == p.newlyStored.end())
      p.newlyStored.push_back(id);
  });
}

void addDiscoveredPeer(const StoredPeer& peer) {
  // Appends without comparing ids; main_remove_discovered removes every entry with the given id.
  detail::locked([&](detail::Peers& p) { p.discovered.push_back(peer); });
}

void setFavourites(const std::vector<std::string>& ids) {
  detail::locked([&](detail::Peers& p) { p.favourites = ids; });
}

void setRecentPeersSentInFull(std::optional<std::size_t> count) {
  detail::locked([&](detail::Peers& p) { p.recentInFull = count; });
}

// False when the peer is not in the recent list, in which case nothing is stored.
bool addPortForward(const std::string& peerId, const PortForward& forward) {
  return detail::locked([&](detail::Peers& p) {
    StoredPeer* peer = detail::findPeer(p, peerId);
    if (!peer) return false;
    peer->portForwards.push_back(forward);
    return true;
  });
}

bool removePortForward(const std::string& peerId, int32_t localPort) {
  return detail::locked([&](detail::Peers& p) {
    StoredPeer* peer = detail::findPeer(p, peerId);
    if (!peer) return false;
    // Removes every forward with this local port, and is false when there was none, just as for an
    // unknown peer.
    return std::erase_if(peer->portForwards,
                         [&](const PortForward& f) { return f.localPort == localPort; }) > 0;
  });
}

// Hands out a copy and clears nothing; ids leave the list through main_load_recent_peers_for_ab or
// a reset.
std::vector<std::string> newStoredPeers() {
  return detail::locked([](detail::Peers& p) { return p.newlyStored; });
}

// Refused URLs never count. When this falls to 0, the results of the finished requests are already
// stored.
int runningHttpRequests() {
  return detail::locked([](detail::Peers& p) { return p.running; });
}

}  // namespace standin
