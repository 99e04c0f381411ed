// The toolbar's keyboard menu: keyboard mode, input source, view mode and
// the local cursor, the keyboard and mouse toggles, trackpad speed and the
// system keys of phone peers. The entries are read when the menu opens.
//
// Loop thread of the window only.
#pragma once

#include "desktop/widgets/toolbar_menu.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace tellmora::desktop {

// The keyboard modes offered: each supported one, "legacy" never for a
// Wayland peer, "translate" for a Wayland peer only from 1.4.6; with "Input
// source 2" only "map" (else "legacy") when the session supports it.
struct KeyboardModePeer {
  bool wayland = false;
  bool translateVersion = true;  // the peer is 1.4.6 or later
  bool secondInputSource = false;
};
QStringList keyboardModes(const KeyboardModePeer& peer,
                          const std::function<bool(const QString& mode)>& supported);

// The menu's entries; `mode` is the session's keyboard mode (none: not read).
std::vector<ToolbarEntry> keyboardEntries(bridge::WindowContext& window, const QString& peerId,
                                          models::FFI& hub, const std::optional<QString>& mode);

// Reads the session's keyboard mode, then opens the menu under `opener`.
void openKeyboardMenu(bridge::WindowContext& window, const QString& peerId, models::FFI& hub,
                      QWidget* opener);

}  // namespace tellmora::desktop
