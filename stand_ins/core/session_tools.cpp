// What a running session does beside its frames: an echo terminal on the
// peer (a line discipline: input echoed, Enter as CR LF and a "$ " prompt), port forwards kept with the stored peer, audit notes, chat, voice
// calls and print requests.
#include "behaviour.h"
#include "sessions.h"

#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <set>

namespace standin {
namespace detail {

namespace {

struct Tools {
  std::map<UuidBytes, std::set<int64_t>> openTerminals;
  std::map<UuidBytes, std::string> lastNote;
  std::map<UuidBytes, std::string> auditGuid;
  std::map<UuidBytes, std::vector<std::string>> chat;
  std::vector<PrinterAnswer> printerAnswers;
  std::map<std::pair<UuidBytes, int64_t>, std::pair<uint32_t, uint32_t>> terminalSizes;
  bool terminalIdsAsText = false;
  std::optional<std::string> failNextOpen;
  bool withholdNextOpen = false;
  int64_t nextServiceId = 1;
};

constexpr char kPrompt[] = "$ ";

// What a terminal in cooked mode shows for typed bytes.
std::string echoOf(const std::string& input) {
  std::string out;
  for (const char c : input) {
    switch (c) {
      case '\r':
      case '\n':
        out += "\r\n";
        out += kPrompt;
        break;
      case '\x7f':
      case '\b':
        out += "\b \b";
        break;
      case '\x03':
        out += "^C\r\n";
        out += kPrompt;
        break;
      default:
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
    }
  }
  return out;
}

std::mutex& toolsMutex() {
  static auto* m = new std::mutex();
  return *m;
}

Tools& tools() {
  static auto* t = new Tools();
  return *t;
}

template <typename Fn>
auto locked(Fn fn) {
  std::lock_guard lock(toolsMutex());
  return fn(tools());
}

std::string base64(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], kAlphabet[n & 63]};
  }
  if (i + 1 == bytes.size()) {
    const uint32_t n = uint8_t(bytes[i]) << 16;
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], '='};
  }
  return out;
}

json::Value terminalId(int64_t id) {
  return locked([&](Tools& t) { return t.terminalIdsAsText ? json::text(std::to_string(id)) : json::integer(id); });
}

void terminalEvent(const UuidBytes& session, int64_t id, const std::string& type, std::initializer_list<json::Member> fields) {
  json::Value::Object object;
  object.push_back(json::Member{"name", json::text("terminal_response")});
  object.push_back(json::Member{"terminal_id", terminalId(id)});
  object.push_back(json::Member{"type", json::text(type)});
  object.insert(object.end(), fields.begin(), fields.end());
  postToSession(session, json::write(json::Value::object(std::move(object))));
}

void install() {
  setBehaviour("session_open_terminal", [](const Call& call) {
    const UuidBytes session = call.uuid("sessionId");
    const int64_t id = call.integer("terminalId");
    if (!sessionPeer(session)) return done();
    const bool keep = sessionToggle(session, "terminal-persistent");
    const auto failure = locked([&](Tools& t) { return std::exchange(t.failNextOpen, std::nullopt); });
    if (failure) {
      terminalEvent(session, id, "opened", {{"success", json::flag(false)}, {"message", json::text(*failure)}});
      return done();
    }
    if (locked([&](Tools& t) { return std::exchange(t.withholdNextOpen, false); })) return done();
    const auto [persistent, service] = locked([&](Tools& t) {
      auto& open = t.openTerminals[session];
      // The shells the peer kept alive for this session: the other open ones.
      json::Value::Array kept;
      for (int64_t other : open) {
        if (keep && other != id) kept.push_back(json::integer(other));
      }
      open.insert(id);
      t.terminalSizes[{session, id}] = {static_cast<uint32_t>(call.unsignedInteger("rows")),
                                        static_cast<uint32_t>(call.unsignedInteger("cols"))};
      return std::make_pair(json::Value::array(std::move(kept)), "svc-" + std::to_string(t.nextServiceId++));
    });
    terminalEvent(session, id, "opened",
                  {{"success", json::flag(true)},
                   {"message", json::text("")},
                   {"service_id", json::text(service)},
                   {"persistent_sessions", persistent}});
    terminalEvent(session, id, "data", {{"data", json::text(base64(kPrompt))}});
    return done();
  });
  setBehaviour("session_send_terminal_input", [](const Call& call) {
    const UuidBytes session = call.uuid("sessionId");
    const int64_t id = call.integer("terminalId");
    const bool open = locked([&](Tools& t) { return t.openTerminals[session].count(id) > 0; });
    if (!open) {
      terminalEvent(session, id, "error", {{"message", json::text("Terminal " + std::to_string(id) + " is not open")}});
      return done();
    }
    const std::string echo = echoOf(call.text("data"));
    if (!echo.empty()) terminalEvent(session, id, "data", {{"data", json::text(base64(echo))}});
    return done();
  });
  setBehaviour("session_resize_terminal", [](const Call& call) {
    const UuidBytes session = call.uuid("sessionId");
    const int64_t id = call.integer("terminalId");
    locked([&](Tools& t) {
      t.terminalSizes[{session, id}] = {static_cast<uint32_t>(call.unsignedInteger("rows")),
                                        static_cast<uint32_t>(call.unsignedInteger("cols"))};
    });
    return done();
  });
  setBehaviour("session_close_terminal", [](const Call& call) {
    const UuidBytes session = call.uuid("sessionId");
    const int64_t id = call.integer("terminalId");
    const bool wasOpen = locked([&](Tools& t) { return t.openTerminals[session].erase(id) > 0; });
    if (wasOpen) terminalEvent(session, id, "closed", {{"exit_code", json::integer(0)}});
    return done();
  });
  setBehaviour("session_add_port_forward", [](const Call& call) {
    const auto peer = sessionPeer(call.uuid("sessionId"));
    if (!peer) return done();
    const PortForward forward{static_cast<int32_t>(call.integer("localPort")), call.text("remoteHost"),
                              static_cast<int32_t>(call.integer("remotePort"))};
    removePortForward(*peer, forward.localPort);
    if (!addPortForward(*peer, forward)) {
      StoredPeer stored;
      stored.id = *peer;
      stored.portForwards.push_back(forward);
      addStoredPeer(stored);
    }
    return done();
  });
  setBehaviour("session_remove_port_forward", [](const Call& call) {
    if (const auto peer = sessionPeer(call.uuid("sessionId"))) {
      removePortForward(*peer, static_cast<int32_t>(call.integer("localPort")));
    }
    return done();
  });
  setBehaviour("session_send_note", [](const Call& call) {
    const UuidBytes session = call.uuid("sessionId");
    const std::string note = call.text("note");
    locked([&](Tools& t) { t.lastNote[session] = note; });
    return done();
  });
  setBehaviour("session_get_last_audit_note", [](const Call& call) {
    const UuidBytes session = call.uuid("sessionId");
    return answerWith(locked([&](Tools& t) { return t.lastNote[session]; }));
  });
  setBehaviour("session_set_audit_guid", [](const Call& call) {
    const UuidBytes session = call.uuid("sessionId");
    const std::string guid = call.text("guid");
    locked([&](Tools& t) { t.auditGuid[session] = guid; });
    return done();
  });
  setBehaviour("session_get_audit_guid", [](const Call& call) {
    const UuidBytes session = call.uuid("sessionId");
    return answerWith(locked([&](Tools& t) { return t.auditGuid[session]; }));
  });
  setBehaviour("session_send_chat", [](const Call& call) {
    const UuidBytes session = call.uuid("sessionId");
    const std::string text = call.text("text");
    locked([&](Tools& t) { t.chat[session].push_back(text); });
    // The simulated peer echoes what it is sent.
    postToSession(session, json::event("chat_client_mode", {{"text", json::text(text)}}));
    return done();
  });
  setBehaviour("session_request_voice_call", [](const Call& call) {
    const UuidBytes session = call.uuid("sessionId");
    postToSession(session, json::event("on_voice_call_waiting"));
    const auto peer = peerOfSession(session);
    if (!peer || peer->answersVoiceCalls) postToSession(session, json::event("on_voice_call_started"));
    return done();
  });
  setBehaviour("session_close_voice_call", [](const Call& call) {
    postToSession(call.uuid("sessionId"), json::event("on_voice_call_closed"));
    return done();
  });
  setBehaviour("session_printer_response", [](const Call& call) {
    PrinterAnswer answer{static_cast<int32_t>(call.integer("id")), call.text("path"), call.text("printerName")};
    locked([&](Tools& t) { t.printerAnswers.push_back(answer); });
    return done();
  });
  setBehaviour("session_get_platform", [](const Call& call) {
    if (!call.flag("isRemote")) return answerWith(std::string("Mac OS"));
    const auto peer = peerOfSession(call.uuid("sessionId"));
    return answerWith(peer ? peer->platform : std::string());
  });
}

void resetState() {
  std::lock_guard lock(toolsMutex());
  tools() = Tools();
}

const ModuleRegistration registration(&install, &resetState);

}  // namespace
}  // namespace detail

void setTerminalIdsAsText(bool asText) {
  detail::locked([&](detail::Tools& t) { t.terminalIdsAsText = asText; });
}

void failNextTerminalOpen(const std::string& message) {
  detail::locked([&](detail::Tools& t) { t.failNextOpen = message; });
}

void withholdNextTerminalOpen() {
  detail::locked([&](detail::Tools& t) { t.withholdNextOpen = true; });
}

bool postTerminalOutput(const UuidBytes& session, int32_t terminalId, const std::string& bytes, bool asByteList) {
  using namespace detail;
  if (!locked([&](Tools& t) { return t.openTerminals[session].count(terminalId) > 0; })) return false;
  json::Value data = json::text(base64(bytes));
  if (asByteList) {
    json::Value::Array list;
    for (const char c : bytes) list.push_back(json::integer(static_cast<uint8_t>(c)));
    data = json::Value::array(std::move(list));
  }
  terminalEvent(session, terminalId, "data", {{"data", data}});
  return true;
}

bool endTerminal(const UuidBytes& session, int32_t terminalId, int64_t exitCode) {
  using namespace detail;
  if (!locked([&](Tools& t) { return t.openTerminals[session].erase(terminalId) > 0; })) return false;
  terminalEvent(session, terminalId, "closed", {{"exit_code", json::integer(exitCode)}});
  return true;
}

std::optional<std::pair<uint32_t, uint32_t>> terminalSize(const UuidBytes& session, int32_t terminalId) {
  return detail::locked([&](detail::Tools& t) -> std::optional<std::pair<uint32_t, uint32_t>> {
    const auto found = t.terminalSizes.find({session, terminalId});
    if (found == t.terminalSizes.end()) return std::nullopt;
    return found->second;
  });
}

bool chatFromPeer(const UuidBytes& session, const std::string& text) {
  return detail::postToSession(session, detail::json::event("chat_client_mode", {{"text", detail::json::text(text)}}));
}

bool callFromPeer(const UuidBytes& session) {
  return detail::postToSession(session, detail::json::event("on_voice_call_incoming"));
}

bool requestPrint(const UuidBytes& session, int32_t id, const std::string& path) {
  return detail::postToSession(session, detail::json::event("printer_request", {{"id", detail::json::text(std::to_string(id))},
                                                                                {"path", detail::json::text(path)}}));
}

std::vector<PrinterAnswer> printerAnswers() {
  return detail::locked([](detail::Tools& t) { return t.printerAnswers; });
}

std::vector<std::string> chatSentToPeer(const UuidBytes& session) {
  return detail::locked([&](detail::Tools& t) { return t.chat[session]; });
}

}  // namespace standin
