// The session's control entries as plain records, independent of how a menu
// draws them: command, check-box and radio entries, and toolbarControls, the
// list of one session's actions (elevation, OS password, clipboard
// keystrokes, further windows for the peer, note, special keys, restart,
// input blocking, switching sides, refresh, screenshot).
//
// Loop thread of the window only. The list is built anew on each open and
// reads the session's state at that moment; OS passwords never reach a log.
#pragma once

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
  QString label;                 // already translated
  std::function<void()> onPressed;  // none: shown disabled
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

std::vector<TTextMenu> toolbarControls(bridge::WindowContext& ctx, const QString& peerId, models::FFI& hub);

}  // namespace tellmora::common
