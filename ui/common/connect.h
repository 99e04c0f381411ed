// Connecting from any window, links, and the window-wide actions several
// screens share (bringing a window to the front, rebuilding windows, another
// display of a peer, a session's video, the tab label of a peer).
//
// Only the main window opens sessions: other windows ask it ("connect"). Link
// and call arguments reach the log with their secrets masked. Loop thread of
// the window only; tasks end early when their window goes.
#pragma once

#include "bridge/task.h"
#include "consts.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace tellmora::bridge {
class WindowContext;
}
namespace tellmora::platform {
class AppLinks;
class WindowManager;
}  // namespace tellmora::platform

namespace tellmora {

struct ConnectOptions {
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isTerminal = false;
  bool isTcpTunneling = false;
  std::optional<QString> password = std::nullopt;
  std::optional<bool> isSharedPassword = std::nullopt;
  std::optional<QString> connToken = std::nullopt;
};

// Blanks go, the core resolves a relay id (force relay when it changed the
// id); the main window opens the session, any other window asks it to.
bridge::Task<void> connect(bridge::WindowContext& ctx, QString id, ConnectOptions options = {});
// The main window's choice of session kind for a connection.
bridge::Task<void> connectMainDesktop(bridge::WindowContext& ctx, QString id,
                                      std::optional<bool> forceRelay, bool isFileTransfer,
                                      bool isRDP, bool isTcpTunneling, bool isTerminal,
                                      bool isViewCamera, std::optional<QString> password,
                                      std::optional<bool> isSharedPassword,
                                      std::optional<QString> connToken);

// What a list of link arguments (or a link as its first item), a link text
// asks to open; true when handled. The session starts in a later turn.
bool handleUriLink(bridge::WindowContext& ctx, const QStringList& cmdArgs);
bool handleUriLink(bridge::WindowContext& ctx, const QString& uri);
// The link the application was opened with; true when it was handled.
bridge::Task<bool> initUniLinks(bridge::WindowContext& ctx);
// Links received from now on: to handleUriLink, or as text to the core.
void listenUniLinks(bridge::WindowContext& ctx, bool handleByUi = true);

// The main window (no id) or a session window to the front.
bridge::Task<void> windowOnTop(bridge::WindowContext& ctx,
                               std::optional<int> windowId = std::nullopt);
void reloadCurrentWindow(bridge::WindowContext& ctx);
// This window, then every session window by "rebuild" (not awaited).
bridge::Task<void> reloadAllWindows(bridge::WindowContext& ctx);

// Asks the main window to open `display` of the peer (-1: all of its
// `displayCount` displays) in a new tab or window.
void openMonitorInNewTabOrWindow(bridge::WindowContext& ctx, int display, const QString& peerId,
                                 int displayCount, std::optional<QRectF> screenRect = std::nullopt);
// Another display of the tab's peer in the same tab (-1: all of its
// `displayCount` displays): asks the core to switch. The caller moves the
// session's models (FfiModel::switchToNewDisplay).
void openMonitorInTheSameTab(bridge::WindowContext& ctx, int display, QUuid sessionId,
                             int displayCount);
// Closes the tab of that peer (none: the selected tab), through the tab shell.
void closeConnection(bridge::WindowContext& ctx, std::optional<QString> id = std::nullopt);
// Every display in turn when all are shown (-1), else the current one.
bridge::Task<void> sessionRefreshVideo(bridge::WindowContext& ctx, QUuid sessionId,
                                       int currentDisplay, int displayCount);
bridge::Task<void> start_service(bridge::WindowContext& ctx, bool start);
bridge::Task<bool> callMainCheckSuperUserPermission(bridge::WindowContext& ctx);

// The alias, else the peer id; with "@" and the peer's host name when the
// label does not hold it already (letter case aside).
QString getDesktopTabLabel(bridge::WindowContext& ctx, const QString& peerId, const QString& alias);

// Every blank made a no-break space.
QString nonBreaking(const QString& text);

// What the window-wide actions reach of the window and of later layers;
// one per window (windowActions(ctx)). Unset entries do nothing.
struct WindowActions {
  WindowActions();
  ~WindowActions();
  // This window's own window manager (none for a window without one).
  platform::WindowManager* windowManager = nullptr;
  // Rebuilds this window's views.
  std::function<void()> rebuild;
  // The main window shows a connected id in its id field.
  std::function<void(const QString& formattedId)> showConnectedId;
  // The tab shell closes a peer's tab.
  std::function<void(std::optional<QString> id)> closeConnection;
  // Links received while running (listenUniLinks).
  std::unique_ptr<platform::AppLinks> links;
};
WindowActions& windowActions(bridge::WindowContext& ctx);

}  // namespace tellmora
