// The session's control entries as plain records, independent of how a menu
// draws them: command, check-box and radio entries, and toolbarControls, the
// list of one session's actions (elevation, OS password, clipboard
// keystrokes, further windows for the peer, note, special keys, restart,
// input blocking, switching sides, refresh, screenshot).
//
// Loop thread of the window only. The list is built anew on each open and
// reads the session's state at that moment; OS passwords never reach a log.
#pragma once

#include "bridge/task.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tellmora::bridge {
class WindowContext;
}
namespace tellmora::models {
class FFI;
}

namespace tellmora::common {

struct TTextMenu {
  QString label;                             // already translated
  std::function<void()> onPressed;           // none: shown disabled
  std::function<void()> trailing = nullptr;  // the edit icon's action, if any
  bool divider = false;
  // A label that follows a state while the menu is open (the block-input entry).
  std::function<QString()> liveLabel = nullptr;

  static TTextMenu makeDivider() { return TTextMenu{QString(), nullptr, nullptr, true}; }
};

struct TToggleMenu {
  QString label;
  std::optional<bool> value;
  std::function<void(std::optional<bool>)> onChanged;  // none: shown disabled
};

struct TRadioMenu {
  QString label;
  QString value;
  QString groupValue;
  std::function<void(const QString&)> onChanged;  // none: shown disabled
  bool selected() const { return value == groupValue; }
};

inline constexpr int kScreenshotPendingMs = 30000;

// The window's OS-password edit flag: set while the OS-password dialog was
// opened from the entry's edit icon.
struct ToolbarWindowFlags {
  explicit ToolbarWindowFlags(bridge::WindowContext&) {}
  bool osPasswordEdit = false;
};

std::vector<TTextMenu> toolbarControls(bridge::WindowContext& ctx, const QString& peerId,
                                       models::FFI& hub);

// ---- the display and keyboard settings of a session -------------------------------------
// Each reads the session's values when it runs; the actions write through the core.

// "original", "adaptive", "custom"; choosing one updates the canvas.
bridge::Task<std::vector<TRadioMenu>> toolbarViewStyle(models::FFI& hub);
// "best", "balanced", "low", "custom" (the last always opens its dialog).
bridge::Task<std::vector<TRadioMenu>> toolbarImageQuality(QString peerId, models::FFI& hub);
// "auto", "vp8", "vp9", "av1", "h264", "h265" as the peer offers them; none
// when it offers no alternative or the answer does not decode (logged).
bridge::Task<std::vector<TRadioMenu>> toolbarCodec(models::FFI& hub);
bridge::Task<std::vector<TToggleMenu>> toolbarDisplayToggle(QString peerId, models::FFI& hub);
// The peer's privacy-mode implementations: none, one "Privacy mode", or one
// per implementation.
std::vector<TToggleMenu> toolbarPrivacyMode(const QString& privacyModeState, models::FFI& hub);
std::vector<TToggleMenu> toolbarKeyboardToggles(models::FFI& hub);
// Remote cursor, following it and the peer's window focus, zoom cursor.
// Building it may lock "Show remote cursor" and turn showing on.
bridge::Task<std::vector<TToggleMenu>> toolbarCursor(QString peerId, models::FFI& hub);

// Virtual displays of a Windows peer with one of the two drivers.
inline constexpr char kOwnVirtualDisplayDriver[] = "quorvex_idd";
inline constexpr char kSecondVirtualDisplayDriver[] = "amyuni_idd";
inline constexpr int kMaxVirtualDisplays = 4;
bool showVirtualDisplayMenu(models::FFI& hub);
struct VirtualDisplayEntries {
  std::vector<TToggleMenu> displays;  // own driver: the four displays
  // Second driver: the count with its minus and plus (none: disabled).
  std::optional<int> count;
  std::function<void()> minus;
  std::function<void()> plus;
  TTextMenu plugOutAll;
};
std::optional<VirtualDisplayEntries> virtualDisplayEntries(
    models::FFI& hub, std::function<void()> afterAction = nullptr);

}  // namespace tellmora::common
