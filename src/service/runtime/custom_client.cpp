/*
 * Applies a signed settings file found relative to the running executable. The text is checked as
 * UTF-8, trimmed, base64-decoded and opened with an Ed25519 public key, and the verified bytes are
 * parsed as JSON. Two named sections are then sorted into the config maps by key tables, and the
 * remaining strings become hard settings. Verification and parsing come before the first write, so
 * a document that fails them changes nothing. Problems come back as messages in PendingErrors; an
 * absent file gives an empty list.
 */
#include "runtime/custom_client.h"

#include <sodium.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "config/config_paths.h"
#include "config/settings_maps.h"
#include "config/utf8.h"

namespace zel::runtime {
namespace {

namespace fs = std::filesystem;
using config::SettingsMap;

// Keys are listed in the spelling under which they are stored, with "_" and "-" mixed. This table
// is consulted first: "touch-mode" is also in kLocalKeys, but a section's value for it goes to the
// display map.
constexpr const char* kDisplayKeys[] = {"view_only",
                                        "show_monitors_toolbar",
                                        "collapse_toolbar",
                                        "show_remote_cursor",
                                        "follow_remote_cursor",
                                        "follow_remote_window",
                                        "zoom-cursor",
                                        "show_quality_monitor",
                                        "disable_audio",
                                        "enable-file-copy-paste",
                                        "disable_clipboard",
                                        "lock_after_session_end",
                                        "privacy_mode",
                                        "touch-mode",
                                        "i444",
                                        "reverse_mouse_wheel",
                                        "swap-left-right-mouse",
                                        "displays_as_individual_windows",
                                        "use_all_my_displays_for_the_remote_session",
                                        "view_style",
                                        "terminal-persistent",
                                        "scroll_style",
                                        "edge-scroll-edge-thickness",
                                        "image_quality",
                                        "custom_image_quality",
                                        "custom-fps",
                                        "codec-preference",
                                        "sync-init-clipboard",
                                        "trackpad-speed"};

constexpr const char* kLocalKeys[] = {"theme",
                                      "lang",
                                      "enable-confirm-closing-tabs",
                                      "enable-open-new-connections-in-tabs",
                                      "use-texture-render",
                                      "allow-d3d-render",
                                      "sync-ab-with-recent-sessions",
                                      "sync-ab-tags",
                                      "filter-ab-by-intersection",
                                      "remote-menubar-drag-left",
                                      "remote-menubar-drag-right",
                                      "hideAbTagsPanel",
                                      "remoteMenubarState",
                                      "peer-sorting",
                                      "peer-tab-index",
                                      "peer-tab-order",
                                      "peer-tab-visible",
                                      "peer-card-ui-type",
                                      "current-ab-name",
                                      "disable-floating-window",
                                      "floating-window-size",
                                      "floating-window-untouchable",
                                      "floating-window-transparency",
                                      "floating-window-svg",
                                      "keep-screen-on",
                                      "keep-awake-during-outgoing-sessions",
                                      "disable-group-panel",
                                      "disable-discovery-panel",
                                      "pre-elevate-service",
                                      "allow-remote-cm-modification",
                                      "allow-auto-record-outgoing",
                                      "video-save-directory",
                                      "enable-udp-punch",
                                      "enable-ipv6-punch",
                                      "touch-mode",
                                      "show-virtual-mouse",
                                      "show-virtual-joystick",
                                      "enable-ui-http-on-core",
                                      "allow-ask-for-note"};

constexpr const char* kGlobalKeys[] = {"access-mode",
                                       "enable-keyboard",
                                       "enable-clipboard",
                                       "enable-file-transfer",
                                       "enable-camera",
                                       "enable-terminal",
                                       "enable-remote-printer",
                                       "enable-audio",
                                       "enable-tunnel",
                                       "enable-remote-restart",
                                       "enable-record-session",
                                       "enable-block-input",
                                       "allow-remote-config-modification",
                                       "allow-numeric-one-time-password",
                                       "enable-lan-discovery",
                                       "direct-server",
                                       "direct-access-port",
                                       "whitelist",
                                       "allow-auto-disconnect",
                                       "auto-disconnect-timeout",
                                       "allow-only-conn-window-open",
                                       "allow-auto-record-incoming",
                                       "enable-abr",
                                       "allow-remove-wallpaper",
                                       "allow-always-software-render",
                                       "allow-linux-headless",
                                       "enable-hwcodec",
                                       "approve-mode",
                                       "verification-method",
                                       "temporary-password-length",
                                       "proxy-url",
                                       "proxy-username",
                                       "proxy-password",
                                       "custom-rendezvous-server",
                                       "api-server",
                                       "key",
                                       "allow-websocket",
                                       "preset-address-book-name",
                                       "preset-address-book-tag",
                                       "preset-address-book-alias",
                                       "preset-address-book-password",
                                       "preset-address-book-note",
                                       "preset-device-username",
                                       "preset-device-name",
                                       "preset-note",
                                       "enable-directx-capture",
                                       "enable-android-software-encoding-half-scale",
                                       "enable-trusted-devices",
                                       "relay-server",
                                       "ice-servers",
                                       "disable-udp",
                                       "allow-insecure-tls-fallback",
                                       "keep-awake-during-incoming-sessions"};

// Last in the lookup order. Both sections write these keys to the same BUILDIN_SETTINGS map, so
// for them default and override have no separate storage.
constexpr const char* kBuiltinKeys[] = {"display-name",
                                        "preset-device-group-name",
                                        "preset-user-name",
                                        "preset-strategy-name",
                                        "remove-preset-password-warning",
                                        "hide-security-settings",
                                        "hide-network-settings",
                                        "hide-server-settings",
                                        "hide-proxy-settings",
                                        "hide-remote-printer-settings",
                                        "hide-websocket-settings",
                                        "hide-username-on-card",
                                        "hide-help-cards",
                                        "default-connect-password",
                                        "hide-tray",
                                        "one-way-clipboard-redirection",
                                        "allow-logon-screen-password",
                                        "one-way-file-transfer",
                                        "allow-https-21114",
                                        "allow-hostname-as-id",
                                        "register-device",
                                        "hide-powered-by-me",
                                        "main-window-always-on-top",
                                        "file-transfer-max-files",
                                        "disable-change-permanent-password",
                                        "disable-change-id",
                                        "disable-unlock-pin"};

std::string replace_char(std::string text, char from, char to) {
  for (char& c : text)
    if (c == from) c = to;
  return text;
}

// Normalised key ("_" as "-") to the key as listed.
template <std::size_t N>
std::map<std::string, std::string> normalised(const char* const (&keys)[N]) {
  std::map<std::string, std::string> lookup;
  // The map key is the "-" form and the value the listed form, so "view-only" leads to
  // "view_only". emplace keeps the first entry, so two listed keys that differ just in "_" and "-"
  // would collapse into one.
  for (const char* key : keys) lookup.emplace(replace_char(key, '_', '-'), key);
  return lookup;
}

struct KeyTables {
  std::map<std::string, std::string> display = normalised(kDisplayKeys);
  std::map<std::string, std::string> local = normalised(kLocalKeys);
  std::map<std::string, std::string> global = normalised(kGlobalKeys);
  std::map<std::string, std::string> builtin = normalised(kBuiltinKeys);
};

// Sorts the string members of one section into the config maps, with override_kind picking the
// override or the default map for display, local and global keys. A listed key is stored under its
// listed spelling: "view-only" with "Y" becomes "view_only" with "Y".
void merge_custom_settings(const nlohmann::json& value, bool override_kind,
                           const KeyTables& tables) {
  // A section of another JSON type is ignored without a message, and the rest of the document
  // still applies.
  if (!value.is_object()) return;
  SettingsMap& display =
      override_kind ? config::OVERRIDE_DISPLAY_SETTINGS() : config::DEFAULT_DISPLAY_SETTINGS();
  SettingsMap& local =
      override_kind ? config::OVERRIDE_LOCAL_SETTINGS() : config::DEFAULT_LOCAL_SETTINGS();
  SettingsMap& global = override_kind ? config::OVERRIDE_SETTINGS() : config::DEFAULT_SETTINGS();
  SettingsMap& builtin = config::BUILDIN_SETTINGS();
  // nlohmann's object keeps its members sorted by byte order.
  for (const auto& [key, member] : value.items()) {
    // Values are not converted: "custom-fps" with the string "30" is taken, while the number 30 is
    // skipped without a message.
    if (!member.is_string()) continue;
    const std::string v = member.get<std::string>();
    // The key is looked up as written. The tables hold "-" forms, so "view_only" misses all four
    // and takes the last branch.
    if (auto it = tables.display.find(key); it != tables.display.end()) {
      display.insert(it->second, v);
    } else if (auto it2 = tables.local.find(key); it2 != tables.local.end()) {
      local.insert(it2->second, v);
    } else if (auto it3 = tables.global.find(key); it3 != tables.global.end()) {
      global.insert(it3->second, v);
    } else if (auto it4 = tables.builtin.find(key); it4 != tables.builtin.end()) {
      builtin.insert(it4->second, v);
    } else {
      // A key that matched no table goes into each of the four maps in both forms: "a_b" is stored
      // as "a-b" and "a_b". A mixed key such as "a_b-c" gives "a-b-c" and "a_b_c", but not its own
      // spelling.
      for (const std::string& spelling : {replace_char(key, '_', '-'), replace_char(key, '-', '_')})
        for (SettingsMap* map : {&display, &local, &global, &builtin}) map->insert(spelling, v);
    }
  }
}

// One path component that is safe as a file and directory name.
bool safe_app_name(const std::string& name) {
  // A "/" would add path levels, "." and ".." name existing directories, and a zero byte would cut
  // the name short in C path calls.
  return name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// UTF-8 sequence length and code point at `p`; 0 when malformed.
std::size_t decode_one(std::string_view s, std::size_t at, char32_t& cp) {
  // The length comes from the lead byte alone, so the text must already be valid UTF-8; 0xE2 is
  // below 0xF0 and gives 3.
  const auto c = static_cast<unsigned char>(s[at]);
  std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (at + len > s.size()) return 0;
  cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  // Each continuation byte adds six bits: E2 80 83 starts as 2, becomes 0x80 and then 0x2003,
  // which is_white_space accepts.
  for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (s[at + i] & 0x3F);
  return len;
}

// These are the code points with the Unicode White_Space property. U+200B and the byte order mark
// U+FEFF are not among them, so the trim leaves them in place.
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

// Moves both ends inward one whole code point at a time; text of white space alone gives an empty
// view. The result points into the caller's text, which must outlive it.
std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp = 0;
    std::size_t len = decode_one(text, begin, cp);
    if (!len || !is_white_space(cp)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Going backwards, the lead byte has to be found first, past continuation bytes of the form
    // 10xxxxxx. For a tail E2 80 83, start moves back from 83 to E2.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t cp = 0;
    std::size_t len = decode_one(text, start, cp);
    // The sequence must end exactly at end; otherwise the bytes stepped over do not belong to this
    // lead byte, and the tail stays.
    if (!len || start + len != end || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// Accepts the standard alphabet with its padding and nothing else, not even line breaks. Empty
// text succeeds with zero bytes, so callers check the length themselves.
bool strict_base64_decode(std::string_view text, std::vector<unsigned char>& out) {
  // sodium_init returns 1 when the library is already set up, so just a negative value is a
  // failure.
  if (sodium_init() < 0) return false;
  // Three bytes for each full group of four characters, plus three for a started group: a
  // 44-character key gets 36 bytes of room and decodes to 32.
  out.assign(text.size() / 4 * 3 + 3, 0);
  std::size_t length = 0;
  const char* end = nullptr;
  // The null ignore list means no characters are skipped. Because an end pointer is passed, the
  // decoder can report success after stopping at a foreign character, so that pointer must also be
  // compared with the end of the text.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    out.clear();
    return false;
  }
  out.resize(length);
  return true;
}

// The ".." stays in the path: "/opt/app/bin/run" gives "/opt/app/bin/../Resources/custom.txt". A
// bare file name has no directory to start from and gives an empty path.
fs::path custom_client_file_path(const fs::path& executable) {
  fs::path parent = executable.parent_path();
  if (parent.empty()) return {};
  return parent / "../Resources" / "custom.txt";
}

PendingErrors load_custom_client_file() {
  std::error_code ec;
  // The kernel's link names the running program file, whatever argv[0] or the working directory
  // says.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return load_custom_client_file_at(exe, custom_client_public_key());
}

PendingErrors load_custom_client_file_at(const fs::path& executable,
                                         std::string_view public_key_base64) {
  const fs::path path = custom_client_file_path(executable);
  if (path.empty()) return {};
  std::error_code ec;
  // The error_code form does not throw; a missing file, or a directory of that name, counts as no
  // custom settings and not as an error.
  if (!fs::is_regular_file(path, ec)) return {};
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  const std::string text = content.str();
  if (!in.good() && !in.eof()) return {"Failed to read custom client config"};
  // This has to precede the trim, whose decoder relies on well-formed sequences.
  if (!config::is_valid_utf8(text)) return {"Failed to read custom client config"};
  return apply_custom_client_text(trim_unicode_white_space(text), public_key_base64);
}

// Runs the chain from base64 text to stored settings. The decoded bytes are a 64-byte signature
// followed by the JSON, the layout of libsodium's combined mode.
PendingErrors apply_custom_client_text(std::string_view text, std::string_view public_key_base64) {
  std::vector<unsigned char> signed_message;
  if (!strict_base64_decode(text, signed_message)) return {"Failed to decode custom client config"};
  std::vector<unsigned char> public_key;
  if (!strict_base64_decode(public_key_base64, public_key) ||
      public_key.size() != crypto_sign_PUBLICKEYBYTES)
    return {"Failed to parse public key of custom client"};
  // Without this, the unsigned subtraction below would wrap to a huge size. An input of 200 bytes
  // leaves 136 for the message.
  if (signed_message.size() < crypto_sign_BYTES) return {"Failed to dec custom client config"};
  std::vector<unsigned char> message(signed_message.size() - crypto_sign_BYTES);
  unsigned long long message_length = 0;
  if (crypto_sign_ed25519_open(message.data(), &message_length, signed_message.data(),
                               signed_message.size(), public_key.data()) != 0)
    return {"Failed to dec custom client config"};
  message.resize(message_length);

  nlohmann::json document;
  try {
    // Strict parse: one value, nothing but white space after it; a repeated
    // member keeps its last value.
    document = nlohmann::json::parse(message.begin(), message.end());
  } catch (const nlohmann::json::exception&) {
    return {"Failed to parse custom client config"};
  }
  // A bare array or number is valid JSON too, but the steps below need named members.
  if (!document.is_object()) return {"Failed to parse custom client config"};

  PendingErrors notes;
  if (auto it = document.find("app-name"); it != document.end()) {
    // A refused name adds a note but does not stop the settings that follow; a name that is not a
    // string is dropped without one.
    if (it->is_string()) {
      std::string name = it->get<std::string>();
      if (safe_app_name(name))
        config::set_app_name(std::move(name));
      else
        notes.push_back("Refused custom client app-name that is not a plain file name");
    }
    // The member is erased whatever became of it, as are the two sections below: a refused name,
    // or a section that is a string, would otherwise be stored as a hard setting.
    document.erase(it);
  }
  const KeyTables tables;
  if (auto it = document.find("default-settings"); it != document.end()) {
    merge_custom_settings(*it, false, tables);
    document.erase(it);
  }
  if (auto it = document.find("override-settings"); it != document.end()) {
    merge_custom_settings(*it, true, tables);
    document.erase(it);
  }
  // What is left is stored under the key as written, with no table lookup: in a document of
  // "app-name", "default-settings" and "lang", just "lang" gets here. Values that are not strings
  // are dropped.
  for (const auto& [key, member] : document.items())
    if (member.is_string()) config::HARD_SETTINGS().insert(key, member.get<std::string>());
  return notes;
}

}  // namespace zel::runtime
