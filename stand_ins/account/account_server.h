// StandInAccountServer: an account server on 127.0.0.1 (a free port), its
// state in memory, for tests and `make run`.
//
// It serves the login family ("/api/login", "/api/login-options",
// "/api/currentUser"), the paged lists of device groups, users and devices,
// the address-book list requests, the audit GUID of a connection and its
// note. Every request is
// recorded; a per-path override answers in place of the built-in handler.
// Requests without a valid bearer token get 401; tokens can be revoked.
// A user with a second factor gets "email_check" and a random code, which
// lands in the mail sink (never in a log).
//
// Thread-safe: the server answers on its own threads, tests read and change
// it from theirs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace standin {

class StandInAccountServer {
 public:
  enum class SecondFactor { none, email, authenticator };
  struct User {
    std::string name;
    std::string password;
    std::string email;
    int status = 1;  // 0 disabled, 1 normal, -1 unverified
    bool isAdmin = false;
    SecondFactor secondFactor = SecondFactor::none;
    std::string note;
  };
  struct Request {
    std::string method;  // "GET", "POST", ...
    std::string path;
    std::map<std::string, std::string> query;
    std::multimap<std::string, std::string> headers;
    std::string body;
    std::optional<std::string> header(const std::string& name) const;
  };
  struct Override {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::string contentEncoding = {};  // e.g. "gzip" for a body already packed (or damaged)
  };
  // A connection the audit GUID was asked for ("/api/audit/conn/active"),
  // with the note PUT to "/api/audit" at its end (empty: none yet).
  struct AuditRecord {
    std::string peerId;
    std::string sessionId;
    std::string connType;
    std::string note;
  };
  struct Mail {
    std::string to;  // the user's e-mail (the user name when none)
    std::string code;
  };

  // Listens at once; throws std::runtime_error when no port can be bound.
  StandInAccountServer();
  ~StandInAccountServer();
  StandInAccountServer(const StandInAccountServer&) = delete;
  StandInAccountServer& operator=(const StandInAccountServer&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>", the value of "api-server".
  std::string url() const;
  // Stops listening (a later request is refused); the state stays readable.
  void stop();
  // After stop(): listens again on the same port with the same state (an
  // outage that ends). False when the port cannot be bound again.
  bool restart();

  void addUser(const User& user);
  // A fresh token of a known user (what a finished login hands out).
  std::string issueToken(const std::string& userName);
  void revokeToken(const std::string& token);
  void revokeAllTokens();
  bool tokenValid(const std::string& token) const;

  // The texts "/api/login-options" answers (default: none).
  void setLoginOptions(std::vector<std::string> options);
  // Records of the paged lists (JSON object texts).
  void setDeviceGroups(std::vector<std::string> records);
  void setUsers(std::vector<std::string> records);
  void setPeers(std::vector<std::string> records);
  // Legacy mode: no personal address book ("/api/ab/personal" answers 404).
  void setLegacyAddressBook(bool legacy);
  // Address books by guid: the paged "/api/ab/peers?ab=<guid>" and the tag
  // list "/api/ab/tags/<guid>" (JSON object texts). The change requests under
  // "/api/ab/peer/..." and "/api/ab/tag/..." answer 200 with an empty body
  // and apply to these records.
  void setAbPeers(const std::string& guid, std::vector<std::string> records);
  void setAbTags(const std::string& guid, std::vector<std::string> records);
  std::vector<std::string> abPeers(const std::string& guid) const;
  std::vector<std::string> abTags(const std::string& guid) const;
  // "max_peer_one_ab" of "/api/ab/settings" (default 0: no limit).
  void setMaxPeerOneAb(int max);
  // The legacy book's document (JSON text; GET "/api/ab" hands it out under
  // "data", POST stores the "data" it is sent) and its quota (none: the
  // answer has no "licensed_devices").
  void setLegacyDocument(std::string document);
  std::string legacyDocument() const;
  void setLicensedDevices(std::optional<int> count);
  // Shared books for "/api/ab/shared/profiles" (JSON object texts).
  void setSharedProfiles(std::vector<std::string> records);

  // The connections with a GUID, by GUID ("audit-" + the connection id).
  std::map<std::string, AuditRecord> audits() const;

  void setOverride(const std::string& path, Override answer);
  void clearOverride(const std::string& path);

  std::vector<Request> requests() const;
  std::vector<Request> requestsTo(const std::string& path) const;
  void clearRequests();
  std::vector<Mail> mails() const;
  // Told of every code as it is sent (the host prints it to the terminal).
  void setMailPrinter(std::function<void(const Mail&)> printer);
  // The latest code sent to a user (empty when none).
  std::string lastCodeFor(const std::string& userName) const;

 private:
  struct State;
  struct Server;
  bool listen(Server& server);
  std::shared_ptr<State> state_;
  std::unique_ptr<Server> server_;
};

// The password of the demo users: TELLMORA_DEMO_PASSWORD when set, else a
// random one per call.
std::string demoPassword();
// Seeds the demo users ("demo", "demo-mail" with an e-mail code, "demo-otp"
// with an authenticator code, all with `password`), groups, devices and the
// provider "oidc/demo".
void seedDemo(StandInAccountServer& server, const std::string& password);
// Seeds the address books of `userName`: the personal book with coloured
// tags and three peers, and the shared books "Team" (read/write), "Lab"
// (read-only, owned by carol) and "Ops" (full control).
void seedDemoBooks(StandInAccountServer& server, const std::string& userName);

}  // namespace standin
