// Small shared pieces of the account views, the main window and the session
// tabs: the error banner, the network-error panel, the remote-input block,
// the preset-password warning, the logo and powered-by line, the unread badge
// and the platform pictures.
//
// Loop thread of the window only. Widgets that follow an observable keep it
// by a guarded pointer: an observable that goes first leaves them as they are.
#pragma once

#include "bridge/task.h"
#include "common/observable.h"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace tellmora::bridge {
class WindowContext;
}
namespace tellmora::models {
class UserModel;
}

namespace tellmora::common {

// Shown only while loading is false and the error is not empty: the info
// icon, the translated error (selectable, also as tooltip) and a close icon
// running onClose, on the theme's error-banner band.
QWidget* buildErrorBanner(bridge::WindowContext& window, std::function<void()> onClose,
                          Observable<QString>& error, Observable<bool>& loading);

// "network_error_tip", a "Retry" button refreshing the current user, and the
// user model's last network error in red.
QWidget* netWorkErrorWidget(bridge::WindowContext& window, models::UserModel& user);

// While `blocked` is true the child gets no pointer input and cannot take the
// keyboard focus (an event filter over its whole subtree).
class PreventMouseKey : public QWidget {
  Q_OBJECT

 public:
  PreventMouseKey(QWidget* child, QWidget* parent = nullptr);
  void setBlocked(bool blocked);
  bool blocked() const { return blocked_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watch(QObject* object);
  void setFocusable(QWidget* widget, bool focusable);

  bool blocked_ = false;
};

// A PreventMouseKey following `block`, with a black layer (alpha 50) over
// the child while blocked when `mask` is set. The pointer entering runs
// shouldBeBlocked on the flag (with the canBeBlocked check when `use`);
// leaving clears the flag.
QWidget* buildRemoteBlock(bridge::WindowContext& window, Observable<bool>& block, QWidget* child,
                          bool mask, bool use = false);

// Asks the core whether the password is a preset one: a progress indicator
// while waiting; "Error: " and the failure; the yellow warning only when the
// answer is true and the built-in option "remove-preset-password-warning" is
// exactly "N"; otherwise nothing.
QWidget* buildPresetPasswordWarning(bridge::WindowContext& window);

// The logo scaled into 300 x 60 with 12 of room at start, end and top;
// nothing when it cannot be loaded.
QWidget* loadLogo();
// The translated "powered_by_me" (hidden with the built-in option
// "hide-powered-by-me" "Y"); a click opens the build's web site, if it has one.
QWidget* loadPowered(bridge::WindowContext& window);
// The logo at size x size.
QWidget* loadIcon(int size);
// "assets/<mac|linux|android|win>.svg" at size x size; an empty box for an
// empty platform name.
QWidget* getPlatformImage(const QString& platform, int size = 50);
// The 200 x 200 hard-drive picture of the file views, decoded once per window.
const QImage& iconHardDrive(bridge::WindowContext& window);

// A red circle with the count in white; hidden without a count or below 1.
QWidget* unreadMessageCountBuilder(Observable<int>* count, int size = 16, int fontSize = 10);

// The large-title colour at alpha 60 for a disabled control; none (the
// default colour) for an enabled one.
std::optional<QColor> disabledTextColor(bridge::WindowContext& window, bool enabled);

}  // namespace tellmora::common
