// Window kinds and the constants every window shares.
#pragma once

#include <QString>

namespace tellmora {

// The index is the "type" of a session window's arguments; the name is part
// of the window-frame option keys.
enum class WindowType {
  Main = 0,
  RemoteDesktop,
  FileTransfer,
  ViewCamera,
  PortForward,
  Terminal,
  Unknown
};

// Any index other than 0 to 5 is Unknown.
constexpr WindowType windowTypeFromIndex(int index) {
  return index >= 0 && index <= static_cast<int>(WindowType::Terminal)
             ? static_cast<WindowType>(index)
             : WindowType::Unknown;
}

constexpr int windowTypeIndex(WindowType type) { return static_cast<int>(type); }

// "Main", "RemoteDesktop", ... as in the option keys.
QString windowTypeName(WindowType type);

// The appType of a session window kind ("remote", "file transfer", "view
// camera", "port forward", "terminal"); empty for Main and Unknown.
QString sessionAppType(WindowType type);

inline constexpr double kWindowBorderWidth = 1.0;
inline constexpr double kNewWindowOffset = 30.0;
// A peer id is short (digits, maybe a relay server or a key after it);
// longer text from a link or window arguments is no peer id.
inline constexpr int kMaxPeerIdLength = 512;

}  // namespace tellmora
