// What a simulated peer does on the way to a connection besides asking for
// its password: failed attempts, a relay hint, an OS login, waiting for its
// user to accept, a UAC prompt in front and the answers to elevation
// requests. A peer without outcomes connects at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace standin {

struct PeerOutcomes {
  // Connection attempts (the start, each reconnect) that fail, in order,
  // before one gets through.
  struct Failure {
    std::string title = "Connection Error";
    std::string text;
    bool retry = false;  // the message offers the reconnect
  };
  std::vector<Failure> failures;
  // Every attempt fails with "Remote desktop is offline" while query_onlines
  // reports the peer offline, as a real peer's does; false: its online state
  // does not matter.
  bool offlineWhenReported = false;
  // "relay-hint" or "relay-hint2": every attempt not through the relay ends
  // with this hint; empty: none.
  std::string relayHint;
  std::string relayHintText = "The peer could not be reached directly";
  // An OS account asked for after the password ("session-login", or
  // "session-login-password" together with a password) until the login
  // sends both; empty user name: none.
  std::string osUsername;
  std::string osPassword;
  // The peer's user has to accept ("wait-remote-accept-nook") until
  // acceptWaitingSession; acceptAfterMs > 0: accepted by itself after that
  // long (for interactive runs).
  bool waitForAccept = false;
  int acceptAfterMs = 0;
  // "on-uac" or "on-foreground-elevated", sent once a connection after the
  // first frame was taken, until an elevation request is accepted; empty:
  // nothing in front.
  std::string blocked;
  // The answers to the elevation requests in order: empty accepts, a text is
  // an "elevation-error" with it. Used up: accepted.
  std::vector<std::string> elevationAnswers;
};

}  // namespace standin
