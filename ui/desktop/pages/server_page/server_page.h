// The connection manager's window ("--cm"): one tab per incoming
// connection, each holding its client panel, with the chat or, for a
// file-transfer client, the file-transfer log as a side page. Unless the
// local option "allow-remote-cm-modification" is on, the panels take no
// keyboard focus and pointer input that arrives with remote mouse movement
// is blocked, so a remote controller cannot accept itself.
#pragma once

#include "bridge/task.h"
#include "bridge/window_context.h"
#include "common/observable.h"
#include "models/server_model.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QStackedWidget;

namespace tellmora::platform {
class WindowManager;
}

namespace tellmora::desktop {

class DesktopTab;
class DesktopTabController;

inline constexpr int kCmPanelWidth = 300;
inline constexpr int kCmWideWidth = 700;
inline constexpr int kCmTabLabelWidth = 100;  // a tab's label at most

// Panel and side-page widths for a window `width` wide (side 0: none).
struct CmWidths {
  int panel;
  int side;
  bool operator==(const CmWidths&) const = default;
};
CmWidths cmWidths(int width);

// The tab bar's close button: fewer than two tabs close at once; with more,
// "enable-confirm-closing-tabs" (on unless "N") asks `confirm` first. True
// when the window is to close.
bridge::Task<bool> closesOnCloseButton(bridge::WindowContext& ctx, int tabCount,
                                       std::function<bridge::Task<bool>()> confirm);

// The clients' tabs over the window's tab controller, each page a client
// panel.
class ControllerClientTabs : public models::ClientTabs {
 public:
  ControllerClientTabs(bridge::WindowContext& ctx, DesktopTabController& controller)
      : ctx_(ctx), controller_(controller) {}
  void add(const std::shared_ptr<models::Client>& client) override;
  void remove(int index) override;
  void clear() override;
  void jumpTo(int index) override;
  int length() const override;
  int selected() const override;
  QString keyAt(int index) const override;

 private:
  bridge::WindowContext& ctx_;
  DesktopTabController& controller_;
};

class ConnectionManager;

class DesktopServerPage : public QWidget {
  Q_OBJECT
 public:
  DesktopServerPage(bridge::WindowContext& ctx, platform::WindowManager* windowManager,
                    QWidget* parent = nullptr);
  ~DesktopServerPage() override;

  DesktopTabController& controller() { return *controller_; }
  ConnectionManager& content() { return *content_; }
  // Closes every connection and the hub, then ends the application; once.
  void closeWindow();
  bool closing() const { return closing_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bridge::Task<void> onWindowClose();

  bridge::WindowContext& ctx_;
  platform::WindowManager* windowManager_;
  std::shared_ptr<DesktopTabController> controller_;
  ConnectionManager* content_ = nullptr;
  bool closing_ = false;
};

class ConnectionManager : public QWidget {
  Q_OBJECT
 public:
  ConnectionManager(bridge::WindowContext& ctx, DesktopTabController& controller,
                    platform::WindowManager* windowManager, QWidget* parent = nullptr);
  ~ConnectionManager() override;

  Observable<bool> panelBlocked{false};
  Observable<bool> sidePageBlocked{false};
  bool showsWaiting() const;
  DesktopTab* tabView() const { return tab_; }
  // The side page now shown (the chat page or the file log), or null.
  QWidget* sidePage() const { return side_; }
  // The tab controller's selection: chat key, title and file log follow.
  void onSelected(const QString& key);
  bridge::Task<bool> handleWindowCloseButton();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  void buildSidePage();
  QWidget* buildPageRow(QWidget* pageView);
  void onResumed();

  bridge::WindowContext& ctx_;
  DesktopTabController& controller_;
  platform::WindowManager* windowManager_;
  QStackedWidget* stack_ = nullptr;
  QWidget* waiting_ = nullptr;
  DesktopTab* tab_ = nullptr;
  QWidget* sideHolder_ = nullptr;
  QPointer<QWidget> side_;
  bool sideIsLog_ = false;
  bridge::TimerHandle unreadTimer_;
};

}  // namespace tellmora::desktop
