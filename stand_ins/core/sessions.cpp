// Simulated sessions: a peer that asks for its password, then announces
// itself, its displays, cursor and permissions, and sends BGRA test-pattern
// frames, one per display at a time: the next frame of a display is made only
// after session_next_rgba released the previous one.
#include "sessions.h"
#include "behaviour.h"

#include "json/reader.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace standin {
namespace detail {

namespace {

// One lock guards everything reachable through all(). It is not recursive, so code running under
// it must not call a function that takes it again, such as setPeer or postToSession. The mutex is
// allocated once and never destroyed, which lets the detached pacer thread lock it even while the
// process is shutting down.
std::mutex& sessionsMutex() {
  static auto* m = new std::mutex();
  return *m;
}

// The default for the quality clock. A steady clock never jumps with the wall time, and only
// differences between two readings are used.
int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Sessions {
  std::map<UuidBytes, Session> sessions;
  std::map<std::string, SimulatedPeer> peers;
  // When off, a buffer that already holds a pattern is announced again without redrawing. An empty
  // buffer is still painted, so the first frame has content either way.
  bool generateFrames = true;
  // While on, startStream parks new connections by marking the session as held.
  // holdConnections(false) later runs the attempts that were put off.
  bool holdConnections = false;
  // Set before the one pacer thread is created and never cleared, since that thread never ends.
  // resetState carries it over, otherwise a second thread would start and double the pace.
  bool pacerRunning = false;
  int64_t nextConnSession = 1;
  PixelbufferWriter pixelbufferWriter = nullptr;
  // Makes the rounds of the pacer thread do nothing, so frames advance only through paceFrames and
  // the other explicit calls.
  bool manualPacing = false;
  // Called with the sessions lock held, so a replacement must not call back into functions that
  // take that lock.
  std::function<int64_t()> clock = &steadyMs;
};

// Callers hold sessionsMutex for as long as they use the reference. Like the mutex, the object is
// never destroyed, because the detached pacer thread may outlive static destruction.
Sessions& all() {
  static auto* s = new Sessions();
  return *s;
}

// An id nobody registered gets a default peer instead of an error. The reference points into the
// map, so it may be used only under the lock; adding other peers does not move it.
const SimulatedPeer& peerOf(Sessions& s, const std::string& id) {
  static const SimulatedPeer fallback;
  const auto found = s.peers.find(id);
  return found == s.peers.end() ? fallback : found->second;
}

// The first element of a stream item tells its kind: 0 is an event with its JSON text, 1 a frame
// waiting in a buffer for its display, 2 a texture frame with its display and whether it is a GPU
// texture.
Value item(std::initializer_list<Value> fields) { return Value(Value::Array(fields)); }
Value eventItem(const std::string& text) { return item({Value(0), Value(text)}); }

// Messages for the session's stream, posted after the lock is released.
struct Outbox {
  int64_t port = 0;
  std::vector<Value> items;
  // Streams replaced during the call. They get only the end marker, and none of the items queued
  // for the new port.
  std::vector<int64_t> endedPorts;
  void event(const std::string& text) { items.push_back(eventItem(text)); }
  // Must run without the sessions lock and once per outbox, because the items are moved out.
  // Replaced streams end before the new one gets its first message, and the items keep the order
  // in which they were queued.
  void flush() {
    for (int64_t old : endedPorts) post(old, Value::list({Value(2)}));
    for (auto& message : items) post(port, success(std::move(message)));
  }
};

void fillPattern(std::vector<uint8_t>& frame, const DisplaySize& size, uint64_t number) {
  // Four bytes per pixel, so 1920 x 1080 takes 8294400 bytes. The factors are widened before
  // multiplying to keep the product out of int arithmetic.
  frame.resize(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 4);
  for (int y = 0; y < size.height; ++y) {
    uint8_t* row =
        frame.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(size.width) * 4;
    for (int x = 0; x < size.width; ++x) {
      // Blue depends on the frame number alone, while green and red give the column and row modulo
      // 256. A reader can thus tell frames apart and check the position: column 300 has green 44.
      row[x * 4 + 0] = testPatternBlue(number);
      row[x * 4 + 1] = static_cast<uint8_t>(x);
      row[x * 4 + 2] = static_cast<uint8_t>(y);
      row[x * 4 + 3] = 0xff;
    }
  }
}

// The quality report of what the session delivered since the last one.
void reportQuality(Session& session, int64_t now, Outbox& out) {
  // countFrame calls this only once at least 1000 ms have passed, so the divisions by seconds
  // below never meet a zero.
  const double seconds = static_cast<double>(now - session.qualitySince) / 1000.0;
  json::Value::Object fps;
  // A shown display without any frame is listed with 0. Frames counted for a display that is no
  // longer shown are left out of fps, though their bytes still add to the speed.
  for (int display : session.shown) {
    const auto found = session.framesSinceReport.find(display);
    const int64_t frames = found == session.framesSinceReport.end() ? 0 : found->second;
    // Rounded to the nearest whole number: 7 frames in 1.25 seconds are 5.6 and are reported as 6.
    fps.push_back(json::Member{std::to_string(display),
                               json::integer(std::llround(static_cast<double>(frames) / seconds))});
  }
  char speed[32];
  // For example, 8294400 bytes in 2 seconds are 8100 kB / 2, written as "4050.00kB/s".
  std::snprintf(speed, sizeof speed, "%.2fkB/s",
                static_cast<double>(session.bytesSinceReport) / 1024.0 / seconds);
  // fps is a JSON object packed as text inside the event, such as {"0":5}, so a receiver has to
  // parse it a second time. Delay, bitrate, codec and chroma are fixed values, not measurements.
  out.event(json::event("update_quality_status",
                        {{"speed", json::text(speed)},
                         {"fps", json::text(json::write(json::Value::object(std::move(fps))))},
                         {"delay", json::text("12")},
                         {"target_bitrate", json::text("2000")},
                         {"codec_format", json::text("VP9")},
                         {"chroma", json::text("4:2:0")}}));
  // The next window starts now, not at the old start plus one second, so a long pause gives one
  // report averaged over the pause instead of a burst of late ones.
  session.qualitySince = now;
  session.framesSinceReport.clear();
  session.bytesSinceReport = 0;
}

// Reports ride on frames: nothing is reported while no frame goes out, and the first frame at
// least a second after the last report triggers the next. Texture frames pass 0 bytes, so they
// raise fps but not the speed.
void countFrame(Sessions& s, Session& session, int display, uint64_t bytes, Outbox& out) {
  ++session.framesSinceReport[display];
  session.bytesSinceReport += bytes;
  const int64_t now = s.clock();
  if (now - session.qualitySince >= 1000) reportQuality(session, now, out);
}

// Makes and announces the next frame of a display when it may.
void maybeSendFrame(Sessions& s, Session& session, int display, Outbox& out) {
  // All three must hold before anything is spent: a finished connection, a stream to post to, and
  // session_set_size received since the stream started. A refusal leaves the budget alone, so the
  // frame can still be made on a later call.
  if (!session.connected || session.streamPort == 0 || session.awaitingSize) return;
  // File-transfer, port-forward and terminal sessions show no screen.
  if (session.connType >= 1 && session.connType <= 4) return;
  // Checked before frames[display] would create an entry. A caller can name any index, and
  // syncPeerDisplays may have shortened the list since the display was shown.
  if (display < 0 || display >= static_cast<int>(session.displays.size())) return;
  auto& d = session.frames[display];
  // While pending, the host may still be reading the buffer, so it must not be repainted. The
  // budget is the number of frames still allowed; the rest goes out one by one as
  // session_next_rgba releases each frame and calls this again.
  if (d.pending || d.budget == 0) return;
  // Like the core, the textures are painted only while the user renders through
  // them: with texture rendering on, or when every display is shown at once
  // (the viewer draws that view through textures only).
  const bool throughTextures =
      option(OptionStore::Local, "use-texture-render") == "Y" || session.shown.size() > 1;
  // A texture frame is never pending and needs no release, so nothing on this path triggers the
  // next one. One call sends one frame, and any remaining budget waits for the next refresh,
  // pacing round or similar call.
  if (d.texture != 0 && throughTextures) {
    --d.budget;
    // A pixel buffer gets the pattern before its notice, as the core writes
    // its frames into the host's buffer; GPU textures stay the host's.
    if (!d.gpu && s.pixelbufferWriter) {
      const DisplaySize& size = session.displays[display];
      if (s.generateFrames || d.buffer.empty()) fillPattern(d.buffer, size, d.sent);
      // The host's writer runs under the sessions lock, so it must not call back into functions
      // here that take the lock.
      s.pixelbufferWriter(d.texture, d.buffer.data(), size.width, size.height);
    }
    // Raised only after painting, so frame numbers start at 0 and the last frame sent has number
    // sent - 1. shownFrame relies on this.
    ++d.sent;
    out.items.push_back(item({Value(2), Value(display), Value(d.gpu)}));
    countFrame(s, session, display, 0, out);
    return;
  }
  --d.budget;
  if (s.generateFrames || d.buffer.empty())
    fillPattern(d.buffer, session.displays[display], d.sent);
  // From here session_get_rgba_size and session_get_rgba hand out this frame, and the buffer stays
  // untouched until session_next_rgba clears the flag.
  d.pending = true;
  ++d.sent;
  out.items.push_back(item({Value(1), Value(display)}));
  countFrame(s, session, display, d.buffer.size(), out);
}

std::string switchDisplayEvent(int display, const DisplaySize& size,
                               const std::string& resolutions) {
  // A negative original size means none was recorded, and the current one is reported in its
  // place: 1280 x 720 with -1 gives original_width "1280". All numbers go out as text here, unlike
  // in displaysJson.
  const int originalWidth = size.originalWidth < 0 ? size.width : size.originalWidth;
  const int originalHeight = size.originalHeight < 0 ? size.height : size.originalHeight;
  return json::event("switch_display",
                     {{"display", json::text(std::to_string(display))},
                      {"x", json::text(std::to_string(size.x))},
                      {"y", json::text(std::to_string(size.y))},
                      {"width", json::text(std::to_string(size.width))},
                      {"height", json::text(std::to_string(size.height))},
                      {"cursor_embedded", json::text(size.cursorEmbedded ? "1" : "0")},
                      {"original_width", json::text(std::to_string(originalWidth))},
                      {"original_height", json::text(std::to_string(originalHeight))},
                      {"resolutions", json::text(resolutions)}});
}

// Returns the array as text, which the callers embed as a string member of their event. Inside it
// the numbers are real JSON integers.
std::string displaysJson(const std::vector<DisplaySize>& displays) {
  json::Value::Array list;
  for (const auto& d : displays) {
    json::Value entry = json::object(
        {{"x", json::integer(d.x)},
         {"y", json::integer(d.y)},
         {"width", json::integer(d.width)},
         {"height", json::integer(d.height)},
         {"cursor_embedded", json::integer(d.cursorEmbedded ? 1 : 0)},
         {"original_width", json::integer(d.originalWidth < 0 ? d.width : d.originalWidth)},
         {"original_height", json::integer(d.originalHeight < 0 ? d.height : d.originalHeight)}});
    // Left out unless positive, so a receiver can tell a display without scaling information from
    // one with it.
    if (d.scaledWidth > 0)
      entry.as_object().push_back(json::Member{"scaled_width", json::integer(d.scaledWidth)});
    list.push_back(std::move(entry));
  }
  return json::write(json::Value::array(std::move(list)));
}

std::string cursorDataEvent(const char* id, const SimulatedPeer::Cursor& cursor) {
  // The pixels become one flat list in text form, four numbers per pixel in RGBA order. A 16 x 24
  // cursor gives 1536 numbers.
  std::string colors = "[";
  for (std::size_t i = 0; i < cursor.rgba.size(); ++i) {
    if (i) colors += ',';
    colors += std::to_string(cursor.rgba[i]);
  }
  colors += ']';
  return json::event("cursor_data", {{"id", json::text(id)},
                                     {"hotx", json::text(std::to_string(cursor.hotx))},
                                     {"hoty", json::text(std::to_string(cursor.hoty))},
                                     {"width", json::text(std::to_string(cursor.width))},
                                     {"height", json::text(std::to_string(cursor.height))},
                                     {"colors", json::text(colors)}});
}

// The peer's cursor over what the session shows: its second shape on the
// display that has one.
std::string cursorIdEvent(const SimulatedPeer& peer, const Session& session) {
  // Only the first shown display decides. With {0, 1} shown and the second shape on display 1, the
  // answer is still "1". The ids match those under which connect sends the two shapes.
  const bool second = peer.secondCursor && !session.shown.empty() &&
                      session.shown.front() == peer.secondCursorDisplay;
  return json::event("cursor_id", {{"id", json::text(second ? "2" : "1")}});
}

// What the peer sends once the connection is up.
void connect(Sessions& s, Session& session, Outbox& out) {
  // False when admit runs again on a live connection, for instance after a late session choice.
  // The additions then keep what virtual display toggles changed; after session_reconnect they
  // start again from the peer's own.
  const bool first = !session.connected;
  // Must be set before the frame loop at the end, because maybeSendFrame refuses a session that is
  // not connected.
  session.connected = true;
  session.blockedSent = false;
  // The first quality window opens with the connection, so frames or time from before a reconnect
  // do not distort the first report.
  session.qualitySince = s.clock();
  session.framesSinceReport.clear();
  session.bytesSinceReport = 0;
  const SimulatedPeer& peer = peerOf(s, session.peerId);
  if (first) {
    recordRecentPeer(session.peerId, peer.username, peer.hostname, peer.platform);
    session.platformAdditions = peer.platformAdditions;
  }
  out.event(
      json::event("connection_ready", {{"secure", json::text("true")},
                                       {"direct", json::text(session.relayed ? "false" : "true")},
                                       {"stream_type", json::text("")}}));
  // The displays are nested JSON text, and flags and numbers are text as well. The info takes them
  // from the session, not the peer, so changes made to this session's displays survive a
  // reconnect.
  json::Value info =
      json::object({{"version", json::text(peer.version)},
                    {"username", json::text(peer.username)},
                    {"hostname", json::text(peer.hostname)},
                    {"platform", json::text(peer.platform)},
                    {"sas_enabled", json::text(peer.sasEnabled ? "true" : "false")},
                    {"current_display", json::text(std::to_string(peer.currentDisplay))},
                    {"displays", json::text(displaysJson(session.displays))},
                    {"features", json::text(peer.privacyMode ? R"({"privacy_mode":true})"
                                                             : R"({"privacy_mode":false})")},
                    {"resolutions", json::text(peer.resolutions)}});
  if (!session.platformAdditions.empty()) {
    info.as_object().push_back(
        json::Member{"platform_additions", json::text(session.platformAdditions)});
  }
  auto& members = info.as_object();
  members.insert(members.begin(), json::Member{"name", json::text("peer_info")});
  out.event(json::write(info));
  // Shapes go out before the cursor_id event that refers to them, so the receiver already knows
  // the shape when it is named.
  out.event(cursorDataEvent("1", peer.cursor));
  if (peer.secondCursor) out.event(cursorDataEvent("2", *peer.secondCursor));
  out.event(cursorIdEvent(peer, session));
  out.event(json::event("cursor_position", {{"x", json::text("10")}, {"y", json::text("20")}}));
  {
    // Permission names become member names of the event itself, next to "name", so the object is
    // built by hand: one member per permission with "true" or "false".
    json::Value::Object granted{json::Member{"name", json::text("permission")}};
    for (const auto& [name, on] : peer.permissions)
      granted.push_back(json::Member{name, json::text(on ? "true" : "false")});
    out.event(json::write(json::Value::object(std::move(granted))));
  }
  out.event(
      json::event("record_status", {{"start", json::text(session.recording ? "true" : "false")}}));
  // On a fresh stream this usually sends nothing yet, since awaitingSize is still set; the budget
  // of one waits for session_set_size. After a reconnect the size is already known and the frame
  // follows at once.
  for (int display : session.shown) {
    auto& d = session.frames[display];
    // Raises the budget to at least one instead of adding, so repeated requests do not pile up: 0
    // becomes 1, while 3 stays 3.
    d.budget = std::max<int64_t>(d.budget, 1);
    maybeSendFrame(s, session, display, out);
  }
}

void askForPassword(Sessions& s, const Session& session, Outbox& out, bool again) {
  out.event(passwordPrompt(peerOf(s, session.peerId).outcomes, again));
}

// A peer that asks for more than its password asks before it connects.
void admit(Sessions& s, const UuidBytes& id, Session& session, Outbox& out) {
  // Each prompt ends the call. The handler of its answer records the result in the session and
  // calls admit again, which passes the steps already done and stops at the next open one. Only
  // when none is left does connect run.
  const SimulatedPeer& peer = peerOf(s, session.peerId);
  // An empty code means the peer has no second factor. A wrong code leaves twoFaPassed false, so
  // the same prompt is sent again.
  if (!peer.twoFaCode.empty() && !session.twoFaPassed) {
    out.event(msgboxEvent("input-2fa", "2FA", ""));
    return;
  }
  // Called without an account, this only finds out whether one is still needed. session_login
  // passes what the user typed before it gets here.
  if (auto asked = osLogin(peer.outcomes, session, std::string(), std::string())) {
    out.event(*asked);
    return;
  }
  if (!peer.windowsSessions.empty() && !session.sessionChosen) {
    out.event(json::event("set_multiple_windows_session",
                          {{"windows_sessions", json::text(peer.windowsSessions)}}));
    return;
  }
  // A session stopped here goes on through acceptWaitingSession, which marks it accepted and calls
  // admit again.
  if (auto waiting = acceptance(peer.outcomes, session, id)) {
    out.event(*waiting);
    return;
  }
  connect(s, session, out);
}

// A connection attempt: it may fail or end with a relay hint before the
// peer asks for its password.
void attempt(Sessions& s, const UuidBytes& id, Session& session, Outbox& out, bool viaRelay) {
  // A failed attempt just ends; nothing here retries. The next try comes from session_reconnect,
  // which may ask for the relay.
  if (auto failed = failedAttempt(peerOf(s, session.peerId).outcomes, session, viaRelay)) {
    out.event(*failed);
    return;
  }
  // The login outlives a reconnect, and a session joined to a live connection starts logged in, so
  // neither is asked for the password again.
  if (session.loggedIn) {
    admit(s, id, session, out);
  } else {
    askForPassword(s, session, out, false);
  }
}

// Opens (or replaces) the session's stream and starts the connection.
void startStream(Sessions& s, const UuidBytes& id, Session& session, int64_t port, Outbox& out) {
  // Starting again on the same port must not end it, since that port goes on as the session's
  // stream.
  if (session.streamPort != 0 && session.streamPort != port) {
    // The old hub gets the end of its stream and no frame it could release.
    out.endedPorts.push_back(session.streamPort);
    // The old viewer will not release these frames. If they stayed pending, their displays would
    // never send another one to the new viewer.
    for (auto& [display, d] : session.frames) d.pending = false;
  }
  session.streamPort = port;
  // The outbox made for a start has no port yet, so it must be set before anything queued can be
  // flushed.
  out.port = port;
  if (session.loggedIn && session.connected) {
    // A new viewer of a live connection (a moved tab) takes what the peer
    // said from the old viewer; the peer only goes on sending frames.
    session.awaitingSize = false;
    for (int display : session.shown) {
      auto& d = session.frames[display];
      d.budget = std::max<int64_t>(d.budget, 1);
      maybeSendFrame(s, session, display, out);
    }
    return;
  }
  // Holds frames back until session_set_size. It is set before the hold check so that an attempt
  // resumed later waits for the size in the same way.
  session.awaitingSize = true;
  if (s.holdConnections) {
    session.held = true;
    return;
  }
  attempt(s, id, session, out, false);
}

// The first matching flag wins, so file transfer beats all others. A port forward is 2, or 3 with
// isRdp; isRdp alone counts for nothing and gives 0. maybeSendFrame sends frames for types 0 and 5
// only.
int connTypeOf(const Call& call) {
  if (call.flag("isFileTransfer")) return 1;
  if (call.flag("isViewCamera")) return 5;
  if (call.flag("isPortForward")) return call.flag("isRdp") ? 3 : 2;
  if (call.flag("isTerminal")) return 4;
  return 0;
}

void initDisplays(Sessions& s, Session& session) {
  const SimulatedPeer& peer = peerOf(s, session.peerId);
  session.displays = peer.displays;
  // A peer without displays gets one default display, so index 0 exists for the fallback below.
  if (session.displays.empty()) session.displays.push_back(DisplaySize{});
  const bool valid =
      peer.currentDisplay >= 0 && peer.currentDisplay < static_cast<int>(session.displays.size());
  if (!session.shown.empty()) return;
  // A peer showing all its displays in one view (-1) streams each of them.
  if (peer.currentDisplay == -1) {
    // Showing more than one display also switches maybeSendFrame to textures wherever one is
    // registered.
    for (int d = 0; d < static_cast<int>(session.displays.size()); ++d) session.shown.push_back(d);
    return;
  }
  // An index outside the list falls back to the first display: with two displays, 5 becomes 0.
  session.shown = {valid ? peer.currentDisplay : 0};
}

// Keeps the order and any repeats, and drops indices the session lacks: with two displays, {1, 7,
// -1, 0} becomes {1, 0}. The order matters, because the first entry decides the cursor shape and
// the frame shownFrame returns.
std::vector<int> validDisplays(const Session& session, const std::vector<int32_t>& wanted) {
  std::vector<int> shown;
  for (int32_t d : wanted) {
    if (d >= 0 && d < static_cast<int32_t>(session.displays.size())) shown.push_back(d);
  }
  return shown;
}

// Runs `fn` on the call's session; `missing` answers when there is none.
template <typename Fn>
Reply onSession(const Call& call, Fn fn, Reply missing = done()) {
  // `fn` runs under the lock and only queues events. They are posted after the lock is released
  // but before the reply is returned, so an event caused by a call is posted ahead of its answer.
  Outbox out;
  std::optional<Reply> reply;
  {
    std::lock_guard lock(sessionsMutex());
    auto& s = all();
    const auto found = s.sessions.find(call.uuid("sessionId"));
    if (found != s.sessions.end()) {
      // Events go to the stream the session has at this moment.
      out.port = found->second.streamPort;
      reply = fn(s, found->second, out);
    }
  }
  out.flush();
  return reply ? *reply : missing;
}

// `userDefault`: the user-default option a session without its own value answers.
// A session without its own value answers the user default, else `builtIn`
// (a core always has a view style), else none.
void setting(const char* setter, const char* getter, const char* key,
             const char* valueArg = "value", const char* userDefault = nullptr,
             const char* builtIn = nullptr) {
  // The handlers keep the key and argument names as bare pointers, so these must live as long as
  // the behaviours do; the callers pass string literals.
  setBehaviour(setter, [key, valueArg](const Call& call) {
    const std::string value = call.text(valueArg);
    return onSession(call, [&](Sessions&, Session& session, Outbox&) {
      session.settings[key] = value;
      // Stored for the peer as well, so that a later session starts with it. The prefix keeps it
      // apart from a plain peer option of the same name.
      setPeerOption(session.peerId, std::string("setting:") + key, value);
      return done();
    });
  });
  setBehaviour(getter, [key, userDefault, builtIn](const Call& call) {
    std::string fallback =
        userDefault ? option(OptionStore::UserDefault, userDefault) : std::string();
    if (fallback.empty() && builtIn) fallback = builtIn;
    return onSession(
        call,
        [&](Sessions&, Session& session, Outbox&) {
          // A value set in this session wins even when it is empty. An empty stored or default
          // value, in contrast, counts as not set and the search goes on.
          const auto found = session.settings.find(key);
          if (found != session.settings.end()) return answerWith(found->second);
          // As an earlier session with the peer left it.
          const std::string stored = peerOption(session.peerId, std::string("setting:") + key);
          if (!stored.empty()) return answerWith(stored);
          return fallback.empty() ? answerWith(Value()) : answerWith(fallback);
        },
        answerWith(Value()));
  });
}

void numberSetting(const char* setter, const char* getter, const char* key,
                   const char* valueArg = "value") {
  setBehaviour(setter, [key, valueArg](const Call& call) {
    const int64_t value = call.integer(valueArg);
    return onSession(call, [&](Sessions&, Session& session, Outbox&) {
      session.numbers[key] = value;
      setPeerOption(session.peerId, std::string("setting:") + key, std::to_string(value));
      return done();
    });
  });
  setBehaviour(getter, [key](const Call& call) {
    return onSession(
        call,
        [&](Sessions&, Session& session, Outbox&) {
          const auto found = session.numbers.find(key);
          if (found != session.numbers.end()) return answerWith(found->second);
          const std::string stored = peerOption(session.peerId, std::string("setting:") + key);
          // The stored text counts only if strtoll consumed all of it: "15" gives 15, while "15px"
          // or an empty text answers none.
          char* end = nullptr;
          const long long number = stored.empty() ? 0 : std::strtoll(stored.c_str(), &end, 10);
          if (stored.empty() || !end || *end != '\0') return answerWith(Value());
          return answerWith(static_cast<int64_t>(number));
        },
        answerWith(Value()));
  });
}

void installSetUp() {
  setBehaviour("session_add_sync", [](const Call& call) {
    std::lock_guard lock(sessionsMutex());
    auto& s = all();
    const UuidBytes id = call.uuid("sessionId");
    Session& session = s.sessions[id];
    // Adding under an id that is already in use starts over: login, prompts, frames and stream
    // port of the earlier session are all dropped.
    session = Session{};
    session.peerId = call.text("id");
    session.connType = connTypeOf(call);
    const std::string& required = peerOf(s, session.peerId).password;
    // An empty required password means the peer asks for none. A right password given already here
    // skips the prompt; a wrong one is not reported, and the prompt comes when the stream starts.
    session.loggedIn = required.empty() || call.text("password") == required;
    session.connSessionId = "conn-" + std::to_string(s.nextConnSession++);
    // Needs peerId set above, since the displays come from that peer.
    initDisplays(s, session);
    // An empty text means success; session_add_existed_sync answers its failures with a message.
    return answerWith(std::string());
  });
  setBehaviour("session_add_existed_sync", [](const Call& call) {
    std::lock_guard lock(sessionsMutex());
    auto& s = all();
    const UuidBytes id = call.uuid("sessionId");
    auto found = s.sessions.find(id);
    if (found == s.sessions.end()) {
      // A new viewer (a display in a window of its own) joins the peer's
      // live connection under its own session id, as the real core does.
      const Session* live = nullptr;
      for (const auto& [other, session] : s.sessions) {
        // Only a logged-in, connected session of type 0 can be shared. A file transfer or terminal
        // with the same peer does not count.
        if (session.peerId == call.text("id") && session.loggedIn && session.connected &&
            session.connType == 0) {
          live = &session;
          break;
        }
      }
      if (!live) return answerWith(std::string("No session with this id"));
      // The progress through login and prompts is copied, so the new viewer is not asked again.
      // The connected flag, stream and frames are not: its own start runs through connect and
      // brings it the full peer information.
      Session joined;
      joined.peerId = live->peerId;
      joined.loggedIn = true;
      joined.remember = live->remember;
      joined.twoFaPassed = live->twoFaPassed;
      joined.sessionChosen = live->sessionChosen;
      joined.failuresUsed = live->failuresUsed;
      joined.osLoggedIn = live->osLoggedIn;
      joined.accepted = live->accepted;
      joined.elevated = live->elevated;
      joined.relayed = live->relayed;
      joined.connSessionId = live->connSessionId;
      joined.displays = live->displays;
      joined.platformAdditions = live->platformAdditions;
      // Inserting into a std::map does not move other entries, so `live` stayed usable up to here.
      found = s.sessions.emplace(id, std::move(joined)).first;
    }
    Session& session = found->second;
    if (session.peerId != call.text("id"))
      return answerWith(std::string("The session belongs to another peer"));
    const auto shown = validDisplays(session, call.integers("displays"));
    if (shown.empty()) return answerWith(std::string("No such display"));
    session.shown = shown;
    if (call.flag("isViewCamera")) session.connType = 5;
    return answerWith(std::string());
  });
  // Does its own locking instead of using onSession, because a failure must reach the port that
  // came with the call; without a session there is no stream to look up.
  auto start = [](const Call& call, bool withDisplays) {
    Outbox out;
    {
      std::lock_guard lock(sessionsMutex());
      auto& s = all();
      const auto found = s.sessions.find(call.uuid("sessionId"));
      if (found == s.sessions.end() || found->second.peerId != call.text("id")) {
        out.port = call.port;
        out.event(msgboxEvent("error", "Error", "No session with this id"));
        out.event("close");
      } else {
        Session& session = found->second;
        if (withDisplays) {
          const auto shown = validDisplays(session, call.integers("displays"));
          // With no valid display in the call, the selection made when the session was added
          // stays.
          if (!shown.empty()) session.shown = shown;
        }
        startStream(s, found->first, session, call.port, out);
      }
    }
    out.flush();
    // The call itself gets no answer. Everything, errors included, arrives through the stream's
    // port.
    return Reply::noReply();
  };
  setBehaviour("session_start", [start](const Call& call) { return start(call, false); });
  setBehaviour("session_start_with_displays",
               [start](const Call& call) { return start(call, true); });
  setBehaviour("session_login", [](const Call& call) {
    const std::string password = call.text("password");
    const std::string osUsername = call.text("osUsername");
    const std::string osPassword = call.text("osPassword");
    const bool remember = call.flag("remember");
    const UuidBytes id = call.uuid("sessionId");
    return onSession(call, [&](Sessions& s, Session& session, Outbox& out) {
      if (session.connected) return done();
      // The password is checked only until it was right once. A later login call that brings just
      // the operating system account skips this part.
      if (!session.loggedIn) {
        if (password != peerOf(s, session.peerId).password) {
          askForPassword(s, session, out, true);
          return done();
        }
        // Recorded before the account check, so that a wrong account does not bring back the
        // password prompt.
        session.loggedIn = true;
        session.remember = remember;
      }
      if (auto again =
              osLogin(peerOf(s, session.peerId).outcomes, session, osUsername, osPassword)) {
        // An account was sent: a wrong one is asked for again; none, asked for.
        out.event(*again);
        return done();
      }
      admit(s, id, session, out);
      return done();
    });
  });
  setBehaviour("session_send2fa", [](const Call& call) {
    const std::string code = call.text("code");
    const UuidBytes id = call.uuid("sessionId");
    return onSession(call, [&](Sessions& s, Session& session, Outbox& out) {
      // Ignored before the password was accepted, so the second factor cannot be answered ahead of
      // it. Once passed, further codes change nothing.
      if (!session.loggedIn || session.twoFaPassed) return done();
      session.twoFaPassed = code == peerOf(s, session.peerId).twoFaCode;
      admit(s, id, session, out);
      return done();
    });
  });
  setBehaviour("session_send_selected_session_id", [](const Call& call) {
    const UuidBytes id = call.uuid("sessionId");
    return onSession(call, [&](Sessions& s, Session& session, Outbox& out) {
      if (!session.loggedIn || session.sessionChosen) return done();
      // Only the fact that a choice was made is kept; which session was picked is not read.
      session.sessionChosen = true;
      admit(s, id, session, out);
      return done();
    });
  });
  // The audit endpoints hang off the account server the machine is set to.
  setBehaviour("session_get_audit_server_sync", [](const Call& call) {
    const std::string api = option(OptionStore::Machine, "api-server");
    return answerWith(api.empty() ? std::string() : api + "/api/audit/" + call.text("typ"));
  });
  setBehaviour("session_get_remember", [](const Call& call) {
    return onSession(
        call, [](Sessions&, Session& session, Outbox&) { return answerWith(session.remember); },
        answerWith(Value()));
  });
  setBehaviour("session_reconnect", [](const Call& call) {
    const bool viaRelay = call.flag("forceRelay");
    const UuidBytes id = call.uuid("sessionId");
    return onSession(call, [&](Sessions& s, Session& session, Outbox& out) {
      // Makes connect treat this as a new connection. The login and the prompts already answered
      // stay, so a reconnect normally goes straight through.
      session.connected = false;
      // Must come before the attempt: connect sends a frame per shown display, and one still
      // marked as pending would block its display.
      for (auto& [display, d] : session.frames) d.pending = false;
      attempt(s, id, session, out, viaRelay);
      return done();
    });
  });
  // The peer answers elevation requests as scripted; either way the
  // session shows the wait for the prompt first.
  auto elevate = [](const Call& call) {
    return onSession(call, [](Sessions& s, Session& session, Outbox& out) {
      if (auto answer = elevationAnswer(peerOf(s, session.peerId).outcomes, session))
        out.event(*answer);
      return done();
    });
  };
  // Both ways share one handler, so an account sent with the logon request has no influence on the
  // answer.
  setBehaviour("session_elevate_direct", elevate);
  setBehaviour("session_elevate_with_logon", elevate);
  setBehaviour("session_close", [](const Call& call) {
    int64_t port = 0;
    {
      std::lock_guard lock(sessionsMutex());
      auto& s = all();
      const auto found = s.sessions.find(call.uuid("sessionId"));
      if (found != s.sessions.end()) {
        port = found->second.streamPort;
        // Erasing frees the frame buffers, so a pointer obtained from session_get_rgba is invalid
        // from here on.
        s.sessions.erase(found);
      }
    }
    if (port != 0) {
      // Posted after the lock is released, the close event first, because the second message ends
      // the stream. A session that never started has port 0 and gets neither.
      post(port, success(eventItem("close")));
      post(port, Value::list({Value(2)}));
    }
    return done();
  });
  setBehaviour("peer_get_sessions_count", [](const Call& call) {
    const std::string id = call.text("id");
    const int64_t type = call.integer("connType");
    std::lock_guard lock(sessionsMutex());
    uint64_t count = 0;
    for (const auto& [key, session] : all().sessions) {
      // Counts sessions as soon as they are added, whether or not they are connected or have a
      // stream.
      if (session.peerId == id && session.connType == type) ++count;
    }
    return answerWith(count);
  });
}

void installFrames() {
  setBehaviour("session_get_rgba_size", [](const Call& call) {
    const auto display = static_cast<int>(call.unsignedInteger("display"));
    return onSession(
        call,
        [&](Sessions&, Session& session, Outbox&) {
          const auto found = session.frames.find(display);
          // Answers 0 unless a frame is waiting. The host's cycle is the notice, then the size,
          // then session_get_rgba, then session_next_rgba, which lets the next frame be made.
          if (found == session.frames.end() || !found->second.pending)
            return answerWith(uint64_t{0});
          return answerWith(static_cast<uint64_t>(found->second.buffer.size()));
        },
        answerWith(uint64_t{0}));
  });
  setBehaviour("session_next_rgba", [](const Call& call) {
    const auto display = static_cast<int>(call.unsignedInteger("display"));
    return onSession(call, [&](Sessions& s, Session& session, Outbox& out) {
      auto& d = session.frames[display];
      if (!d.pending) {
        // A release without a pending frame is only counted, for sessionState to show. It neither
        // sends a frame nor uses budget.
        ++d.strayReleases;
        return done();
      }
      // Cleared before maybeSendFrame below, which would otherwise refuse. With budget left, the
      // next frame follows within this same call.
      d.pending = false;
      ++d.released;
      // A prompt in front shows over the image, once the viewer has it.
      if (auto blocked = blockedPrompt(peerOf(s, session.peerId).outcomes, session))
        out.event(*blocked);
      maybeSendFrame(s, session, display, out);
      return done();
    });
  });
  auto registerTexture = [](bool gpu) {
    return [gpu](const Call& call) {
      const auto display = static_cast<int>(call.unsignedInteger("display"));
      const uint64_t ptr = call.unsignedInteger("ptr");
      return onSession(call, [&](Sessions& s, Session& session, Outbox& out) {
        auto& d = session.frames[display];
        // A pointer of 0 unregisters the texture, and later frames go through the buffer again. A
        // new one gets a frame at once so that it does not stay blank.
        d.texture = ptr;
        d.gpu = gpu;
        if (ptr != 0) {
          d.budget = std::max<int64_t>(d.budget, 1);
          maybeSendFrame(s, session, display, out);
        }
        return done();
      });
    };
  };
  setBehaviour("session_set_size", [](const Call& call) {
    return onSession(call, [&](Sessions& s, Session& session, Outbox& out) {
      // Only the first size after a start matters, as it opens the gate for frames. The size
      // itself is not read, and later calls do nothing.
      if (!session.awaitingSize) return done();
      session.awaitingSize = false;
      for (int display : session.shown) maybeSendFrame(s, session, display, out);
      return done();
    });
  });
  setBehaviour("session_register_pixelbuffer_texture", registerTexture(false));
  setBehaviour("session_register_gpu_texture", registerTexture(true));
  setBehaviour("session_refresh", [](const Call& call) {
    const auto display = static_cast<int>(call.unsignedInteger("display"));
    return onSession(call, [&](Sessions& s, Session& session, Outbox& out) {
      // Adds to the budget instead of raising it to one, so two refreshes during a pending frame
      // give two more frames.
      ++session.frames[display].budget;
      maybeSendFrame(s, session, display, out);
      return done();
    });
  });
  setBehaviour("session_switch_display", [](const Call& call) {
    const auto wanted = call.integers("value");
    return onSession(call, [&](Sessions& s, Session& session, Outbox& out) {
      const auto shown = validDisplays(session, wanted);
      if (shown.empty()) return done();
      const SimulatedPeer& peer = peerOf(s, session.peerId);
      // Compared against the old selection, so this must come before it is replaced. The event is
      // made afterwards, because cursorIdEvent reads the new one.
      const bool cursorChanges =
          peer.secondCursor && (session.shown.empty() || session.shown.front() != shown.front());
      session.shown = shown;
      if (cursorChanges) out.event(cursorIdEvent(peer, session));
      for (int display : shown) {
        auto& d = session.frames[display];
        d.budget = std::max<int64_t>(d.budget, 1);
        maybeSendFrame(s, session, display, out);
      }
      return done();
    });
  });
  // Each session has a connection token of its own.
  setBehaviour("session_get_conn_token", [](const Call& call) {
    // Built from the session id alone, so it also answers for an id without a session. It differs
    // from connSessionId, which is numbered and shared by joined viewers.
    return answerWith(std::string("conn-") + uuidText(call.uuid("sessionId")));
  });
  // The peer takes the resolution at once and reports the display's new size.
  setBehaviour("session_change_resolution", [](const Call& call) {
    const int display = static_cast<int>(call.integer("display"));
    const int width = static_cast<int>(call.integer("width"));
    const int height = static_cast<int>(call.integer("height"));
    return onSession(call, [&](Sessions& s, Session& session, Outbox& out) {
      if (display < 0 || display >= static_cast<int>(session.displays.size()) || width <= 0 ||
          height <= 0)
        return done();
      auto& size = session.displays[static_cast<std::size_t>(display)];
      // The display goes on reporting the size it had at first as its original one.
      if (size.originalWidth < 0 || size.originalHeight < 0) {
        size.originalWidth = size.width;
        size.originalHeight = size.height;
      }
      // No frame is sent here. The next one made is painted in the new size, and the event tells
      // the viewer of the change.
      size.width = width;
      size.height = height;
      out.event(switchDisplayEvent(display, size, peerOf(s, session.peerId).resolutions));
      return done();
    });
  });
  setBehaviour("session_record_screen", [](const Call& call) {
    const bool start = call.flag("start");
    return onSession(call, [&](Sessions&, Session& session, Outbox& out) {
      session.recording = start;
      out.event(json::event("record_status", {{"start", json::text(start ? "true" : "false")}}));
      return done();
    });
  });
  setBehaviour("session_get_is_recording", [](const Call& call) {
    return onSession(
        call, [](Sessions&, Session& session, Outbox&) { return answerWith(session.recording); },
        answerWith(false));
  });
  setBehaviour("session_take_screenshot", [](const Call& call) {
    return onSession(call, [](Sessions&, Session&, Outbox& out) {
      out.event(json::event("screenshot", {{"msg", json::text("")}}));
      return done();
    });
  });
  setBehaviour("session_get_common_sync", [](const Call& call) {
    if (call.text("key") != "is_screenshot_supported") return answerWith(Value());
    return answerWith(std::string("true"));
  });
}

// Additions after plugging a virtual display in or out: the own driver keeps
// the plugged indices (-1 with off: none), the other a count (index 0 adds or
// removes one, -1 with off: none).
std::string toggledVirtualDisplay(const std::string& additions, int index, bool on) {
  auto parsed = zel::json::parse(additions);
  // Text that is not a JSON object is returned unchanged, so a peer without usable additions is
  // not given any.
  if (!parsed || !parsed->is_object()) return additions;
  auto set = [&](const char* key, json::Value value) {
    for (auto& m : parsed->as_object()) {
      if (m.key == key) {
        m.value = std::move(value);
        return;
      }
    }
    parsed->as_object().push_back(json::Member{key, std::move(value)});
  };
  const auto* impl = parsed->find("idd_impl");
  if (impl && impl->is_string() && impl->as_string() == "quorvex_idd") {
    std::vector<int64_t> plugged;
    if (const auto* list = parsed->find("quorvex_virtual_displays"); list && list->is_array()) {
      for (const auto& v : list->as_array()) {
        if (auto n = v.integer_as<int64_t>()) plugged.push_back(*n);
      }
    }
    if (index == -1 && !on) plugged.clear();
    // Removed before it may be added again, so plugging the same index twice leaves one entry.
    // From [1, 3], plugging 2 gives [1, 2, 3], and unplugging 3 gives [1].
    std::erase(plugged, int64_t{index});
    if (on && index > 0) plugged.push_back(index);
    std::sort(plugged.begin(), plugged.end());
    json::Value::Array list;
    for (int64_t n : plugged) list.push_back(json::integer(n));
    set("quorvex_virtual_displays", json::Value::array(std::move(list)));
  } else {
    int64_t count = 0;
    if (const auto* n = parsed->find("amyuni_virtual_displays"))
      count = n->integer_as<int64_t>().value_or(0);
    // Here only indices 0 and -1 have an effect. Adding to 2 gives 3, removing from 0 stays at 0,
    // and other indices write the count back as it was.
    if (index == -1 && !on)
      count = 0;
    else if (index == 0)
      count = std::max<int64_t>(0, count + (on ? 1 : -1));
    set("amyuni_virtual_displays", json::integer(count));
  }
  return json::write(*parsed);
}

// Session UI options are kept per peer too, apart from its other options.
std::string peerUiKey(const std::string& key) { return "ui:" + key; }

// A toggle as the core reads it: the session's own, else the one stored for
// the peer ("Y"/"N"), else the user's default of that name (underscores for
// dashes); none when nothing was ever set.
std::optional<bool> toggleOf(const Session& session, const std::string& name) {
  if (const auto found = session.toggles.find(name); found != session.toggles.end())
    return found->second;
  const std::string stored = peerOption(session.peerId, name);
  // Any stored text other than "Y" reads as off and still hides the user's default.
  if (!stored.empty()) return stored == "Y";
  std::string defaultKey = name;
  // For example, "privacy-mode" is looked up as "privacy_mode" among the user defaults.
  std::replace(defaultKey.begin(), defaultKey.end(), '-', '_');
  const std::string byDefault = option(OptionStore::UserDefault, defaultKey);
  if (!byDefault.empty()) return byDefault == "Y";
  return std::nullopt;
}

void installView() {
  setBehaviour("session_toggle_option", [](const Call& call) {
    const std::string name = call.text("value");
    return onSession(call, [&](Sessions&, Session& session, Outbox&) {
      // Flips the effective value, not just the session's own. An option that is on by user
      // default is therefore off after its first toggle.
      const bool on = !toggleOf(session, name).value_or(false);
      session.toggles[name] = on;
      // Kept for the peer: the next session with it starts so.
      setPeerOption(session.peerId, name, on ? "Y" : "N");
      return done();
    });
  });
  setBehaviour("session_get_toggle_option_sync", [](const Call& call) {
    const std::string name = call.text("arg");
    return onSession(
        call,
        [&](Sessions&, Session& session, Outbox&) {
          return answerWith(toggleOf(session, name).value_or(false));
        },
        answerWith(false));
  });
  setBehaviour("session_get_toggle_option", [](const Call& call) {
    const std::string name = call.text("arg");
    return onSession(
        call,
        [&](Sessions&, Session& session, Outbox&) {
          const auto on = toggleOf(session, name);
          // Unlike the sync variant, this tells an option never set (none) from one that is off
          // (false).
          return on ? answerWith(*on) : answerWith(Value());
        },
        answerWith(Value()));
  });
  setBehaviour("session_peer_option", [](const Call& call) {
    const std::string name = call.text("name");
    const std::string value = call.text("value");
    // Kept per peer too, so the next session with the peer reads them.
    return onSession(call, [&](Sessions&, Session& session, Outbox&) {
      session.options[name] = value;
      setPeerOption(session.peerId, name, value);
      return done();
    });
  });
  setBehaviour("session_get_option", [](const Call& call) {
    const std::string name = call.text("arg");
    return onSession(
        call,
        [&](Sessions&, Session& session, Outbox&) {
          const auto found = session.options.find(name);
          if (found != session.options.end()) return answerWith(found->second);
          // What was stored for the peer in an earlier session.
          const std::string stored = peerOption(session.peerId, name);
          return stored.empty() ? answerWith(Value()) : answerWith(stored);
        },
        answerWith(Value()));
  });
  setBehaviour("session_get_peer_option", [](const Call& call) {
    const std::string name = call.text("name");
    return onSession(
        call,
        [&](Sessions&, Session& session, Outbox&) {
          // Reads the stored options only, so a value kept just in the session, such as
          // custom-fps, does not appear here. An unset option answers with empty text.
          return answerWith(peerOption(session.peerId, name));
        },
        answerWith(std::string()));
  });
  setBehaviour("session_set_ui_option", [](const Call& call) {
    const std::string key = call.text("k");
    const std::string value = call.text("v");
    return onSession(call, [&](Sessions&, Session& session, Outbox&) {
      session.uiOptions[key] = value;
      setPeerOption(session.peerId, peerUiKey(key), value);
      return done();
    });
  });
  setBehaviour("session_get_ui_option", [](const Call& call) {
    const std::string key = call.text("k");
    return onSession(
        call,
        [&](Sessions&, Session& session, Outbox&) {
          const auto found = session.uiOptions.find(key);
          if (found != session.uiOptions.end()) return answerWith(found->second);
          const std::string stored = peerOption(session.peerId, peerUiKey(key));
          return stored.empty() ? answerWith(Value()) : answerWith(stored);
        },
        answerWith(Value()));
  });
  setting("session_set_view_style", "session_get_view_style", "view_style", "value", "view_style",
          "original");
  setting("session_set_scroll_style", "session_get_scroll_style", "scroll_style");
  setting("session_set_image_quality", "session_get_image_quality", "image_quality");
  setting("session_set_keyboard_mode", "session_get_keyboard_mode", "keyboard_mode");
  setting("session_set_reverse_mouse_wheel", "session_get_reverse_mouse_wheel_sync",
          "reverse_mouse_wheel");
  setting("session_set_displays_as_individual_windows",
          "session_get_displays_as_individual_windows", "displays_as_individual_windows");
  setting("session_set_use_all_my_displays_for_the_remote_session",
          "session_get_use_all_my_displays_for_the_remote_session",
          "use_all_my_displays_for_the_remote_session");
  numberSetting("session_set_edge_scroll_edge_thickness", "session_get_edge_scroll_edge_thickness",
                "edge_scroll_edge_thickness");
  numberSetting("session_set_trackpad_speed", "session_get_trackpad_speed", "trackpad_speed");
  setBehaviour("session_set_custom_fps", [](const Call& call) {
    const int64_t fps = call.integer("fps");
    return onSession(call, [&](Sessions&, Session& session, Outbox&) {
      // Kept in the session but not stored for the peer, so it ends with the session.
      // session_get_option returns it under this name.
      session.options["custom-fps"] = std::to_string(fps);
      return done();
    });
  });
  setBehaviour("session_set_custom_image_quality", [](const Call& call) {
    const int64_t value = call.integer("value");
    return onSession(call, [&](Sessions&, Session& session, Outbox&) {
      session.numbers["custom_image_quality"] = value;
      return done();
    });
  });
  setBehaviour("session_get_custom_image_quality", [](const Call& call) {
    return onSession(
        call,
        [](Sessions&, Session& session, Outbox&) {
          const auto found = session.numbers.find("custom_image_quality");
          if (found == session.numbers.end()) return answerWith(Value());
          // Answers with a list of one number rather than a plain integer, so the caller takes the
          // first element.
          return answerWith(Value(Value::Int32List{{static_cast<int32_t>(found->second)}}));
        },
        answerWith(Value()));
  });
  setBehaviour("session_is_keyboard_mode_supported", [](const Call& call) {
    const std::string mode = call.text("mode");
    return answerWith(mode == "legacy" || mode == "map" || mode == "translate");
  });
  setBehaviour("session_alternative_codecs", [](const Call& call) {
    return onSession(
        call,
        [](Sessions& s, Session& session, Outbox&) {
          return answerWith(peerOf(s, session.peerId).alternativeCodecs);
        },
        answerWith(SimulatedPeer().alternativeCodecs));
  });
  // The peer turns privacy mode on or off and says so.
  setBehaviour("session_toggle_privacy_mode", [](const Call& call) {
    const std::string key = call.text("implKey");
    const bool on = call.flag("on");
    return onSession(call, [&](Sessions&, Session& session, Outbox& out) {
      // Put among the toggles so that the toggle getters see it. It is not stored for the peer,
      // and the event carries no state, so the viewer has to ask for the new value.
      session.toggles["privacy-mode"] = on;
      session.options["privacy-mode-impl-key"] = key;
      out.event(json::event("update_privacy_mode"));
      return done();
    });
  });
  // The peer plugs a virtual display in or out and reports its new additions.
  setBehaviour("session_toggle_virtual_display", [](const Call& call) {
    const int index = static_cast<int>(call.integer("index"));
    const bool on = call.flag("on");
    return onSession(call, [&](Sessions&, Session& session, Outbox& out) {
      // Works on this session's copy, so another viewer of the same connection keeps its own
      // additions and gets no event.
      session.platformAdditions = toggledVirtualDisplay(session.platformAdditions, index, on);
      out.event(json::event("sync_platform_additions",
                            {{"platform_additions", json::text(session.platformAdditions)}}));
      return done();
    });
  });
  setBehaviour("session_get_conn_session_id", [](const Call& call) {
    return onSession(
        call,
        [](Sessions&, Session& session, Outbox&) { return answerWith(session.connSessionId); },
        answerWith(std::string()));
  });
  setBehaviour("will_session_close_close_session", [](const Call& call) {
    std::lock_guard lock(sessionsMutex());
    return answerWith(all().sessions.count(call.uuid("sessionId")) > 0);
  });
}

void install() {
  installSetUp();
  installFrames();
  installView();
}

void resetState() {
  std::lock_guard lock(sessionsMutex());
  const bool pacer = all().pacerRunning;                     // its thread goes on
  const PixelbufferWriter writer = all().pixelbufferWriter;  // the host's, for its life
  // Assigned in place, so the object behind all() stays the same for the pacer thread. Registered
  // peers, sessions, manual pacing and a replaced clock all go back to their defaults, and no
  // stream is told of it.
  all() = Sessions();
  all().pacerRunning = pacer;
  all().pixelbufferWriter = writer;
}

const ModuleRegistration registration(&install, &resetState);

bool parseUuidText(const char* text, UuidBytes& out) {
  // The fixed length is what keeps the pair reads below in bounds: the groups of 8, 4, 4, 4 and 12
  // digits are all even, so the last pair starts at index 34.
  if (!text || std::strlen(text) != 36) return false;
  int byte = 0;
  for (int i = 0; i < 36 && byte < 16; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
      continue;
    }
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      // Only lower-case digits are accepted; a text with 'A' to 'F' is refused.
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    const int hi = nibble(text[i]);
    const int lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    // For example, "af" gives 10 * 16 + 15 = 175.
    out[static_cast<std::size_t>(byte++)] = static_cast<uint8_t>(hi * 16 + lo);
    // Skips the second digit of the pair; the loop's own step then moves on to the next pair or
    // dash.
    ++i;
  }
  return byte == 16;
}

}  // namespace

// Postings that need a session stream from other modules.
bool postToSession(const UuidBytes& id, const std::string& eventJson) {
  int64_t port = 0;
  {
    std::lock_guard lock(sessionsMutex());
    const auto found = all().sessions.find(id);
    if (found == all().sessions.end()) return false;
    port = found->second.streamPort;
  }
  // True means only that the session had a stream when it was looked up. It may close before the
  // post, which happens outside the lock.
  if (port == 0) return false;
  post(port, success(eventItem(eventJson)));
  return true;
}

std::vector<UuidBytes> streamingSessions(const std::string& peerId, int connType) {
  std::lock_guard lock(sessionsMutex());
  std::vector<UuidBytes> out;
  for (const auto& [id, session] : all().sessions) {
    // An empty peerId matches every peer and a negative connType every type. Sessions that have
    // not started a stream are left out.
    if (session.streamPort == 0) continue;
    if (!peerId.empty() && session.peerId != peerId) continue;
    if (connType >= 0 && session.connType != connType) continue;
    out.push_back(id);
  }
  return out;
}

std::optional<std::string> sessionPeer(const UuidBytes& id) {
  std::lock_guard lock(sessionsMutex());
  const auto found = all().sessions.find(id);
  if (found == all().sessions.end()) return std::nullopt;
  return found->second.peerId;
}

bool sessionToggle(const UuidBytes& id, const std::string& name) {
  std::lock_guard lock(sessionsMutex());
  const auto found = all().sessions.find(id);
  if (found == all().sessions.end()) return false;
  // False covers three cases alike: no such session, an option never set, and one that is off.
  return toggleOf(found->second, name).value_or(false);
}

std::optional<ShownFrame> shownFrame(const UuidBytes& id) {
  std::lock_guard lock(sessionsMutex());
  const auto found = all().sessions.find(id);
  if (found == all().sessions.end()) return std::nullopt;
  Session& session = found->second;
  const int display = session.shown.empty() ? 0 : session.shown.front();
  if (display < 0 || display >= static_cast<int>(session.displays.size())) return std::nullopt;
  const DisplaySize& size = session.displays[static_cast<std::size_t>(display)];
  auto& d = session.frames[display];
  // A copy, so the caller can use it without the lock while the session goes on painting its own
  // buffer.
  ShownFrame frame{size.width, size.height, d.buffer};
  if (frame.bgra.size() !=
      static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 4) {
    // The buffer does not fit when nothing was painted into it, as with GPU textures, or when the
    // size changed since. The copy then gets the pattern of the last frame sent: number 2 after 3
    // frames, and number 0 if none was sent. The session's buffer is left alone.
    fillPattern(frame.bgra, size, d.sent == 0 ? 0 : d.sent - 1);
  }
  return frame;
}

std::optional<SimulatedPeer> peerOfSession(const UuidBytes& id) {
  std::lock_guard lock(sessionsMutex());
  const auto found = all().sessions.find(id);
  if (found == all().sessions.end()) return std::nullopt;
  return peerOf(all(), found->second.peerId);
}

}  // namespace detail

namespace {

// One round of paced frames: each shown display of a live session whose
// peer has a pace gets a frame unless one is pending.
void paceRound(bool fromThread) {
  // One outbox per session, since each posts to its own port and none may be flushed before the
  // lock is released.
  std::vector<detail::Outbox> outs;
  {
    std::lock_guard lock(detail::sessionsMutex());
    auto& s = detail::all();
    // Checked in every round, because manual pacing may be switched on while the thread is already
    // running.
    if (fromThread && s.manualPacing) return;
    for (auto& [id, session] : s.sessions) {
      if (detail::peerOf(s, session.peerId).framesPerSecond <= 0) continue;
      detail::Outbox out;
      out.port = session.streamPort;
      for (int display : session.shown) {
        auto& d = session.frames[display];
        // A slow viewer thus skips rounds instead of collecting a backlog of frames to catch up
        // on.
        if (d.pending) continue;
        d.budget = std::max<int64_t>(d.budget, 1);
        detail::maybeSendFrame(s, session, display, out);
      }
      outs.push_back(std::move(out));
    }
  }
  for (auto& out : outs) out.flush();
}

void startPacer(int framesPerSecond) {
  {
    std::lock_guard lock(detail::sessionsMutex());
    // One thread serves all peers, so the pace of the peer that started it holds for every paced
    // one. Checking and setting the flag under one lock keeps two callers from both starting a
    // thread.
    if (detail::all().pacerRunning || detail::all().manualPacing) return;
    detail::all().pacerRunning = true;
  }
  // Needs a positive pace, which setPeer checks. 5 frames per second give 200 ms; above 1000 the
  // division yields 0 and is raised to 1 ms.
  const int periodMs = std::max(1, 1000 / framesPerSecond);
  // Lives as long as the process, like the stand-in's other state.
  std::thread([periodMs] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
      paceRound(true);
    }
  }).detach();
}

}  // namespace

void setManualPacing(bool on) {
  std::lock_guard lock(detail::sessionsMutex());
  // Switching it off does not start a thread that setPeer held back meanwhile; that takes another
  // setPeer with a pace.
  detail::all().manualPacing = on;
}

void paceFrames() { paceRound(false); }

void setPeer(const std::string& id, SimulatedPeer peer) {
  // Read before the peer is moved into the map.
  const int pace = peer.framesPerSecond;
  {
    std::lock_guard lock(detail::sessionsMutex());
    // Replaces an earlier peer with this id. Running sessions see new prompts, password and pace
    // at their next lookup, but keep the displays they copied when they were added.
    detail::all().peers[id] = std::move(peer);
  }
  // Outside the block above, because startPacer takes the same lock and would otherwise deadlock.
  if (pace > 0) startPacer(pace);
}

}  // namespace standin

// For the stand-in host: a peer that asks for this password.
extern "C" void standin_add_password_peer(const char* id, const char* password) {
  standin::SimulatedPeer peer;
  // A null password becomes an empty one, which means the peer asks for none.
  peer.password = password ? password : "";
  standin::giveDemoCursors(peer);
  standin::setPeer(id ? id : "", std::move(peer));
}

namespace standin {

std::optional<SessionState> sessionState(const UuidBytes& id) {
  std::lock_guard lock(detail::sessionsMutex());
  const auto found = detail::all().sessions.find(id);
  if (found == detail::all().sessions.end()) return std::nullopt;
  // Everything is copied, so the result is a snapshot that later frames do not change. Of each
  // display only the counters and the pending flag are taken, not the pixels.
  const detail::Session& session = found->second;
  SessionState state;
  state.peerId = session.peerId;
  state.connType = session.connType;
  state.loggedIn = session.loggedIn;
  state.streamPort = session.streamPort;
  state.shown = session.shown;
  for (const auto& [display, d] : session.frames) {
    state.frames[display] = FrameState{d.sent, d.released, d.strayReleases, d.pending};
  }
  return state;
}

void sendFrames(const UuidBytes& id, int display, int64_t count) {
  detail::Outbox out;
  {
    std::lock_guard lock(detail::sessionsMutex());
    auto& s = detail::all();
    const auto found = s.sessions.find(id);
    if (found == s.sessions.end()) return;
    out.port = found->second.streamPort;
    // At most one frame goes out here. With a count of 3 and no texture, the other two follow as
    // the host releases each frame before them.
    found->second.frames[display].budget += count;
    detail::maybeSendFrame(s, found->second, display, out);
  }
  out.flush();
}

void holdConnections(bool on) {
  std::vector<detail::Outbox> outs;
  {
    std::lock_guard lock(detail::sessionsMutex());
    auto& s = detail::all();
    s.holdConnections = on;
    // Switching it on affects only streams started afterwards. Connections already under way go
    // on.
    if (on) return;
    for (auto& [id, session] : s.sessions) {
      if (!session.held) continue;
      // Cleared before the attempt, so switching the hold off twice does not connect a session a
      // second time.
      session.held = false;
      detail::Outbox out;
      out.port = session.streamPort;
      detail::attempt(s, id, session, out, false);
      outs.push_back(std::move(out));
    }
  }
  for (auto& out : outs) out.flush();
}

namespace {

// A cursor of 16 x 24 drawn from rows of 'B' (black), 'W' (white) and '.'
// (clear), placed at (left, top).
SimulatedPeer::Cursor drawnCursor(const std::vector<const char*>& rows, int left, int top, int hotx,
                                  int hoty) {
  SimulatedPeer::Cursor cursor;
  cursor.width = 16;
  cursor.height = 24;
  cursor.hotx = hotx;
  cursor.hoty = hoty;
  // Starts fully transparent, so clear cells can simply be skipped below.
  cursor.rgba.assign(static_cast<std::size_t>(cursor.width * cursor.height * 4), 0);
  for (std::size_t y = 0; y < rows.size(); ++y) {
    // A row ends at its terminator, so rows may differ in length. Together with the offset they
    // have to fit into 16 columns and 24 rows, because the index is not checked.
    for (std::size_t x = 0; rows[y][x] != '\0'; ++x) {
      const char c = rows[y][x];
      if (c == '.') continue;
      // The drawing's first cell placed at (1, 1) is pixel 1 * 16 + 1 = 17 and starts at byte 68.
      const std::size_t at =
          ((y + static_cast<std::size_t>(top)) * 16 + x + static_cast<std::size_t>(left)) * 4;
      const uint8_t v = c == 'W' ? 255 : 0;
      cursor.rgba[at] = cursor.rgba[at + 1] = cursor.rgba[at + 2] = v;
      cursor.rgba[at + 3] = 255;
    }
  }
  return cursor;
}

}  // namespace

SimulatedPeer::Cursor arrowCursor() {
  // The drawing starts at (1, 1) and so does the hot spot, which puts it on the arrow's tip.
  return drawnCursor(
      {"B...........", "BB..........", "BWB.........", "BWWB........", "BWWWB.......",
       "BWWWWB......", "BWWWWWB.....", "BWWWWWWB....", "BWWWWWWWB...", "BWWWWWWWWB..",
       "BWWWWWWWWWB.", "BWWWWWWBBBBB", "BWWWBWWB....", "BWWBBWWB....", "BWB..BWWB...",
       "BB...BWWB...", "B.....BWWB..", "......BWWB..", ".......BB..."},
      1, 1, 1, 1);
}

SimulatedPeer::Cursor textBeamCursor() {
  std::vector<const char*> rows{"BBB.BBB", "BWWBWWB", "BBBWBBB"};
  // Fourteen stem rows between two caps of three make 20 rows. Placed at (5, 2) they fill columns
  // 5 to 11 and rows 2 to 21, so the hot spot (8, 12) lies on the stem near its middle.
  for (int i = 0; i < 14; ++i) rows.push_back("..BWB..");
  rows.insert(rows.end(), {"BBBWBBB", "BWWBWWB", "BBB.BBB"});
  return drawnCursor(rows, 5, 2, 8, 12);
}

void giveDemoCursors(SimulatedPeer& peer) {
  peer.cursor = arrowCursor();
  peer.secondCursor = textBeamCursor();
  // The beam appears once display 1 is the first one shown; on every other display the arrow
  // stays.
  peer.secondCursorDisplay = 1;
}

void registerDemoPeer() {
  SimulatedPeer peer;
  giveDemoCursors(peer);
  peer.platform = "Windows";
  peer.version = "1.4.6";
  peer.hostname = "demo-pc";
  peer.username = "demo";
  // The second display sits directly to the right of the first, starting at x = 1920.
  peer.displays = {DisplaySize{1920, 1080, 0, 0}, DisplaySize{1280, 720, 1920, 0}};
  peer.resolutions =
      R"([{"width":1920,"height":1080},{"width":1600,"height":900},{"width":1280,"height":720}])";
  peer.framesPerSecond = 5;
  // The pace of 5 also starts the pacer thread here, unless one is running already or pacing is
  // manual.
  setPeer("987654321", std::move(peer));
  // A default only: a style the user chose and kept stays.
  if (option(OptionStore::UserDefault, "view_style").empty())
    setOption(OptionStore::UserDefault, "view_style", "adaptive");
}

void setFrameGeneration(bool on) {
  std::lock_guard lock(detail::sessionsMutex());
  detail::all().generateFrames = on;
}

bool postSessionEvent(const UuidBytes& id, const std::string& text) {
  return detail::postToSession(id, text);
}

namespace {

// Runs `change` on a live session and posts what it queued; false without one.
template <typename Fn>
bool onLiveSession(const UuidBytes& id, Fn change) {
  detail::Outbox out;
  {
    std::lock_guard lock(detail::sessionsMutex());
    auto& s = detail::all();
    const auto found = s.sessions.find(id);
    // Needs a stream as well as a session, since the change would otherwise queue events that have
    // nowhere to go.
    if (found == s.sessions.end() || found->second.streamPort == 0) return false;
    out.port = found->second.streamPort;
    change(s, found->second, out);
  }
  out.flush();
  return true;
}

}  // namespace

bool acceptWaitingSession(const UuidBytes& id) {
  bool waited = false;
  // The result of onLiveSession would only tell that the session is live. `waited` tells whether
  // it was really waiting, and stays false for any other session.
  onLiveSession(id, [&](detail::Sessions& s, detail::Session& session, detail::Outbox& out) {
    if (!session.waitingAccept) return;
    waited = true;
    session.waitingAccept = false;
    // Must be set before admit runs again, so that the acceptance step lets the session through.
    session.accepted = true;
    detail::admit(s, id, session, out);
  });
  return waited;
}

bool syncPeerDisplays(const UuidBytes& id, const std::vector<DisplaySize>& displays) {
  namespace json = detail::json;
  return onLiveSession(id, [&](detail::Sessions&, detail::Session& session, detail::Outbox& out) {
    session.displays = displays;
    std::vector<int> kept;
    for (int display : session.shown) {
      // Displays beyond the new list are no longer shown. If none is left, nothing is streamed
      // until session_switch_display picks a valid one.
      if (display < static_cast<int>(displays.size())) kept.push_back(display);
    }
    session.shown = kept;
    out.event(
        json::event("sync_peer_info", {{"displays", json::text(detail::displaysJson(displays))}}));
  });
}

bool switchPeerDisplay(const UuidBytes& id, int display, const DisplaySize& size,
                       const std::string& resolutions) {
  namespace json = detail::json;
  return onLiveSession(id, [&](detail::Sessions&, detail::Session& session, detail::Outbox& out) {
    // An index the session lacks changes nothing here, yet the event still goes out. The given
    // size replaces the old one whole, including its original size, which
    // session_change_resolution would have kept.
    if (display >= 0 && display < static_cast<int>(session.displays.size()))
      session.displays[display] = size;
    out.event(detail::switchDisplayEvent(display, size, resolutions));
  });
}

bool syncPlatformAdditions(const UuidBytes& id, const std::string& additions) {
  namespace json = detail::json;
  return onLiveSession(id, [&](detail::Sessions&, detail::Session& session, detail::Outbox& out) {
    // Later virtual display toggles start from this text. A reconnect puts the peer's own
    // additions back.
    session.platformAdditions = additions;
    out.event(
        json::event("sync_platform_additions", {{"platform_additions", json::text(additions)}}));
  });
}

void setPixelbufferWriter(PixelbufferWriter writer) {
  std::lock_guard lock(detail::sessionsMutex());
  // Without a writer, pixel buffer textures still get their notices, but nothing is painted into
  // them.
  detail::all().pixelbufferWriter = writer;
}

void setQualityClock(std::function<int64_t()> nowMs) {
  std::lock_guard lock(detail::sessionsMutex());
  // An empty function brings the steady clock back. Sessions already connected keep a window start
  // taken from the previous clock, so their next report mixes the two.
  detail::all().clock = nowMs ? std::move(nowMs) : std::function<int64_t()>(&detail::steadyMs);
}

}  // namespace standin

extern "C" void standin_register_demo_peer() { standin::registerDemoPeer(); }

extern "C" void standin_set_pixelbuffer_writer(standin::PixelbufferWriter writer) {
  standin::setPixelbufferWriter(writer);
}

extern "C" uint8_t* session_get_rgba(const char* sessionId, int32_t display) {
  using namespace standin::detail;
  standin::UuidBytes id{};
  if (!parseUuidText(sessionId, id)) return nullptr;
  std::lock_guard lock(sessionsMutex());
  const auto found = all().sessions.find(id);
  if (found == all().sessions.end()) return nullptr;
  const auto frame = found->second.frames.find(display);
  // The returned pointer outlives the lock. It stays valid because a pending buffer is not
  // repainted: the host may read it until it calls session_next_rgba or the session is closed or
  // replaced.
  if (frame == found->second.frames.end() || !frame->second.pending) return nullptr;
  return frame->second.buffer.data();
}
