// StateGlobal: the window-wide state many views read (full screen, maximised,
// border and resize edge, service status, focus, input source, relative
// mouse modes, resolution choices). One per window, made on first use with
// the start values below; reached as stateGlobal(ctx). Nothing is persisted
// and windows do not share it.
//
// Loop thread of its window only.
#pragma once

#include "bridge/task.h"
#include "bridge/window_context.h"
#include "common/observable.h"
#include "consts.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <map>
#include <optional>

namespace tellmora::models {

enum class SvcStatus { notReady, connecting, ready };

class StateGlobal : public QObject {
  Q_OBJECT
 public:
  static constexpr double kResizeEdgeSize = 5.0;
  static constexpr double kTabBarHeight = 28.0;

  explicit StateGlobal(bridge::WindowContext& window);

  int windowId = -1;
  Observable<bool> fullscreen{false};
  bool minimized = false;
  Observable<bool> maximized{false};
  Observable<bool> showTabBar{true};
  Observable<double> resizeEdgeSize{kResizeEdgeSize};
  Observable<double> windowBorderWidth{kWindowBorderWidth};
  Observable<SvcStatus> svcStatus{SvcStatus::notReady};
  Observable<int> videoConnectionCount{0};
  Observable<bool> focused{false};
  Observable<bool> portrait{false};
  Observable<QString> updateUrl{QString()};
  QString inputSource;
  Observable<QMap<QString, bool>> relativeMouseModes{QMap<QString, bool>()};

  // 0 while full screen, else the tab bar's height.
  double tabBarHeight() const { return fullscreen() ? 0 : kTabBarHeight; }

  // Asks the multi-window controller to put window `windowId` into (or out
  // of) full screen; not awaited. Until it is set, nothing happens.
  std::function<void(int windowId, bool fullscreen)> multiWindowSetFullscreen;

  void setFullscreen(bool value, bool procWnd = true);
  void procFullscreenNative(bool procWnd);
  double refreshResizeEdgeSize();
  // Ignored while full screen.
  void setMaximized(bool value);

  // The cached input source unless forced or empty; else the core's answer,
  // cached (empty when the core fails).
  QString getInputSource(bool force = false);
  // Caches what the core reports afterwards, not necessarily `value`.
  bridge::Task<void> setInputSource(QUuid sessionId, QString value);

  void setLastResolutionGroupValue(const QString& peerId, int display,
                                   std::optional<QString> value);
  std::optional<QString> getLastResolutionGroupValue(const QString& peerId, int display) const;
  void resetLastResolutionGroupValues(const QString& peerId);

 private:
  bridge::WindowContext& window_;
  std::map<QString, std::map<int, std::optional<QString>>> lastResolutionGroupValues_;
};

inline StateGlobal& stateGlobal(bridge::WindowContext& ctx) { return ctx.slot<StateGlobal>(); }

}  // namespace tellmora::models
