// Inside the stand-in core: the simulated sessions, shared with the modules
// that act on a session (input, files, terminals).
#pragma once

#include "standin_core.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace standin::detail {

struct FrameBuffer {
  std::vector<uint8_t> buffer;  // BGRA; unchanged while pending
  bool pending = false;         // announced, not yet released
  int64_t budget = 0;           // frames still to send
  uint64_t sent = 0;
  uint64_t released = 0;
  uint64_t strayReleases = 0;  // releases without a pending frame
  uint64_t texture = 0;        // registered texture pointer; 0: frames go through the buffer
  bool gpu = false;
};

struct Session {
  std::string peerId;
  int connType = 0;
  bool loggedIn = false;
  bool connected = false;
  bool remember = false;
  bool twoFaPassed = false;
  bool sessionChosen = false;
  bool recording = false;
  // Where the peer's outcomes stand: failures used, the OS login, the
  // acceptance, the elevation answers used, whether it went through the relay.
  std::size_t failuresUsed = 0;
  bool osLoggedIn = false;
  bool waitingAccept = false;
  bool accepted = false;
  std::size_t elevations = 0;
  bool elevated = false;
  bool blockedSent = false;
  bool relayed = false;
  // A new stream shows frames once its viewer told a display size.
  bool awaitingSize = false;
  // Stopped before the peer's first word while connections are held.
  bool held = false;
  int64_t streamPort = 0;
  std::string connSessionId;
  std::vector<DisplaySize> displays;
  // The peer's platform additions as this session last heard them.
  std::string platformAdditions;
  std::vector<int> shown;
  std::map<int, FrameBuffer> frames;
  std::map<std::string, bool> toggles;
  std::map<std::string, std::string> options;
  std::map<std::string, std::string> uiOptions;
  std::map<std::string, std::string> settings;
  std::map<std::string, int64_t> numbers;
  // Frames and bytes delivered since the last quality report (or the
  // connection), and when that was.
  int64_t qualitySince = 0;
  std::map<int, int64_t> framesSinceReport;
  uint64_t bytesSinceReport = 0;
};

// Posts a session event (JSON text) to the session's stream; false without one.
bool postToSession(const UuidBytes& id, const std::string& eventJson);
std::optional<std::string> sessionPeer(const UuidBytes& id);
std::optional<SimulatedPeer> peerOfSession(const UuidBytes& id);
// Sessions with an open stream: every one, or those of one peer, of one
// connection type (-1: any).
std::vector<UuidBytes> streamingSessions(const std::string& peerId = std::string(),
                                         int connType = -1);
// The last frame a session showed of its first shown display (BGRA rows),
// made now when none was; none without the session.
struct ShownFrame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgra;
};
std::optional<ShownFrame> shownFrame(const UuidBytes& id);
// A session's toggle option; false without the session or the toggle.
bool sessionToggle(const UuidBytes& id, const std::string& name);

// A "msgbox" event (JSON text) with an empty link.
std::string msgboxEvent(const std::string& type, const std::string& title, const std::string& text,
                        bool retry = false);

// The peer's outcomes on the way to a connection: each gives the message the
// peer sends in place of going on, none when it goes on.
// A connection attempt (the start or a reconnect) that fails.
std::optional<std::string> failedAttempt(const PeerOutcomes& outcomes, Session& session,
                                         bool viaRelay);
// The password prompt, with the OS account when the peer asks for both.
std::string passwordPrompt(const PeerOutcomes& outcomes, bool again);
// After the password: the OS login; `user`/`password` as the login sent them
// (empty user: no account sent yet).
std::optional<std::string> osLogin(const PeerOutcomes& outcomes, Session& session,
                                   const std::string& user, const std::string& password);
// The peer's user has to accept first.
std::optional<std::string> acceptance(const PeerOutcomes& outcomes, Session& session,
                                      const UuidBytes& id);
// Once the first frame was taken: what is in front on the peer, once a connection.
std::optional<std::string> blockedPrompt(const PeerOutcomes& outcomes, Session& session);
// The answer to an elevation request.
std::optional<std::string> elevationAnswer(const PeerOutcomes& outcomes, Session& session);

}  // namespace standin::detail
