// Pieces the session windows with one tab per peer (remote control, camera
// view) share: the session tab's icon and content (connection picture with
// its tooltip, unread badge, menu on a secondary press), the tab menu's
// popup, the window's close question, the bounded close loop of an empty
// window, placing the window for a new connection, the answer to
// "remote_window_coords" and the tab page both windows build on
// (SessionTabsPage).
//
// GUI thread of the window. The coroutines take what they need by value and
// stop when their owner is gone.
#pragma once

#include "bridge/clock.h"
#include "bridge/host_channel.h"
#include "bridge/task.h"
#include "bridge/window_context.h"
#include "consts.h"
#include "desktop/widgets/desktop_tab.h"

#include "json/value.h"

#include <QIcon>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QBoxLayout;
class QLabel;

namespace tellmora::models {
class FFI;
}

namespace tellmora::desktop {

class DesktopTabController;
class DesktopTabShell;
class ToolbarState;

// The desktop-window picture of a session tab: filled when selected.
QIcon sessionTabIcon(bool filled);

// Icon and label; with a known connection type also the connection picture
// ("assets/<secure><direct>.svg", 18 px, tooltip: connection text,
// "Fingerprint:" and the fingerprint as `fingerprintText` shows it) and the
// unread badge. A secondary press calls openMenu with the global position.
class SessionTabContent : public QWidget {
 public:
  SessionTabContent(bridge::WindowContext& ctx, QString key, QWidget* icon, QWidget* label,
                    std::function<QString(const QString&)> fingerprintText,
                    std::function<void(const QString& key, QPoint globalPos)> openMenu);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void refresh();

  bridge::WindowContext& ctx_;
  QString key_;
  std::function<QString(const QString&)> fingerprintText_;
  std::function<void(const QString&, QPoint)> openMenu_;
  QLabel* picture_ = nullptr;
  QWidget* gap_ = nullptr;
  QWidget* badgeGap_ = nullptr;
  QWidget* badge_ = nullptr;
};

struct SessionTabMenuEntry {
  QString text;  // untranslated; empty: a divider
  std::function<void()> action;
};
// The entries in the shell's popup at a global position over `anchor`'s window,
// in rows of the usual height with dividers of kSessionTabMenuDividerHeight.
inline constexpr int kSessionTabMenuDividerHeight = 12;
void showSessionTabMenu(bridge::WindowContext& ctx, QWidget* anchor,
                        std::vector<SessionTabMenuEntry> entries, QPoint globalPos);
// Closes the open tab menu, if any.
void closeSessionTabMenu(bridge::WindowContext& ctx);

// The window's close button: with one tab the close audit (cancelled: false),
// with fewer than two all tabs go; with more the confirmation when
// "enable-confirm-closing-tabs" is on. None once the owner is gone.
struct WindowCloseQuestion {
  std::function<bridge::Task<bool>(const QString& key)>
      closeAuditCancelled;  // unset: not cancelled
  std::function<bridge::Task<bool>()> confirm;
};
bridge::Task<std::optional<bool>> askCloseSessionWindow(
    bridge::WindowContext* ctx, QPointer<QObject> owner,
    std::shared_ptr<DesktopTabController> controller, WindowCloseQuestion question);

// The close settings of a session window's tab page: its close loop's rounds
// and the questions asked before tabs go.
struct SessionTabClosing {
  static constexpr int kCloseRounds = 20;
  static constexpr int kCloseRoundMs = 100;

  // Until the end-of-connection note is here: true when the user cancelled.
  std::function<bridge::Task<bool>(const QString& key)> closeAuditCancelled;
  // The shell's confirmation for closing several tabs (tests replace it).
  std::function<bridge::Task<bool>()> closeConfirm;
};

// Up to `rounds` rounds: stop when a tab is back or the window is hidden,
// else ask the host to close it and wait `roundMs` on the window's clock.
bridge::Task<void> loopCloseEmptyWindow(bridge::WindowContext* ctx, QPointer<QObject> owner,
                                        std::shared_ptr<DesktopTabController> controller,
                                        int rounds, int roundMs);

// A new connection's window: out of full screen, placed for the connection,
// then brought to the front after a zero delay.
bridge::Task<void> placeNewConnectionWindow(bridge::WindowContext* ctx, QPointer<QObject> owner,
                                            QString peerId, int tabsBefore, WindowType type,
                                            std::optional<int> display,
                                            std::optional<QRectF> screenRect);

// The session hub of a tab's page; null for a page of another kind.
using TabHub = std::function<std::shared_ptr<models::FFI>(QWidget* page)>;

// "get_remote_list": the tab keys joined with ",".
QString tabKeysAnswer(const DesktopTabController& controller);
// "get_session_id_list": key "," session id of every session tab, joined with ";".
QString tabSessionsAnswer(const DesktopTabController& controller, const TabHub& hubOf);
// "get_cached_session_data" {"id", "close"}: the cached data text of the
// peer's tab; with "close" true the tab closes and hands its core session on
// (RemoteWindowState::closeSessionOnDispose). None (logged) for a missing tab
// or a bad argument.
std::optional<QString> cachedSessionDataAnswer(bridge::WindowContext& ctx,
                                               DesktopTabController& controller,
                                               const QString& argument, const TabHub& hubOf);
// The {"id": text, "display": integer} of "active_display_session".
struct KeyAndDisplay {
  QString key;
  int display = 0;
};
std::optional<KeyAndDisplay> readKeyAndDisplay(const QString& argument);

// The RemoteWindowCoords JSON of the session (moving its cursor model to its
// local position first); none without the displays' rectangle, a window
// controller or a readable frame (logged).
bridge::Task<std::optional<QString>> windowCoordsAnswer(bridge::WindowContext* ctx,
                                                        QPointer<QObject> owner,
                                                        std::shared_ptr<models::FFI> hub);

// The inbound calls both session windows answer alike over their tab
// controller: "disable_grab_keyboard" (nothing: no keyboard grab),
// "onDestroy", "rebuild", "active_session" and "active_display_session"
// ("true" with the tab selected and the window brought to the front, else
// "false"), "get_remote_list", "get_session_id_list",
// "get_cached_session_data", "remote_window_coords" (of the selected tab)
// and "set_fullscreen". Any other method gets none.
struct SessionTabCallHooks {
  TabHub hubOf;
  std::function<void()> reload;
  std::function<bridge::Task<void>()> toFront;
  bool camera = false;  // the tabs are camera views
  QString logName;      // the window's log prefix, as "[Remote Page]"
};
struct SessionTabCallAnswer {
  bridge::WindowCalls::Answer answer;
  bool readOnly = false;  // a lookup or a selection: the window's tab count is left alone
};
bridge::Task<SessionTabCallAnswer> answerSessionTabCall(
    bridge::WindowContext* ctx, QPointer<QObject> owner,
    std::shared_ptr<DesktopTabController> controller, QString method, QString argument,
    SessionTabCallHooks hooks);

// A session window's inbound call, logged under the window's log name with
// its secrets masked: `newTabMethod` goes to `newTab` with its argument, the
// rest as above; the window's tab count follows all but the read-only calls.
struct SessionWindowCallHooks {
  SessionTabCallHooks shared;
  QString newTabMethod;
  std::function<void(const QString& argument)> newTab;
};
bridge::Task<bridge::WindowCalls::Answer> answerSessionWindowCall(
    bridge::WindowContext* ctx, QPointer<QObject> owner,
    std::shared_ptr<DesktopTabController> controller, QString method, QString argument,
    int fromWindowId, SessionWindowCallHooks hooks);

// The tab page of a session window, one page per peer, in the tabbed window
// shell: the tab controller (registered for the window), the session tabs'
// look, selecting a tab (current session, window title, unread count read),
// the window's tab counter, the launch rectangle (full screen there) or the
// restored position, the inbound calls taken once shown, the close question
// and loop, and the menu entries both kinds offer. A kind adds its own page,
// tail, fingerprint text, calls and further entries.
class SessionTabsPage : public QWidget, public SessionTabClosing {
  Q_OBJECT
 public:
  struct Kind {
    DesktopTabType tabType;
    WindowType windowType;
    const char* moveName;  // the window type in "move_tab_to_new_window"
  };
  ~SessionTabsPage() override;

  DesktopTabController& controller() { return *controller_; }
  DesktopTab* tab() const { return tab_; }
  // The window started from a launch rectangle, in full screen.
  bool fullscreenStart() const { return hasScreenRect_; }
  // The shell's question before the window closes: false keeps it.
  bridge::Task<std::optional<bool>> handleWindowCloseButton();
  // The entries of a tab's menu, in order.
  virtual std::vector<SessionTabMenuEntry> tabMenuEntries(const QString& key,
                                                          std::function<void()> close) = 0;
  // Opens the tab's menu at a global position once the session has its peer info.
  void showTabMenu(const QString& key, QPoint globalPos);

 protected:
  SessionTabsPage(bridge::WindowContext& ctx, Kind kind, TabHub hubOf, QWidget* parent);

  void showEvent(QShowEvent* event) override;
  // The window's inbound calls, taken once the page is shown.
  virtual bridge::Task<bridge::WindowCalls::Answer> answerWindowCall(QString method,
                                                                     QString argument,
                                                                     int fromWindowId) = 0;
  // What a kind keeps of a tab beyond the shared states, dropped when it goes.
  virtual void forgetTab(const QString& /*key*/) {}

  // A launch rectangle: the window moves there and goes full screen (no
  // restored position then). Neither for a window that takes a tab moved
  // out of another one: its start placed it beside that window.
  void takeScreenRect(const zel::json::Value& args);
  // The first tab's key and display name the restored position; its
  // selection (and every later one) follows.
  void startWith(const QString& key, std::optional<int> display);
  // The tab view's options: the close question, the accent border, the
  // session tab content with its menu.
  DesktopTabOptions tabOptions(QWidget* tail,
                               std::function<QString(const QString&)> fingerprintText);
  // The tab view in `into` (its widgets under `holder`), routed through the
  // host's window controller when there is one, else the window manager;
  // window events reach every page through `forward`.
  void buildTabView(DesktopTabOptions options, QWidget* holder, QBoxLayout* into,
                    std::function<void(QWidget* page, bridge::WindowEvent event)> forward);
  // A tab of that peer is only selected: no new page resets its states.
  bool selectExisting(const QString& id);
  // The peer's tab with its page; its close button asks the close audit.
  void addSessionTab(const QString& id, QWidget* page);
  // A new connection's window placement once the current step is done.
  void placeForNewConnection(const QString& id, int tabsBefore, std::optional<int> display,
                             std::optional<QRectF> screenRect);
  void updateCounter();
  // The close audit (cancelled: the tab stays), then the tab closes and `done` runs.
  bridge::Task<void> closeTab(QString key, std::function<void()> done);

  // Entries of the tab menu; `close` closes the menu.
  SessionTabMenuEntry toolbarEntry(const std::shared_ptr<ToolbarState>& toolbar,
                                   const QUuid& sessionId, std::function<void()> close);
  // Only with more than one tab.
  std::optional<SessionTabMenuEntry> moveTabEntry(const QString& key, const QUuid& sessionId,
                                                  std::function<void()> close);
  SessionTabMenuEntry fingerprintEntry(const QString& key, std::function<void()> close);
  SessionTabMenuEntry closeEntry(const QString& key, std::function<void()> close);

  // The kind's destructor calls it first: the view, then the pages (while
  // the window they read lives), then the controller's registration.
  void endTabs();

  bridge::WindowContext& ctx_;
  const Kind kind_;
  const TabHub hubOf_;
  std::shared_ptr<DesktopTabController> controller_;
  DesktopTab* tab_ = nullptr;
  bool shown_ = false;

 private:
  void onSelected(const QString& key);
  void onRemoved(const QString& key);
  bridge::Task<void> loopCloseWindow();

  std::optional<QString> firstKey_;
  std::optional<int> firstDisplay_;
  bool hasScreenRect_ = false;
  bool takesMovedTab_ = false;
  bool closing_ = false;
  bridge::TimerHandle restoreFrame_;
  std::vector<bridge::TimerHandle> windowSteps_;
};

}  // namespace tellmora::desktop
