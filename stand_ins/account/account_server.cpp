#include "account_server.h"

#include "json/reader.h"
#include "json/writer.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>

namespace standin {

namespace {

using zel::json::Member;
using zel::json::Value;

std::string write(const Value& value) {
  std::string out;
  zel::json::Writer(out).value(value);
  return out;
}

Value text(std::string s) { return Value::string(std::move(s)); }

std::string errorBody(const std::string& message) {
  return write(Value::object({Member{"error", text(message)}}));
}

// One HTTP reply before it is handed to the HTTP library. A contentEncoding is only announced as a
// header; nothing here encodes the body to match it, so whoever sets one supplies a body already
// in that form.
struct Answer {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::string contentEncoding = {};
};

Answer ok(const Value& value) { return Answer{200, write(value), "application/json"}; }
Answer failure(int status, const std::string& message) {
  return Answer{status, errorBody(message), "application/json"};
}

// The distribution includes both ends, hence size() - 1. The alphabet must not be empty, because 0
// - 1 would wrap to the largest index.
std::string randomText(std::mt19937& random, std::string_view alphabet, int length) {
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string out;
  for (int i = 0; i < length; ++i) out += alphabet[pick(random)];
  return out;
}

constexpr std::string_view kHex = "0123456789abcdef";
constexpr std::string_view kDigits = "0123456789";
// I, O, 0 and 1 are left out because they are easily mistaken for one another when a code is read
// and typed in.
constexpr std::string_view kCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// Gives an empty string for a missing member, a member of another type and a value that is not an
// object alike. Callers therefore need no checks before the call, but cannot tell an absent member
// from an empty one.
std::string stringMember(const Value& object, std::string_view key) {
  const Value* found = object.is_object() ? object.find(key) : nullptr;
  return found && found->is_string() ? found->as_string() : std::string();
}

}  // namespace

std::optional<std::string> StandInAccountServer::Request::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    // HTTP header names ignore case, so "authorization" finds "Authorization". The four-iterator
    // form of equal also compares lengths, so a mere prefix does not match. The casts matter
    // because tolower is undefined for negative char values.
    if (std::equal(key.begin(), key.end(), name.begin(), name.end(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return value;
    }
  }
  return std::nullopt;
}

// Everything the server remembers, shared by the HTTP handler and the public methods. The methods
// in here do not lock: the caller must already hold the mutex, and since it is not recursive,
// locking it again from inside would hang.
struct StandInAccountServer::State {
  // A login whose password was right and whose second step is still open. It holds the user's name
  // rather than a pointer, since addUser may move or replace the entries of the user list in the
  // meantime.
  struct Pending {
    std::string user;
    std::string code;
    SecondFactor kind = SecondFactor::none;
  };

  mutable std::mutex mutex;
  std::vector<User> users;
  std::map<std::string, std::string> tokens;  // token -> user name
  std::map<std::string, Pending> pending;     // secret -> pending verification
  std::vector<std::string> loginOptions;
  // Each entry is the JSON text of one record, kept as the test supplied it and parsed only when
  // it is served or searched.
  std::vector<std::string> groups, userRecords, peers;
  bool legacy = false;
  struct Book {
    std::vector<std::string> peers, tags;
  };
  // An entry appears on the first write to its guid; lookups use find and leave the map as it is.
  std::map<std::string, Book> books;  // by guid
  std::vector<std::string> sharedProfiles;
  int maxPeerOneAb = 0;
  std::string legacyDocument = R"({"tags":[],"peers":[],"tag_colors":"{}"})";
  std::optional<int> licensedDevices;
  std::map<std::string, Override> overrides;
  std::map<std::string, AuditRecord> audits;  // by guid
  std::vector<Request> requests;
  std::vector<Mail> mails;
  std::function<void(const Mail&)> mailPrinter;
  std::mt19937 random{std::random_device{}()};

  // The pointer leads into the vector, so it is good only while the mutex is held and no user is
  // added.
  const User* findUser(const std::string& name) const {
    const auto found =
        std::find_if(users.begin(), users.end(), [&](const User& u) { return u.name == name; });
    return found == users.end() ? nullptr : &*found;
  }

  // Adds a token without touching earlier ones, so one user can be logged in several times at
  // once. The token stores the name, so after addUser replaces that user, old tokens lead to the
  // new data.
  std::string newToken(const std::string& name) {
    std::string token = randomText(random, kHex, 32);
    tokens[token] = name;
    return token;
  }

  // The user object shared by the login answer and /api/currentUser, so both describe a user in
  // the same way. The password and the second factor stay out of it.
  static Value payload(const User& user) {
    return Value::object(
        {Member{"name", text(user.name)}, Member{"email", text(user.email)},
         Member{"note", text(user.note)}, Member{"status", Value::integer(user.status)},
         Member{"is_admin", Value::boolean(user.isAdmin)}, Member{"verifier", Value::null()}});
  }

  Answer loggedIn(const User& user) {
    return ok(Value::object({Member{"access_token", text(newToken(user.name))},
                             Member{"type", text("access_token")}, Member{"user", payload(user)}}));
  }

  // The user behind the request's bearer token, or none.
  const User* authorised(const Request& request) const {
    const auto header = request.header("Authorization");
    static constexpr std::string_view kBearer = "Bearer ";
    // rfind with position 0 can match only at the start, which makes it a prefix test. The scheme
    // is compared exactly, so "bearer abc" counts as no token.
    if (!header || header->rfind(kBearer, 0) != 0) return nullptr;
    const auto found = tokens.find(header->substr(kBearer.size()));
    return found == tokens.end() ? nullptr : findUser(found->second);
  }

  // Handles both steps of a login. Type "account" checks the password and either hands out a token
  // or returns a secret for a pending verification; type "email_code" redeems that secret together
  // with the code.
  Answer login(const Request& request) {
    const auto body = zel::json::parse(request.body);
    if (!body || !body->is_object()) return failure(400, "Invalid login request");
    const std::string type = stringMember(*body, "type");
    if (type == "account") {
      const User* user = findUser(stringMember(*body, "username"));
      // An unknown name and a wrong password give the same answer. The disabled check comes
      // afterwards, so a disabled user with a wrong password gets 401 and only the right password
      // leads to 403.
      if (!user || user->password != stringMember(*body, "password")) {
        return failure(401, "Invalid username or password");
      }
      if (user->status == 0) return failure(403, "User disabled");
      if (user->secondFactor == SecondFactor::none) return loggedIn(*user);
      const bool email = user->secondFactor == SecondFactor::email;
      // A mail code is six characters of the code alphabet, an authenticator code six digits.
      Pending next{user->name,
                   email ? randomText(random, kCodeAlphabet, 6) : randomText(random, kDigits, 6),
                   user->secondFactor};
      // Authenticator codes are recorded as mail too, which is how a test or a person gets to see
      // them. A user without an address is listed under the name: the demo user "demo-otp"
      // receives mail addressed to "demo-otp".
      mails.push_back(Mail{user->email.empty() ? user->name : user->email, next.code});
      if (mailPrinter) mailPrinter(mails.back());
      const std::string secret = randomText(random, kHex, 24);
      pending[secret] = std::move(next);
      // The outer type is "email_check" for both factors; "tfa_type" is what tells them apart. The
      // secret must come back in the second request, since it is the key of the pending entry.
      return ok(
          Value::object({Member{"type", text("email_check")},
                         Member{"tfa_type", text(email ? "email_check" : "tfa_check")},
                         Member{"secret", text(secret)},
                         Member{"user", Value::object({Member{"name", text(user->name)},
                                                       Member{"email", text(user->email)}})}}));
    }
    if (type == "email_code") {
      const auto found = pending.find(stringMember(*body, "secret"));
      if (found == pending.end()) return failure(401, "Verification expired, please log in again");
      const Pending& want = found->second;
      // An authenticator login must carry the code in both members: with the code 123456,
      // "verificationCode" and "tfaCode" must each be "123456". For mail, "verificationCode" alone
      // decides.
      const bool match =
          stringMember(*body, "verificationCode") == want.code &&
          (want.kind != SecondFactor::authenticator || stringMember(*body, "tfaCode") == want.code);
      // A wrong code leaves the entry in place, so the client may try again with the same secret.
      if (!match) return failure(401, "Wrong verification code");
      // The user is looked up before the erase because want refers into the erased entry. Erasing
      // makes the secret good for one successful login only.
      const User* user = findUser(want.user);
      pending.erase(found);
      if (!user) return failure(401, "Unknown user");
      return loggedIn(*user);
    }
    return failure(400, "Unsupported login type");
  }

  // Cuts one page out of the records. With 5 records, current=2 and pageSize=2, the loop takes
  // indexes 2 and 3, while "total" stays 5 so that the client knows how many there are. A page
  // past the end has empty data.
  static Answer page(const Request& request, const std::vector<std::string>& records) {
    auto number = [&](const char* key, int fallback) {
      const auto found = request.query.find(key);
      if (found == request.query.end()) return fallback;
      try {
        // Zero and negative numbers become 1, which keeps current - 1 from wrapping below zero.
        // Text that is no number, or one too large for int, makes stoi throw and yields the
        // fallback.
        return std::max(1, std::stoi(found->second));
      } catch (const std::exception&) {
        return fallback;
      }
    };
    const std::size_t current = static_cast<std::size_t>(number("current", 1));
    const std::size_t size = static_cast<std::size_t>(number("pageSize", 100));
    Value::Array data;
    for (std::size_t i = (current - 1) * size; i < records.size() && i < current * size; ++i) {
      // A record that does not parse is left out of the data but still counts in "total".
      if (auto record = zel::json::parse(records[i])) data.push_back(std::move(*record));
    }
    return ok(Value::object({Member{"total", Value::integer(static_cast<int64_t>(records.size()))},
                             Member{"data", Value::array(std::move(data))}}));
  }

  // Records of `list` whose `key` member equals `value`.
  static std::vector<std::string>::iterator findRecord(std::vector<std::string>& list,
                                                       std::string_view key,
                                                       const std::string& value) {
    // Finds the first match, or end() when there is none. Text that does not parse never matches,
    // so callers may parse a found record again and use the result unchecked.
    return std::find_if(list.begin(), list.end(), [&](const std::string& record) {
      const auto parsed = zel::json::parse(record);
      return parsed && stringMember(*parsed, key) == value;
    });
  }

  // The change requests of a book; none for another path.
  std::optional<Answer> bookChange(const Request& request) {
    // The rest of the path after the prefix is the guid of the book: POST /api/ab/peer/add/g-team
    // changes the book "g-team".
    static const std::vector<std::pair<std::string, std::string>> kRoutes = {
        {"POST", "/api/ab/peer/add/"},  {"PUT", "/api/ab/peer/update/"},
        {"DELETE", "/api/ab/peer/"},    {"POST", "/api/ab/tag/add/"},
        {"PUT", "/api/ab/tag/rename/"}, {"PUT", "/api/ab/tag/update/"},
        {"DELETE", "/api/ab/tag/"}};
    for (const auto& [method, prefix] : kRoutes) {
      if (request.method != method || request.path.rfind(prefix, 0) != 0) continue;
      const std::string guid = request.path.substr(prefix.size());
      // A slash in the rest means that a shorter prefix matched a longer route: DELETE
      // /api/ab/peer/add/x would otherwise name a book "add/x".
      if (guid.empty() || guid.find('/') != std::string::npos) continue;
      const auto body = zel::json::parse(request.body);
      if (!body) return failure(400, "Invalid body");
      // A guid not seen before starts an empty book here, so a client can add to a book that no
      // test has prepared.
      Book& book = books[guid];
      if (prefix == "/api/ab/peer/add/") {
        if (!body->is_object()) return failure(400, "Invalid peer");
        // Appended without a search for the same id, so adding a peer twice lists it twice.
        book.peers.push_back(write(*body));
      } else if (prefix == "/api/ab/peer/update/") {
        const auto found = findRecord(book.peers, "id", stringMember(*body, "id"));
        if (!body->is_object() || found == book.peers.end()) return failure(400, "Unknown peer");
        Value peer = *zel::json::parse(*found);
        // Merges rather than replaces: members in the request overwrite or extend the stored ones,
        // the others stay. {"id":"1","alias":"a"} updated with {"id":"1","note":"n"} keeps the
        // alias and gains the note.
        for (const auto& change : body->as_object()) {
          auto& members = peer.as_object();
          const auto at = std::find_if(members.begin(), members.end(),
                                       [&](const Member& m) { return m.key == change.key; });
          if (at == members.end()) {
            members.push_back(change);
          } else {
            at->value = change.value;
          }
        }
        *found = write(peer);
      } else if (prefix == "/api/ab/tag/add/" || prefix == "/api/ab/tag/update/") {
        if (!body->is_object()) return failure(400, "Invalid tag");
        const auto found = findRecord(book.tags, "name", stringMember(*body, "name"));
        if (found == book.tags.end()) {
          book.tags.push_back(write(*body));
        } else {
          *found = write(*body);
        }
      } else if (prefix == "/api/ab/tag/rename/") {
        const auto found = findRecord(book.tags, "name", stringMember(*body, "old"));
        if (found == book.tags.end()) return failure(400, "Unknown tag");
        Value tag = *zel::json::parse(*found);
        // Only the tag's own record gets the new name; the "tags" lists inside the peer records
        // are not touched.
        for (auto& member : tag.as_object()) {
          if (member.key == "name") member.value = text(stringMember(*body, "new"));
        }
        *found = write(tag);
      } else {
        // Both deletions take an array of strings, peer ids or tag names. Items of another type
        // and unknown ones are passed over, so deleting something already gone still succeeds.
        if (!body->is_array()) return failure(400, "Invalid list");
        std::vector<std::string>& list = prefix == "/api/ab/peer/" ? book.peers : book.tags;
        const char* key = prefix == "/api/ab/peer/" ? "id" : "name";
        for (const auto& item : body->as_array()) {
          if (!item.is_string()) continue;
          const auto found = findRecord(list, key, item.as_string());
          if (found != list.end()) list.erase(found);
        }
      }
      return Answer{200, std::string(), "text/plain"};
    }
    return std::nullopt;
  }

  // The GUID of the connection named by "session_id" (one per connection),
  // as a JSON string.
  Answer auditGuid(const Request& request) {
    const auto value = [&](const char* key) {
      const auto found = request.query.find(key);
      return found == request.query.end() ? std::string() : found->second;
    };
    const std::string session = value("session_id");
    if (value("id").empty() || session.empty()) return failure(400, "id and session_id are needed");
    const std::string guid = "audit-" + session;
    // Asking again for the same session gives the same guid, for example "audit-42" for session
    // 42. The peer id and connection type are then overwritten, while a note already stored is
    // kept.
    AuditRecord& record = audits[guid];
    record.peerId = value("id");
    record.sessionId = session;
    record.connType = value("conn_type");
    return ok(text(guid));
  }
  // PUT {"guid", "note"}: the note of a connection whose GUID was handed out.
  Answer auditNote(const Request& request) {
    if (request.method != "PUT") return failure(405, "Method not allowed");
    const auto body = zel::json::parse(request.body);
    if (!body || !body->is_object()) return failure(400, "Bad request");
    const auto found = audits.find(stringMember(*body, "guid"));
    if (found == audits.end()) return failure(404, "Not found");
    // A missing "note" reads as an empty string and so clears the stored one.
    found->second.note = stringMember(*body, "note");
    return Answer{200, std::string(), "application/json"};
  }

  // Picks the answer by path, and the order matters. The request is recorded first, so refused and
  // overridden ones show up in requests() as well. Overrides come next and win over the token
  // check; then the two login routes, which work without a token; whatever follows needs a valid
  // one.
  Answer dispatch(const Request& request) {
    requests.push_back(request);
    if (const auto found = overrides.find(request.path); found != overrides.end()) {
      return Answer{found->second.status, found->second.body, found->second.contentType,
                    found->second.contentEncoding};
    }
    const std::string& path = request.path;
    if (path == "/api/login" && request.method == "POST") return login(request);
    if (path == "/api/login-options" && request.method == "GET") {
      Value::Array list;
      for (const auto& option : loginOptions) list.push_back(text(option));
      return ok(Value::array(std::move(list)));
    }
    const User* user = authorised(request);
    if (!user) return failure(401, "Invalid token");
    if (path == "/api/currentUser") return ok(payload(*user));
    if (path == "/api/device-group/accessible") return page(request, groups);
    if (path == "/api/users") return page(request, userRecords);
    if (path == "/api/peers") return page(request, peers);
    if (path == "/api/audit/conn/active" && request.method == "GET") return auditGuid(request);
    if (path == "/api/audit") return auditNote(request);
    if (path == "/api/ab/personal") {
      // In legacy mode there is no personal book, and /api/ab further down serves the single
      // document instead. Outside legacy mode it is the other way round.
      if (legacy) return failure(404, "Not found");
      return ok(Value::object({Member{"guid", text("personal-" + user->name)}}));
    }
    if (path == "/api/ab/settings")
      return ok(Value::object({Member{"max_peer_one_ab", Value::integer(maxPeerOneAb)}}));
    if (path == "/api/ab/shared/profiles") return page(request, sharedProfiles);
    if (path == "/api/ab/peers") {
      const auto guid = request.query.find("ab");
      // A missing "ab" parameter and an unknown guid both lead to an empty page with total 0, not
      // to an error.
      const auto book = guid == request.query.end() ? books.end() : books.find(guid->second);
      return page(request, book == books.end() ? std::vector<std::string>{} : book->second.peers);
    }
    if (path.rfind("/api/ab/tags/", 0) == 0) {
      const auto book = books.find(path.substr(std::string_view("/api/ab/tags/").size()));
      Value::Array list;
      if (book != books.end()) {
        for (const auto& tag : book->second.tags) {
          if (auto record = zel::json::parse(tag)) list.push_back(std::move(*record));
        }
      }
      return ok(Value::array(std::move(list)));
    }
    // Comes after the fixed paths; an empty result means that no change route matched and the
    // search goes on.
    if (auto changed = bookChange(request)) return *changed;
    if (path == "/api/ab" && legacy && request.method == "GET") {
      // The document travels as JSON text inside a JSON string, so the client has to parse twice.
      // "licensed_devices" is present only when a count has been set.
      Value::Object answer{Member{"data", text(legacyDocument)}};
      if (licensedDevices)
        answer.push_back(Member{"licensed_devices", Value::integer(*licensedDevices)});
      return ok(Value::object(std::move(answer)));
    }
    if (path == "/api/ab" && legacy && request.method == "POST") {
      const auto body = zel::json::parse(request.body);
      const Value* data = body && body->is_object() ? body->find("data") : nullptr;
      // The inner text must parse as well; otherwise the stored document stays as it was.
      if (!data || !data->is_string() || !zel::json::parse(data->as_string()))
        return failure(400, "Invalid document");
      legacyDocument = data->as_string();
      return Answer{200, std::string(), "text/plain"};
    }
    return failure(404, "Not found");
  }
};

// The part that is replaced on restart. Its thread must be joined before the object goes away,
// since destroying a joinable std::thread ends the program.
struct StandInAccountServer::Server {
  httplib::Server http;
  std::thread thread;
  int port = 0;
  bool stopped = false;
};

// Binds before the thread starts, so a taken port is reported to the caller as false. On success
// it returns only once the server is running, and a client may connect at once.
bool StandInAccountServer::listen(Server& server) {
  // The handler owns a share of the state by value, so it does not depend on the
  // StandInAccountServer object. The library may call it from several threads at once; the lock
  // lets one request at a time into dispatch.
  auto handler = [state = state_](const httplib::Request& req, httplib::Response& res) {
    Request request;
    request.method = req.method;
    request.path = req.path;
    // When a query parameter is repeated, the value visited last stays.
    for (const auto& [key, value] : req.params) request.query[key] = value;
    for (const auto& [key, value] : req.headers) request.headers.emplace(key, value);
    request.body = req.body;
    Answer answer;
    {
      std::lock_guard lock(state->mutex);
      answer = state->dispatch(request);
    }
    res.status = answer.status;
    if (!answer.contentEncoding.empty()) res.set_header("Content-Encoding", answer.contentEncoding);
    res.set_content(answer.body, answer.contentType);
  };
  // The pattern matches every path, so routing is left to dispatch alone.
  server.http.Get(".*", handler);
  server.http.Post(".*", handler);
  server.http.Put(".*", handler);
  server.http.Delete(".*", handler);
  // One request per connection: stopping never waits for an idle client.
  server.http.set_keep_alive_max_count(1);
  // Port 0 asks for a free port, which is then stored. A restart arrives with the earlier number
  // and must get exactly that one, so that URLs already handed out remain valid.
  if (server.port == 0) {
    server.port = server.http.bind_to_any_port("127.0.0.1");
    if (server.port <= 0) return false;
  } else if (!server.http.bind_to_port("127.0.0.1", server.port)) {
    return false;
  }
  // Captures the address of the HTTP object, which lies on the heap behind a unique_ptr. Moving
  // that pointer in restart leaves the address unchanged.
  server.thread = std::thread([http = &server.http] { http->listen_after_bind(); });
  while (!server.http.is_running()) std::this_thread::yield();
  return true;
}

StandInAccountServer::StandInAccountServer()
    : state_(std::make_shared<State>()), server_(std::make_unique<Server>()) {
  if (!listen(*server_)) {
    throw std::runtime_error("account server: no free port on 127.0.0.1");
  }
}

StandInAccountServer::~StandInAccountServer() { stop(); }

// May be called repeatedly; the destructor relies on that. The join means that the listening
// thread has ended when this returns.
void StandInAccountServer::stop() {
  if (server_->stopped) return;
  server_->stopped = true;
  server_->http.stop();
  if (server_->thread.joinable()) server_->thread.join();
}

// Brings the server back on its old port with users, tokens and recorded requests intact. A
// running server is left alone and counts as success. If the port cannot be bound, the stopped
// server stays in place and the call may be repeated.
bool StandInAccountServer::restart() {
  if (!server_->stopped) return true;
  auto again = std::make_unique<Server>();
  again->port = server_->port;
  if (!listen(*again)) return false;
  server_ = std::move(again);
  return true;
}

int StandInAccountServer::port() const { return server_->port; }
std::string StandInAccountServer::url() const {
  return "http://127.0.0.1:" + std::to_string(server_->port);
}

// The name is the key: a user with the same name is replaced, not doubled.
void StandInAccountServer::addUser(const User& user) {
  std::lock_guard lock(state_->mutex);
  std::erase_if(state_->users, [&](const User& u) { return u.name == user.name; });
  state_->users.push_back(user);
}

// Gives a token without a login request, so nothing appears in requests(). An unknown name throws,
// since such a token would never pass authorised.
std::string StandInAccountServer::issueToken(const std::string& userName) {
  std::lock_guard lock(state_->mutex);
  if (!state_->findUser(userName))
    throw std::invalid_argument("account server: unknown user " + userName);
  return state_->newToken(userName);
}

void StandInAccountServer::revokeToken(const std::string& token) {
  std::lock_guard lock(state_->mutex);
  state_->tokens.erase(token);
}

// Pending verifications are kept, so a login halfway through can still finish and obtain a new
// token.
void StandInAccountServer::revokeAllTokens() {
  std::lock_guard lock(state_->mutex);
  state_->tokens.clear();
}

bool StandInAccountServer::tokenValid(const std::string& token) const {
  std::lock_guard lock(state_->mutex);
  return state_->tokens.count(token) > 0;
}

void StandInAccountServer::setLoginOptions(std::vector<std::string> options) {
  std::lock_guard lock(state_->mutex);
  state_->loginOptions = std::move(options);
}
void StandInAccountServer::setDeviceGroups(std::vector<std::string> records) {
  std::lock_guard lock(state_->mutex);
  state_->groups = std::move(records);
}
// Sets only what /api/users lists. The accounts that can log in come from addUser, and the two are
// not compared.
void StandInAccountServer::setUsers(std::vector<std::string> records) {
  std::lock_guard lock(state_->mutex);
  state_->userRecords = std::move(records);
}
std::map<std::string, StandInAccountServer::AuditRecord> StandInAccountServer::audits() const {
  std::lock_guard lock(state_->mutex);
  return state_->audits;
}

void StandInAccountServer::setPeers(std::vector<std::string> records) {
  std::lock_guard lock(state_->mutex);
  state_->peers = std::move(records);
}
void StandInAccountServer::setLegacyAddressBook(bool legacy) {
  std::lock_guard lock(state_->mutex);
  state_->legacy = legacy;
}

// Replaces the peers and leaves the tags of the same book alone; setAbTags does the reverse.
// Either creates the book if needed.
void StandInAccountServer::setAbPeers(const std::string& guid, std::vector<std::string> records) {
  std::lock_guard lock(state_->mutex);
  state_->books[guid].peers = std::move(records);
}
void StandInAccountServer::setAbTags(const std::string& guid, std::vector<std::string> records) {
  std::lock_guard lock(state_->mutex);
  state_->books[guid].tags = std::move(records);
}
std::vector<std::string> StandInAccountServer::abPeers(const std::string& guid) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->books.find(guid);
  return found == state_->books.end() ? std::vector<std::string>{} : found->second.peers;
}
std::vector<std::string> StandInAccountServer::abTags(const std::string& guid) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->books.find(guid);
  return found == state_->books.end() ? std::vector<std::string>{} : found->second.tags;
}
void StandInAccountServer::setMaxPeerOneAb(int max) {
  std::lock_guard lock(state_->mutex);
  state_->maxPeerOneAb = max;
}
// Stored unchecked, unlike a document that a client posts, so a test can serve text that does not
// parse.
void StandInAccountServer::setLegacyDocument(std::string document) {
  std::lock_guard lock(state_->mutex);
  state_->legacyDocument = std::move(document);
}
std::string StandInAccountServer::legacyDocument() const {
  std::lock_guard lock(state_->mutex);
  return state_->legacyDocument;
}
void StandInAccountServer::setLicensedDevices(std::optional<int> count) {
  std::lock_guard lock(state_->mutex);
  state_->licensedDevices = count;
}
void StandInAccountServer::setSharedProfiles(std::vector<std::string> records) {
  std::lock_guard lock(state_->mutex);
  state_->sharedProfiles = std::move(records);
}

// Applies to the exact path without its query and to all methods handled here, until clearOverride
// is called or another override takes its place.
void StandInAccountServer::setOverride(const std::string& path, Override answer) {
  std::lock_guard lock(state_->mutex);
  state_->overrides[path] = std::move(answer);
}
void StandInAccountServer::clearOverride(const std::string& path) {
  std::lock_guard lock(state_->mutex);
  state_->overrides.erase(path);
}

std::vector<StandInAccountServer::Request> StandInAccountServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}
// Copies in order of arrival. The comparison is exact, so "/api/ab" does not include
// "/api/ab/peers".
std::vector<StandInAccountServer::Request> StandInAccountServer::requestsTo(
    const std::string& path) const {
  std::lock_guard lock(state_->mutex);
  std::vector<Request> out;
  for (const auto& request : state_->requests) {
    if (request.path == path) out.push_back(request);
  }
  return out;
}
void StandInAccountServer::clearRequests() {
  std::lock_guard lock(state_->mutex);
  state_->requests.clear();
}
std::vector<StandInAccountServer::Mail> StandInAccountServer::mails() const {
  std::lock_guard lock(state_->mutex);
  return state_->mails;
}
// The printer runs inside a login while the mutex is held. It must not call methods of this server
// that lock, or the request would hang.
void StandInAccountServer::setMailPrinter(std::function<void(const Mail&)> printer) {
  std::lock_guard lock(state_->mutex);
  state_->mailPrinter = std::move(printer);
}
// Looks only at open verifications, so the result is empty before a login and again once the code
// has been accepted.
std::string StandInAccountServer::lastCodeFor(const std::string& userName) const {
  std::lock_guard lock(state_->mutex);
  std::string code;
  for (const auto& [secret, pending] : state_->pending) {
    if (pending.user == userName) code = pending.code;
  }
  return code;
}

// A non-empty environment variable fixes the password. Otherwise each call draws a new one, so the
// caller has to keep the result to show it and pass it on to seedDemo.
std::string demoPassword() {
  if (const char* fixed = std::getenv("TELLMORA_DEMO_PASSWORD"); fixed && *fixed) return fixed;
  std::mt19937 random{std::random_device{}()};
  return randomText(random, "abcdefghijkmnpqrstuvwxyz23456789", 12);
}

// Creates one account for each kind of second factor, all with the same password, so that each
// login path can be tried.
void seedDemo(StandInAccountServer& server, const std::string& password) {
  using User = StandInAccountServer::User;
  using Factor = StandInAccountServer::SecondFactor;
  auto user = [&](const char* name, const char* email, bool admin, Factor factor) {
    User u;
    u.name = name;
    u.password = password;
    u.email = email;
    u.isAdmin = admin;
    u.secondFactor = factor;
    return u;
  };
  server.addUser(user("demo", "demo@example.com", true, Factor::none));
  server.addUser(user("demo-mail", "demo-mail@example.com", false, Factor::email));
  server.addUser(user("demo-otp", "", false, Factor::authenticator));
  server.setLoginOptions({"oidc/demo"});
  server.setDeviceGroups({R"({"name":"Office"})", R"({"name":"Lab"})"});
  server.setUsers(
      {R"({"name":"demo","email":"demo@example.com","note":"","status":1,"is_admin":true})",
       R"({"name":"demo-mail","email":"demo-mail@example.com","note":"","status":1,"is_admin":false})"});
  // The peers the host's demo core simulates, as they report themselves:
  // the main window lists a book or group entry in place of the peer's own.
  // In the form the App reads: the owner under "user_name", "os" as
  // "<system> / <version>".
  server.setPeers(
      {R"({"id":"123456789","info":{"username":"alice","os":"Linux / Ubuntu 22.04","device_name":"lab-pc"},"device_group_name":"Lab","user_name":"demo","note":""})",
       R"({"id":"987654321","info":{"username":"demo","os":"Windows / Windows 11","device_name":"demo-pc"},"device_group_name":"Office","user_name":"demo","note":""})"});
}

// Fills a personal book and shared ones of different content. "g-lab" gets peers but no tags and
// "g-ops" neither; both read as empty lists rather than errors.
void seedDemoBooks(StandInAccountServer& server, const std::string& userName) {
  // Must be built exactly as /api/ab/personal builds its guid, or the client would be sent to an
  // empty book.
  const std::string personal = "personal-" + userName;
  server.setAbTags(
      personal, {R"({"name":"work","color":4283215696})", R"({"name":"home","color":4280391411})",
                 R"({"name":"lab","color":4294940672})"});
  // 123456789 and 987654321 as seedDemo lists them.
  server.setAbPeers(
      personal,
      {R"({"id":"123456789","alias":"Lab","username":"alice","hostname":"lab-pc","platform":"Linux","tags":["work"]})",
       R"({"id":"987654321","username":"demo","hostname":"demo-pc","platform":"Windows","tags":["home","lab"]})",
       R"({"id":"555000111","username":"carol","hostname":"carol-mac","platform":"Mac OS","tags":[]})"});
  server.setSharedProfiles(
      {R"({"guid":"g-team","name":"Team","rule":2,"owner":")" + userName + R"("})",
       R"({"guid":"g-lab","name":"Lab","rule":1,"owner":"carol"})",
       R"({"guid":"g-ops","name":"Ops","rule":3,"owner":")" + userName + R"("})"});
  server.setAbTags("g-team", {R"({"name":"build","color":4280391411})"});
  server.setAbPeers(
      "g-team",
      {R"({"id":"222333444","username":"ci","hostname":"build-1","platform":"Linux","tags":["build"]})"});
  server.setAbPeers(
      "g-lab",
      {R"({"id":"666777888","username":"lab","hostname":"bench","platform":"Linux","tags":[]})"});
}

}  // namespace standin
