// Test double of the host's window controller: records what a window asks of
// it, in order, answers calls from scripted handlers per window id, and keeps
// a simple model of each window (frame, states) on one screen, so frame and
// state reads see what earlier operations did. Everything completes at once.
//
// Log lines:
//   "call <id> <method> <argument>"     a call (also in `calls`)
//   "create <id> <argument>"            a new session window
//   "close <id>"
//   "<op> <id>"                         an operation (windowOpName)
//   "setFrame <id> <x>,<y>,<w>,<h>"
//   "setTitle <id> <title>"
// Reads (frame, states, subWindowIds) are not logged.
#pragma once

#include "bridge/host_channel.h"

#include <QRectF>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace tellmora::bridge::testing {

class RecordingWindowCalls : public WindowCalls {
 public:
  using Reply = std::function<Answer(const QString& method, const QString& argumentsJson)>;

  Task<Answer> call(int windowId, const QString& method, const QString& argumentsJson) override {
    calls.emplace_back(windowId, method + QLatin1Char(' ') + argumentsJson);
    log.push_back(QStringLiteral("call %1 %2 %3").arg(windowId).arg(method, argumentsJson));
    const auto found = handlers.find(windowId);
    if (found == handlers.end() || !isOpen(windowId)) return readyTask(Answer());
    return readyTask(found->second(method, argumentsJson));
  }
  void setMethodHandler(Handler handler) override { ownHandler = std::move(handler); }

  Task<int> createWindow(const QString& argumentsJson) override {
    const int id = nextId++;
    log.push_back(QStringLiteral("create %1 %2").arg(id).arg(argumentsJson));
    if (fails(QStringLiteral("create"))) return failed<int>(QStringLiteral("create"));
    open.push_back(id);
    return readyTask(id);
  }
  Task<std::vector<int>> subWindowIds() override { return readyTask(open); }
  Task<void> close(int windowId) override {
    log.push_back(QStringLiteral("close %1").arg(windowId));
    if (fails(QStringLiteral("close %1").arg(windowId)) || !isOpen(windowId))
      return failed<void>(QStringLiteral("close"));
    std::erase(open, windowId);
    closed.insert(windowId);
    return readyTask();
  }

  Task<void> apply(int windowId, WindowOp op) override {
    const QString name = QString::fromLatin1(windowOpName(op));
    log.push_back(QStringLiteral("%1 %2").arg(name).arg(windowId));
    if (fails(QStringLiteral("%1 %2").arg(name).arg(windowId)) || !isOpen(windowId))
      return failed<void>(name);
    WindowStates& s = states_[windowId];
    switch (op) {
      case WindowOp::show:
        s.visible = true;
        s.minimized = false;
        break;
      case WindowOp::hide:
        s.visible = false;
        break;
      case WindowOp::center:
        if (auto& f = frames[windowId]) f->moveCenter(screen.center());
        break;
      case WindowOp::maximize:
        s.maximized = true;
        break;
      case WindowOp::unmaximize:
        s.maximized = false;
        break;
      case WindowOp::minimize:
        s.minimized = true;
        break;
      case WindowOp::restore:
        s.minimized = false;
        break;
      case WindowOp::enterFullScreen:
        s.fullScreen = true;
        break;
      case WindowOp::leaveFullScreen:
        s.fullScreen = false;
        break;
      default:
        break;
    }
    return readyTask();
  }
  Task<void> setFrame(int windowId, const QRectF& frame) override {
    log.push_back(QStringLiteral("setFrame %1 %2,%3,%4,%5")
                      .arg(windowId)
                      .arg(frame.x())
                      .arg(frame.y())
                      .arg(frame.width())
                      .arg(frame.height()));
    if (fails(QStringLiteral("setFrame %1").arg(windowId)) || !isOpen(windowId))
      return failed<void>(QStringLiteral("setFrame"));
    frames[windowId] = frame;
    return readyTask();
  }
  Task<void> setTitle(int windowId, const QString& title) override {
    log.push_back(QStringLiteral("setTitle %1 %2").arg(windowId).arg(title));
    if (!isOpen(windowId)) return failed<void>(QStringLiteral("setTitle"));
    titles[windowId] = title;
    return readyTask();
  }
  Task<std::optional<QRectF>> frame(int windowId) override {
    if (fails(QStringLiteral("frame %1").arg(windowId)) || !isOpen(windowId)) {
      return failed<std::optional<QRectF>>(QStringLiteral("frame"));
    }
    return readyTask(frames[windowId]);
  }
  Task<WindowStates> states(int windowId) override {
    if (fails(QStringLiteral("states %1").arg(windowId)) || !isOpen(windowId))
      return failed<WindowStates>(QStringLiteral("states"));
    return readyTask(states_[windowId]);
  }

  void setHostedWindow(HostedWindow* window) override { hosted = window; }
  void setEventListener(std::function<void(WindowEvent)> listener) override {
    eventListener = std::move(listener);
  }

  // Delivers a call to this window's own handler, as another window would.
  Task<Answer> deliver(const QString& method, const QString& argumentsJson, int fromWindowId) {
    if (!ownHandler) return readyTask(Answer());
    return ownHandler(method, argumentsJson, fromWindowId);
  }
  WindowStates& windowStates(int windowId) { return states_[windowId]; }
  // Every window exists (a handler makes it answer) until it is closed.
  bool isOpen(int windowId) const { return !closed.contains(windowId); }
  // Log lines that begin with `prefix`, in order.
  QStringList logged(const QString& prefix) const {
    QStringList lines;
    for (const auto& line : log) {
      if (line.startsWith(prefix)) lines << line;
    }
    return lines;
  }

  // Calls answered per target window; a window without one answers none.
  std::map<int, Reply> handlers;
  std::vector<std::pair<int, QString>> calls;  // target, "method argument"
  std::vector<QString> log;
  // Operations that fail: "create", "close <id>", "<op> <id>", "setFrame <id>",
  // "frame <id>", "states <id>".
  std::set<QString> failures;
  std::vector<int> open;  // session windows created here and not closed
  std::set<int> closed;
  int nextId = 1;
  std::map<int, std::optional<QRectF>> frames;
  std::map<int, QString> titles;
  QRectF screen{0, 0, 1920, 1080};
  Handler ownHandler;
  HostedWindow* hosted = nullptr;
  std::function<void(WindowEvent)> eventListener;

 private:
  bool fails(const QString& what) const { return failures.contains(what); }
  template <typename T>
  static Task<T> failed(const QString& operation) {
    return Task<T>::failed(
        std::make_exception_ptr(HostCallError(operation, QStringLiteral("refused"))));
  }
  std::map<int, WindowStates> states_;
};

}  // namespace tellmora::bridge::testing
