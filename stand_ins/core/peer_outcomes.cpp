// The scripted outcomes of a simulated peer: the messages it sends in place
// of connecting, and where a session stands with them.
#include "peer_outcomes.h"
#include "behaviour.h"
#include "sessions.h"

#include "json/reader.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace standin::detail {

// Turns a peer's scripted outcomes into the msgbox events a session sees in place of a connection.
// Each step function returns an event to send, or nullopt when that step no longer holds the
// session back, and keeps its progress in the Session so that the next call continues from there.
// The script itself is only read. At the end of the file a JSON script is parsed into PeerOutcomes
// and registered with a new simulated peer through a C entry point.
std::string msgboxEvent(const std::string& type, const std::string& title, const std::string& text,
                        bool retry) {
  return json::event("msgbox", {{"type", json::text(type)},
                                {"title", json::text(title)},
                                {"text", json::text(text)},
                                {"link", json::text("")},
                                {"hasRetry", json::text(retry ? "true" : "false")}});
}

std::optional<std::string> failedAttempt(const PeerOutcomes& outcomes, Session& session,
                                         bool viaRelay) {
  // Comes before the scripted failures, so an offline answer uses none of them up.
  if (outcomes.offlineWhenReported && !reportedOnline(session.peerId)) {
    return msgboxEvent("error", "Connection Error", "Remote desktop is offline", true);
  }
  if (session.failuresUsed < outcomes.failures.size()) {
    // The index advances with each failure sent: with two failures, attempts one and two take
    // entries 0 and 1, and the third goes on to the relay check.
    const auto& failure = outcomes.failures[session.failuresUsed++];
    return msgboxEvent("error", failure.title, failure.text, failure.retry);
  }
  if (!outcomes.relayHint.empty() && !viaRelay) {
    return msgboxEvent(outcomes.relayHint, "Connection Error", outcomes.relayHintText);
  }
  // Reached only by an attempt that gets through, so failed attempts leave relayed as it was.
  session.relayed = viaRelay;
  return std::nullopt;
}

std::string passwordPrompt(const PeerOutcomes& outcomes, bool again) {
  // A retry is answered first, so a wrong password gives the same prompt whether or not an OS
  // account is set.
  if (again) return msgboxEvent("re-input-password", "Password Error", "Wrong Password");
  if (!outcomes.osUsername.empty())
    return msgboxEvent("session-login-password", "Password Required", "");
  return msgboxEvent("input-password", "Password Required", "");
}

// Returns nullopt once the login has succeeded or when no OS account is scripted. An empty user
// name brings the first prompt, a mismatch in either part the repeated one.
std::optional<std::string> osLogin(const PeerOutcomes& outcomes, Session& session,
                                   const std::string& user, const std::string& password) {
  if (outcomes.osUsername.empty() || session.osLoggedIn) return std::nullopt;
  if (user.empty()) return msgboxEvent("session-login", "Sign in", "");
  if (user != outcomes.osUsername || password != outcomes.osPassword) {
    return msgboxEvent("session-re-login", "Sign in", "Wrong user name or password");
  }
  session.osLoggedIn = true;
  return std::nullopt;
}

std::optional<std::string> acceptance(const PeerOutcomes& outcomes, Session& session,
                                      const UuidBytes& id) {
  if (!outcomes.waitForAccept || session.accepted) return std::nullopt;
  // waitingAccept is still false only on the first call, so repeated calls send the prompt again
  // without starting a second timer.
  if (!session.waitingAccept && outcomes.acceptAfterMs > 0) {
    // The detached thread outlives this call, so it takes copies of the delay and the id and holds
    // no reference to the session or the outcomes.
    const int wait = outcomes.acceptAfterMs;
    // The peer's user of an interactive run; a gone session is ignored.
    std::thread([id, wait] {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait));
      acceptWaitingSession(id);
    }).detach();
  }
  session.waitingAccept = true;
  return msgboxEvent("wait-remote-accept-nook", "Prompt",
                     "Please wait for the remote side to accept your session request...");
}

std::optional<std::string> blockedPrompt(const PeerOutcomes& outcomes, Session& session) {
  // blockedSent limits the prompt to one, and an accepted elevation suppresses it even if it was
  // never sent.
  if (outcomes.blocked.empty() || session.elevated || session.blockedSent) return std::nullopt;
  session.blockedSent = true;
  const char* text = outcomes.blocked == "on-uac"
                         ? "The remote side is showing a UAC prompt."
                         : "An elevated window is in front on the remote side.";
  return msgboxEvent(outcomes.blocked, "Prompt", text);
}

std::optional<std::string> elevationAnswer(const PeerOutcomes& outcomes, Session& session) {
  // Counts accepted requests too. With the answers "denied" and "", request 0 gets the error,
  // request 1 is accepted, and so is every later one.
  const std::size_t number = session.elevations++;
  if (number < outcomes.elevationAnswers.size() && !outcomes.elevationAnswers[number].empty()) {
    return msgboxEvent("elevation-error", "Elevation Error", outcomes.elevationAnswers[number]);
  }
  session.elevated = true;
  return std::nullopt;
}

namespace {

// The fallback covers a missing key and a value of another type; a string that is present but
// empty is kept.
std::string textOf(const zel::json::Value& object, const char* key, std::string fallback = {}) {
  const auto* v = object.find(key);
  return v && v->is_string() ? v->as_string() : fallback;
}

bool flagOf(const zel::json::Value& object, const char* key) {
  const auto* v = object.find(key);
  return v && v->is_bool() && v->as_bool();
}

// {"failures":[{"title","text","retry"}], "relay_hint", "os_username",
//  "os_password", "accept_after_ms", "blocked", "elevation":["", ...]}
std::optional<PeerOutcomes> readOutcomes(const std::string& text) {
  const auto root = zel::json::parse(text);
  if (!root || !root->is_object()) return std::nullopt;
  // The script has no key for offlineWhenReported or relayHintText, so both keep their defaults.
  PeerOutcomes outcomes;
  if (const auto* failures = root->find("failures"); failures && failures->is_array()) {
    for (const auto& entry : failures->as_array()) {
      if (!entry.is_object()) continue;
      outcomes.failures.push_back(PeerOutcomes::Failure{textOf(entry, "title", "Connection Error"),
                                                        textOf(entry, "text"),
                                                        flagOf(entry, "retry")});
    }
  }
  outcomes.relayHint = textOf(*root, "relay_hint");
  outcomes.osUsername = textOf(*root, "os_username");
  outcomes.osPassword = textOf(*root, "os_password");
  if (const auto* after = root->find("accept_after_ms")) {
    // A value that is no int counts as 0. Waiting is switched on only by a positive delay, so a
    // scripted peer that waits also accepts by itself.
    outcomes.acceptAfterMs = after->integer_as<int>().value_or(0);
    outcomes.waitForAccept = outcomes.acceptAfterMs > 0;
  }
  outcomes.blocked = textOf(*root, "blocked");
  if (const auto* answers = root->find("elevation"); answers && answers->is_array()) {
    // An entry that is not a string becomes empty, which accepts, and the answers after it keep
    // their positions.
    for (const auto& entry : answers->as_array())
      outcomes.elevationAnswers.push_back(entry.is_string() ? entry.as_string() : "");
  }
  return outcomes;
}

}  // namespace

}  // namespace standin::detail

// For the stand-in host: a peer with this password (empty: none) and the
// outcomes of a JSON script; false when the script cannot be read.
extern "C" bool standin_add_scripted_peer(const char* id, const char* password,
                                          const char* script) {
  auto outcomes = standin::detail::readOutcomes(script ? script : "");
  // Returns before setPeer, so an unreadable script registers nothing.
  if (!outcomes) {
    std::fprintf(stderr, "stand-in: unreadable outcomes of peer %s\n", id ? id : "");
    return false;
  }
  standin::SimulatedPeer peer;
  peer.password = password ? password : "";
  peer.outcomes = std::move(*outcomes);
  standin::giveDemoCursors(peer);
  standin::setPeer(id ? id : "", std::move(peer));
  return true;
}
