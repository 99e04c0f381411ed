/*
 * Routes a connection request either to a session window that is already open or to a new one, and
 * carries calls between windows. A request becomes a JSON argument text, may first be offered to
 * the open windows of its kind, and then goes to one of them as a call, revives a hidden one or
 * creates a window. Creation fills windows_, while registering and unregistering move ids between
 * active_ and inactive_ and then run the listeners. Closing starts from that same notification,
 * once active_ is empty. The lists can change during any wait, so the loops that wait run over
 * copies.
 */
#include "utils/multi_window_manager.h"

#include "bridge/alive.h"
#include "bridge/core_errors.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/option_rules.h"
#include "common/shell_log.h"
#include "common/window_frame.h"
#include "json/reader.h"
#include "json/writer.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <exception>
#include <string>

namespace tellmora {

using bridge::Task;
using bridge::WindowOp;

namespace {

// Session windows are opened this big, and each later one a bit bigger, so a
// new one never hides an older one exactly.
constexpr double kNewWindowWidth = 1280;
constexpr double kNewWindowHeight = 720;
constexpr double kNewWindowGrowth = 20;

std::string utf8(const QString& text) { return text.toStdString(); }

// An absent value is written as JSON null, so the key is present either way. Callers that want the
// key left out test the optional before calling. Anything other than bool is treated as a QString.
template <typename T>
void writeOptional(zel::json::Writer& out, const char* key, const std::optional<T>& value) {
  out.key(key);
  if (!value) {
    out.null();
  } else if constexpr (std::is_same_v<T, bool>) {
    out.boolean(*value);
  } else {
    out.string(utf8(*value));
  }
}

// Reads the answer as JSON and accepts nothing but the literal true. A missing answer, text that
// does not parse, a number such as 1 or the quoted string "true" all count as no.
bool isTrue(const std::optional<QString>& answer) {
  if (!answer) return false;
  const auto value = zel::json::parse(utf8(*answer));
  return value && value->is_bool() && value->as_bool();
}

bool contains(const std::vector<int>& ids, int id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

QString windowTypeText(WindowType type) {
  return QStringLiteral("WindowType.") + windowTypeName(type);
}

// Session kinds in the order the manager keeps their lists.
constexpr WindowType kSessionKinds[] = {WindowType::RemoteDesktop, WindowType::FileTransfer,
                                        WindowType::ViewCamera, WindowType::PortForward,
                                        WindowType::Terminal};

}  // namespace

// password and forceRelay are written even when absent, as null, while the other four keys are
// left out when absent. With only forceRelay set to true, the object holds type, id, password as
// null and forceRelay as true.
QString newSessionArguments(WindowType type, const QString& id, const SessionOptions& options) {
  std::string text;
  zel::json::Writer out(text);
  out.begin_object();
  out.key("type");
  out.integer(windowTypeIndex(type));
  out.key("id");
  out.string(utf8(id));
  writeOptional(out, "password", options.password);
  writeOptional(out, "forceRelay", options.forceRelay);
  if (options.switchUuid) writeOptional(out, "switch_uuid", options.switchUuid);
  // Tests presence, not the value: newPortForward sets isRDP in either case, so a plain forward
  // carries the key with false.
  if (options.isRDP) writeOptional(out, "isRDP", options.isRDP);
  if (options.isSharedPassword) writeOptional(out, "isSharedPassword", options.isSharedPassword);
  if (options.connToken) writeOptional(out, "connToken", options.connToken);
  out.end_object();
  return QString::fromStdString(text);
}

// Unlike newSessionArguments, this writes all four of its options, with null for an absent one.
// switchUuid and isRDP are not written even if the caller set them.
QString newTerminalArguments(const QString& id, const SessionOptions& options) {
  std::string text;
  zel::json::Writer out(text);
  out.begin_object();
  out.key("type");
  out.integer(windowTypeIndex(WindowType::Terminal));
  out.key("id");
  out.string(utf8(id));
  writeOptional(out, "password", options.password);
  writeOptional(out, "forceRelay", options.forceRelay);
  writeOptional(out, "isSharedPassword", options.isSharedPassword);
  writeOptional(out, "connToken", options.connToken);
  out.end_object();
  return QString::fromStdString(text);
}

// tabWindowId is the window named by the caller of moveTabToNewWindow, not the window that will
// receive this text. No password or relay choice is carried; the session is named by session_id.
QString moveTabArguments(WindowType type, const QString& id, int tabWindowId,
                         const QString& sessionId) {
  std::string text;
  zel::json::Writer out(text);
  out.begin_object();
  out.key("type");
  out.integer(windowTypeIndex(type));
  out.key("id");
  out.string(utf8(id));
  out.key("tab_window_id");
  out.integer(tabWindowId);
  out.key("session_id");
  out.string(utf8(sessionId));
  out.end_object();
  return QString::fromStdString(text);
}

// Takes the kind as a number and writes it unchanged, so the receiver sees the same index that
// openMonitorSession was given.
QString monitorSessionArguments(int typeIndex, const QString& id, int tabWindowId, int display,
                                const std::vector<int>& displays,
                                const std::optional<QRectF>& screenRect) {
  std::string text;
  zel::json::Writer out(text);
  out.begin_object();
  out.key("type");
  out.integer(typeIndex);
  out.key("id");
  out.string(utf8(id));
  out.key("tab_window_id");
  out.integer(tabWindowId);
  out.key("display");
  out.integer(display);
  out.key("displays");
  out.begin_array();
  for (const int d : displays) out.integer(d);
  out.end_array();
  // The rectangle goes into the object that is still open, so this has to come before end_object.
  // Without a rectangle nothing is added, not even a null.
  if (screenRect) {
    writeScreenRect(out, *screenRect);
  }
  out.end_object();
  return QString::fromStdString(text);
}

QuorvexMultiWindowManager::QuorvexMultiWindowManager(bridge::WindowContext& ctx) : ctx_(ctx) {}

QuorvexMultiWindowManager::~QuorvexMultiWindowManager() {
  // The handler reaches into this manager.
  if (auto* calls = ctx_.windowCalls()) calls->setMethodHandler({});
}

QuorvexMultiWindowManager& quorvexWinManager(bridge::WindowContext& ctx) {
  return ctx.slot<QuorvexMultiWindowManager>();
}

// Returns a copy, which lets callers wait between two ids while windows open or close. Main is
// answered without looking into windows_, and a kind that has no entry gives an empty list without
// creating one.
std::vector<int> QuorvexMultiWindowManager::windowIdsOfType(WindowType type) const {
  if (type == WindowType::Main) return {0};
  const auto found = windows_.find(type);
  return found == windows_.end() ? std::vector<int>{} : found->second;
}

QString QuorvexMultiWindowManager::activeWindowText() const {
  QStringList ids;
  for (const int id : active_) ids << QString::number(id);
  return QLatin1Char('{') + ids.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// Without a controller the handler is dropped, not kept for later.
void QuorvexMultiWindowManager::setMethodHandler(Handler handler) {
  if (auto* calls = ctx_.windowCalls()) calls->setMethodHandler(std::move(handler));
}

// Ids count up from 1 and are not given out again, so removing with an old id cannot hit a later
// listener.
int QuorvexMultiWindowManager::addActiveWindowListener(Listener listener) {
  const int id = nextListenerId_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

// An unknown id removes nothing. A round of listeners already under way works on its own copy, so
// a listener removed during it can still run once more.
void QuorvexMultiWindowManager::removeActiveWindowListener(int listenerId) {
  std::erase_if(listeners_, [listenerId](const auto& entry) { return entry.first == listenerId; });
}

// The single step through which the other methods here reach a window. Without a controller the
// result is empty, which callers cannot tell from a window that gave no answer. The texts are
// taken by value so that they last as long as the coroutine.
Task<MultiWindowCallResult> QuorvexMultiWindowManager::callWindow(int windowId, QString method,
                                                                  QString argument) {
  auto* calls = ctx_.windowCalls();
  if (!calls) co_return MultiWindowCallResult{};
  // The manager can be destroyed with its window while the other window is answering. Wrapping the
  // wait in bridge::alive guards the code after it, which may use members again.
  Task<bridge::WindowCalls::Answer> answer =
      bridge::alive(this, calls->call(windowId, method, argument));
  auto reply = co_await std::move(answer);
  co_return MultiWindowCallResult{std::move(reply)};
}

// Folds no answer and a refusal into false, so the loops that ask simply go on to the next window.
Task<bool> QuorvexMultiWindowManager::askActive(int windowId, QString method, QString argument) {
  Task<MultiWindowCallResult> asked =
      bridge::alive(this, callWindow(windowId, std::move(method), std::move(argument)));
  const auto result = co_await std::move(asked);
  co_return isTrue(result.reply);
}

// The order is that of creation, not of becoming shown. With windows 2, 5 and 7 of the kind and
// active_ holding 0, 7, 5, the call goes to 5; with none of them shown it goes to 2.
Task<MultiWindowCallResult> QuorvexMultiWindowManager::call(WindowType type, QString method,
                                                            QString argument) {
  const std::vector<int> ids = windowIdsOfType(type);
  if (ids.empty()) co_return MultiWindowCallResult{};
  int target = ids.front();
  for (const int id : ids) {
    if (contains(active_, id)) {
      target = id;
      break;
    }
  }
  Task<MultiWindowCallResult> answer =
      bridge::alive(this, callWindow(target, std::move(method), std::move(argument)));
  auto result = co_await std::move(answer);
  co_return result;
}

// Resetting an option here is what keeps its key out of the JSON text, since newSessionArguments
// skips these when absent. This is not a coroutine: it edits its own copy of the options and hands
// back the task of newSession.
Task<MultiWindowCallResult> QuorvexMultiWindowManager::newRemoteDesktop(QString id,
                                                                        SessionOptions options) {
  options.connToken.reset();
  options.isRDP.reset();
  return newSession(WindowType::RemoteDesktop, QStringLiteral("new_remote_desktop"), std::move(id),
                    std::move(options));
}

Task<MultiWindowCallResult> QuorvexMultiWindowManager::newFileTransfer(QString id,
                                                                       SessionOptions options) {
  options.switchUuid.reset();
  options.isRDP.reset();
  return newSession(WindowType::FileTransfer, QStringLiteral("new_file_transfer"), std::move(id),
                    std::move(options));
}

Task<MultiWindowCallResult> QuorvexMultiWindowManager::newViewCamera(QString id,
                                                                     SessionOptions options) {
  options.switchUuid.reset();
  options.isRDP.reset();
  return newSession(WindowType::ViewCamera, QStringLiteral("new_view_camera"), std::move(id),
                    std::move(options));
}

// The isRDP parameter replaces whatever the options held.
Task<MultiWindowCallResult> QuorvexMultiWindowManager::newPortForward(QString id, bool isRDP,
                                                                      SessionOptions options) {
  options.switchUuid.reset();
  options.isRDP = isRDP;
  return newSession(WindowType::PortForward, QStringLiteral("new_port_forward"), std::move(id),
                    std::move(options));
}

// First offers the peer to the open windows where that is needed, then leaves the choice of window
// to _newSession. An empty result can mean that a window accepted the session or that a window was
// created or revived, so callers must not read it as a failure.
Task<MultiWindowCallResult> QuorvexMultiWindowManager::newSession(WindowType type, QString method,
                                                                  QString id,
                                                                  SessionOptions options) {
  const QString arguments = newSessionArguments(type, id, options);
  // The option is consulted for remote desktop alone; every other kind opens in tabs.
  const bool openInTabs =
      type != WindowType::RemoteDesktop ||
      common::mainGetLocalBoolOptionSync(ctx_, QString::fromLatin1(kOptionOpenNewConnInTabs));
  const std::vector<int> windows = windowIdsOfType(type);
  // With tabs and one window the question is skipped, because _newSession sends the request to
  // that window anyway. With two or more, any of them may accept the peer. Without tabs even a
  // single window must be asked, or a peer it would have accepted gets another window.
  if (windows.size() >= 2 || !openInTabs) {
    for (const int windowId : windows) {
      Task<bool> asked =
          bridge::alive(this, askActive(windowId, QStringLiteral("active_session"), id));
      const bool accepted = co_await std::move(asked);
      if (accepted) co_return MultiWindowCallResult{};
    }
  }
  Task<MultiWindowCallResult> opened =
      _newSession(openInTabs, type, std::move(method), id, arguments);
  auto result = co_await std::move(opened);
  co_return result;
}

// Tries three ways in turn: a call to an open window when tabs are wanted, the first hidden window
// when they are not, and a new window if neither applies. Only the first way returns the window's
// own reply.
Task<MultiWindowCallResult> QuorvexMultiWindowManager::_newSession(
    bool openInTabs, WindowType type, QString method, QString id, QString arguments,
    std::optional<QRectF> screenRect) {
  const std::vector<int> windows = windowIdsOfType(type);
  if (openInTabs && !windows.empty()) {
    Task<MultiWindowCallResult> added = call(type, std::move(method), std::move(arguments));
    auto result = co_await std::move(added);
    co_return result;
  }
  if (!openInTabs) {
    for (const int windowId : windows) {
      // Looks for a window its user has hidden, in creation order. Shown windows are passed over
      // because without tabs they are not to take a second session.
      if (!contains(inactive_, windowId)) continue;
      // A given rectangle already travels inside the arguments, so the remembered position is
      // restored only when there is none.
      if (!screenRect) {
        Task<void> restored = bridge::alive(this, restoreWindowPosition(ctx_, type, windowId, id));
        co_await std::move(restored);
      }
      // Must be worked out before the next statement, which moves method away. A window called
      // with new_remote_desktop gets no show operation from here.
      const bool showsItself = method == QLatin1String("new_remote_desktop");
      Task<MultiWindowCallResult> called =
          bridge::alive(this, callWindow(windowId, std::move(method), std::move(arguments)));
      co_await std::move(called);
      if (auto* calls = ctx_.windowCalls(); calls && !showsItself) {
        Task<void> shown = bridge::alive(this, calls->apply(windowId, WindowOp::show));
        co_await std::move(shown);
      }
      // Moves the id from inactive_ to active_, so the next request without tabs does not pick
      // this window again as a hidden one.
      Task<void> registered = registerActiveWindow(windowId);
      co_await std::move(registered);
      co_return MultiWindowCallResult{};
    }
  }
  // The last argument is true only when a rectangle was given and tabs are off; it makes
  // newSessionWindow leave out the default size and centring.
  Task<int> created = newSessionWindow(type, id, arguments, !openInTabs && screenRect.has_value());
  co_await std::move(created);
  co_return MultiWindowCallResult{};
}

// Creates the window first, since its id is needed for the size, the title and both lists. Without
// a controller it logs a warning and gives -1, and nothing is registered.
Task<int> QuorvexMultiWindowManager::newSessionWindow(WindowType type, QString id,
                                                      QString arguments, bool withScreenRect) {
  auto* calls = ctx_.windowCalls();
  if (!calls) {
    qCWarning(lcShell) << "No window controller: no window opens for" << windowTypeText(type);
    co_return -1;
  }
  Task<int> created = bridge::alive(this, calls->createWindow(arguments));
  const int windowId = co_await std::move(created);
  if (!withScreenRect) {
    // The growth follows the window id, not the number of open windows: id 3 gives 60, so the
    // window is 1340 by 780. The origin at 0, 0 does not last, as centring follows.
    const double grow = kNewWindowGrowth * windowId;
    Task<void> framed = bridge::alive(
        this,
        calls->setFrame(windowId, QRectF(0, 0, kNewWindowWidth + grow, kNewWindowHeight + grow)));
    co_await std::move(framed);
    Task<void> centred = bridge::alive(this, calls->apply(windowId, WindowOp::center));
    co_await std::move(centred);
  }
  const QString title = getWindowNameWithId(ctx_, id, type);
  Task<void> titled = bridge::alive(this, calls->setTitle(windowId, title));
  co_await std::move(titled);
  // Shown in a turn of its own, not awaited: its start-up runs first.
  QMetaObject::invokeMethod(
      this,
      [this, windowId] {
        // The controller is fetched again because this runs in a later turn. The manager is the
        // context object of the queued call, so Qt drops the call if the manager is destroyed
        // first.
        if (auto* controller = ctx_.windowCalls())
          bridge::spawn(controller->apply(windowId, WindowOp::show), "show window");
      },
      Qt::QueuedConnection);
  Task<void> registered = bridge::alive(this, registerActiveWindow(windowId));
  co_await std::move(registered);
  // Comes after registration, so listeners run by it find the id in active_ but not yet in the
  // list of its kind.
  windows_[type].push_back(windowId);
  co_return windowId;
}

// Asks even when there is just one terminal window, and opens a new one if none accepts. Hidden
// windows are asked too, but are not revived the way _newSession does it.
Task<MultiWindowCallResult> QuorvexMultiWindowManager::newTerminal(QString id,
                                                                   SessionOptions options) {
  const std::vector<int> windows = windowIdsOfType(WindowType::Terminal);
  // Walks the local copy backwards: windows 2 and 5 are asked as 5, then 2. The copy keeps the
  // iterators valid across the waits.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    Task<bool> asked = bridge::alive(this, askActive(*it, QStringLiteral("active_session"), id));
    const bool accepted = co_await std::move(asked);
    if (accepted) co_return MultiWindowCallResult{};
  }
  const QString arguments = newTerminalArguments(id, options);
  Task<int> created = newSessionWindow(WindowType::Terminal, id, arguments, false);
  co_await std::move(created);
  co_return MultiWindowCallResult{};
}

// Each listener is finished before the next one starts. One that throws is logged and does not
// keep the later ones from running.
Task<void> QuorvexMultiWindowManager::runListeners() {
  // The copy lets a listener add or remove listeners during the round. It also keeps each function
  // object, with its captures, in place while the task it returned is running.
  const auto listeners = listeners_;
  for (const auto& [listenerId, listener] : listeners) {
    std::exception_ptr failure;
    try {
      Task<void> ran = bridge::alive(this, listener());
      co_await std::move(ran);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure)
      qCWarning(lcShell).noquote()
          << QStringLiteral("Active window listener failed: ") + bridge::describe_error(failure);
  }
}

// The lists change as soon as this is called, before the returned task is awaited. An id that is
// already active keeps its place, but the listeners run all the same.
Task<void> QuorvexMultiWindowManager::registerActiveWindow(int windowId) {
  if (!contains(active_, windowId)) active_.push_back(windowId);
  std::erase(inactive_, windowId);
  return runListeners();
}

Task<void> QuorvexMultiWindowManager::unregisterActiveWindow(int windowId) {
  std::erase(active_, windowId);
  // Window 0 is kept out of inactive_, which holds session windows only. The check for an existing
  // entry avoids a duplicate when a window is unregistered twice.
  if (windowId != 0 && !contains(inactive_, windowId)) inactive_.push_back(windowId);
  return runListeners();
}

// Forgets the list of the kind and nothing else: no window is closed, and active_ and inactive_
// stay as they are.
void QuorvexMultiWindowManager::clearWindowType(WindowType type) { windows_.erase(type); }

// All the tasks are made before the first is awaited. Making and awaiting each in the same loop
// would close the kinds one after another.
Task<void> QuorvexMultiWindowManager::closeAllSubWindows() {
  std::vector<Task<void>> closing;
  for (const WindowType type : kSessionKinds)
    closing.push_back(bridge::alive(this, closeWindows(type)));
  for (auto& kind : closing) {
    co_await std::move(kind);
  }
}

// For each window this saves the frame, closes it and takes it off active_. A failed save is only
// logged and the window still closes. For terminal windows 4, 6 and 9 only the frame of 9 is
// saved.
Task<void> QuorvexMultiWindowManager::closeWindows(WindowType type) {
  const std::vector<int> ids = windowIdsOfType(type);
  if (type == WindowType::Main || ids.empty()) co_return;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const int windowId = ids[i];
    // Of terminal windows only the last one's frame is kept.
    if (type != WindowType::Terminal || i + 1 == ids.size()) {
      qCInfo(lcShell).noquote() << QStringLiteral("closing multi window, type: %1 id: %2")
                                       .arg(windowTypeText(type))
                                       .arg(windowId);
      std::exception_ptr failure;
      try {
        // At once: the application ends right after, before a delayed save.
        Task<void> saved = bridge::alive(this, saveWindowPosition(ctx_, type, windowId, true));
        co_await std::move(saved);
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) {
        qCWarning(lcShell).noquote() << QStringLiteral("Failed to save window position of %1, %2")
                                            .arg(windowId)
                                            .arg(bridge::describe_error(failure));
      }
    }
    std::exception_ptr failure;
    try {
      if (auto* calls = ctx_.windowCalls()) {
        // Goes before close so that the window does not hold the close back.
        Task<void> allowed = bridge::alive(this, calls->apply(windowId, WindowOp::allowClose));
        co_await std::move(allowed);
        Task<void> closed = bridge::alive(this, calls->close(windowId));
        co_await std::move(closed);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      qCWarning(lcShell).noquote() << QStringLiteral("Failed to close window %1: %2")
                                          .arg(windowId)
                                          .arg(bridge::describe_error(failure));
      // The first window that fails to close ends the work on this kind. Later windows are not
      // touched, and the list of the kind stays because clearWindowType is not reached.
      co_return;
    }
    // Erases directly instead of calling unregisterActiveWindow, which would put the closed window
    // among the hidden ones and run the listeners for each window.
    std::erase(active_, windowId);
  }
  clearWindowType(type);
}

Task<void> QuorvexMultiWindowManager::onActiveWindowChanged() {
  qCInfo(lcShell).noquote() << QStringLiteral("[MultiWindowHandler] active window changed: ") +
                                   activeWindowText();
  // Once closing began, it runs to the end.
  if (!active_.empty() || closing_) co_return;
  // Set before the first wait, so a notification that arrives while the windows are closing
  // returns early. Nothing sets it back, so the sequence runs once in the life of the manager.
  closing_ = true;
  std::exception_ptr failure;
  try {
    Task<void> closed = bridge::alive(this, closeAllSubWindows());
    co_await std::move(closed);
  } catch (...) {
    failure = std::current_exception();
  }
  // A failure here is logged and the shutdown goes on, so the host is still told to terminate.
  if (failure) {
    qCWarning(lcShell).noquote() << QStringLiteral("Failed to close the sub windows: ") +
                                        bridge::describe_error(failure);
  }
  qCInfo(lcShell) << "Start closing Tellmora...";
  if (closeMainWindow) {
    // The variable is used again; without the reset an earlier failure would be logged as one of
    // the main window.
    failure = nullptr;
    try {
      Task<void> closed = bridge::alive(this, closeMainWindow());
      co_await std::move(closed);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      qCWarning(lcShell).noquote()
          << QStringLiteral("Failed to close the main window: ") + bridge::describe_error(failure);
    }
  }
  bridge::spawn(ctx_.hostChannel().terminate(), "terminate");
  // The handle is kept in a member because the repeats must outlast this coroutine, which ends
  // right after starting them.
  terminating_ = ctx_.clock().periodic(kTerminateRepeatMs, this, [this] {
    bridge::spawn(ctx_.hostChannel().terminate(), "terminate");
  });
}

// Offers the display to the open windows only when there are at least two of the kind, then opens
// it apart from the tabs. windowId is passed on as tab_window_id and is not used to choose the
// target.
Task<void> QuorvexMultiWindowManager::openMonitorSession(int windowId, QString peerId, int display,
                                                         int displayCount,
                                                         std::optional<QRectF> screenRect,
                                                         int windowTypeIndex) {
  // Every index that does not map to the camera view is handled as remote desktop.
  const bool camera = windowTypeFromIndex(windowTypeIndex) == WindowType::ViewCamera;
  const WindowType type = camera ? WindowType::ViewCamera : WindowType::RemoteDesktop;
  const std::vector<int> windows = windowIdsOfType(type);
  if (windows.size() >= 2) {
    std::string question;
    zel::json::Writer out(question);
    out.begin_object();
    out.key("id");
    out.string(utf8(peerId));
    out.key("display");
    out.integer(display);
    out.end_object();
    const QString argument = QString::fromStdString(question);
    for (const int target : windows) {
      Task<bool> asked = bridge::alive(
          this, askActive(target, QStringLiteral("active_display_session"), argument));
      const bool accepted = co_await std::move(asked);
      if (accepted) co_return;
    }
  }
  std::vector<int> displays;
  // -1 asks for all displays: with a displayCount of 3 the list is 0, 1, 2, while the display key
  // still says -1. Any other value gives a list of just that display, so 1 gives a list holding 1.
  if (display == -1) {
    for (int d = 0; d < displayCount; ++d) displays.push_back(d);
  } else {
    displays.push_back(display);
  }
  const QString arguments =
      monitorSessionArguments(windowTypeIndex, peerId, windowId, display, displays, screenRect);
  const QString method =
      camera ? QStringLiteral("new_view_camera") : QStringLiteral("new_remote_desktop");
  // Passing false rules out the tab path. The rectangle is passed beside the arguments that
  // already contain it, because _newSession decides by it whether to restore, size or centre the
  // window.
  Task<MultiWindowCallResult> opened =
      _newSession(false, type, method, peerId, arguments, screenRect);
  co_await std::move(opened);
}

// Kinds other than remote desktop and camera view are ignored without a message. No rectangle is
// passed, so a revived window returns to its remembered position and a new one gets the default
// size.
Task<void> QuorvexMultiWindowManager::moveTabToNewWindow(int windowId, QString peerId,
                                                         QString sessionId, WindowType type) {
  if (type != WindowType::RemoteDesktop && type != WindowType::ViewCamera) co_return;
  const QString arguments = moveTabArguments(type, peerId, windowId, sessionId);
  const QString method = type == WindowType::ViewCamera ? QStringLiteral("new_view_camera")
                                                        : QStringLiteral("new_remote_desktop");
  Task<MultiWindowCallResult> opened = _newSession(false, type, method, peerId, arguments);
  co_await std::move(opened);
}

Task<QStringList> QuorvexMultiWindowManager::getOtherRemoteWindowCoords(int windowId) {
  QStringList texts;
  for (const int target : windowIdsOfType(WindowType::RemoteDesktop)) {
    // active_ is read anew for each window, so one hidden during an earlier wait is skipped. With
    // remote windows 2, 4 and 6, active_ holding 0, 2, 6 and windowId 2, only 6 is asked.
    if (target == windowId || !contains(active_, target)) continue;
    Task<MultiWindowCallResult> asked =
        bridge::alive(this, callWindow(target, QStringLiteral("remote_window_coords"), QString()));
    const auto result = co_await std::move(asked);
    // A window without an answer adds no entry, so positions in the result do not match positions
    // in the window list.
    if (result.reply) texts << *result.reply;
  }
  co_return texts;
}

// Sends this window's id to window 0 as plain text and expects a JSON list of strings back. No
// answer, or one that cannot be read as a list, gives an empty result.
Task<QStringList> QuorvexMultiWindowManager::getOtherRemoteWindowCoordsFromMain() {
  const QString own = QString::number(ctx_.windowId().value_or(0));
  Task<MultiWindowCallResult> asked =
      bridge::alive(this, callWindow(0, QStringLiteral("remote_window_coords"), own));
  const auto result = co_await std::move(asked);
  QStringList texts;
  if (!result.reply) co_return texts;
  std::string error;
  const auto list = zel::json::parse(utf8(*result.reply), &error);
  // Two cases share this branch: text that does not parse is logged with the parser's error, and
  // valid JSON of another shape as "not a list".
  if (!list || !list->is_array()) {
    qCWarning(lcShell).noquote() << QStringLiteral(
                                        "Failed to read the remote window coordinates: ") +
                                        (list ? QStringLiteral("not a list")
                                              : QString::fromStdString(error));
    co_return texts;
  }
  for (const auto& item : list->as_array()) {
    // Items that are not strings are skipped and the rest are kept in order.
    if (item.is_string()) texts << QString::fromStdString(item.as_string());
  }
  co_return texts;
}

}  // namespace tellmora
