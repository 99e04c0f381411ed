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
#include <optional>
#include <vector>

namespace tellmora::desktop {

// The number of tabs of this window, registered under "remote_count_".
struct RemoteCountState {
  static constexpr const char* kTag = "remote_count_";
  // Set to 1, registered first when absent.
  static Observable<int>& init(bridge::WindowContext& window);
  static Observable<int>& find(bridge::WindowContext& window);
  // Set to `tabs` when registered.
  static void follow(bridge::WindowContext& window, int tabs);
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
QString connectionText(bridge::WindowContext& window, bool secure, bool direct,
                       const QString& streamType);

using RemoteTabMenuEntry = SessionTabMenuEntry;

class ConnectionTabPage : public SessionTabsPage {
  Q_OBJECT
 public:
  ConnectionTabPage(bridge::WindowContext& ctx, const zel::json::Value& args,
                    QWidget* parent = nullptr);
  ~ConnectionTabPage() override;

  RemotePage* pageOf(const QString& key) const;

  bridge::Task<bridge::WindowCalls::Answer> handleWindowCall(QString method, QString argument,
                                                             int fromWindowId);
  std::vector<RemoteTabMenuEntry> tabMenuEntries(const QString& key,
                                                 std::function<void()> close) override;

 protected:
  bridge::Task<bridge::WindowCalls::Answer> answerWindowCall(QString method, QString argument,
                                                             int fromWindowId) override;
  // The tab's relative mouse mode goes with it.
  void forgetTab(const QString& key) override;

 private:
  void addRemoteTab(const RemoteLaunch& launch);
};

}  // namespace tellmora::desktop
