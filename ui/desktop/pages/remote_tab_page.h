// ConnectionTabPage: the tabs of a remote-control window, one RemotePage per
// peer, in the tabbed window shell: the first tab from the window's
// arguments, the inbound inter-window calls, the session tab's look (the
// connection picture with its tooltip, the unread badge) and menu, the
// asking before the window closes, closing the window when its last tab
// goes, the relative-mouse hint and the window's tab counter
// ("remote_count_").
//
// GUI thread of its window. Coroutines check that the page still lives after
// each wait.
#pragma once

#include "bridge/clock.h"
#include "bridge/host_channel.h"
#include "bridge/task.h"
#include "bridge/window_context.h"
#include "common/observable.h"
#include "desktop/pages/remote_page.h"
#include "desktop/pages/session_tab_parts.h"
#include "desktop/widgets/tabbar_widget.h"

#include "json/value.h"

#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tellmora::desktop {

class DesktopTab;

// The number of tabs of this window, registered under "remote_count_".
struct RemoteCountState {
  static constexpr const char* kTag = "remote_count_";
  // Set to 1, registered first when absent.
  static Observable<int>& init(bridge::WindowContext& window);
  static Observable<int>& find(bridge::WindowContext& window);
};

// A window argument or a "new_remote_desktop" argument, read.
struct RemoteLaunch {
  RemotePageArgs page;
  std::optional<QRectF> screenRect;
};
// None (with the reason) when a key has another type, "id" is missing or
// "session_id" is not a UUID text; null counts as absent.
std::optional<RemoteLaunch> readRemoteLaunch(const zel::json::Value& args, QString& error);

// The argument as a call's log line shows it: "password", "switch_uuid" and
// "connToken" members become "***".
QString maskRemoteCallArgument(const QString& argument);

// "N/A" for none; past 40 characters a line break at index 39 (a space
// there is replaced, any other character kept).
QString fingerprintDisplayText(const QString& fingerprint);

// The translated description of a connection, with its stream type ("Relay"
// shown as "TCP") in parentheses when there is one.
QString connectionText(bridge::WindowContext& window, bool secure, bool direct, const QString& streamType);

using RemoteTabMenuEntry = SessionTabMenuEntry;

class ConnectionTabPage : public QWidget, public SessionTabClosing {
  Q_OBJECT
 public:
  ConnectionTabPage(bridge::WindowContext& ctx, const zel::json::Value& args, QWidget* parent = nullptr);
  ~ConnectionTabPage() override;

  DesktopTabController& controller() { return *controller_; }
  DesktopTab* tab() const { return tab_; }
  RemotePage* pageOf(const QString& key) const;

  bridge::Task<bridge::WindowCalls::Answer> handleWindowCall(QString method, QString argument, int fromWindowId);
  // The shell's question before the window closes: false keeps it.
  bridge::Task<std::optional<bool>> handleWindowCloseButton();
  // The entries of a tab's menu, in order.
  std::vector<RemoteTabMenuEntry> tabMenuEntries(const QString& key, std::function<void()> close);
  // Opens the tab's menu at a global position once the session has its peer info.
  void showTabMenu(const QString& key, QPoint globalPos);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void addRemoteTab(const RemoteLaunch& launch);
  void onSelected(const QString& key);
  void onRemoveId(const QString& key);
  void updateCounter();
  bridge::Task<void> closeTabByButton(QString key);
  bridge::Task<void> loopCloseWindow();
  QWidget* tabContent(const QString& key, QWidget* icon, QWidget* label);
  QWidget* relativeMouseHint();

  bridge::WindowContext& ctx_;
  std::shared_ptr<DesktopTabController> controller_;
  DesktopTab* tab_ = nullptr;
  std::optional<QString> firstKey_;
  std::optional<int> firstDisplay_;
  bool hasScreenRect_ = false;
  bool shown_ = false;
  bool closing_ = false;
  bridge::TimerHandle restoreFrame_;
  std::vector<bridge::TimerHandle> windowSteps_;
};

}  // namespace tellmora::desktop
