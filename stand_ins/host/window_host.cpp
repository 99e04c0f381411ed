/*
 * Carries calls between the windows of one process by id, and opens and closes session windows
 * through the opener's two functions. A window talks through its Endpoint, which enters itself in
 * the host's map; deliver() queues the target's handler, and the answer comes back through
 * AnswerOnce in a further turn. create() and closeWindow() are coroutines that check after each
 * wait that the host still exists, while closeAll() does its work at once. An endpoint keeps a
 * plain reference to the host, so it must be destroyed first.
 */
#include "window_host.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <exception>

namespace standin::host {

Q_LOGGING_CATEGORY(lcWindowHost, "tellmora.host.windows", QtInfoMsg)

using tellmora::bridge::HostCallError;
using tellmora::bridge::HostedWindow;
using tellmora::bridge::WindowCalls;
using tellmora::bridge::WindowEvent;
using tellmora::bridge::WindowOp;
using tellmora::bridge::WindowStates;

namespace {

// The controller's own calls ("onDestroy") come from no window.
constexpr int kFromController = -1;

// Hands back a task that has already failed, so the error comes out where the caller awaits it. It
// also serves windows that have an endpoint but no top-level window.
template <typename T>
tellmora::bridge::Task<T> refused(const char* operation, int windowId) {
  return tellmora::bridge::Task<T>::failed(std::make_exception_ptr(
      HostCallError(QString::fromLatin1(operation), QStringLiteral("no window %1").arg(windowId))));
}

// Runs `fn` in a later turn of the loop, unless `context` goes first.
template <typename Fn>
void later(QObject* context, Fn fn) {
  QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

// The queued lambda and the returned task share one state. If `context` is destroyed first, the
// lambda is dropped and complete() is never called.
tellmora::bridge::Task<void> nextTurn(QObject* context) {
  auto state = std::make_shared<tellmora::bridge::Task<void>::State>();
  later(context, [state] { state->complete(); });
  return tellmora::bridge::Task<void>(state);
}

// The caller hears exactly one answer, in a turn of its own: the handler's,
// or none when the handler's task went unfinished (its window closed).
class AnswerOnce {
 public:
  using State = tellmora::bridge::Task<WindowCalls::Answer>::State;
  AnswerOnce(std::shared_ptr<State> out, QObject* context)
      : out_(std::move(out)), context_(context) {}
  // A copy would share the state and answer it a second time from its own destructor.
  AnswerOnce(const AnswerOnce&) = delete;
  AnswerOnce& operator=(const AnswerOnce&) = delete;
  // Finds `out_` still set only when send() was not called, which is how each early return in
  // deliver() turns into an answer of none.
  ~AnswerOnce() {
    if (out_) send({});
  }
  void send(WindowCalls::Answer answer) {
    // Emptying `out_` first makes a second send() and the destructor do nothing. With the host
    // gone there is no context to post to, and the state is left uncompleted.
    auto out = std::exchange(out_, {});
    if (!out || !context_) return;
    later(context_.data(), [out, answer = std::move(answer)] { out->complete(answer); });
  }

 private:
  std::shared_ptr<State> out_;
  QPointer<QObject> context_;
};

// Parameters are taken by value because they must live in the coroutine's frame across the wait.
// If that frame is destroyed while suspended, it drops `answer`, whose destructor then answers
// none. A failed reply is logged and sent on as an empty value.
tellmora::bridge::Task<void> relayAnswer(tellmora::bridge::Task<WindowCalls::Answer> reply,
                                         std::shared_ptr<AnswerOnce> answer, QString method) {
  WindowCalls::Answer value;
  try {
    value = co_await std::move(reply);
  } catch (const std::exception& e) {
    qCWarning(lcWindowHost) << "the handler of" << method << "failed:" << e.what();
  }
  answer->send(std::move(value));
}

}  // namespace

class WindowHost::Endpoint : public WindowCalls {
 public:
  Endpoint(WindowHost& host, int windowId) : host_(host), windowId_(windowId) {
    host_.endpoints_[windowId_] = this;
  }
  // The hosted window may be gone already: it is not touched here. A sink it
  // still holds goes quiet with the endpoint.
  ~Endpoint() override {
    // A later endpoint for the same id replaces the earlier one in the map, so only its own entry
    // is erased: if A and then B were made for id 0, destroying A must leave B reachable.
    const auto found = host_.endpoints_.find(windowId_);
    if (found != host_.endpoints_.end() && found->second == this) host_.endpoints_.erase(found);
  }

  Task<Answer> call(int windowId, const QString& method, const QString& argumentsJson) override {
    return host_.deliver(windowId_, windowId, method, argumentsJson);
  }
  void setMethodHandler(Handler handler) override { handler_ = std::move(handler); }
  Task<int> createWindow(const QString& argumentsJson) override {
    return host_.create(argumentsJson);
  }
  Task<std::vector<int>> subWindowIds() override {
    return tellmora::bridge::readyTask(host_.order_);
  }
  Task<void> close(int windowId) override { return host_.closeWindow(windowId); }

  Task<void> apply(int windowId, WindowOp op) override {
    HostedWindow* window = host_.hostedWindow(windowId);
    if (!window) return refused<void>(tellmora::bridge::windowOpName(op), windowId);
    window->apply(op);
    // Remembered here because closeWindow() decides by this set; a refused operation returns above
    // and leaves it unchanged.
    if (op == WindowOp::preventClose) host_.closePrevented_.insert(windowId);
    if (op == WindowOp::allowClose) host_.closePrevented_.erase(windowId);
    if (op == WindowOp::hide) host_.checkAllHidden();
    return tellmora::bridge::readyTask();
  }
  Task<void> setFrame(int windowId, const QRectF& frame) override {
    HostedWindow* window = host_.hostedWindow(windowId);
    if (!window) return refused<void>("setFrame", windowId);
    window->setFrame(frame);
    return tellmora::bridge::readyTask();
  }
  Task<void> setTitle(int windowId, const QString& title) override {
    HostedWindow* window = host_.hostedWindow(windowId);
    if (!window) return refused<void>("setTitle", windowId);
    window->setTitle(title);
    return tellmora::bridge::readyTask();
  }
  Task<std::optional<QRectF>> frame(int windowId) override {
    HostedWindow* window = host_.hostedWindow(windowId);
    if (!window) return refused<std::optional<QRectF>>("frame", windowId);
    return tellmora::bridge::readyTask(window->frame());
  }
  Task<WindowStates> states(int windowId) override {
    HostedWindow* window = host_.hostedWindow(windowId);
    if (!window) return refused<WindowStates>("states", windowId);
    return tellmora::bridge::readyTask(window->states());
  }

  void setHostedWindow(HostedWindow* window) override {
    // The window hosted until now must still exist here, as its sink is cleared so that it stops
    // reporting to this endpoint. Passing null only detaches.
    if (hosted_) hosted_->setEventSink({});
    hosted_ = window;
    if (hosted_) {
      // The hosted window keeps this lambda and may outlive the endpoint, so the weak pointer is
      // tested before `this` is used.
      hosted_->setEventSink([this, alive = std::weak_ptr<int>(alive_)](WindowEvent event) {
        if (!alive.expired() && listener_) listener_(event);
      });
    }
  }
  void setEventListener(std::function<void(WindowEvent)> listener) override {
    listener_ = std::move(listener);
  }

  const Handler& handler() const { return handler_; }
  HostedWindow* hosted() const { return hosted_; }
  // What the window's own close button reports.
  void reportCloseRequest() const {
    if (listener_) listener_(WindowEvent::close);
  }

 private:
  WindowHost& host_;
  int windowId_;
  Handler handler_;
  HostedWindow* hosted_ = nullptr;
  std::function<void(WindowEvent)> listener_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

WindowHost::WindowHost(WindowOpener opener) : opener_(std::move(opener)) {}

// The visibility check that finishClose() queues from here is discarded with the object, so
// destruction does not run the endWhenAllHidden action.
WindowHost::~WindowHost() { closeAll(); }

std::unique_ptr<WindowCalls> WindowHost::endpoint(int windowId) {
  return std::make_unique<Endpoint>(*this, windowId);
}

WindowHost::Endpoint* WindowHost::find(int windowId) const {
  const auto found = endpoints_.find(windowId);
  return found == endpoints_.end() ? nullptr : found->second;
}

HostedWindow* WindowHost::hostedWindow(int windowId) const {
  const Endpoint* endpoint = find(windowId);
  return endpoint ? endpoint->hosted() : nullptr;
}

WindowHost::Task<WindowHost::Answer> WindowHost::deliver(int from, int to, const QString& method,
                                                         const QString& arguments) {
  calls_.push_back(Call{from, to, method, arguments});
  qCDebug(lcWindowHost) << "window" << from << "calls" << method << "on window" << to;
  auto state = std::make_shared<Task<Answer>::State>();
  Task<Answer> answer(state);
  // The target is looked up in the later turn, so a window closed in between answers none and one
  // registered in between is reached.
  later(this, [this, state, from, to, method, arguments] {
    auto once = std::make_shared<AnswerOnce>(state, this);
    const Endpoint* target = find(to);
    if (!target || !target->handler()) return;  // `once` answers none
    Task<Answer> reply;
    try {
      reply = target->handler()(method, arguments, from);
    } catch (const std::exception& e) {
      qCWarning(lcWindowHost) << "the handler of" << method << "failed:" << e.what();
      return;
    }
    if (!reply.isValid()) return;
    auto relay = relayAnswer(std::move(reply), std::move(once), method);
    (void)relay;  // runs on by itself; its window's handler owns it now
  });
  return answer;
}

WindowHost::Task<int> WindowHost::create(QString arguments) {
  // Taken before the wait and not given back on failure: if 1 and 2 are open and the next open is
  // refused, that attempt used 3 and the following window gets 4.
  const int windowId = nextId_++;
  const QPointer<WindowHost> self(this);
  Task<void> turn = nextTurn(this);
  co_await std::move(turn);
  if (!self) co_return windowId;
  const QStringList args{QStringLiteral("multi_window"), QString::number(windowId), arguments};
  void* window = opener_.open ? opener_.open(args) : nullptr;
  // Checked again because the opener runs outside code, which may have destroyed the host.
  if (!self) co_return windowId;
  if (!window) {
    qCWarning(lcWindowHost) << "window" << windowId
                            << "was not opened: its arguments name no window";
    throw HostCallError(QStringLiteral("createWindow"),
                        QStringLiteral("the arguments name no window"));
  }
  opened_[windowId] = window;
  order_.push_back(windowId);
  qCInfo(lcWindowHost) << "window" << windowId << "opened";
  co_return windowId;
}

// A null window or an id already listed is ignored, so `order_` does not get an id twice. Adopting
// 5 while `nextId_` is 1 moves it to 6; adopting a reserved 1 while it is 2 leaves it at 2.
void WindowHost::adopt(int windowId, void* window) {
  if (!window || opened_.contains(windowId)) return;
  opened_[windowId] = window;
  order_.push_back(windowId);
  nextId_ = std::max(nextId_, windowId + 1);
}

void WindowHost::checkAllHidden() {
  if (!endWhenAllHidden_) return;
  later(this, [this] {
    // Two hides can queue two checks; the one that runs the action empties it, and the other stops
    // here.
    if (!endWhenAllHidden_) return;
    for (const int windowId : order_) {
      const HostedWindow* window = hostedWindow(windowId);
      // A window without an endpoint or a top-level window counts as not shown.
      if (window && window->states().visible) return;
    }
    qCInfo(lcWindowHost) << "no window is shown and no main window can show one: ending";
    // Taken out before it runs, so it cannot run twice and nothing of the host is touched
    // afterwards.
    const auto action = std::exchange(endWhenAllHidden_, {});
    action();
  });
}

// Refuses ids that are not in `opened_`, which includes the main window's unless it was adopted.
// Otherwise it sends a close request, or waits for the answer to "onDestroy" and then removes the
// window; a handler that leaves that answer pending keeps its window open.
WindowHost::Task<void> WindowHost::closeWindow(int windowId) {
  if (!opened_.contains(windowId)) {
    throw HostCallError(QStringLiteral("close"),
                        QStringLiteral("no session window %1").arg(windowId));
  }
  const QPointer<WindowHost> self(this);
  if (closePrevented_.contains(windowId)) {
    // A close request, as its close button makes it: the window decides
    // (it hides and stays reusable); destroying it would leave the main
    // window routing new sessions to an id that is gone.
    Task<void> turn = nextTurn(this);
    co_await std::move(turn);
    if (!self) co_return;
    qCInfo(lcWindowHost) << "window" << windowId << "asked to close";
    if (const Endpoint* target = find(windowId)) target->reportCloseRequest();
    co_return;
  }
  Task<Answer> destroyed =
      deliver(kFromController, windowId, QStringLiteral("onDestroy"), QString());
  co_await std::move(destroyed);
  if (!self) co_return;
  // Its own turn: the window that goes may be the one that asked.
  Task<void> turn = nextTurn(this);
  co_await std::move(turn);
  if (!self) co_return;
  finishClose(windowId);
}

void WindowHost::finishClose(int windowId) {
  // Two closes of one window can both pass closeWindow()'s first test; the second to arrive finds
  // nothing and stops.
  const auto found = opened_.find(windowId);
  if (found == opened_.end()) return;
  void* window = found->second;
  // The window leaves the lists before the opener's close runs, so a nested close finds it gone
  // and does not close it twice.
  opened_.erase(found);
  std::erase(order_, windowId);
  closePrevented_.erase(windowId);
  qCInfo(lcWindowHost) << "window" << windowId << "closed";
  if (opener_.close) opener_.close(window);
  checkAllHidden();
}

void WindowHost::closeAll() {
  // A copy, because finishClose() erases from `order_` during the loop. Windows that prevent
  // closing are closed here as well.
  const std::vector<int> open = order_;
  for (const int windowId : open) {
    // No loop turns are left at the end: the handler hears it at once, and
    // what it does not finish now is dropped.
    if (const Endpoint* target = find(windowId); target && target->handler()) {
      calls_.push_back(Call{kFromController, windowId, QStringLiteral("onDestroy"), QString()});
      try {
        auto reply = target->handler()(QStringLiteral("onDestroy"), QString(), kFromController);
        (void)reply;
      } catch (const std::exception& e) {
        qCWarning(lcWindowHost) << "the handler of onDestroy failed:" << e.what();
      }
    }
    finishClose(windowId);
  }
}

}  // namespace standin::host
