// What a running session does beside its frames: an echo terminal on the
// peer (a line editor: input echoed, cursor keys within the line, Enter as
// CR LF and a "$ " prompt), port forwards kept with the stored peer, audit
// notes, chat, voice calls and print requests.
#include "behaviour.h"
#include "sessions.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace standin {
namespace detail {

namespace {

constexpr char kPrompt[] = "$ ";

// The peer's line editor of one terminal: the line typed so far (one UTF-8
// character an entry), the cursor in it, and an escape sequence split across
// inputs. It answers typed bytes with what a terminal line editor shows:
// cursor keys move within the line, other escape sequences are swallowed.
class LineEditor {
 public:
  // State lasts between calls, so a character or escape sequence may be split over two inputs. The
  // result may be empty, for instance when the input ends within a sequence.
  std::string feed(const std::string& input) {
    std::string out;
    for (const char c : input) step(static_cast<unsigned char>(c), out);
    return out;
  }

 private:
  void step(unsigned char c, std::string& out) {
    // An open sequence takes the next byte before anything else is tried; otherwise the "[D" of a
    // cursor key would be typed into the line.
    if (!escape_.empty()) {
      escape_ += static_cast<char>(c);
      finishEscape(out);
      return;
    }
    // A continuation byte counts only while a character is open. The euro sign, E2 82 AC, sets
    // partialSize_ to 3 and is inserted at its third byte as one entry, so the cursor and
    // backspace treat it as one character.
    if (!partial_.empty() && c >= 0x80 && c < 0xC0) {
      partial_ += static_cast<char>(c);
      if (partial_.size() == partialSize_) insert(std::exchange(partial_, {}), out);
      return;
    }
    // Another kind of byte has arrived, so an unfinished character is dropped without being
    // echoed.
    partial_.clear();
    if (c >= 0xC0) {
      // A character of several bytes is inserted once it is whole.
      partial_ = std::string(1, static_cast<char>(c));
      partialSize_ = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      return;
    }
    switch (c) {
      case '\r':
      case '\n':
        endLine(out, "\r\n");
        return;
      case 0x03:
        endLine(out, "^C\r\n");
        return;
      case 0x7f:
      case '\b':
        // At the start of the line there is nothing to remove, and a '\b' would move the shown
        // cursor into the prompt.
        if (cursor_ == 0) return;
        --cursor_;
        line_.erase(line_.begin() + static_cast<std::ptrdiff_t>(cursor_));
        out += '\b';
        redrawTail(out, 1);
        return;
      case 0x01:
        home(out);
        return;
      case 0x05:
        end(out);
        return;
      case 0x1b:
        escape_ = "\x1b";
        return;
      default:
        // Drops the remaining control bytes, except tab, and continuation bytes that belong to no
        // open character.
        if ((c < 0x20 && c != '\t') || c >= 0x80) return;
        insert(std::string(1, static_cast<char>(c)), out);
    }
  }

  // Echoes the character, then redraws what it pushed to the right. Typing "b" between "a" and "c"
  // sends "b", "c" and one '\b', which leaves the cursor before "c".
  void insert(std::string character, std::string& out) {
    out += character;
    line_.insert(line_.begin() + static_cast<std::ptrdiff_t>(cursor_), std::move(character));
    ++cursor_;
    redrawTail(out, 0);
  }

  // ESC [ params final (CSI), ESC O x (SS3) or ESC x (a meta key).
  void finishEscape(std::string& out) {
    const std::string seq = escape_;
    if (seq.size() == 2) {
      if (seq[1] != '[' && seq[1] != 'O') escape_.clear();
      return;
    }
    const unsigned char last = static_cast<unsigned char>(seq.back());
    if (seq[1] == '[' && (last < 0x40 || last > 0x7E)) {
      if (seq.size() > 32) escape_.clear();  // never ends: dropped
      return;
    }
    escape_.clear();
    // What lies between the two leading bytes and the final one: "3" for ESC [ 3 ~, empty for ESC
    // [ D. It is taken from the copy, as escape_ has just been cleared for the next input.
    const std::string params = seq.substr(2, seq.size() - 3);
    switch (last) {
      case 'D':
        if (cursor_ > 0) {
          --cursor_;
          out += '\b';
        }
        break;
      case 'C':
        // Moves right by writing the character under the cursor again, which advances the shown
        // cursor without changing the text.
        if (cursor_ < line_.size()) out += line_[cursor_++];
        break;
      case 'H':
        home(out);
        break;
      case 'F':
        end(out);
        break;
      case '~':
        if (params == "1" || params == "7") home(out);
        if (params == "4" || params == "8") end(out);
        if (params == "3" && cursor_ < line_.size()) {
          // Delete removes the character at the cursor, so unlike backspace neither cursor_ nor
          // the shown cursor moves before the redraw.
          line_.erase(line_.begin() + static_cast<std::ptrdiff_t>(cursor_));
          redrawTail(out, 1);
        }
        break;
      default:
        break;  // history, function keys, reports: nothing to show
    }
  }

  // Writes the line from the cursor on, blanks `erased` cells after it and
  // puts the cursor back.
  void redrawTail(std::string& out, std::size_t erased) {
    std::size_t back = erased;
    for (std::size_t i = cursor_; i < line_.size(); ++i, ++back) out += line_[i];
    out.append(erased, ' ');
    out.append(back, '\b');
  }
  void home(std::string& out) {
    out.append(cursor_, '\b');
    cursor_ = 0;
  }
  void end(std::string& out) {
    while (cursor_ < line_.size()) out += line_[cursor_++];
  }
  // Moves to the end of the line first, so the ending does not land in the middle of the shown
  // text. The typed line is then discarded; no command runs, and a new prompt follows.
  void endLine(std::string& out, const char* ending) {
    end(out);
    out += ending;
    out += kPrompt;
    line_.clear();
    cursor_ = 0;
  }

  // One entry per character, not per byte, so cursor_ is an index into this vector and stays
  // between 0 and its size.
  std::vector<std::string> line_;
  std::size_t cursor_ = 0;
  // Empty when no sequence is open; otherwise it starts with the ESC byte.
  std::string escape_;
  std::string partial_;  // the first bytes of a character of several
  std::size_t partialSize_ = 0;
};

// Shared by the handlers and the functions at the end, and reached through locked, or under
// toolsMutex in resetState. Sessions appear in the maps on first use.
struct Tools {
  std::map<UuidBytes, std::set<int64_t>> openTerminals;
  std::map<UuidBytes, std::string> lastNote;
  std::map<UuidBytes, std::string> auditGuid;
  std::map<UuidBytes, std::vector<std::string>> chat;
  std::vector<PrinterAnswer> printerAnswers;
  // Closing a terminal leaves its size here, so terminalSize still answers afterwards.
  std::map<std::pair<UuidBytes, int64_t>, std::pair<uint32_t, uint32_t>> terminalSizes;
  std::map<std::pair<UuidBytes, int64_t>, LineEditor> lineEditors;
  bool terminalIdsAsText = false;
  // This and withholdNextOpen each act on one open request and are cleared when it takes them.
  std::optional<std::string> failNextOpen;
  bool withholdNextOpen = false;
  int64_t nextServiceId = 1;
};

// Kept outside Tools, because resetState assigns a fresh Tools and a mutex cannot be assigned.
std::mutex& toolsMutex() {
  static auto* m = new std::mutex();
  return *m;
}

Tools& tools() {
  static auto* t = new Tools();
  return *t;
}

// Runs fn with the mutex held and returns its result by value, so no reference to the shared state
// leaves the lock through the return. The mutex is not recursive: fn must not call locked again,
// nor terminalEvent or terminalId, which do so themselves, or the thread would block.
template <typename Fn>
auto locked(Fn fn) {
  std::lock_guard lock(toolsMutex());
  return fn(tools());
}

std::string base64(const std::string& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Turns three bytes into four characters of six bits each; the branches after the loop pad the
  // one or two bytes left over. The prompt "$ " is 24 20, so n is 0x242000, the indexes are 9, 2
  // and 0, and the result is "JCA=".
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n =
        (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63],
            kAlphabet[n & 63]};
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

// The switch affects the terminal_id field alone; the ids listed under persistent_sessions stay
// numbers.
json::Value terminalId(int64_t id) {
  return locked([&](Tools& t) {
    return t.terminalIdsAsText ? json::text(std::to_string(id)) : json::integer(id);
  });
}

// Puts the name, id and type first and the fields of the particular event after them. It takes the
// lock through terminalId, so callers must have released it.
void terminalEvent(const UuidBytes& session, int64_t id, const std::string& type,
                   std::initializer_list<json::Member> fields) {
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
    // Tested before the armed failure and withholding are taken, so a call for an unknown session
    // does not use them up.
    if (!sessionPeer(session)) return done();
    const bool keep = sessionToggle(session, "terminal-persistent");
    // exchange reads and clears in one step under the lock, so one request alone sees the failure.
    // If withholding is armed as well, it stays armed for the request after this one.
    const auto failure =
        locked([&](Tools& t) { return std::exchange(t.failNextOpen, std::nullopt); });
    if (failure) {
      terminalEvent(session, id, "opened",
                    {{"success", json::flag(false)}, {"message", json::text(*failure)}});
      return done();
    }
    // The request gets no answer at all, and the terminal is not marked open, so later input to it
    // is answered with an error.
    if (locked([&](Tools& t) { return std::exchange(t.withholdNextOpen, false); })) return done();
    const auto [persistent, service] = locked([&](Tools& t) {
      auto& open = t.openTerminals[session];
      // The shells the peer kept alive for this session: the other open ones.
      json::Value::Array kept;
      // Collected before this id is inserted, and skips it in case it was already open. With 1 and
      // 2 open, opening 3 reports [1, 2] and opening 2 again reports [1]. Without the toggle the
      // list is empty.
      for (int64_t other : open) {
        if (keep && other != id) kept.push_back(json::integer(other));
      }
      open.insert(id);
      // A terminal opened again starts with an empty line, not with what was typed before.
      t.lineEditors.erase({session, id});
      t.terminalSizes[{session, id}] = {static_cast<uint32_t>(call.unsignedInteger("rows")),
                                        static_cast<uint32_t>(call.unsignedInteger("cols"))};
      return std::make_pair(json::Value::array(std::move(kept)),
                            "svc-" + std::to_string(t.nextServiceId++));
    });
    terminalEvent(session, id, "opened",
                  {{"success", json::flag(true)},
                   {"message", json::text("")},
                   {"service_id", json::text(service)},
                   {"persistent_sessions", persistent}});
    // The prompt comes after "opened", so the window knows the terminal before its first output.
    // It matches the empty line of the new editor.
    terminalEvent(session, id, "data", {{"data", json::text(base64(kPrompt))}});
    return done();
  });
  setBehaviour("session_send_terminal_input", [](const Call& call) {
    const UuidBytes session = call.uuid("sessionId");
    const int64_t id = call.integer("terminalId");
    const bool open = locked([&](Tools& t) { return t.openTerminals[session].count(id) > 0; });
    if (!open) {
      terminalEvent(session, id, "error",
                    {{"message", json::text("Terminal " + std::to_string(id) + " is not open")}});
      return done();
    }
    const std::string data = call.text("data");
    const std::string echo = locked([&](Tools& t) {
      // The editor is created by the first input after opening.
      return t.lineEditors[{session, id}].feed(data);
    });
    // Input that shows nothing, such as a swallowed escape sequence, posts no event.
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
    const bool wasOpen = locked([&](Tools& t) {
      t.lineEditors.erase({session, id});
      // erase returns how many ids it removed, so closing a terminal twice posts "closed" once.
      return t.openTerminals[session].erase(id) > 0;
    });
    if (wasOpen) terminalEvent(session, id, "closed", {{"exit_code", json::integer(0)}});
    return done();
  });
  setBehaviour("session_add_port_forward", [](const Call& call) {
    const auto peer = sessionPeer(call.uuid("sessionId"));
    if (!peer) return done();
    const PortForward forward{static_cast<int32_t>(call.integer("localPort")),
                              call.text("remoteHost"),
                              static_cast<int32_t>(call.integer("remotePort"))};
    // Removing first makes the new forward replace one on the same local port instead of standing
    // beside it.
    removePortForward(*peer, forward.localPort);
    // When the forward cannot be added to an existing entry, a new stored peer is created that
    // carries just the id and this forward.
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
    // A session without a note gives an empty string, since the map creates the entry on reading.
    // The audit guid below works the same way.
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
    // The waiting event is posted in either case. A session whose peer is not found counts as
    // answering; a peer that does not answer leaves the call waiting.
    if (!peer || peer->answersVoiceCalls)
      postToSession(session, json::event("on_voice_call_started"));
    return done();
  });
  setBehaviour("session_close_voice_call", [](const Call& call) {
    postToSession(call.uuid("sessionId"), json::event("on_voice_call_closed"));
    return done();
  });
  setBehaviour("session_printer_response", [](const Call& call) {
    PrinterAnswer answer{static_cast<int32_t>(call.integer("id")), call.text("path"),
                         call.text("printerName")};
    locked([&](Tools& t) { t.printerAnswers.push_back(answer); });
    return done();
  });
  setBehaviour("session_get_platform", [](const Call& call) {
    // The local side has a fixed answer, so no session is looked up for it.
    if (!call.flag("isRemote")) return answerWith(std::string("Mac OS"));
    const auto peer = peerOfSession(call.uuid("sessionId"));
    return answerWith(peer ? peer->platform : std::string());
  });
}

// Also disarms a pending failure or withheld open and starts the service numbers at 1 again.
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

// Output the peer produces by itself. It bypasses the line editor, so the typed line and its
// cursor stay as they were. Returns false, posting nothing, when the terminal is not open.
bool postTerminalOutput(const UuidBytes& session, int32_t terminalId, const std::string& bytes,
                        bool asByteList) {
  using namespace detail;
  if (!locked([&](Tools& t) { return t.openTerminals[session].count(terminalId) > 0; }))
    return false;
  json::Value data = json::text(base64(bytes));
  if (asByteList) {
    json::Value::Array list;
    // The cast keeps bytes above 127 positive: E2 is listed as 226, where a signed char would give
    // -30.
    for (const char c : bytes) list.push_back(json::integer(static_cast<uint8_t>(c)));
    data = json::Value::array(std::move(list));
  }
  terminalEvent(session, terminalId, "data", {{"data", data}});
  return true;
}

// Ends the terminal from the peer's side, with an exit code the caller chooses, where
// session_close_terminal reports 0. Returns false when it was not open.
bool endTerminal(const UuidBytes& session, int32_t terminalId, int64_t exitCode) {
  using namespace detail;
  if (!locked([&](Tools& t) {
        t.lineEditors.erase({session, terminalId});
        return t.openTerminals[session].erase(terminalId) > 0;
      })) {
    return false;
  }
  terminalEvent(session, terminalId, "closed", {{"exit_code", json::integer(exitCode)}});
  return true;
}

// The size last given by opening or resizing, rows first and then columns. Resizing records it
// even for a terminal that is not open, so a size does not prove that one is running.
std::optional<std::pair<uint32_t, uint32_t>> terminalSize(const UuidBytes& session,
                                                          int32_t terminalId) {
  return detail::locked([&](detail::Tools& t) -> std::optional<std::pair<uint32_t, uint32_t>> {
    const auto found = t.terminalSizes.find({session, terminalId});
    if (found == t.terminalSizes.end()) return std::nullopt;
    return found->second;
  });
}

// Posts the same event as the echo in session_send_chat, but adds nothing to the chat list:
// chatSentToPeer returns just what the user sent.
bool chatFromPeer(const UuidBytes& session, const std::string& text) {
  return detail::postToSession(
      session, detail::json::event("chat_client_mode", {{"text", detail::json::text(text)}}));
}

bool callFromPeer(const UuidBytes& session) {
  return detail::postToSession(session, detail::json::event("on_voice_call_incoming"));
}

// The id is sent as text, while session_printer_response reads it back as a number, so 7 goes out
// as "7" and is recorded as 7.
bool requestPrint(const UuidBytes& session, int32_t id, const std::string& path) {
  return detail::postToSession(
      session,
      detail::json::event("printer_request", {{"id", detail::json::text(std::to_string(id))},
                                              {"path", detail::json::text(path)}}));
}

std::vector<PrinterAnswer> printerAnswers() {
  return detail::locked([](detail::Tools& t) { return t.printerAnswers; });
}

std::vector<std::string> chatSentToPeer(const UuidBytes& session) {
  return detail::locked([&](detail::Tools& t) { return t.chat[session]; });
}

}  // namespace standin
