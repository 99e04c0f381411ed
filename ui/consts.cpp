/*
 * Maps a window kind to fixed words: its name for option keys and its session appType. Neither
 * switch has a default label, so the compiler can warn when a new kind is left out.
 */
#include "consts.h"

namespace tellmora {

// Changing a word here changes the option keys built from it, so options stored under the old word
// no longer match.
QString windowTypeName(WindowType type) {
  switch (type) {
    case WindowType::Main:
      return QStringLiteral("Main");
    case WindowType::RemoteDesktop:
      return QStringLiteral("RemoteDesktop");
    case WindowType::FileTransfer:
      return QStringLiteral("FileTransfer");
    case WindowType::ViewCamera:
      return QStringLiteral("ViewCamera");
    case WindowType::PortForward:
      return QStringLiteral("PortForward");
    case WindowType::Terminal:
      return QStringLiteral("Terminal");
    case WindowType::Unknown:
      break;
  }
  // Stands after the switch so that a value outside the enum also gets a text.
  return QStringLiteral("Unknown");
}

QString sessionAppType(WindowType type) {
  switch (type) {
    case WindowType::RemoteDesktop:
      return QStringLiteral("remote");
    case WindowType::FileTransfer:
      return QStringLiteral("file transfer");
    case WindowType::ViewCamera:
      return QStringLiteral("view camera");
    case WindowType::PortForward:
      return QStringLiteral("port forward");
    case WindowType::Terminal:
      return QStringLiteral("terminal");
    case WindowType::Main:
    case WindowType::Unknown:
      break;
  }
  return {};
}

}  // namespace tellmora
