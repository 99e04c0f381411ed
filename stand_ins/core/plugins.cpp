// Simulated plugins: a list the core reports to the main window (with
// optional install or uninstall progress after it), UI descriptions synced
// to remote-control sessions, and answers to the events the UI sends: a
// check-box value is stored as the plugin's session option and reported
// back, a button press asks for a message box. A reload also registers an
// entry on the main window's home page.
#include "behaviour.h"
#include "sessions.h"

#include "json/reader.h"
#include "json/writer.h"

#include <mutex>
#include <vector>

namespace standin {
namespace detail {

namespace {

// Goes out as the location of both plugin_reload and plugin_option, so the two events stay in step
// when it changes.
const char kDisplayLocation[] = "client|remote|toolbar|display";

// The mutex guards both vectors. Code that posts events copies what it needs under the lock and
// posts after releasing it.
struct Plugins {
  std::mutex mutex;
  std::vector<SimulatedPlugin> plugins;
  // Grows by one entry for each plugin_event call, in order of arrival, until resetState clears
  // it.
  std::vector<ReceivedPluginEvent> received;
};

// Created on first use, so it does not depend on the order in which static objects of different
// source files are initialised. It is never deleted, so it stays usable while other statics are
// destroyed at exit.
Plugins& state() {
  static auto* p = new Plugins();
  return *p;
}

// Returns a copy, so the handlers can loop over the list and post events without holding the
// mutex, even if setSimulatedPlugins replaces the list meanwhile.
std::vector<SimulatedPlugin> plugins() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.plugins;
}

// Builds the JSON array that managerEvent carries under "plugin_list". An empty list gives an
// empty array, so a reload can also tell the window that no plugins are left.
std::string listText(const std::vector<SimulatedPlugin>& list) {
  std::string out;
  zel::json::Writer w(out);
  w.begin_array();
  for (const auto& p : list) {
    w.begin_object();
    w.key("source");
    w.begin_object();
    w.key("name");
    w.string("simulated");
    w.end_object();
    w.key("meta");
    w.begin_object();
    for (const auto& [key, value] : {std::pair{"id", p.id},
                                     {"name", p.name},
                                     {"version", p.version},
                                     {"author", std::string("Tellmora")}}) {
      w.key(key);
      w.string(value);
    }
    w.end_object();
    w.key("installed_version");
    w.string(p.installedVersion);
    w.end_object();
  }
  w.end_array();
  return out;
}

// Puts the value under a field named by the key, so one helper serves the list and both kinds of
// progress. The list takes no id; progress messages pass the plugin's id, and an empty id leaves
// the field out.
std::string managerEvent(const std::string& key, const std::string& value,
                         const std::string& id = std::string()) {
  if (id.empty()) return json::event("plugin_manager", {{key, json::text(value)}});
  return json::event("plugin_manager", {{key, json::text(value)}, {"id", json::text(id)}});
}

// The element of the plugin's description with this key: "Button", "Checkbox" or "".
std::string elementType(const SimulatedPlugin& plugin, const std::string& key) {
  const auto ui = zel::json::parse(plugin.ui);
  if (!ui || !ui->is_array()) return std::string();
  for (const auto& element : ui->as_array()) {
    const auto* type = element.find("t");
    const auto* content = element.find("c");
    const auto* elementKey = content ? content->find("key") : nullptr;
    if (type && type->is_string() && elementKey && elementKey->is_string() &&
        elementKey->as_string() == key) {
      return type->as_string();
    }
  }
  return std::string();
}

// The keys of the description's check boxes.
std::vector<std::string> checkboxKeys(const SimulatedPlugin& plugin) {
  std::vector<std::string> keys;
  const auto ui = zel::json::parse(plugin.ui);
  if (!ui || !ui->is_array()) return keys;
  for (const auto& element : ui->as_array()) {
    const auto* type = element.find("t");
    const auto* content = element.find("c");
    const auto* key = content ? content->find("key") : nullptr;
    if (type && type->is_string() && type->as_string() == "Checkbox" && key && key->is_string()) {
      keys.push_back(key->as_string());
    }
  }
  return keys;
}

// Reaches the sessions streamingSessions returns for this peer, so two windows on one peer both
// hear of a changed option. With no such session nothing is posted.
void postToPeer(const std::string& peer, const std::string& eventJson) {
  for (const auto& id : streamingSessions(peer)) postToSession(id, eventJson);
}

void install() {
  setBehaviour("plugin_list_reload", [](const Call&) {
    // One copy serves the whole reload, so the list and the progress that follows describe the
    // same plugins.
    const auto list = plugins();
    postGlobalTo("main", managerEvent("plugin_list", listText(list)));
    for (const auto& p : list) {
      // The messages are read, not used up: another reload posts the same progress again. They
      // follow the list, so the window has been sent the plugin's id before progress refers to it.
      for (const auto& message : p.installProgress)
        postGlobalTo("main", managerEvent("plugin_install", message, p.id));
      for (const auto& message : p.uninstallProgress)
        postGlobalTo("main", managerEvent("plugin_uninstall", message, p.id));
      postGlobalTo("main", json::event("native_ui", {{"action", json::text("register_ui_entry")},
                                                     {"on_tap_cb", json::integer(0)},
                                                     {"title", json::text(p.name)}}));
    }
    return done();
  });
  setBehaviour("plugin_sync_ui", [](const Call& call) {
    if (call.text("syncTo") != "remote") return done();
    const auto list = plugins();
    for (const auto& session : streamingSessions(std::string(), 0)) {
      // The session's window learns the plugins' names with their descriptions.
      postToSession(session, managerEvent("plugin_list", listText(list)));
      const std::string peer = sessionPeer(session).value_or(std::string());
      for (const auto& p : list) {
        // A plugin without a description is still named in the list above, but gets no options and
        // no plugin_reload.
        if (p.ui.empty()) continue;
        // A check box starts off for a peer the plugin has not seen.
        for (const auto& key : checkboxKeys(p)) {
          // Writes the default just where no value is stored, so a box the user switched on keeps
          // its "1" when the UI is synced again. This comes before plugin_reload, so the options
          // exist by the time the description is sent.
          if (!pluginSessionOption(p.id, peer, key)) {
            setPluginSessionOption(p.id, peer, key, "0");
          }
        }
        postToSession(session,
                      json::event("plugin_reload", {{"id", json::text(p.id)},
                                                    {"location", json::text(kDisplayLocation)},
                                                    {"ui", json::text(p.ui)}}));
      }
    }
    return done();
  });
  setBehaviour("plugin_event", [](const Call& call) {
    const std::string id = call.text("id");
    const std::string peer = call.text("peer");
    const std::string bytes = call.text("event");
    std::optional<SimulatedPlugin> plugin;
    {
      auto& s = state();
      std::lock_guard lock(s.mutex);
      // Recorded before any check, so receivedPluginEvents also shows events with an unknown
      // plugin id or a body that does not parse.
      s.received.push_back(ReceivedPluginEvent{id, peer, bytes});
      for (const auto& p : s.plugins) {
        // Copies the plugin, because the list may change once the lock is released. The loop runs
        // on after a match, so among duplicate ids the last one counts.
        if (p.id == id) plugin = p;
      }
    }
    const auto message = zel::json::parse(bytes);
    if (!plugin || !message || !message->is_object()) return done();
    const auto* key = message->find("key");
    const auto* value = message->find("value");
    // Both fields must be strings, for a button too, although its value is not used afterwards.
    if (!key || !key->is_string() || !value || !value->is_string()) return done();
    const std::string type = elementType(*plugin, key->as_string());
    if (type == "Checkbox") {
      // Anything but "1" is stored as "0". The event below reports this stored value, not the one
      // received: a "true" from the UI comes back as "0".
      const std::string stored = value->as_string() == "1" ? "1" : "0";
      setPluginSessionOption(id, peer, key->as_string(), stored);
      postToPeer(peer, json::event("plugin_option", {{"location", json::text(kDisplayLocation)},
                                                     {"id", json::text(id)},
                                                     {"peer", json::text(peer)},
                                                     {"key", json::text(key->as_string())},
                                                     {"value", json::text(stored)}}));
    } else if (type == "Button") {
      // The message box is written to JSON text first and then placed as a string in "content", so
      // the receiver has to parse twice. Pressing the demo button yields the title "Demo" and the
      // text "b pressed".
      const std::string content = json::write(
          json::object({{"t", json::text("MsgBox")},
                        {"c", json::object({{"type", json::text("info")},
                                            {"title", json::text(plugin->name)},
                                            {"text", json::text(key->as_string() + " pressed")},
                                            {"link", json::text("")}})}}));
      postToPeer(peer, json::event("plugin_event", {{"content", json::text(content)}}));
    }
    return done();
  });
}

// Clears the vectors one by one, since a struct that holds a mutex cannot be assigned a fresh
// value.
void resetState() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.plugins.clear();
  s.received.clear();
}

const ModuleRegistration registration(&install, &resetState);

}  // namespace
}  // namespace detail

// Replaces the whole list and posts nothing: windows learn of it at the next plugin_list_reload or
// plugin_sync_ui. Events already received are kept.
void setSimulatedPlugins(std::vector<SimulatedPlugin> list) {
  auto& s = detail::state();
  std::lock_guard lock(s.mutex);
  s.plugins = std::move(list);
}

std::vector<ReceivedPluginEvent> receivedPluginEvents() {
  auto& s = detail::state();
  std::lock_guard lock(s.mutex);
  return s.received;
}

// Offers one button, "b", and one check box, "k", which covers both branches of plugin_event. Its
// progress lists are empty, so a reload posts just the list and the home page entry for it.
SimulatedPlugin demoPlugin() {
  return SimulatedPlugin{
      .id = "p",
      .name = "Demo",
      .version = "1.0",
      .installedVersion = "1.0",
      .ui =
          R"([{"t":"Button","c":{"key":"b","text":"Say hello"}},{"t":"Checkbox","c":{"key":"k","text":"Keep awake"}}])",
      .installProgress = {},
      .uninstallProgress = {},
  };
}

}  // namespace standin

// C linkage gives the function an unmangled name, so it can be looked up by that name. It drops
// the plugins set before.
extern "C" void standin_simulate_plugin() { standin::setSimulatedPlugins({standin::demoPlugin()}); }
