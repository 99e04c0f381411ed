/*
 * Answers calls from other windows by method name and turns them into work on this window, its
 * window manager or its host channel. install() stores the screen geometry and registers a
 * function with the window manager that leads each call to handle(). There the call is logged and
 * dispatched, and the JSON argument is checked before anything is opened or changed. Awaited work
 * passes its failure on to the caller, while spawned work runs on after the answer has gone out.
 * Methods with nothing to report, and unknown ones, give an answer without a value.
 */
#include "desktop/pages/main_window_call_handler.h"

#include "bridge/spawn.h"
#include "common/connect.h"
#include "common/log_masking.h"
#include "common/shell_log.h"
#include "common/window_frame.h"
#include "json/value.h"
#include "json/writer.h"
#include "utils/call_args.h"
#include "utils/multi_window_manager.h"
#include "window_hooks.h"

#include <QPointer>
#include <QStringList>

namespace tellmora::desktop {

using bridge::Task;

using namespace call_args;

namespace {

// Tries the types from index 0 up to and including Unknown, so it relies on Unknown having the
// highest index. The name must match exactly: "RemoteDesktop" is found, "Remote" gives no type.
std::optional<WindowType> windowTypeNamed(const QString& name) {
  for (int index = 0; index <= windowTypeIndex(WindowType::Unknown); ++index) {
    const WindowType type = windowTypeFromIndex(index);
    if (windowTypeName(type) == name) return type;
  }
  return std::nullopt;
}

// Writes edges, not sizes: a screen at x -1280 with width 1280 gives "l" -1280.0 and "r" 0.0. The
// values are written as reals, so whole numbers keep their ".0".
void writeRect(zel::json::Writer& out, const QRectF& rect) {
  out.begin_object();
  const std::pair<const char*, double> sides[] = {{"l", rect.x()},
                                                  {"t", rect.y()},
                                                  {"r", rect.x() + rect.width()},
                                                  {"b", rect.y() + rect.height()}};
  for (const auto& [key, value] : sides) {
    out.key(key);
    out.value(zel::json::Value::real(value));
  }
  out.end_object();
}

// Writes one object at the writer's current place, so the single-screen answer and the elements of
// the screen list have the same form.
void writeScreen(zel::json::Writer& out, const platform::ScreenInfo& screen) {
  out.begin_object();
  out.key("frame");
  writeRect(out, screen.frame);
  out.key("visibleFrame");
  writeRect(out, screen.visibleFrame);
  out.key("scaleFactor");
  out.value(zel::json::Value::real(screen.scaleFactor));
  out.end_object();
}

}  // namespace

QString MainWindowCallHandler::screenToMap(const platform::ScreenInfo& screen) {
  std::string text;
  zel::json::Writer out(text);
  writeScreen(out, screen);
  return QString::fromStdString(text);
}

// A second call replaces and destroys the earlier geometry. A null geometry is allowed, and
// handle() checks for it before each screen call.
void MainWindowCallHandler::install(std::unique_ptr<platform::ScreenGeometry> geometry) {
  geometry_ = std::move(geometry);
  auto& ctx = ctx_;
  quorvexWinManager(ctx_).setMethodHandler(
      [&ctx](const QString& method, const QString& argument, int from) {
        return mainWindowCallHandler(ctx).handle(method, argument, from);
      });
}

// The strings are taken by value because this is a coroutine: after a suspension the caller's own
// strings may be gone. A malformed argument throws, and the exception reaches whoever awaits the
// task. An answer without a value differs from one holding an empty text.
Task<MainWindowCallHandler::Answer> MainWindowCallHandler::handle(QString method, QString argument,
                                                                  int fromWindowId) {
  if (method != QLatin1String("bump_mouse")) {
    qCInfo(lcShell).noquote() << QStringLiteral("[Main] call %1 with args %2 from window %3")
                                     .arg(method, maskSecrets(argument))
                                     .arg(fromWindowId);
  }
  auto& manager = quorvexWinManager(ctx_);
  if (method == QLatin1String("main_window_on_top")) {
    // Not awaited: the caller gets its answer without waiting for the window to come forward.
    bridge::spawn(windowOnTop(ctx_), "window on top");
  } else if (method == QLatin1String("refresh_current_user")) {
    bridge::spawn(windowHooks(ctx_).refreshCurrentUser(), "refresh current user");
  } else if (method == QLatin1String("get_window_info")) {
    // No geometry and no current screen both lead to an empty text, which is still an answer.
    const auto screen = geometry_ ? geometry_->windowScreen() : std::nullopt;
    co_return screen ? screenToMap(*screen) : QString();
  } else if (method == QLatin1String("get_screen_list")) {
    // Without geometry there is no answer at all, whereas a geometry that knows no screens yields
    // "[]".
    if (!geometry_) co_return Answer();
    std::string text;
    zel::json::Writer out(text);
    out.begin_array();
    for (const auto& screen : geometry_->screens()) writeScreen(out, screen);
    out.end_array();
    co_return QString::fromStdString(text);
  } else if (method == QLatin1String("rebuild")) {
    reloadCurrentWindow(ctx_);
  } else if (method == QLatin1String("show") || method == QLatin1String("hide")) {
    // The id must be a JSON number. {"id":"3"} throws here, before either list of windows is
    // touched.
    const int windowId = requiredInt(parseObject(argument, "show/hide"), "id", "show/hide");
    Task<void> changed = method == QLatin1String("show") ? manager.registerActiveWindow(windowId)
                                                         : manager.unregisterActiveWindow(windowId);
    co_await std::move(changed);
  } else if (method == QLatin1String("connect")) {
    Task<void> opened = connect(argument);
    co_await std::move(opened);
  } else if (method == QLatin1String("bump_mouse")) {
    const zel::json::Value delta = parseObject(argument, "bump_mouse");
    Task<bool> bumped = ctx_.hostChannel().bumpMouse(requiredInt(delta, "dx", "bump_mouse"),
                                                     requiredInt(delta, "dy", "bump_mouse"));
    const bool moved = co_await std::move(bumped);
    // Answers are texts, so the host's result is spelled out as a word.
    co_return moved ? QStringLiteral("true") : QStringLiteral("false");
  } else if (method == QLatin1String("move_tab_to_new_window")) {
    // Unlike the JSON calls, a bad argument here is only logged; the caller sees no failure.
    moveTab(argument);
  } else if (method == QLatin1String("open_monitor_session")) {
    Task<void> opened = openMonitorSession(argument);
    co_await std::move(opened);
  } else if (method == QLatin1String("remote_window_coords")) {
    // The argument is a bare number, not JSON. toInt() returns 0 on failure, which could be a real
    // window id, so the flag decides.
    bool ok = false;
    const int windowId = argument.toInt(&ok);
    if (!ok) co_return Answer();
    // Collecting waits on other windows, and the manager may be destroyed meanwhile. The guarded
    // pointer turns null in that case, and the call then ends without an answer.
    const QPointer<QuorvexMultiWindowManager> alive(&manager);
    Task<QStringList> collected = manager.getOtherRemoteWindowCoords(windowId);
    const QStringList texts = co_await std::move(collected);
    if (!alive) co_return Answer();
    std::string out;
    zel::json::Writer writer(out);
    writer.begin_array();
    // Each item is itself JSON text and goes in as a string, not as an object: {"windowRect":{}}
    // becomes "{\"windowRect\":{}}". The receiver has to parse each element once more.
    for (const QString& item : texts) writer.string(item.toStdString());
    writer.end_array();
    co_return QString::fromStdString(out);
  }
  co_return Answer();
}

// Every field is read before the connection starts, so a missing flag or an id that is not text
// throws and opens nothing. The nullable fields stay distinct from false or an empty text when
// they are null.
Task<void> MainWindowCallHandler::connect(QString argument) {
  const zel::json::Value request = parseObject(argument, "connect");
  const QString id = requiredText(request, "id", "connect");
  const bool isFileTransfer = requiredBool(request, "isFileTransfer", "connect");
  const bool isViewCamera = requiredBool(request, "isViewCamera", "connect");
  const bool isTerminal = requiredBool(request, "isTerminal", "connect");
  const bool isTcpTunneling = requiredBool(request, "isTcpTunneling", "connect");
  const bool isRDP = requiredBool(request, "isRDP", "connect");
  auto password = nullableText(request, "password", "connect");
  const auto isSharedPassword = nullableBool(request, "isSharedPassword", "connect");
  const auto forceRelay = nullableBool(request, "forceRelay", "connect");
  auto connToken = nullableText(request, "connToken", "connect");
  Task<void> opened =
      connectMainDesktop(ctx_, id, forceRelay, isFileTransfer, isRDP, isTcpTunneling, isTerminal,
                         isViewCamera, std::move(password), isSharedPassword, std::move(connToken));
  co_await std::move(opened);
}

// Takes four parts separated by commas, for example "1,p,uuid-1,RemoteDesktop": window id, peer,
// session id and type name. Id and type are both checked before returning, so an argument wrong in
// both logs two warnings. Parts after the fourth are ignored.
void MainWindowCallHandler::moveTab(const QString& argument) {
  const QStringList parts = argument.split(u',');
  bool ok = false;
  const int windowId = parts.value(0).toInt(&ok);
  if (!ok) {
    qCWarning(lcShell).noquote()
        << QStringLiteral("Failed to parse window id '%1': not a number").arg(argument);
  }
  std::optional<WindowType> type;
  // The count is tested first because parts[3] exists only with four parts or more. The next
  // branch assigns the type inside its condition and warns when the name is unknown.
  if (parts.size() < 4) {
    qCWarning(lcShell).noquote()
        << QStringLiteral("Failed to parse window type '%1': fewer than four parts").arg(argument);
  } else if (!(type = windowTypeNamed(parts[3]))) {
    qCWarning(lcShell).noquote() << QStringLiteral(
                                        "Failed to parse window type '%1': unknown type %2")
                                        .arg(argument, parts[3]);
  }
  if (!ok || !type) return;
  bridge::spawn(quorvexWinManager(ctx_).moveTabToNewWindow(windowId, parts[1], parts[2], *type),
                "move tab to new window");
}

Task<void> MainWindowCallHandler::openMonitorSession(QString argument) {
  const zel::json::Value request = parseObject(argument, "open_monitor_session");
  const int windowId = requiredInt(request, "window_id", "open_monitor_session");
  const QString peerId = requiredText(request, "peer_id", "open_monitor_session");
  const int display = requiredInt(request, "display", "open_monitor_session");
  const int displayCount = requiredInt(request, "display_count", "open_monitor_session");
  // The type travels as an index here, not as a name as in moveTab(), and is handed on without
  // being looked up in this function.
  const int typeIndex = requiredInt(request, "window_type", "open_monitor_session");
  Task<void> opened = quorvexWinManager(ctx_).openMonitorSession(
      windowId, peerId, display, displayCount, parseParamScreenRect(request), typeIndex);
  co_await std::move(opened);
}

}  // namespace tellmora::desktop
