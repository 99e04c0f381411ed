// Per-peer shared states: small observables a session's page, its tab, its
// toolbar and its session model agree on, kept in the window's registry of
// shared objects under a kind prefix followed by the peer id.
//
// Each kind offers init (create, or reset an existing one as its kind says),
// find (the registered object; SharedStateMissing when there is none) and
// remove (nothing when absent). Loop thread of the window only; a found
// reference is valid until the state is removed.
#pragma once

#include "bridge/window_context.h"
#include "common/observable.h"
#include "common/shared_objects.h"

#include <QLatin1String>
#include <QString>

#include <memory>
#include <stdexcept>

namespace tellmora::common {

class SharedStateMissing : public std::runtime_error {
 public:
  explicit SharedStateMissing(const QString& tag)
      : std::runtime_error("no shared state registered under " + tag.toStdString()) {}
};

template <class Traits>
class PeerState {
 public:
  using Object = typename Traits::Object;

  static QString tag(const QString& peerId) { return QLatin1String(Traits::kPrefix) + peerId; }

  static void init(bridge::WindowContext& window, const QString& peerId) {
    auto& registry = sharedObjects(window);
    if (const auto existing = registry.find<Object>(tag(peerId))) {
      Traits::reset(*existing);
      return;
    }
    registry.registerObject<Object>(tag(peerId), Traits::make());
  }
  static Object& find(bridge::WindowContext& window, const QString& peerId) {
    const auto found = sharedObjects(window).find<Object>(tag(peerId));
    if (!found) throw SharedStateMissing(tag(peerId));
    return *found;
  }
  static bool isRegistered(bridge::WindowContext& window, const QString& peerId) {
    return sharedObjects(window).isRegistered<Object>(tag(peerId));
  }
  static void remove(bridge::WindowContext& window, const QString& peerId) {
    sharedObjects(window).remove<Object>(tag(peerId));
  }
};

// Secure, direct and stream type of a session's connection, each
// "InvalidValueStr" until set.
class ConnectionType {
 public:
  static constexpr const char* kInvalid = "InvalidValueStr";

  Observable<QString> secure{QLatin1String(kInvalid)};
  Observable<QString> direct{QLatin1String(kInvalid)};
  Observable<QString> streamType{QLatin1String(kInvalid)};

  void setSecure(bool value) {
    secure.set(value ? QStringLiteral("secure") : QStringLiteral("insecure"));
  }
  // Empty for a direct connection, "_relay" for a relayed one.
  void setDirect(bool value) { direct.set(value ? QString() : QStringLiteral("_relay")); }
  void setStreamType(const QString& value) { streamType.set(value); }
  bool isValid() const {
    const QLatin1String invalid(kInvalid);
    return secure() != invalid && direct() != invalid && streamType() != invalid;
  }
};

struct PrivacyModeTraits {
  using Object = Observable<QString>;
  static constexpr const char* kPrefix = "privacy_mode_";
  static std::shared_ptr<Object> make() { return std::make_shared<Object>(QString()); }
  static void reset(Object&) {}  // the implementation key survives a new page
};
struct BlockInputTraits {
  using Object = Observable<bool>;
  static constexpr const char* kPrefix = "block_input_";
  static std::shared_ptr<Object> make() { return std::make_shared<Object>(false); }
  static void reset(Object& state) { state.set(false); }
};
struct CurrentDisplayTraits {
  using Object = Observable<int>;
  static constexpr const char* kPrefix = "current_display_";
  static std::shared_ptr<Object> make() { return std::make_shared<Object>(0); }
  static void reset(Object& state) { state.set(0); }
};
struct KeyboardEnabledTraits {
  using Object = Observable<bool>;
  static constexpr const char* kPrefix = "keyboard_enabled_";
  static std::shared_ptr<Object> make() { return std::make_shared<Object>(true); }
  static void reset(Object& state) { state.set(true); }
};
struct ShowRemoteCursorTraits {
  using Object = Observable<bool>;
  static constexpr const char* kPrefix = "show_remote_cursor_";
  static std::shared_ptr<Object> make() { return std::make_shared<Object>(false); }
  static void reset(Object& state) { state.set(false); }
};
struct FingerprintTraits {
  using Object = Observable<QString>;
  static constexpr const char* kPrefix = "fingerprint_";
  static std::shared_ptr<Object> make() { return std::make_shared<Object>(QString()); }
  static void reset(Object& state) { state.set(QString()); }
};
struct ShowRemoteCursorLockTraits {
  using Object = Observable<bool>;
  static constexpr const char* kPrefix = "show_remote_cursor_lock_";
  static std::shared_ptr<Object> make() { return std::make_shared<Object>(false); }
  static void reset(Object& state) { state.set(false); }
};
struct RemoteCursorMovedTraits {
  using Object = Observable<bool>;
  static constexpr const char* kPrefix = "remote_cursor_moved_";
  static std::shared_ptr<Object> make() { return std::make_shared<Object>(false); }
  static void reset(Object& state) { state.set(false); }
};
struct UnreadChatCountTraits {
  using Object = Observable<int>;
  static constexpr const char* kPrefix = "unread_chat_count_";
  static std::shared_ptr<Object> make() { return std::make_shared<Object>(0); }
  static void reset(Object& state) { state.set(0); }
};
// The peer's "zoom-cursor" option; the braces are part of the tag.
struct ZoomCursorTraits {
  using Object = Observable<bool>;
  static constexpr const char* kPrefix = "peer_{zoom-cursor}_";
  static bool initialValue() { return false; }
  static std::shared_ptr<Object> make() { return std::make_shared<Object>(initialValue()); }
  static void reset(Object& state) {
    (void)initialValue();
    state.set(false);
  }
};
struct ConnectionTypeTraits {
  using Object = ConnectionType;
  static constexpr const char* kPrefix = "connection_type_";
  static std::shared_ptr<Object> make() { return std::make_shared<Object>(); }
  static void reset(Object&) {}
};

// Empty when privacy mode is off, else the implementation key.
using PrivacyModeState = PeerState<PrivacyModeTraits>;
using BlockInputState = PeerState<BlockInputTraits>;
// The session's current display index; -1: all displays in one view.
using CurrentDisplayState = PeerState<CurrentDisplayTraits>;
// True while the peer lets the session use the keyboard.
using KeyboardEnabledState = PeerState<KeyboardEnabledTraits>;
using ShowRemoteCursorState = PeerState<ShowRemoteCursorTraits>;
using FingerprintState = PeerState<FingerprintTraits>;
using ShowRemoteCursorLockState = PeerState<ShowRemoteCursorLockTraits>;
// The peer's cursor moved on its own screen since the local pointer was last
// in charge.
using RemoteCursorMovedState = PeerState<RemoteCursorMovedTraits>;
using UnreadChatCountState = PeerState<UnreadChatCountTraits>;
using ZoomCursorState = PeerState<ZoomCursorTraits>;
// Not part of the page's set: the tab page makes and removes it with the tab.
using ConnectionTypeState = PeerState<ConnectionTypeTraits>;

// The set a session page registers for its peer (reset when registered
// already, the privacy-mode text kept) and removes when it goes; removing
// what is absent does nothing.
void initSharedStates(bridge::WindowContext& window, const QString& peerId);
void removeSharedStates(bridge::WindowContext& window, const QString& peerId);

}  // namespace tellmora::common
