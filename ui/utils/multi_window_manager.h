// QuorvexMultiWindowManager: one per window (quorvexWinManager(ctx)), over
// the host's window controller (WindowContext::windowCalls()).
//
// In the main window it remembers the session windows it opened, per kind
// and in creation order, and which windows are shown, and it decides whether
// a new connection goes to an existing window or to a new one. In every
// window it is the way to call another window. Only the main window's manager
// opens windows.
//
// Inter-window calls carry texts: a text argument or answer goes as it is
// (a peer id, "true"), a map, list or bool as its JSON text. Every call
// answers none when the target window has no handler, is gone or failed.
// Without a controller (a window opened without a host) calls answer none
// and operations are skipped.
//
// Loop thread of its window only. Coroutines check after each await that the
// manager still lives (it goes with its window).
#pragma once

#include "bridge/clock.h"
#include "bridge/host_channel.h"
#include "bridge/task.h"
#include "bridge/window_context.h"
#include "consts.h"

#include <QObject>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace tellmora {

struct MultiWindowCallResult {
  std::optional<QString> reply;  // none: nobody was called, or a session was handed over
};

// The optional values of a connection, as the window arguments carry them.
struct SessionOptions {
  std::optional<QString> password = std::nullopt;
  std::optional<bool> forceRelay = std::nullopt;
  std::optional<QString> switchUuid = std::nullopt;
  std::optional<bool> isRDP = std::nullopt;
  std::optional<bool> isSharedPassword = std::nullopt;
  std::optional<QString> connToken = std::nullopt;
};

// The local option that puts new remote-control connections into tabs.
inline constexpr char kOptionOpenNewConnInTabs[] = "enable-open-new-connections-in-tabs";

class QuorvexMultiWindowManager : public QObject {
 public:
  using Handler = bridge::WindowCalls::Handler;
  using Listener = std::function<bridge::Task<void>()>;

  explicit QuorvexMultiWindowManager(bridge::WindowContext& ctx);
  ~QuorvexMultiWindowManager() override;

  // The method on the first shown window of the kind, else its first window
  // (Main: window 0); an empty result without any window of the kind.
  bridge::Task<MultiWindowCallResult> call(WindowType type, QString method, QString argument);

  // A connection of each kind; each passes only the options its kind reads
  // (the remote window takes no connection token and no isRDP, the camera
  // view no switch uuid).
  bridge::Task<MultiWindowCallResult> newRemoteDesktop(QString id, SessionOptions options = {});
  bridge::Task<MultiWindowCallResult> newFileTransfer(QString id, SessionOptions options = {});
  bridge::Task<MultiWindowCallResult> newViewCamera(QString id, SessionOptions options = {});
  bridge::Task<MultiWindowCallResult> newPortForward(QString id, bool isRDP,
                                                     SessionOptions options = {});
  // Asks the terminal windows newest first; never adds a tab by "new_terminal".
  bridge::Task<MultiWindowCallResult> newTerminal(QString id, SessionOptions options = {});

  bridge::Task<MultiWindowCallResult> newSession(WindowType type, QString method, QString id,
                                                 SessionOptions options);
  bridge::Task<MultiWindowCallResult> _newSession(bool openInTabs, WindowType type, QString method,
                                                  QString id, QString arguments,
                                                  std::optional<QRectF> screenRect = std::nullopt);
  // Opens a window of the kind (1280 + 20·id by 720 + 20·id, centred, unless
  // it goes to a given screen), titles it, shows it and gives its id.
  bridge::Task<int> newSessionWindow(WindowType type, QString id, QString arguments,
                                     bool withScreenRect);

  // Complete after every active-window listener ran, in order.
  bridge::Task<void> registerActiveWindow(int windowId);
  bridge::Task<void> unregisterActiveWindow(int windowId);
  // Closes every session window, the kinds side by side and the windows of a
  // kind one after another, saving their frames first.
  bridge::Task<void> closeAllSubWindows();
  void clearWindowType(WindowType type);

  bridge::Task<void> openMonitorSession(int windowId, QString peerId, int display, int displayCount,
                                        std::optional<QRectF> screenRect, int windowTypeIndex);
  bridge::Task<void> moveTabToNewWindow(int windowId, QString peerId, QString sessionId,
                                        WindowType type);
  // Main window: the "remote_window_coords" texts of the shown remote windows
  // other than `windowId`, in list order.
  bridge::Task<QStringList> getOtherRemoteWindowCoords(int windowId);
  // Session window: the main window's list of those texts for this window.
  bridge::Task<QStringList> getOtherRemoteWindowCoordsFromMain();

  // This window's one handler of inter-window calls; a later one replaces it.
  void setMethodHandler(Handler handler);

  // Listeners run after every change of the active set; the id removes one.
  int addActiveWindowListener(Listener listener);
  void removeActiveWindowListener(int listenerId);

  // Window ids shown, in the order they became so.
  const std::vector<int>& activeWindowIds() const { return active_; }
  // Session windows hidden by their user (never the main window).
  const std::vector<int>& inactiveWindowIds() const { return inactive_; }
  // Main: [0]; Unknown: none; other kinds in creation order.
  std::vector<int> windowIdsOfType(WindowType type) const;
  // "{0, 2}" as the log shows the active set.
  QString activeWindowText() const;

  // The main window's listener of the active set: once no window is shown
  // (the main window hidden too), closes every session window, closes the
  // main window and sends the host "terminate" at once and every 30 ms
  // until the process ends.
  bridge::Task<void> onActiveWindowChanged();
  static constexpr int kTerminateRepeatMs = 30;

  // The main window's own part in closing everything: prevent-close off and
  // close. Until the main window installs one, nothing is done there.
  std::function<bridge::Task<void>()> closeMainWindow;

 private:
  bridge::Task<void> closeWindows(WindowType type);
  bridge::Task<void> runListeners();
  bridge::Task<bool> askActive(int windowId, QString method, QString argument);
  bridge::Task<MultiWindowCallResult> callWindow(int windowId, QString method, QString argument);

  bridge::WindowContext& ctx_;
  std::vector<int> active_;
  std::vector<int> inactive_;
  std::map<WindowType, std::vector<int>> windows_;
  std::vector<std::pair<int, Listener>> listeners_;
  int nextListenerId_ = 1;
  bool closing_ = false;
  bridge::TimerHandle terminating_;
};

QuorvexMultiWindowManager& quorvexWinManager(bridge::WindowContext& ctx);

// The window arguments as the manager writes them (keys in its orders).
QString newSessionArguments(WindowType type, const QString& id, const SessionOptions& options);
QString newTerminalArguments(const QString& id, const SessionOptions& options);
QString moveTabArguments(WindowType type, const QString& id, int tabWindowId,
                         const QString& sessionId);
QString monitorSessionArguments(int typeIndex, const QString& id, int tabWindowId, int display,
                                const std::vector<int>& displays,
                                const std::optional<QRectF>& screenRect);

}  // namespace tellmora
