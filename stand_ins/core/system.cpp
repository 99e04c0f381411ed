// Queries and actions on this machine: displays, sound inputs, input
// sources, the pointer, permissions, installation, codecs, privacy modes,
// printers, wake-on-LAN and the Wayland screen-cast token. What they report
// comes from one description a test can replace; what the windows asked for
// is kept for the tests to read.
#include "behaviour.h"

#include "json/reader.h"

#include <algorithm>
#include <mutex>

namespace standin {
namespace detail {

namespace {

// The one key the screencast token behaviour accepts; a call with another key gets an error text
// and leaves the token alone.
constexpr const char* kWaylandKey = "wayland-restore-token";

// All changeable state of this module, guarded by systemMutex(). The initial values here are also
// what resetState() restores. Behaviours read `local` and write `record`, so replacing the
// description does not lose what was recorded.
struct System {
  LocalSystem local;
  SystemRecord record;
  // Kept apart from the offered list in `local`: setLocalSystem() leaves it as it is, even when
  // the new list lacks this key.
  std::string inputSource = "Input source 2";
  std::string waylandToken;
  // Counted down here rather than in `local`, so the description keeps the number the test gave.
  int cursorFailuresLeft = 0;
};

// Created on first use and never destroyed, so it does not depend on the order in which static
// objects are built or torn down.
std::mutex& systemMutex() {
  static auto* m = new std::mutex();
  return *m;
}

// The caller must hold systemMutex() for as long as it uses the reference.
System& sys() {
  static auto* s = new System();
  return *s;
}

// Runs `fn` under the lock. The `auto` return type drops references, so a string or list is copied
// out before the lock is released. `fn` must not call locked() again, because std::mutex is not
// recursive and the thread would block itself.
template <typename Fn>
auto locked(Fn fn) {
  std::lock_guard lock(systemMutex());
  return fn(sys());
}

// Keys of a [[key, label], ...] text.
std::vector<std::string> choiceKeys(const std::string& text) {
  std::vector<std::string> keys;
  const auto parsed = zel::json::parse(text);
  // Text that is not a JSON array offers no keys at all.
  if (!parsed || !parsed->is_array()) return keys;
  for (const auto& pair : parsed->as_array()) {
    // Malformed entries are skipped one by one: [["a","A"],[],[1,"B"]] yields just "a".
    if (pair.is_array() && !pair.as_array().empty() && pair.as_array()[0].is_string()) {
      keys.push_back(pair.as_array()[0].as_string());
    }
  }
  return keys;
}

// A boolean query of the description.
void flagQuery(const char* operation, bool LocalSystem::*field) {
  // The member pointer is captured, not the value, so each call reads the current description and
  // setLocalSystem() takes effect without installing again.
  setBehaviour(operation, [field](const Call&) {
    return answerWith(locked([&](System& s) { return s.local.*field; }));
  });
}

void textQuery(const char* operation, std::string LocalSystem::*field) {
  setBehaviour(operation, [field](const Call&) {
    return answerWith(locked([&](System& s) { return s.local.*field; }));
  });
}

// A permission query: `prompt` true is recorded as a request to the user.
void permissionQuery(const char* operation, bool LocalSystem::*field) {
  // `operation` is captured as a bare pointer, so it must outlive the behaviour; the callers pass
  // string literals.
  setBehaviour(operation, [operation, field](const Call& call) {
    const bool prompt = call.flag("prompt");
    return answerWith(locked([&](System& s) {
      // Asking is only recorded; it does not change the answer, which still comes from the
      // description.
      if (prompt) s.record.prompts.emplace_back(operation);
      return s.local.*field;
    }));
  });
}

void installQueries() {
  setBehaviour("main_get_sound_inputs", [](const Call&) {
    return answerWith(Value::strings(locked([](System& s) { return s.local.soundInputs; })));
  });
  flagQuery("main_audio_support_loopback", &LocalSystem::audioLoopback);
  textQuery("main_get_login_device_info", &LocalSystem::loginDeviceInfo);
  textQuery("main_get_displays", &LocalSystem::displays);
  textQuery("main_get_main_display", &LocalSystem::mainDisplay);
  flagQuery("main_current_is_wayland", &LocalSystem::wayland);
  flagQuery("main_is_installed", &LocalSystem::installed);
  flagQuery("main_has_hwcodec", &LocalSystem::hwcodec);
  flagQuery("main_has_vram", &LocalSystem::vram);
  textQuery("main_supported_hwdecodings", &LocalSystem::hwdecodings);
  flagQuery("main_has_gpu_texture_render", &LocalSystem::gpuTextureRender);
  flagQuery("main_has_file_clipboard", &LocalSystem::fileClipboard);
  flagQuery("main_check_super_user_permission", &LocalSystem::superUser);
  flagQuery("main_support_remove_wallpaper", &LocalSystem::removeWallpaper);
  textQuery("main_default_privacy_mode_impl", &LocalSystem::defaultPrivacyModeImpl);
  textQuery("main_supported_privacy_mode_impls", &LocalSystem::privacyModeImpls);
  textQuery("main_supported_input_source", &LocalSystem::inputSources);
  textQuery("main_get_printer_names", &LocalSystem::printerNames);
  permissionQuery("main_is_installed_daemon", &LocalSystem::daemonInstalled);
  permissionQuery("main_is_process_trusted", &LocalSystem::processTrusted);
  permissionQuery("main_is_can_screen_recording", &LocalSystem::canScreenRecording);
  permissionQuery("main_is_can_input_monitoring", &LocalSystem::canInputMonitoring);
}

void installActions() {
  setBehaviour("main_get_input_source", [](const Call&) {
    return answerWith(locked([](System& s) { return s.inputSource; }));
  });
  setBehaviour("main_init_input_source", [](const Call&) {
    locked([](System& s) { ++s.record.inputSourceInits; });
    return done();
  });
  // Only a key the machine offers is taken.
  setBehaviour("main_set_input_source", [](const Call& call) {
    const std::string value = call.text("value");
    locked([&](System& s) {
      // The list is parsed on each call, under the same lock as the assignment, so both see one
      // description. A key not offered keeps the former source, and the call still answers done().
      const auto keys = choiceKeys(s.local.inputSources);
      if (std::find(keys.begin(), keys.end(), value) != keys.end()) s.inputSource = value;
    });
    return done();
  });
  setBehaviour("main_set_cursor_position", [](const Call& call) {
    const auto x = static_cast<int32_t>(call.integer("x"));
    const auto y = static_cast<int32_t>(call.integer("y"));
    return answerWith(locked([&](System& s) {
      // Recorded before the failure check, so refused moves are kept too. With cursorFailures at
      // 2, three calls answer false, false, true and leave three positions.
      s.record.cursorPositions.emplace_back(x, y);
      if (s.cursorFailuresLeft > 0) {
        --s.cursorFailuresLeft;
        return false;
      }
      return true;
    }));
  });
  setBehaviour("main_check_mouse_time", [](const Call&) {
    locked([](System& s) { ++s.record.mouseTimeChecks; });
    return done();
  });
  setBehaviour("main_get_mouse_time", [](const Call&) {
    return answerWith(locked([](System& s) { return s.local.mouseTime; }));
  });
  setBehaviour("main_wol", [](const Call& call) {
    const std::string id = call.text("id");
    locked([&](System& s) { s.record.wakeOnLan.push_back(id); });
    return done();
  });
  setBehaviour("main_is_share_rdp", [](const Call&) {
    // The flag lives in the record, so it survives setLocalSystem() and a test can read it through
    // systemRecord().
    return answerWith(locked([](System& s) { return s.record.shareRdp; }));
  });
  setBehaviour("main_set_share_rdp", [](const Call& call) {
    const bool enable = call.flag("enable");
    locked([&](System& s) { s.record.shareRdp = enable; });
    return done();
  });
  setBehaviour("main_hide_dock", [](const Call&) {
    locked([](System& s) { ++s.record.dockHides; });
    return answerWith(true);
  });
  setBehaviour("main_test_wallpaper", [](const Call& call) {
    const uint64_t seconds = call.unsignedInteger("second");
    locked([&](System& s) { s.record.wallpaperTests.push_back(seconds); });
    return done();
  });
  setBehaviour("main_check_hwcodec", [](const Call&) {
    locked([](System& s) { ++s.record.hwcodecChecks; });
    return done();
  });
  // An id typed with "/r" at its end asks for the relay: the id without it.
  setBehaviour("main_handle_relay_id", [](const Call& call) {
    std::string id = call.text("id");
    // "123/r" becomes "123", while "/r" alone stays whole because nothing would remain. Just one
    // suffix is cut: "1/r/r" gives "1/r".
    if (id.size() > 2 && id.ends_with("/r")) id.resize(id.size() - 2);
    return answerWith(id);
  });
  // "get" gives the token, "clear" forgets it; the empty text is success.
  setBehaviour("main_handle_wayland_screencast_restore_token", [](const Call& call) {
    const std::string key = call.text("key");
    const std::string value = call.text("value");
    return answerWith(locked([&](System& s) -> std::string {
      // The key is checked before the action, and errors come back as ordinary text: key "x"
      // answers "Unknown key: x" whatever the value.
      if (key != kWaylandKey) return "Unknown key: " + key;
      // With no token stored this is empty, the same text a successful "clear" gives.
      if (value == "get") return s.waylandToken;
      if (value == "clear") {
        s.waylandToken.clear();
        return std::string();
      }
      return "Unknown action: " + value;
    }));
  });
}

void install() {
  installQueries();
  installActions();
}

void resetState() {
  // Takes the lock itself, so it must be called without it. The description, record, input source,
  // token and failure count all go back to their defaults; installed behaviours are untouched.
  std::lock_guard lock(systemMutex());
  sys() = System();
}

const ModuleRegistration registration(&install, &resetState);

}  // namespace
}  // namespace detail

// Replaces the whole description and refills the count of cursor failures in one locked step. The
// record, current input source and token stay. A later reset discards the description, so set it
// after resetting.
void setLocalSystem(const LocalSystem& local) {
  detail::locked([&](detail::System& s) {
    s.local = local;
    s.cursorFailuresLeft = local.cursorFailures;
  });
}

// Gives a copy taken under the lock; later calls do not change it.
SystemRecord systemRecord() {
  return detail::locked([](detail::System& s) { return s.record; });
}

void setWaylandToken(const std::string& token) {
  detail::locked([&](detail::System& s) { s.waylandToken = token; });
}

}  // namespace standin
