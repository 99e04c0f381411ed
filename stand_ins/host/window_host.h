// The stand-in host's multi-window controller. Session windows are App
// instances in this process: `createWindow` opens one through the opener with
// the launch arguments "multi_window", its id (1, 2, ...) and the argument
// text; the main window is id 0. Each window reaches the controller through
// its own endpoint (RecordingHost hands it out with the window's services).
//
// Calls are queued on the event loop: the target's handler runs in a later
// turn, and its answer reaches the caller in a turn after that, so no call
// ever runs inside another window's (or its own) call stack. Arguments and
// answers are JSON texts. A target without a handler, one that has gone, or a
// handler that throws or fails answers none (the failure is logged). Closing a
// session window delivers "onDestroy" to it first, then closes the instance;
// while the window prevents closing (WindowOp::preventClose), closing it is a
// close request instead: its listener hears WindowEvent::close and it stays.
//
// Only method names and ids are logged: arguments carry passwords.
// GUI thread only.
#pragma once

#include "bridge/host_channel.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace standin::host {

// Opens an App window from launch arguments (null when they name none) and
// closes one again.
struct WindowOpener {
  std::function<void*(const QStringList& args)> open;
  std::function<void(void* window)> close;
};

class WindowHost : public QObject {
 public:
  explicit WindowHost(WindowOpener opener);
  // Closes the session windows still open ("onDestroy" first).
  ~WindowHost() override;

  // The controller end of window `windowId`; it unregisters when destroyed.
  std::unique_ptr<tellmora::bridge::WindowCalls> endpoint(int windowId);

  // Closes every session window, in creation order; for the process's end.
  void closeAll();
  // An id no window of this host takes, for a window opened directly.
  int reserveWindowId() { return nextId_++; }
  // A window opened directly under a reserved id (or under the id of its
  // launch arguments): from now on the host's own, closed and listed like
  // the windows it opened; later windows take higher ids.
  void adopt(int windowId, void* window);
  // For a process without a main window: once a session window hides or
  // closes and none is shown any more, `action` runs (once, in a turn of its
  // own). Nothing else would ever show a hidden window again.
  void endWhenAllHidden(std::function<void()> action) { endWhenAllHidden_ = std::move(action); }

  struct Call {
    int from;
    int to;
    QString method;
    QString arguments;
  };
  // Every call in the order it was made.
  const std::vector<Call>& calls() const { return calls_; }
  std::vector<int> sessionWindows() const { return order_; }
  // The window's own top-level window, null when it has none.
  tellmora::bridge::HostedWindow* hostedWindow(int windowId) const;

 private:
  class Endpoint;
  using Answer = tellmora::bridge::WindowCalls::Answer;
  template <typename T>
  using Task = tellmora::bridge::Task<T>;

  Task<Answer> deliver(int from, int to, const QString& method, const QString& arguments);
  Task<int> create(QString arguments);
  Task<void> closeWindow(int windowId);
  void finishClose(int windowId);
  // Runs endWhenAllHidden's action when no session window is shown.
  void checkAllHidden();
  Endpoint* find(int windowId) const;

  WindowOpener opener_;
  std::map<int, Endpoint*> endpoints_;
  std::map<int, void*> opened_;  // session windows by id
  std::vector<int> order_;       // session windows in creation order
  std::set<int> closePrevented_;
  std::vector<Call> calls_;
  std::function<void()> endWhenAllHidden_;
  int nextId_ = 1;
};

}  // namespace standin::host
