// General, install and plugin operations, the option stores, identity and
// the start calls. Everything lives in memory; once given a directory, the
// options a user changes are also kept in a file there (secrets never).
#include "behaviour.h"

#include "json/reader.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <set>

namespace standin {
namespace detail {

namespace {

using Store = std::map<std::string, std::string>;

// Environment variables the callers use: the one read and the one written.
constexpr const char* kRestoreWindowEnv = "DISABLE_QUORVEX_RESTORE_WINDOW_POSITION";
constexpr const char* kTerminalAdminEnv = "IS_TERMINAL_ADMIN";
// The longest secret text accepted, in characters.
constexpr uint64_t kMaxEncryptLen = 128;

struct Options {
  std::map<OptionStore, Store> stores;
  std::map<std::string, Store> peerOptions;
  std::map<std::string, Store> peerUiOptions;
  std::set<std::string> fixedOptions;
  std::map<std::string, bool> buildFlags;
  Store pluginShared;                            // "<plugin>\n<key>"
  Store pluginSession;                           // "<plugin>\n<peer>\n<key>"
  std::map<bool, std::string> voiceCallDevices;  // by isCm
  std::string kbLayoutType;
  Store env;
  std::vector<std::string> socks{"", "", ""};
  std::string myId = "100200300";  // none of the demo peers
  std::string uuid = "c3RhbmQtaW4tY29yZS11dWlk";
  std::string temporaryPassword;
  std::string permanentPassword;
  std::string unlockPin;
  std::string connectStatus = R"({"status_num":1})";
  std::string error;
  std::string updateUrl;
  std::set<std::string> onlinePeers;
  std::string common;  // "is-remote-modify-enabled-by-control-permissions"
  std::optional<AccountAuthOutcome> authOutcome;
  bool authRunning = false;
  std::string authResult;
  std::size_t authStep = 0;
  int authRepeat = 0;
  int64_t nextTextureKey = 1;
  int64_t nextJobId = 1;
  StartState start;
  std::mt19937 random{std::random_device{}()};
  std::filesystem::path optionsFile;  // empty: the stores live in memory only
};

std::mutex& optionsMutex() {
  static auto* m = new std::mutex();
  return *m;
}

Options& options() {
  static auto* o = new Options();
  return *o;
}

// As long as the stored "temporary-password-length" says: "8" or "10", else 6.
std::string newTemporaryPassword(Options& o) {
  static constexpr char kAlphabet[] = "abcdefghijkmnpqrstuvwxyz23456789";
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  const Store& machine = o.stores[OptionStore::Machine];
  const auto stored = machine.find("temporary-password-length");
  const std::string value = stored == machine.end() ? std::string() : stored->second;
  const int length = value == "10" ? 10 : value == "8" ? 8 : 6;
  std::string text;
  for (int i = 0; i < length; ++i) text += kAlphabet[pick(o.random)];
  return text;
}

// A result text of a provider login; with the body, the core keeps the token.
std::string authStateText(Options& o, const AccountAuthState& state) {
  json::Value body;
  if (state.withBody && o.authOutcome) {
    o.stores[OptionStore::Local]["access_token"] = o.authOutcome->accessToken;
    const auto user = zel::json::parse(o.authOutcome->userJson);
    body = json::object({{"access_token", json::text(o.authOutcome->accessToken)},
                         {"type", json::text("access_token")},
                         {"user", user ? *user : json::Value::object()}});
  }
  json::Value::Object members{
      {"state_msg", json::text(state.stateMsg)},
      {"failed_msg", json::text(state.failedMsg)},
      {"url", state.url ? json::text(*state.url) : json::Value()},
      {"url_launched", state.urlLaunched ? json::flag(*state.urlLaunched) : json::Value()},
  };
  if (state.withBody) members.push_back(json::Member{"auth_body", std::move(body)});
  return json::write(json::Value::object(std::move(members)));
}

// The stores a user's settings land in, by their name in the options file.
constexpr std::pair<OptionStore, const char*> kKeptStores[] = {
    {OptionStore::Machine, "machine"},
    {OptionStore::Local, "local"},
    {OptionStore::UserDefault, "user-default"},
    {OptionStore::LocalUi, "local-ui"},
};
constexpr const char* kOptionsFileName = "options.json";

// Secrets stay in memory: the login token is handed out afresh at each start.
bool keptInFile(const std::string& key) { return key != "access_token"; }
// A peer's OS password (and any other password kept per peer) stays too.
// So does the last directory of this machine's pane: the host shares a new
// directory at each start, so the old one is gone.
bool peerKeyKept(const std::string& key) {
  return !key.ends_with("password") && key != "local_dir";
}

json::Value storeJson(const Store& store, bool (*kept)(const std::string&)) {
  json::Value::Object values;
  for (const auto& [key, value] : store) {
    if (kept(key)) values.push_back(json::Member{key, json::text(value)});
  }
  return json::Value::object(std::move(values));
}

json::Value peerStoresJson(const std::map<std::string, Store>& peers) {
  json::Value::Object values;
  for (const auto& [id, store] : peers)
    values.push_back(json::Member{id, storeJson(store, &peerKeyKept)});
  return json::Value::object(std::move(values));
}

// What the file keeps; the socks password is never written.
std::string keptText(const Options& o) {
  json::Value::Object members;
  for (const auto& [store, name] : kKeptStores) {
    const auto found = o.stores.find(store);
    members.push_back(json::Member{
        name, storeJson(found == o.stores.end() ? Store() : found->second, &keptInFile)});
  }
  members.push_back(json::Member{"peer", peerStoresJson(o.peerOptions)});
  members.push_back(json::Member{"peer-ui", peerStoresJson(o.peerUiOptions)});
  members.push_back(json::Member{"socks", json::object({{"proxy", json::text(o.socks[0])},
                                                        {"username", json::text(o.socks[1])}})});
  members.push_back(json::Member{"keyboard-layout", json::text(o.kbLayoutType)});
  const auto device = [&](bool isCm) {
    const auto found = o.voiceCallDevices.find(isCm);
    return json::text(found == o.voiceCallDevices.end() ? std::string() : found->second);
  };
  members.push_back(json::Member{"voice-call-input",
                                 json::object({{"cm", device(true)}, {"session", device(false)}})});
  return json::write(json::Value::object(std::move(members)));
}

// Written beside the file and renamed over it, so a crash leaves the old file
// or the new one, never half of one.
void saveOptions(const Options& o) {
  if (o.optionsFile.empty()) return;
  const std::string text = keptText(o);
  std::error_code error;
  std::filesystem::create_directories(o.optionsFile.parent_path(), error);
  std::filesystem::path temporary = o.optionsFile;
  temporary += ".tmp";
  bool written = false;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    written = static_cast<bool>(out);
  }
  if (written) std::filesystem::rename(temporary, o.optionsFile, error);
  if (!written || error) {
    std::filesystem::remove(temporary, error);
    std::fprintf(stderr, "stand-in: cannot write the options file %s\n", o.optionsFile.c_str());
  }
}

// A JSON object of texts into `store`; false when it is something else.
bool readTexts(const json::Value& values, Store& store, bool (*kept)(const std::string&)) {
  if (!values.is_object()) return false;
  for (const auto& member : values.as_object()) {
    if (!member.value.is_string()) return false;
    if (kept(member.key)) store[member.key] = member.value.as_string();
  }
  return true;
}

bool readPeerStores(const json::Value* values, std::map<std::string, Store>& peers) {
  if (!values) return true;
  if (!values->is_object()) return false;
  for (const auto& member : values->as_object()) {
    if (!readTexts(member.value, peers[member.key], &peerKeyKept)) return false;
  }
  return true;
}

// Reads one text member; absent leaves `out` as it is.
bool readText(const json::Value& parent, std::string_view name, std::string& out) {
  const json::Value* value = parent.find(name);
  if (!value) return true;
  if (!value->is_string()) return false;
  out = value->as_string();
  return true;
}

// What a file keeps, as Options; nothing when it is not such a file. A file
// of an older stand-in (the stores only) reads as well.
std::optional<Options> parseOptions(const std::string& text) {
  const auto parsed = zel::json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Options kept;
  for (const auto& [store, name] : kKeptStores) {
    const json::Value* values = parsed->find(name);
    if (values && !readTexts(*values, kept.stores[store], &keptInFile)) return std::nullopt;
  }
  if (!readPeerStores(parsed->find("peer"), kept.peerOptions) ||
      !readPeerStores(parsed->find("peer-ui"), kept.peerUiOptions)) {
    return std::nullopt;
  }
  if (const json::Value* socks = parsed->find("socks")) {
    if (!socks->is_object() || !readText(*socks, "proxy", kept.socks[0]) ||
        !readText(*socks, "username", kept.socks[1])) {
      return std::nullopt;
    }
  }
  if (!readText(*parsed, "keyboard-layout", kept.kbLayoutType)) return std::nullopt;
  if (const json::Value* voice = parsed->find("voice-call-input")) {
    if (!voice->is_object() || !readText(*voice, "cm", kept.voiceCallDevices[true]) ||
        !readText(*voice, "session", kept.voiceCallDevices[false])) {
      return std::nullopt;
    }
  }
  return kept;
}

void mergeStores(std::map<std::string, Store>& into, std::map<std::string, Store>& from) {
  for (auto& [id, store] : from) {
    for (auto& [key, value] : store) into[id][key] = std::move(value);
  }
}

// A missing file is a first start. A file that cannot be read is moved aside
// (the next save would replace it) and the stores keep their defaults.
void loadOptions(Options& o) {
  std::error_code error;
  if (!std::filesystem::exists(o.optionsFile, error) && !error) return;
  std::optional<Options> kept;
  std::ifstream in(o.optionsFile, std::ios::binary);
  if (in) {
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.bad()) kept = parseOptions(text);
  }
  if (!kept) {
    std::filesystem::path aside = o.optionsFile;
    aside += ".damaged";
    std::filesystem::rename(o.optionsFile, aside, error);
    std::fprintf(
        stderr, "stand-in: unreadable options file %s, the options stay at their defaults; %s %s\n",
        o.optionsFile.c_str(), error ? "could not move it to" : "moved it to", aside.c_str());
    return;
  }
  for (auto& [store, values] : kept->stores) {
    for (auto& [key, value] : values) o.stores[store][key] = std::move(value);
  }
  mergeStores(o.peerOptions, kept->peerOptions);
  mergeStores(o.peerUiOptions, kept->peerUiOptions);
  if (!kept->socks[0].empty() || !kept->socks[1].empty())
    o.socks = {kept->socks[0], kept->socks[1], o.socks[2]};
  if (!kept->kbLayoutType.empty()) o.kbLayoutType = kept->kbLayoutType;
  for (auto& [isCm, device] : kept->voiceCallDevices) {
    if (!device.empty()) o.voiceCallDevices[isCm] = std::move(device);
  }
}

bool isKept(OptionStore store) {
  for (const auto& kept : kKeptStores) {
    if (kept.first == store) return true;
  }
  return false;
}

void storeValue(Options& o, OptionStore store, const std::string& key, const std::string& value) {
  o.stores[store][key] = value;
  if (isKept(store) && keptInFile(key)) saveOptions(o);
}

void storePeerValue(Options& o, std::map<std::string, Store>& peers, const std::string& id,
                    const std::string& key, const std::string& value) {
  peers[id][key] = value;
  if (peerKeyKept(key)) saveOptions(o);
}

std::string valueIn(const Store& store, const std::string& key) {
  const auto found = store.find(key);
  return found == store.end() ? std::string() : found->second;
}

// Reads and writes under the lock; every write is applied before its reply.
template <typename Fn>
auto locked(Fn fn) {
  std::lock_guard lock(optionsMutex());
  return fn(options());
}

Behaviour readStore(OptionStore store, const char* keyArg) {
  return [store, keyArg](const Call& call) {
    return answerWith(
        locked([&](Options& o) { return valueIn(o.stores[store], call.text(keyArg)); }));
  };
}

Behaviour writeStore(OptionStore store, const char* keyArg, const char* valueArg) {
  return [store, keyArg, valueArg](const Call& call) {
    locked([&](Options& o) { storeValue(o, store, call.text(keyArg), call.text(valueArg)); });
    return done();
  };
}

Behaviour constant(Value value) {
  return [value](const Call&) { return answerWith(value); };
}

Behaviour buildFlag(const char* name) {
  return [name](const Call&) {
    return answerWith(locked([&](Options& o) { return o.buildFlags[name]; }));
  };
}

int64_t versionNumber(const std::string& version) {
  // Up to four dotted parts of at most three digits each.
  int64_t number = 0;
  std::size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    int64_t value = 0;
    while (pos < version.size() && version[pos] >= '0' && version[pos] <= '9') {
      value = std::min<int64_t>(value * 10 + (version[pos] - '0'), 999);
      ++pos;
    }
    number = number * 1000 + value;
    if (pos < version.size() && version[pos] == '.') ++pos;
  }
  return number;
}

void installGeneral() {
  setBehaviour("get_local_ui_option", readStore(OptionStore::LocalUi, "k"));
  setBehaviour("set_local_ui_option", writeStore(OptionStore::LocalUi, "k", "v"));
  setBehaviour("get_local_kb_layout_type", [](const Call&) {
    return answerWith(locked([](Options& o) { return o.kbLayoutType; }));
  });
  setBehaviour("set_local_kb_layout_type", [](const Call& call) {
    locked([&](Options& o) {
      o.kbLayoutType = call.text("kbLayoutType");
      saveOptions(o);
    });
    return done();
  });
  setBehaviour("set_voice_call_input_device", [](const Call& call) {
    locked([&](Options& o) {
      o.voiceCallDevices[call.flag("isCm")] = call.text("device");
      saveOptions(o);
    });
    return done();
  });
  setBehaviour("get_voice_call_input_device", [](const Call& call) {
    return answerWith(locked([&](Options& o) { return o.voiceCallDevices[call.flag("isCm")]; }));
  });
  setBehaviour("get_double_click_time", constant(Value(500)));
  setBehaviour("get_next_texture_key", [](const Call&) {
    return answerWith(locked([](Options& o) { return o.nextTextureKey++; }));
  });
  // One English table for every locale; unknown keys echo.
  setBehaviour("translate",
               [](const Call& call) { return answerWith(englishText(call.text("name"))); });
  setBehaviour("version_to_number",
               [](const Call& call) { return answerWith(versionNumber(call.text("v"))); });
  setBehaviour("is_support_multi_ui_session", [](const Call& call) {
    return answerWith(versionNumber(call.text("version")) >= versionNumber("1.2.4"));
  });
  setBehaviour("option_synced", constant(Value(true)));
  setBehaviour("query_onlines", [](const Call& call) {
    std::string onlines;
    std::string offlines;
    const auto online = locked([](Options& o) { return o.onlinePeers; });
    for (const auto& id : call.texts("ids")) {
      std::string& list = online.count(id) ? onlines : offlines;
      if (!list.empty()) list += ',';
      list += id;
    }
    postGlobalTo("main",
                 json::event("callback_query_onlines", {{"onlines", json::text(onlines)},
                                                        {"offlines", json::text(offlines)}}));
    return done();
  });
  setBehaviour("install_install_path", constant(Value("/Applications/Tellmora.app")));
  setBehaviour("install_install_options",
               constant(Value(std::string(
                   R"({"STARTMENUSHORTCUTS":"1","DESKTOPSHORTCUTS":"1","PRINTER":"1"})"))));
  for (const char* flag :
       {"is_incoming_only", "is_outgoing_only", "is_custom_client", "is_disable_settings",
        "is_disable_ab", "is_disable_account", "is_disable_group_panel", "is_preset_password",
        "install_show_run_without_install"}) {
    setBehaviour(flag, buildFlag(flag));
  }
  setBehaviour("plugin_get_shared_option", [](const Call& call) {
    const std::string key = call.text("id") + "\n" + call.text("key");
    return answerWith(locked([&](Options& o) -> Value {
      const auto found = o.pluginShared.find(key);
      return found == o.pluginShared.end() ? Value() : Value(found->second);
    }));
  });
  setBehaviour("plugin_get_session_option", [](const Call& call) {
    const std::string key = call.text("id") + "\n" + call.text("peer") + "\n" + call.text("key");
    return answerWith(locked([&](Options& o) -> Value {
      const auto found = o.pluginSession.find(key);
      return found == o.pluginSession.end() ? Value() : Value(found->second);
    }));
  });
}

void installOptions() {
  setBehaviour("main_get_option", readStore(OptionStore::Machine, "key"));
  setBehaviour("main_get_option_sync", readStore(OptionStore::Machine, "key"));
  setBehaviour("main_set_option", writeStore(OptionStore::Machine, "key", "value"));
  setBehaviour("main_get_local_option", readStore(OptionStore::Local, "key"));
  setBehaviour("main_set_local_option", writeStore(OptionStore::Local, "key", "value"));
  setBehaviour("main_get_user_default_option", readStore(OptionStore::UserDefault, "key"));
  setBehaviour("main_set_user_default_option",
               writeStore(OptionStore::UserDefault, "key", "value"));
  setBehaviour("main_get_buildin_option", readStore(OptionStore::BuiltIn, "key"));
  setBehaviour("main_get_use_texture_render", [](const Call&) {
    return answerWith(locked([](Options& o) {
      return valueIn(o.stores[OptionStore::Local], "use-texture-render") == "Y";
    }));
  });
  auto peerRead = [](const Call& call) {
    return answerWith(locked(
        [&](Options& o) { return valueIn(o.peerOptions[call.text("id")], call.text("key")); }));
  };
  setBehaviour("main_get_peer_option", peerRead);
  setBehaviour("main_get_peer_option_sync", peerRead);
  setBehaviour("main_set_peer_option", [](const Call& call) {
    locked([&](Options& o) {
      storePeerValue(o, o.peerOptions, call.text("id"), call.text("key"), call.text("value"));
    });
    return done();
  });
  setBehaviour("main_get_peer_ui_option_sync", [](const Call& call) {
    return answerWith(locked(
        [&](Options& o) { return valueIn(o.peerUiOptions[call.text("id")], call.text("k")); }));
  });
  setBehaviour("main_set_peer_ui_option_sync", [](const Call& call) {
    locked([&](Options& o) {
      storePeerValue(o, o.peerUiOptions, call.text("id"), call.text("k"), call.text("v"));
    });
    return done();
  });
  setBehaviour("main_is_option_fixed", [](const Call& call) {
    return answerWith(
        locked([&](Options& o) { return o.fixedOptions.count(call.text("key")) > 0; }));
  });
  // Headless Linux sessions do not apply on this platform.
  setBehaviour("main_show_option", constant(Value(false)));
  setBehaviour("main_get_env", [](const Call& call) {
    const std::string key = call.text("key");
    if (key != kRestoreWindowEnv)
      return Reply::syncFailure("environment variable not readable: " + key);
    return answerWith(locked([&](Options& o) {
      if (const auto found = o.env.find(key); found != o.env.end()) return found->second;
      const char* value = std::getenv(kRestoreWindowEnv);
      return std::string(value ? value : "");
    }));
  });
  // Only the variable the terminal-admin link sets; kept in the stand-in so
  // that tests running in parallel threads never race on the environment.
  setBehaviour("main_set_env", [](const Call& call) {
    const std::string key = call.text("key");
    if (key != kTerminalAdminEnv)
      return Reply::syncFailure("environment variable not writable: " + key);
    locked([&](Options& o) { o.env[key] = call.text("value"); });
    return done();
  });
  setBehaviour("main_video_save_directory", [](const Call&) {
    return answerWith(locked([](Options& o) {
      const std::string chosen = valueIn(o.stores[OptionStore::Local], "video-save-directory");
      if (!chosen.empty()) return chosen;
      const char* home = std::getenv("HOME");
      return std::string(home ? home : "") + "/Movies/Tellmora";
    }));
  });
  setBehaviour("main_get_home_dir", [](const Call&) {
    // Once file roots are set the local side lives below its root.
    if (const std::string root = localFileRoot(); !root.empty()) return answerWith(root);
    const char* home = std::getenv("HOME");
    return answerWith(std::string(home ? home : ""));
  });
  setBehaviour("main_get_common", [](const Call& call) {
    if (call.text("key") != "is-remote-modify-enabled-by-control-permissions")
      return answerWith(std::string());
    return answerWith(locked([](Options& o) { return o.common; }));
  });
  setBehaviour("main_get_common_sync", [](const Call& call) {
    if (call.text("key") != "transfer-job-id") return answerWith(std::string());
    return answerWith(locked([](Options& o) { return std::to_string(o.nextJobId++); }));
  });
  setBehaviour("main_get_socks", [](const Call&) {
    return answerWith(Value::strings(locked([](Options& o) { return o.socks; })));
  });
  setBehaviour("main_set_socks", [](const Call& call) {
    locked([&](Options& o) {
      o.socks = {call.text("proxy"), call.text("username"), call.text("password")};
      saveOptions(o);
    });
    return done();
  });
  setBehaviour("main_get_proxy_status", [](const Call&) {
    return answerWith(locked([](Options& o) { return !o.socks[0].empty(); }));
  });
  setBehaviour("main_test_if_valid_server", [](const Call& call) {
    const std::string server = call.text("server");
    return answerWith(server.empty() || server.find(' ') != std::string::npos
                          ? std::string("Invalid server")
                          : std::string());
  });
  setBehaviour("main_get_app_name", constant(Value("Tellmora")));
  setBehaviour("main_get_app_name_sync", constant(Value("Tellmora")));
  setBehaviour("main_uri_prefix_sync", constant(Value("tellmora://")));
  setBehaviour("main_get_build_date", constant(Value("2024-01-01 00:00")));
  setBehaviour("main_get_fingerprint", constant(Value("ab12 cd34 ef56 7890")));
  setBehaviour("main_get_langs",
               constant(Value(std::string(
                   R"([["en","English"],["de","Deutsch"],["fa","فارسی"],["fr","Français"]])"))));
  setBehaviour("main_max_encrypt_len", constant(Value(kMaxEncryptLen)));
  setBehaviour("main_get_api_server", [](const Call&) {
    return answerWith(
        locked([](Options& o) { return valueIn(o.stores[OptionStore::Machine], "api-server"); }));
  });
  setBehaviour("main_is_using_public_server", [](const Call&) {
    return answerWith(locked([](Options& o) {
      return valueIn(o.stores[OptionStore::Machine], "custom-rendezvous-server").empty();
    }));
  });
  setBehaviour("main_change_theme", [](const Call& call) {
    postGlobalExcept("main", json::event("theme", {{"dark", json::text(call.text("dark"))}}));
    return done();
  });
  setBehaviour("main_change_language", [](const Call& call) {
    postGlobalExcept("main", json::event("language", {{"lang", json::text(call.text("lang"))}}));
    return done();
  });
  setBehaviour("main_get_software_update_url", [](const Call&) {
    const std::string url = locked([](Options& o) { return o.updateUrl; });
    postGlobalTo("main", json::event("check_software_update_finish", {{"url", json::text(url)}}));
    return done();
  });
}

void installIdentity() {
  setBehaviour("main_get_my_id",
               [](const Call&) { return answerWith(locked([](Options& o) { return o.myId; })); });
  setBehaviour("main_get_uuid",
               [](const Call&) { return answerWith(locked([](Options& o) { return o.uuid; })); });
  setBehaviour("main_get_temporary_password", [](const Call&) {
    return answerWith(locked([](Options& o) {
      if (o.temporaryPassword.empty()) o.temporaryPassword = newTemporaryPassword(o);
      return o.temporaryPassword;
    }));
  });
  setBehaviour("main_update_temporary_password", [](const Call&) {
    locked([](Options& o) { o.temporaryPassword = newTemporaryPassword(o); });
    return done();
  });
  setBehaviour("main_get_permanent_password", [](const Call&) {
    return answerWith(locked([](Options& o) { return o.permanentPassword; }));
  });
  setBehaviour("main_set_permanent_password", [](const Call& call) {
    locked([&](Options& o) { o.permanentPassword = call.text("password"); });
    return done();
  });
  setBehaviour("main_get_unlock_pin", [](const Call&) {
    return answerWith(locked([](Options& o) { return o.unlockPin; }));
  });
  setBehaviour("main_set_unlock_pin", [](const Call& call) {
    const std::string pin = call.text("pin");
    if (pin.size() > kMaxEncryptLen) return answerWith(std::string("Too long"));
    if (!pin.empty() && pin.size() < 4)
      return answerWith(std::string("Too short, at least 4 characters."));
    locked([&](Options& o) { o.unlockPin = pin; });
    return answerWith(std::string());
  });
  setBehaviour("main_get_connect_status", [](const Call&) {
    return answerWith(locked([](Options& o) { return o.connectStatus; }));
  });
  setBehaviour("main_get_error",
               [](const Call&) { return answerWith(locked([](Options& o) { return o.error; })); });
  setBehaviour("main_account_auth", [](const Call&) {
    locked([](Options& o) {
      o.authRunning = true;
      o.authResult.clear();
      o.authStep = 0;
      o.authRepeat = 0;
      if (!o.authOutcome || !o.authOutcome->script.empty()) return;
      o.authResult =
          authStateText(o, AccountAuthState{"Logged in", "", std::nullopt, std::nullopt, true, 1});
      o.authRunning = false;
    });
    return done();
  });
  setBehaviour("main_account_auth_cancel", [](const Call&) {
    locked([](Options& o) {
      o.authRunning = false;
      o.authResult.clear();
    });
    return done();
  });
  setBehaviour("main_account_auth_result", [](const Call&) {
    return answerWith(locked([](Options& o) {
      if (!o.authRunning || !o.authOutcome || o.authOutcome->script.empty()) return o.authResult;
      const auto& script = o.authOutcome->script;
      const AccountAuthState state = script[std::min(o.authStep, script.size() - 1)];
      o.authResult = authStateText(o, state);
      if (++o.authRepeat >= state.repeats && o.authStep + 1 < script.size()) {
        ++o.authStep;
        o.authRepeat = 0;
      }
      return o.authResult;
    }));
  });
}

void installStart() {
  // Every window makes these calls: a repeated call changes nothing but the
  // count.
  setBehaviour("main_device_id", [](const Call& call) {
    locked([&](Options& o) { o.start.deviceId = call.text("id"); });
    return done();
  });
  setBehaviour("main_device_name", [](const Call& call) {
    locked([&](Options& o) { o.start.deviceName = call.text("name"); });
    return done();
  });
  setBehaviour("main_set_home_dir", [](const Call& call) {
    locked([&](Options& o) { o.start.homeDir = call.text("home"); });
    return done();
  });
  setBehaviour("main_init", [](const Call& call) {
    locked([&](Options& o) {
      o.start.appDir = call.text("appDir");
      ++o.start.initCount;
    });
    return done();
  });
  setBehaviour("main_start_ipc_url_server", [](const Call&) {
    locked([](Options& o) { o.start.ipcUrlServerStarted = true; });
    return done();
  });
  setBehaviour("main_start_service", [](const Call&) {
    locked([](Options& o) { o.start.serviceStarted = true; });
    return done();
  });
}

void install() {
  installGeneral();
  installOptions();
  installIdentity();
  installStart();
}

void resetState() {
  std::lock_guard lock(optionsMutex());
  options() = Options();
}

const ModuleRegistration registration(&install, &resetState);

}  // namespace

void setPeerOption(const std::string& id, const std::string& key, const std::string& value) {
  locked([&](Options& o) { storePeerValue(o, o.peerOptions, id, key, value); });
}

std::string peerOption(const std::string& id, const std::string& key) {
  return locked([&](Options& o) { return valueIn(o.peerOptions[id], key); });
}

bool reportedOnline(const std::string& id) {
  return locked([&](Options& o) { return o.onlinePeers.count(id) > 0; });
}

}  // namespace detail

using detail::locked;
using detail::Options;

void setOption(OptionStore store, const std::string& key, const std::string& value) {
  locked([&](Options& o) { detail::storeValue(o, store, key, value); });
}
void keepOptionsIn(const std::string& directory) {
  locked([&](Options& o) {
    o.optionsFile = directory.empty() ? std::filesystem::path()
                                      : std::filesystem::path(directory) / detail::kOptionsFileName;
    if (!o.optionsFile.empty()) detail::loadOptions(o);
  });
}
std::string option(OptionStore store, const std::string& key) {
  return locked([&](Options& o) { return detail::valueIn(o.stores[store], key); });
}
void setOptionFixed(const std::string& key) {
  locked([&](Options& o) { o.fixedOptions.insert(key); });
}
void setBuildFlag(const std::string& operation, bool on) {
  locked([&](Options& o) { o.buildFlags[operation] = on; });
}
void setPluginSharedOption(const std::string& plugin, const std::string& key,
                           const std::string& value) {
  locked([&](Options& o) { o.pluginShared[plugin + "\n" + key] = value; });
}
std::optional<std::string> pluginSessionOption(const std::string& plugin, const std::string& peer,
                                               const std::string& key) {
  return locked([&](Options& o) -> std::optional<std::string> {
    const auto found = o.pluginSession.find(plugin + "\n" + peer + "\n" + key);
    if (found == o.pluginSession.end()) return std::nullopt;
    return found->second;
  });
}
void setPluginSessionOption(const std::string& plugin, const std::string& peer,
                            const std::string& key, const std::string& value) {
  locked([&](Options& o) { o.pluginSession[plugin + "\n" + peer + "\n" + key] = value; });
}
void setOnlinePeers(const std::vector<std::string>& ids) {
  locked([&](Options& o) { o.onlinePeers = std::set<std::string>(ids.begin(), ids.end()); });
}
void setMyId(const std::string& id) {
  locked([&](Options& o) { o.myId = id; });
}
void setConnectStatus(const std::string& statusJson) {
  locked([&](Options& o) { o.connectStatus = statusJson; });
}
void setCoreError(const std::string& text) {
  locked([&](Options& o) { o.error = text; });
}
void setSoftwareUpdateUrl(const std::string& url) {
  locked([&](Options& o) { o.updateUrl = url; });
}
void setRemoteModifyAnswer(const std::string& text) {
  locked([&](Options& o) { o.common = text; });
}
void setAccountAuthOutcome(std::optional<AccountAuthOutcome> outcome) {
  locked([&](Options& o) { o.authOutcome = std::move(outcome); });
}
std::string envValue(const std::string& key) {
  return locked([&](Options& o) { return detail::valueIn(o.env, key); });
}
StartState startState() {
  return locked([](Options& o) { return o.start; });
}

}  // namespace standin

// For the stand-in host, which loads this library at run time: the account
// server the core reports, and the token a provider login hands out.
extern "C" void standin_set_api_server(const char* url) {
  standin::setOption(standin::OptionStore::Machine, "api-server", url ? url : "");
}
extern "C" void standin_set_account_auth_token(const char* token, const char* userJson) {
  if (!token) return standin::setAccountAuthOutcome(std::nullopt);
  standin::setAccountAuthOutcome(standin::AccountAuthOutcome{token, userJson ? userJson : "{}"});
}
// A local option as the App stores it (the host's demo login, for one).
extern "C" void standin_keep_options_in(const char* directory) {
  standin::keepOptionsIn(directory ? directory : "");
}
// A build variant the core reports ("is_incoming_only", say), for the host's flags.
extern "C" void standin_set_build_flag(const char* operation, bool on) {
  if (operation) standin::setBuildFlag(operation, on);
}
extern "C" void standin_set_local_option(const char* key, const char* value) {
  if (!key) return;
  standin::setOption(standin::OptionStore::Local, key, value ? value : "");
}
