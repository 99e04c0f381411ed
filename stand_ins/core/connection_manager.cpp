// Incoming connections as the connection manager sees them: simulated
// clients that tests add, and the operations of the connection-manager
// window on them. Their events go to the "cm" window.
#include "behaviour.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace standin {
namespace detail {

namespace {

// All state of the simulated connection manager. Its default values are also the state after a
// reset. Reach it through locked().
struct ConnectionManager {
  std::vector<IncomingClient> clients;
  // Messages the window sent, by client id and in order. Removing a client leaves its entry here,
  // so a test can still read the chat afterwards.
  std::map<int32_t, std::vector<std::string>> chatSent;
  std::string hideCm;
  double clickTime = 0;
  bool canElevate = false;
  int initCount = 0;
  std::vector<int32_t> elevated;
  std::vector<int32_t> switchedBack;
};

// Created on first use and never deleted, so it does not depend on the order of static
// initialisation and is still there for calls made while the process exits.
std::mutex& cmMutex() {
  static auto* m = new std::mutex();
  return *m;
}

// Call only with cmMutex() held. Never deleted, like the mutex.
ConnectionManager& cm() {
  static auto* c = new ConnectionManager();
  return *c;
}

// Runs `fn` on the state with the mutex held and returns its result by value. The mutex is not
// recursive, so `fn` must not call locked() again, directly or through changeClient. Events are
// posted after this returns, never from inside `fn`, so no lock is held while they go out.
template <typename Fn>
auto locked(Fn fn) {
  std::lock_guard lock(cmMutex());
  return fn(cm());
}

// The pointer leads into the vector: use it only while the lock is held and before clients are
// added or erased. The id is taken as 64 bits so that a large argument is not cut down to a match:
// 4294967397 does not find client 101.
IncomingClient* findClient(ConnectionManager& c, int64_t id) {
  const auto found = std::find_if(c.clients.begin(), c.clients.end(),
                                  [id](const IncomingClient& k) { return k.id == id; });
  return found == c.clients.end() ? nullptr : &*found;
}

// The id is a number here, while the events below carry their "id" as text.
json::Value clientJson(const IncomingClient& k) {
  return json::object({
      {"id", json::integer(k.id)},
      {"authorized", json::flag(k.authorized)},
      {"is_file_transfer", json::flag(k.isFileTransfer)},
      {"is_view_camera", json::flag(k.isViewCamera)},
      {"is_terminal", json::flag(k.isTerminal)},
      {"port_forward", json::text(k.portForward)},
      {"name", json::text(k.name)},
      {"peer_id", json::text(k.peerId)},
      {"keyboard", json::flag(k.keyboard)},
      {"clipboard", json::flag(k.clipboard)},
      {"audio", json::flag(k.audio)},
      {"file", json::flag(k.file)},
      {"restart", json::flag(k.restart)},
      {"recording", json::flag(k.recording)},
      {"block_input", json::flag(k.blockInput)},
      {"disconnected", json::flag(k.disconnected)},
      {"from_switch", json::flag(k.fromSwitch)},
      {"in_voice_call", json::flag(k.inVoiceCall)},
      {"incoming_voice_call", json::flag(k.incomingVoiceCall)},
  });
}

// The record as text. Events carry it as a string under "client", so a receiver parses twice:
// first the event, then the record inside it.
std::string clientText(const IncomingClient& k) { return json::write(clientJson(k)); }

// Takes the result of changeClient directly: for an unknown client it is empty and nothing is
// posted.
void postVoiceCallState(const std::optional<std::string>& client) {
  if (client)
    postGlobalTo("cm", json::event("update_voice_call_state", {{"client", json::text(*client)}}));
}

// The client's record after `change`, or nothing when there is no such client.
template <typename Change>
std::optional<std::string> changeClient(int64_t id, Change change) {
  // The text is made under the same lock as the change, so no other change can slip in between.
  // `change` runs with the mutex held and must not call locked(). The return type is spelled out
  // because the two returns have different types.
  return locked([&](ConnectionManager& c) -> std::optional<std::string> {
    IncomingClient* k = findClient(c, id);
    if (!k) return std::nullopt;
    change(*k);
    return clientText(*k);
  });
}

// Registers one handler per function name. Handlers that post events do it last: arguments are
// read, the state is changed under the lock, and the event follows once the lock is free.
void install() {
  setBehaviour("cm_init", [](const Call&) {
    locked([](ConnectionManager& c) { ++c.initCount; });
    return done();
  });
  setBehaviour("cm_get_clients_state", [](const Call&) {
    // The list is built and written under one lock, so it shows a single moment. The answer is
    // JSON text, not a structured value.
    return answerWith(locked([](ConnectionManager& c) {
      json::Value::Array list;
      for (const auto& k : c.clients) list.push_back(clientJson(k));
      return json::write(json::Value::array(std::move(list)));
    }));
  });
  // Null only when the window holds as many clients as the core.
  setBehaviour("cm_check_clients_length", [](const Call& call) {
    const uint64_t theirs = call.unsignedInteger("length");
    const std::size_t ours = locked([](ConnectionManager& c) { return c.clients.size(); });
    // With three clients here, a window that reports 3 gets null and one that reports 2 gets the
    // text "3". cm_get_clients_length answers with a number instead.
    if (theirs == ours) return answerWith(Value());
    return answerWith(std::to_string(ours));
  });
  setBehaviour("cm_get_clients_length", [](const Call&) {
    return answerWith(
        static_cast<uint64_t>(locked([](ConnectionManager& c) { return c.clients.size(); })));
  });
  setBehaviour("cm_login_res", [](const Call& call) {
    const bool accepted = call.flag("res");
    // Accepting is permanent: a later false does not withdraw it. A refusal neither removes the
    // client nor posts an event, and an unknown id changes nothing.
    changeClient(call.integer("connId"),
                 [&](IncomingClient& k) { k.authorized = k.authorized || accepted; });
    return done();
  });
  setBehaviour("cm_close_connection", [](const Call& call) {
    const int64_t id = call.integer("connId");
    const bool removed = locked([&](ConnectionManager& c) {
      return std::erase_if(c.clients, [id](const IncomingClient& k) { return k.id == id; }) > 0;
    });
    // Posts only when a client was really removed, so closing the same connection twice gives one
    // event. "close" is "true" because the record is gone; disconnectClient posts "false" and
    // keeps it.
    if (removed) {
      postGlobalTo("cm", json::event("on_client_remove", {{"id", json::text(std::to_string(id))},
                                                          {"close", json::text("true")}}));
    }
    return done();
  });
  setBehaviour("cm_remove_disconnected_connection", [](const Call& call) {
    const int64_t id = call.integer("connId");
    const bool removed = locked([&](ConnectionManager& c) {
      // Both conditions must hold: a client that is still connected stays in the list, and no
      // event is posted for it.
      return std::erase_if(c.clients, [id](const IncomingClient& k) {
               return k.id == id && k.disconnected;
             }) > 0;
    });
    if (removed) {
      postGlobalTo("cm", json::event("on_client_remove", {{"id", json::text(std::to_string(id))},
                                                          {"close", json::text("true")}}));
    }
    return done();
  });
  setBehaviour("cm_switch_permission", [](const Call& call) {
    const std::string name = call.text("name");
    const bool on = call.flag("enabled");
    // Other names than these six leave the client as it is. No event is posted, so the new value
    // shows up in the next record that is read.
    changeClient(call.integer("connId"), [&](IncomingClient& k) {
      if (name == "keyboard") k.keyboard = on;
      if (name == "clipboard") k.clipboard = on;
      if (name == "audio") k.audio = on;
      if (name == "file") k.file = on;
      if (name == "restart") k.restart = on;
      if (name == "recording") k.recording = on;
    });
    return done();
  });
  setBehaviour("cm_send_chat", [](const Call& call) {
    const int64_t id = call.integer("connId");
    const std::string text = call.text("msg");
    locked([&](ConnectionManager& c) {
      // Text for an id that is not in the list is dropped. A disconnected client still counts
      // until it is removed.
      if (findClient(c, id)) c.chatSent[static_cast<int32_t>(id)].push_back(text);
    });
    return done();
  });
  setBehaviour("cm_handle_incoming_voice_call", [](const Call& call) {
    const bool accept = call.flag("accept");
    postVoiceCallState(changeClient(call.integer("id"), [&](IncomingClient& k) {
      // Only a waiting call can be answered: accepting moves it to "in call", refusing clears it.
      // Without a waiting call the flags stay, but the event still goes out with the unchanged
      // record, because the client exists.
      if (!k.incomingVoiceCall) return;
      k.incomingVoiceCall = false;
      k.inVoiceCall = accept;
    }));
    return done();
  });
  setBehaviour("cm_close_voice_call", [](const Call& call) {
    // Clears both flags, so it ends a running call as well as one that is still waiting for an
    // answer.
    postVoiceCallState(changeClient(call.integer("id"), [](IncomingClient& k) {
      k.inVoiceCall = false;
      k.incomingVoiceCall = false;
    }));
    return done();
  });
  // Answers nothing and leaves the click time alone; that value comes from setRemoteClickTime.
  setBehaviour("cm_check_click_time", [](const Call&) { return done(); });
  setBehaviour("cm_get_click_time", [](const Call&) {
    return answerWith(locked([](ConnectionManager& c) { return c.clickTime; }));
  });
  setBehaviour("cm_can_elevate", [](const Call&) {
    return answerWith(locked([](ConnectionManager& c) { return c.canElevate; }));
  });
  setBehaviour("cm_elevate_portable", [](const Call& call) {
    const auto id = static_cast<int32_t>(call.integer("connId"));
    locked([&](ConnectionManager& c) { c.elevated.push_back(id); });
    return done();
  });
  setBehaviour("cm_switch_back", [](const Call& call) {
    const auto id = static_cast<int32_t>(call.integer("connId"));
    locked([&](ConnectionManager& c) { c.switchedBack.push_back(id); });
    return done();
  });
  setBehaviour("cm_get_config", [](const Call& call) {
    // Other names get an empty string, not null.
    if (call.text("name") != "hide_cm") return answerWith(std::string());
    return answerWith(locked([](ConnectionManager& c) { return c.hideCm; }));
  });
}

// Assigns fresh values into the same object rather than replacing it. The window gets no event for
// the clients that vanish.
void resetState() {
  std::lock_guard lock(cmMutex());
  cm() = ConnectionManager();
}

// Its constructor hands both functions to registerModule while static objects are initialised.
// Nothing else refers to install or resetState, so without this object the behaviours would not be
// registered.
const ModuleRegistration registration(&install, &resetState);

}  // namespace
}  // namespace detail

using detail::ConnectionManager;
using detail::locked;

// An id stays unique: a client with the same id is dropped first, and the new one goes to the end
// of the list. The window gets "add_connection" for a replacement too.
void addIncomingClient(const IncomingClient& client) {
  const std::string text = locked([&](ConnectionManager& c) {
    std::erase_if(c.clients, [&](const IncomingClient& k) { return k.id == client.id; });
    c.clients.push_back(client);
    return detail::clientText(client);
  });
  detail::postGlobalTo(
      "cm", detail::json::event("add_connection", {{"client", detail::json::text(text)}}));
}

// Returns a copy, because the pointer from findClient is good only under the lock.
std::optional<IncomingClient> incomingClient(int32_t id) {
  return locked([&](ConnectionManager& c) -> std::optional<IncomingClient> {
    const IncomingClient* k = detail::findClient(c, id);
    return k ? std::optional<IncomingClient>(*k) : std::nullopt;
  });
}

// Marks the client but keeps it in the list until the window closes or removes it. A second call
// posts the event again, since the client is still found.
void disconnectClient(int32_t id) {
  if (!detail::changeClient(id, [](IncomingClient& k) { k.disconnected = true; })) return;
  detail::postGlobalTo(
      "cm", detail::json::event("on_client_remove", {{"id", detail::json::text(std::to_string(id))},
                                                     {"close", detail::json::text("false")}}));
}

// Sets the waiting flag that cm_handle_incoming_voice_call needs in order to act. An unknown id
// posts nothing.
void callFromClient(int32_t id) {
  detail::postVoiceCallState(
      detail::changeClient(id, [](IncomingClient& k) { k.incomingVoiceCall = true; }));
}

// Posts without looking the client up and stores nothing: chatSent holds only the other direction.
void chatFromClient(int32_t id, const std::string& text) {
  detail::postGlobalTo(
      "cm", detail::json::event("chat_server_mode", {{"id", detail::json::text(std::to_string(id))},
                                                     {"text", detail::json::text(text)}}));
}

// Only posts the event; what cm_can_elevate answers is set separately by setCanElevate.
void offerElevation(bool show) {
  detail::postGlobalTo(
      "cm", detail::json::event("show_elevation",
                                {{"show", detail::json::text(show ? "true" : "false")}}));
}

// `kind` becomes the member's key and the entry its string value, so "rename" gives an event with
// a "rename" member that the receiver parses once more.
void logFileTransfer(const std::string& kind, const std::string& entryJson) {
  detail::postGlobalTo(
      "cm", detail::json::event("cm_file_transfer_log", {{kind, detail::json::text(entryJson)}}));
}

// For an id without messages, operator[] adds an empty entry, so the answer is an empty list and
// this read changes the map. That is one more reason to hold the lock.
std::vector<std::string> chatSentTo(int32_t id) {
  return locked([&](ConnectionManager& c) { return c.chatSent[id]; });
}

void setRemoteClickTime(double millisSinceEpoch) {
  locked([&](ConnectionManager& c) { c.clickTime = millisSinceEpoch; });
}

void setHideCm(const std::string& value) {
  locked([&](ConnectionManager& c) { c.hideCm = value; });
}

void setCanElevate(bool on) {
  locked([&](ConnectionManager& c) { c.canElevate = on; });
}

int cmInitCount() {
  return locked([](ConnectionManager& c) { return c.initCount; });
}

}  // namespace standin

namespace {

// Sets four fields; the others keep the defaults of IncomingClient until the caller changes them.
standin::IncomingClient simulatedClient(int32_t id, const char* peerId, const char* name,
                                        bool authorized) {
  standin::IncomingClient client;
  client.id = id;
  client.peerId = peerId;
  client.name = name;
  client.authorized = authorized;
  return client;
}

// A name a peer chose: markup, a line break and far more than a tab holds.
const char* const kMarkedUpName =
    "<b>Zo\u00eb</b> <i>&amp; the</i>\n<a href=\"https://example.com\">Remote Support Team of a "
    "Company "
    "Whose Name Never Ends</a> <img src=x>";

// One word longer than any bubble: an address with a 600-character token.
std::string longLink() { return "https://example.com/session?token=" + std::string(600, 'x'); }

}  // namespace

// For the host's --simulate-clients: stage 0 brings a waiting login, an
// authorised remote client, a file-transfer client, a client in a voice call,
// a client that leaves later, a client with a long marked-up name and a
// camera client; stage 1 has the remote client chat and call, and the
// file-transfer client log transfers (one of a name with a line break), a new
// folder and a rename; stage 2 has the leaving client send a long link; stage 3 ends its
// connection.
extern "C" void standin_simulate_clients(int stage) {
  // Run this stage first: later ones refer to its clients by number (102, 103, 105). Without it,
  // the call from 102 and the disconnect of 105 do nothing, though chats and log entries would
  // still be posted.
  if (stage == 0) {
    standin::addIncomingClient(simulatedClient(101, "111222333", "Alice", false));
    standin::IncomingClient remote = simulatedClient(102, "444555666", "Bob", true);
    remote.clipboard = false;
    remote.restart = false;
    standin::addIncomingClient(remote);
    standin::IncomingClient files = simulatedClient(103, "777888999", "Carol", true);
    files.isFileTransfer = true;
    standin::addIncomingClient(files);
    standin::IncomingClient call = simulatedClient(104, "222333444", "Dave", true);
    call.inVoiceCall = true;
    standin::addIncomingClient(call);
    standin::addIncomingClient(simulatedClient(105, "555666777", "Erin", true));
    standin::addIncomingClient(simulatedClient(106, "888999000", kMarkedUpName, true));
    standin::IncomingClient camera = simulatedClient(107, "333444555", "Frank", true);
    camera.isViewCamera = true;
    standin::addIncomingClient(camera);
    return;
  }
  if (stage == 2) {
    standin::chatFromClient(105, "I have to leave in a moment. The link: " + longLink());
    return;
  }
  if (stage == 3) {
    standin::disconnectClient(105);
    return;
  }
  // Reached by stage 1 and also by numbers not handled above.
  standin::chatFromClient(102, "Hello, I am connected now.");
  standin::callFromClient(102);
  // A transfer at the halfway point: 1200000 of 2400000 bytes, with no "done". The next one is
  // complete, with equal sizes and "done" set.
  standin::logFileTransfer(
      "transfer",
      R"({"connId":103,"id":"1","dataSource":"/Users/carol/report.pdf","isRemote":false,)"
      R"("totalSize":2400000,"finishedSize":1200000,"transferred":1200000})");
  standin::logFileTransfer(
      "transfer", R"({"connId":103,"id":"2","dataSource":"/Users/carol/photo.jpg","isRemote":true,)"
                  R"("totalSize":350000,"finishedSize":350000,"transferred":350000,"done":true})");
  standin::logFileTransfer("create_dir", R"({"connId":103,"id":3,"path":"/Users/carol/Projects"})");
  standin::logFileTransfer("rename",
                           R"({"connId":103,"path":"/Users/carol/a/b.txt","newName":"c.txt"})");
  // In a raw string, \n stays a backslash and an n. That is the JSON escape, so the entry remains
  // valid JSON and the line break appears in the name only after parsing.
  standin::logFileTransfer(
      "transfer",
      R"({"connId":103,"id":"4","dataSource":"/Users/carol/notes\nfor review.txt",)"
      R"("isRemote":true,"totalSize":1200,"finishedSize":1200,"transferred":1200,"done":true})");
}
