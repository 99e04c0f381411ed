/*
 * Turns ids and links into session windows and carries window-level requests to the core, the
 * multi-window manager and other windows. The main window opens a connection through its manager,
 * while any other window sends it to the main window as a JSON request. Links a window handles
 * itself pass through handleLinkArgs, which starts the session in a queued turn. The callbacks and
 * pointers that belong to a window sit in its WindowActions slot and may be unset. Coroutines hold
 * the context by reference, so after a co_await many check a QPointer to the manager before they
 * touch it again.
 */
#include "common/connect.h"

#include "bridge/core_errors.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/log_masking.h"
#include "common/option_rules.h"
#include "common/shell_log.h"
#include "common/uri_links.h"
#include "common/window_frame.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/app_links.h"
#include "platform/window_manager.h"
#include "utils/multi_window_manager.h"

#include <QMetaObject>
#include <QPointer>

#include <exception>

namespace tellmora {

using bridge::Task;

namespace {

constexpr char kTerminalAdminEnv[] = "IS_TERMINAL_ADMIN";

std::string utf8(const QString& text) { return text.toStdString(); }

// An absent value is written as null, not left out, so the key is present either way and an empty
// text stays distinct from none.
void writeText(zel::json::Writer& out, const char* key, const std::optional<QString>& value) {
  out.key(key);
  if (value) {
    out.string(utf8(*value));
  } else {
    out.null();
  }
}

// Keeps three states apart: true, false and null for not given.
void writeFlag(zel::json::Writer& out, const char* key, const std::optional<bool>& value) {
  out.key(key);
  if (value) {
    out.boolean(*value);
  } else {
    out.null();
  }
}

// Removes white space anywhere in the id, so "123 456 789" becomes "123456789". isSpace also
// covers the no-break space that nonBreaking puts in.
QString withoutBlanks(const QString& id) {
  QString out;
  for (const QChar c : id) {
    if (!c.isSpace()) out += c;
  }
  return out;
}

// The session a link names, opened through the main window's manager.
Task<void> openLinkTarget(bridge::WindowContext& ctx, LinkTarget target) {
  auto& manager = quorvexWinManager(ctx);
  const QPointer<QuorvexMultiWindowManager> alive(&manager);
  SessionOptions options{.password = target.password, .forceRelay = target.forceRelay};
  Task<MultiWindowCallResult> opened;
  switch (target.type) {
    case UriLinkType::remoteDesktop:
      // Only a remote desktop session gets the switch uuid; the other kinds open without it.
      options.switchUuid = target.switchUuid;
      opened = manager.newRemoteDesktop(target.id, options);
      break;
    case UriLinkType::fileTransfer:
      opened = manager.newFileTransfer(target.id, options);
      break;
    case UriLinkType::viewCamera:
      opened = manager.newViewCamera(target.id, options);
      break;
    case UriLinkType::portForward:
      // The second argument tells a plain port forward (false) from an RDP one (true, in the next
      // case).
      opened = manager.newPortForward(target.id, false, options);
      break;
    case UriLinkType::rdp:
      opened = manager.newPortForward(target.id, true, options);
      break;
    case UriLinkType::terminal:
      // Only for the terminal this link really starts.
      if (target.terminalAdmin)
        ctx.bind().mainSetEnv(QString::fromLatin1(kTerminalAdminEnv), QStringLiteral("Y"));
      opened = manager.newTerminal(target.id, options);
      break;
  }
  co_await std::move(opened);
  (void)alive;
}

// Shared end of both handleUriLink forms. No list means the text was not a usable link, and an
// empty list means only bring the window up. True says the request was accepted; the session opens
// later and may still fail. `shown` is the text for the log, prepared by the caller.
bool handleLinkArgs(bridge::WindowContext& ctx, const std::optional<QStringList>& args,
                    const QString& shown) {
  if (!args) {
    qCInfo(lcShell).noquote() << QStringLiteral("Link not handled: ") + shown;
    return false;
  }
  if (args->isEmpty()) {
    bridge::spawn(windowOnTop(ctx), "window on top");
    return true;
  }
  QString why;
  auto target = readLinkArgs(*args, &why);
  if (!target) {
    qCInfo(lcShell).noquote()
        << QStringLiteral("Link arguments not handled (%1): %2").arg(why, describeArgs(*args));
    return false;
  }
  // Started in a later turn: the main window hides itself first.
  auto& manager = quorvexWinManager(ctx);
  // The manager is the context object of the queued call, so Qt drops the call if the manager is
  // destroyed first and the captured ctx is not used then. The target is copied into the lambda
  // and again into the coroutine, which outlives the lambda.
  QMetaObject::invokeMethod(
      &manager,
      [&ctx, target = *target] { bridge::spawn(openLinkTarget(ctx, target), "open link"); },
      Qt::QueuedConnection);
  return true;
}

}  // namespace

WindowActions::WindowActions() = default;
WindowActions::~WindowActions() = default;

WindowActions& windowActions(bridge::WindowContext& ctx) { return ctx.slot<WindowActions>(); }

// Cleans the id, lets the core resolve it, then opens the session here or asks the main window to.
// An empty id does nothing. The id is taken by value because the coroutine still needs it after
// the caller has moved on.
Task<void> connect(bridge::WindowContext& ctx, QString id, ConnectOptions options) {
  if (id.isEmpty()) co_return;
  auto& actions = windowActions(ctx);
  const bool inMain = ctx.desktopType() == bridge::DesktopType::main;
  if (inMain && actions.showConnectedId) {
    try {
      actions.showConnectedId(id);
    } catch (...) {
      // The id field is only shown; the connection goes on.
    }
  }
  const QString typed = withoutBlanks(id);
  auto& manager = quorvexWinManager(ctx);
  const QPointer<QuorvexMultiWindowManager> alive(&manager);
  Task<QString> resolved = ctx.bind().mainHandleRelayId(typed);
  const QString peerId = co_await std::move(resolved);
  // The window may have closed while the core was working; from here on ctx would be a dangling
  // reference.
  if (!alive) co_return;
  // The core answering with a different id is the sign to force the relay. The comparison uses the
  // id without blanks: against the raw "123 456" even an unchanged answer "123456" would count as
  // different.
  const bool forceRelay = peerId != typed;
  if (inMain) {
    Task<void> opened =
        connectMainDesktop(ctx, peerId, forceRelay, options.isFileTransfer, false,
                           options.isTcpTunneling, options.isTerminal, options.isViewCamera,
                           options.password, options.isSharedPassword, std::nullopt);
    co_await std::move(opened);
    co_return;
  }
  std::string request;
  zel::json::Writer out(request);
  out.begin_object();
  out.key("id");
  out.string(utf8(peerId));
  // isRDP is fixed at false here, as in the direct call above, so connect() never opens an RDP
  // forward.
  for (const auto& [key, value] :
       {std::pair{"isFileTransfer", options.isFileTransfer},
        std::pair{"isViewCamera", options.isViewCamera},
        std::pair{"isTerminal", options.isTerminal},
        std::pair{"isTcpTunneling", options.isTcpTunneling}, std::pair{"isRDP", false}}) {
    out.key(key);
    out.boolean(value);
  }
  writeText(out, "password", options.password);
  writeFlag(out, "isSharedPassword", options.isSharedPassword);
  out.key("forceRelay");
  out.boolean(forceRelay);
  writeText(out, "connToken", options.connToken);
  out.end_object();
  Task<MultiWindowCallResult> asked =
      manager.call(WindowType::Main, QStringLiteral("connect"), QString::fromStdString(request));
  co_await std::move(asked);
}

// The flags are tested in a fixed order and the first one set wins: with isFileTransfer and
// isTerminal both true, a file transfer opens. With none set it is a remote desktop session.
Task<void> connectMainDesktop(bridge::WindowContext& ctx, QString id,
                              std::optional<bool> forceRelay, bool isFileTransfer, bool isRDP,
                              bool isTcpTunneling, bool isTerminal, bool isViewCamera,
                              std::optional<QString> password, std::optional<bool> isSharedPassword,
                              std::optional<QString> connToken) {
  auto& manager = quorvexWinManager(ctx);
  SessionOptions options{.password = std::move(password),
                         .forceRelay = forceRelay,
                         .isSharedPassword = isSharedPassword,
                         .connToken = std::move(connToken)};
  Task<MultiWindowCallResult> opened;
  if (isFileTransfer) {
    opened = manager.newFileTransfer(id, options);
  } else if (isViewCamera) {
    // One call serves both kinds, and isRDP alone decides which it is: with isTcpTunneling and
    // isRDP both set, the forward is opened as RDP.
    opened = manager.newViewCamera(id, options);
  } else if (isTcpTunneling || isRDP) {
    opened = manager.newPortForward(id, isRDP, options);
  } else if (isTerminal) {
    opened = manager.newTerminal(id, options);
  } else {
    // A remote-control session takes no connection token.
    options.connToken.reset();
    opened = manager.newRemoteDesktop(id, options);
  }
  co_await std::move(opened);
}

// When the first argument starts with the link prefix, it is parsed as a link and the remaining
// arguments are ignored. Otherwise the whole list is read as arguments that are already split.
bool handleUriLink(bridge::WindowContext& ctx, const QStringList& cmdArgs) {
  const QString prefix = ctx.bind().mainUriPrefixSync();
  // The prefix must not be empty, since every string starts with an empty one and plain arguments
  // would then be parsed as links.
  if (!cmdArgs.isEmpty() && !prefix.isEmpty() && cmdArgs.front().startsWith(prefix)) {
    return handleLinkArgs(ctx, urlLinkToCmdArgs(cmdArgs.front(), prefix),
                          maskSecrets(cmdArgs.front()));
  }
  // Has to return before handleLinkArgs, which takes an empty list as a request to raise the
  // window and answers true.
  if (cmdArgs.isEmpty()) return false;
  return handleLinkArgs(ctx, cmdArgs, describeArgs(cmdArgs));
}

// Does not test the prefix itself: urlLinkToCmdArgs gets it, and no list from there ends as false.
bool handleUriLink(bridge::WindowContext& ctx, const QString& uri) {
  if (uri.isEmpty()) return false;
  const QString prefix = ctx.bind().mainUriPrefixSync();
  return handleLinkArgs(ctx, urlLinkToCmdArgs(uri, prefix), maskSecrets(uri));
}

// Handles the link the application was launched with. True means that link was accepted; no link,
// a refused link and an exception all give false, so a caller need not catch anything.
Task<bool> initUniLinks(bridge::WindowContext& ctx) {
  try {
    const platform::AppLinks links(ctx.hostServices());
    const QString link = links.initialLink();
    qCInfo(lcShell).noquote() << QStringLiteral("initialLink: ") + maskSecrets(link);
    co_return !link.isEmpty() && handleUriLink(ctx, link);
  } catch (...) {
    qCWarning(lcShell).noquote() << QStringLiteral("initUniLinks failed: ") +
                                        bridge::describe_error(std::current_exception());
  }
  co_return false;
}

void listenUniLinks(bridge::WindowContext& ctx, bool handleByUi) {
  auto& actions = windowActions(ctx);
  // Stored in the slot because the listener must outlive this function. A second call replaces the
  // earlier object.
  actions.links = std::make_unique<platform::AppLinks>(ctx.hostServices());
  actions.links->listen([&ctx, handleByUi](const QString& link) {
    qCInfo(lcShell).noquote() << QStringLiteral("uni links received: ") + maskSecrets(link);
    if (link.isEmpty()) {
      qCWarning(lcShell) << "uni listen error: uri is empty.";
      return;
    }
    // Both branches call bind(), which throws while the window has no binding. Caught here, so
    // that the exception does not travel into the code that delivers links.
    try {
      if (handleByUi) {
        handleUriLink(ctx, link);
      } else {
        bridge::spawn(ctx.bind().sendUrlScheme(link), "send_url_scheme");
      }
    } catch (...) {
      qCWarning(lcShell).noquote()
          << QStringLiteral("uni links error: ") + bridge::describe_error(std::current_exception());
    }
  });
}

// Without an id this raises the window of ctx itself, step by step. With an id it asks the host's
// controller to raise that window and addresses a "show" request with the id to the main window.
Task<void> windowOnTop(bridge::WindowContext& ctx, std::optional<int> windowId) {
  qCInfo(lcShell).noquote() << QStringLiteral("Bring window '%1' on top")
                                   .arg(windowId ? QString::number(*windowId)
                                                 : QStringLiteral("null"));
  auto& manager = quorvexWinManager(ctx);
  if (!windowId) {
    platform::WindowManager* wm = windowActions(ctx).windowManager;
    const QPointer<QuorvexMultiWindowManager> alive(&manager);
    if (wm) {
      // A minimized window is restored before it is shown and focused. Each step is awaited, so
      // the next starts only once it has finished, and the window may be gone after any of them.
      if (wm->isMinimized()) {
        Task<void> restored = wm->restore();
        co_await std::move(restored);
        if (!alive) co_return;
      }
      Task<void> shown = wm->show();
      co_await std::move(shown);
      if (!alive) co_return;
      Task<void> focused = wm->focus();
      co_await std::move(focused);
      if (!alive) co_return;
    }
    // Reached without a window manager too, so the registration does not depend on the steps
    // above.
    Task<void> registered = manager.registerActiveWindow(0);
    co_await std::move(registered);
    co_return;
  }
  if (auto* calls = ctx.windowCalls()) {
    // Started without waiting, so a slow or refused focus does not hold up the show or the request
    // below.
    bridge::spawn(calls->apply(*windowId, bridge::WindowOp::focus), "focus window");
    bridge::spawn(calls->apply(*windowId, bridge::WindowOp::show), "show window");
  }
  std::string shown;
  zel::json::Writer out(shown);
  out.begin_object();
  out.key("id");
  out.integer(*windowId);
  out.end_object();
  auto told = manager.call(WindowType::Main, QStringLiteral("show"), QString::fromStdString(shown));
  (void)told;
}

void reloadCurrentWindow(bridge::WindowContext& ctx) {
  auto& actions = windowActions(ctx);
  if (!actions.rebuild) {
    qCWarning(lcShell) << "reload current window failed, global BuildContext does not exist";
    return;
  }
  actions.rebuild();
}

// Rebuilds this window first, then calls "rebuild" on the listed sub-windows. Without a window
// controller only this window is rebuilt.
Task<void> reloadAllWindows(bridge::WindowContext& ctx) {
  reloadCurrentWindow(ctx);
  auto* calls = ctx.windowCalls();
  if (!calls) co_return;
  const QPointer<QuorvexMultiWindowManager> alive(&quorvexWinManager(ctx));
  Task<std::vector<int>> listed = calls->subWindowIds();
  const std::vector<int> ids = co_await std::move(listed);
  if (!alive) co_return;
  for (const int id : ids) {
    // This window was rebuilt above. Window 2 with the list 1, 2, 3 calls 1 and 3; a window
    // without an id skips none, as an empty optional equals no number.
    if (ctx.windowId() == id) continue;
    auto rebuilt = calls->call(id, QStringLiteral("rebuild"), QString());
    (void)rebuilt;
  }
}

// Describes the monitor and the asking window to the main window. A window without an id is sent
// as 0 and one without a type as a remote desktop; the screen rectangle is added only when given.
void openMonitorInNewTabOrWindow(bridge::WindowContext& ctx, int display, const QString& peerId,
                                 int displayCount, std::optional<QRectF> screenRect) {
  std::string text;
  zel::json::Writer out(text);
  out.begin_object();
  out.key("window_id");
  out.integer(ctx.windowId().value_or(0));
  out.key("peer_id");
  out.string(utf8(peerId));
  out.key("display");
  out.integer(display);
  out.key("display_count");
  out.integer(displayCount);
  out.key("window_type");
  out.integer(windowTypeIndex(ctx.windowType().value_or(WindowType::RemoteDesktop)));
  if (screenRect) {
    writeScreenRect(out, *screenRect);
  }
  out.end_object();
  auto asked = quorvexWinManager(ctx).call(WindowType::Main, QStringLiteral("open_monitor_session"),
                                           QString::fromStdString(text));
  (void)asked;
}

void openMonitorInTheSameTab(bridge::WindowContext& ctx, int display, QUuid sessionId,
                             int displayCount) {
  QList<qint32> displays;
  // -1 selects all displays: with a displayCount of 3 the list becomes 0, 1, 2. Any other value is
  // passed on as the only entry.
  if (display == -1) {
    for (qint32 d = 0; d < displayCount; ++d) displays << d;
  } else {
    displays << display;
  }
  bridge::spawn(ctx.bind().sessionSwitchDisplay(true, sessionId, displays),
                "session_switch_display");
}

void closeConnection(bridge::WindowContext& ctx, std::optional<QString> id) {
  if (const auto& close = windowActions(ctx).closeConnection) close(std::move(id));
}

Task<void> sessionRefreshVideo(bridge::WindowContext& ctx, QUuid sessionId, int currentDisplay,
                               int displayCount) {
  auto& core = ctx.bind();
  // -1 means all displays and must be split off before the cast: as an unsigned quintptr it would
  // turn into the largest possible index.
  if (currentDisplay != -1) {
    Task<void> refreshed = core.sessionRefresh(sessionId, static_cast<quintptr>(currentDisplay));
    co_await std::move(refreshed);
    co_return;
  }
  const QPointer<QuorvexMultiWindowManager> alive(&quorvexWinManager(ctx));
  // One refresh at a time, each awaited. The check after it is needed because `core` belongs to
  // the window and goes with it.
  for (int display = 0; display < displayCount; ++display) {
    Task<void> refreshed = core.sessionRefresh(sessionId, static_cast<quintptr>(display));
    co_await std::move(refreshed);
    if (!alive) co_return;
  }
}

Task<bool> callMainCheckSuperUserPermission(bridge::WindowContext& ctx) {
  const QPointer<QuorvexMultiWindowManager> alive(&quorvexWinManager(ctx));
  Task<bool> checked = ctx.bind().mainCheckSuperUserPermission();
  const bool granted = co_await std::move(checked);
  if (!alive) co_return granted;
  // The window is shown again whether or not permission was granted. If it has closed meanwhile,
  // the answer is still returned.
  if (auto* wm = windowActions(ctx).windowManager) {
    Task<void> shown = wm->show();
    co_await std::move(shown);
  }
  co_return granted;
}

// Writes the wish to the "stop-service" option, whose sense is reversed: start = true stores
// false. Only an installed copy asks for permission first, and a refusal leaves the option as it
// was.
Task<void> start_service(bridge::WindowContext& ctx, bool start) {
  const QPointer<QuorvexMultiWindowManager> alive(&quorvexWinManager(ctx));
  if (ctx.bind().mainIsInstalled()) {
    Task<bool> checked = callMainCheckSuperUserPermission(ctx);
    const bool granted = co_await std::move(checked);
    if (!alive || !granted) co_return;
  }
  bridge::spawn(common::mainSetBoolOption(ctx, QStringLiteral("stop-service"), !start),
                "stop-service");
}

// The label is the alias, or the id without one, with "@hostname" added when it does not contain
// the host name yet, ignoring case. Alias "Office" with host "pc-7" gives "Office@pc-7", while "My
// PC-7" stays as it is.
QString getDesktopTabLabel(bridge::WindowContext& ctx, const QString& peerId,
                           const QString& alias) {
  QString label = alias.isEmpty() ? peerId : alias;
  try {
    const QString stored = ctx.bind().mainGetPeerSync(peerId);
    if (stored.isEmpty()) return label;
    std::string error;
    const auto peer = zel::json::parse(utf8(stored), &error);
    // Caught below: unreadable peer data is logged and the label goes out without a host name.
    if (!peer) throw std::runtime_error(error);
    // The type is checked at each level before the next lookup, so a missing or odd entry just
    // leaves the label alone.
    const zel::json::Value* info = peer->is_object() ? peer->find("info") : nullptr;
    const zel::json::Value* host = info && info->is_object() ? info->find("hostname") : nullptr;
    if (host && host->is_string() && !host->as_string().empty()) {
      const QString hostname = QString::fromStdString(host->as_string());
      if (!label.toLower().contains(hostname.toLower())) label += QLatin1Char('@') + hostname;
    }
  } catch (...) {
    qCWarning(lcShell).noquote() << QStringLiteral("Failed to get hostname:") +
                                        bridge::describe_error(std::current_exception());
  }
  return label;
}

// Swaps plain spaces for U+00A0, so that the text is not wrapped at them; other white space stays.
QString nonBreaking(const QString& text) {
  QString out = text;
  out.replace(u' ', QChar(0x00A0));
  return out;
}

}  // namespace tellmora
