// ViewCameraTabPage: the tabs of a camera-view window, one ViewCameraPage per
// peer, in the tabbed window shell: the first tab from the window's
// arguments, the inbound inter-window calls (ViewCameraCalls), the session
// tab's look and menu, the asking before the window closes and closing the
// window when its last tab goes. The window takes no keyboard grab.
//
// GUI thread of its window. Coroutines check their owner still lives after
// each wait.
#pragma once

#include "bridge/host_channel.h"
#include "bridge/task.h"
#include "bridge/window_context.h"
#include "desktop/pages/session_tab_parts.h"
#include "desktop/pages/view_camera_page.h"

#include "json/value.h"

#include <QObject>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tellmora::desktop {

class DesktopTabController;

// A window argument or a "new_view_camera" argument, read. A "session_id"
// that is no UUID is dropped (a fresh session), with the reason in `note`.
struct CameraLaunch {
  ViewCameraPageArgs page;
  std::optional<QRectF> screenRect;
};
std::optional<CameraLaunch> readCameraLaunch(const zel::json::Value& args, QString& error,
                                             QString* note = nullptr);

// The inbound calls of a camera-view window over its tab controller.
class ViewCameraCalls : public QObject {
  Q_OBJECT
 public:
  using Answer = bridge::WindowCalls::Answer;
  struct Hooks {
    // "new_view_camera" with its argument read.
    std::function<void(const CameraLaunch& launch)> addTab;
    std::function<void()> reload;
    std::function<bridge::Task<void>()> toFront;
  };
  ViewCameraCalls(bridge::WindowContext& ctx, std::shared_ptr<DesktopTabController> controller,
                  Hooks hooks, QObject* parent = nullptr);

  bridge::Task<Answer> handle(QString method, QString argument, int fromWindowId);
  ViewCameraPage* pageOf(const QString& key) const;
  void updateCounter();

 private:
  bridge::WindowContext& ctx_;
  std::shared_ptr<DesktopTabController> controller_;
  Hooks hooks_;
};

class ViewCameraTabPage : public SessionTabsPage {
  Q_OBJECT
 public:
  ViewCameraTabPage(bridge::WindowContext& ctx, const zel::json::Value& args,
                    QWidget* parent = nullptr);
  ~ViewCameraTabPage() override;

  ViewCameraPage* pageOf(const QString& key) const;
  ViewCameraCalls& calls() { return *calls_; }

  std::vector<SessionTabMenuEntry> tabMenuEntries(const QString& key,
                                                  std::function<void()> close) override;

 protected:
  bridge::Task<bridge::WindowCalls::Answer> answerWindowCall(QString method, QString argument,
                                                             int fromWindowId) override;

 private:
  void addCameraTab(const CameraLaunch& launch);
  void newViewCamera(const CameraLaunch& launch);

  ViewCameraCalls* calls_ = nullptr;
};

}  // namespace tellmora::desktop
