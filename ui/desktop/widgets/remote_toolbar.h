// ToolbarState: the pin, hide and collapse flags of one remote tab's floating
// toolbar. Pin is one machine-wide local UI option ("remoteMenubarState",
// {"pin": bool}); hide and collapse are the session's toggle options
// "hide-toolbar" and "collapse_toolbar". The tab page makes one per tab so
// the flags outlive the toolbar's views.
//
// Loop thread of the window; window-free (no widget code). init stops when
// the state goes.
#pragma once

#include "bridge/task.h"
#include "bridge/window_context.h"
#include "common/observable.h"

#include <QObject>
#include <QString>
#include <QUuid>

namespace tellmora::desktop {

class ToolbarState : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kPinKey = "remoteMenubarState";

  explicit ToolbarState(bridge::WindowContext& window);

  Observable<bool> pin{false};
  Observable<bool> hide{false};
  Observable<bool> collapse{false};
  Observable<bool> initialized{false};
  bool initializing() const { return initializing_; }

  // Reads hide and collapse once; a failure still marks the state
  // initialised and reaches the caller.
  bridge::Task<void> init(QUuid sessionId);
  void switchHide(const QUuid& sessionId);
  void switchCollapse(const QUuid& sessionId);
  void switchPin();

 private:
  void toggle(const QUuid& sessionId, const QString& option, Observable<bool>& flag);

  bridge::WindowContext& window_;
  bool initializing_ = false;
};

}  // namespace tellmora::desktop
