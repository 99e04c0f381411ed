#include "window_host.h"

#include "bridge/testing/event_loop.h"
#include "recording_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace standin::host {
namespace {

using tellmora::bridge::HostCallError;
using tellmora::bridge::HostedWindow;
using tellmora::bridge::Task;
using tellmora::bridge::WindowCalls;
using tellmora::bridge::WindowEvent;
using tellmora::bridge::WindowOp;
using tellmora::bridge::WindowStates;
using tellmora::bridge::testing::await;
using tellmora::bridge::testing::pumpPending;
using tellmora::bridge::testing::pumpUntil;
using tellmora::bridge::testing::testApp;
using Answer = WindowCalls::Answer;

// Keeps what it is told so tests can read it back. Each operation is listed in `ops`, but only
// show and hide change the states. report() plays the part of the window system and does nothing
// when no sink is set.
class FakeSurface : public HostedWindow {
 public:
  std::optional<QRectF> frame() const override { return frame_; }
  void setFrame(const QRectF& frame) override { frame_ = frame; }
  void setTitle(const QString& title) override { title_ = title; }
  WindowStates states() const override { return states_; }
  void apply(WindowOp op) override {
    ops.push_back(op);
    if (op == WindowOp::show) states_.visible = true;
    if (op == WindowOp::hide) states_.visible = false;
  }
  void setEventSink(std::function<void(WindowEvent)> sink) override { sink_ = std::move(sink); }
  void report(WindowEvent event) {
    if (sink_) sink_(event);
  }

  std::optional<QRectF> frame_;
  QString title_;
  WindowStates states_;
  std::vector<WindowOp> ops;

 private:
  std::function<void(WindowEvent)> sink_;
};

// What App is to the controller: one endpoint per window, a handler that
// answers from a table and records what it heard.
struct FakeApp {
  struct Window {
    QStringList args;
    std::unique_ptr<WindowCalls> calls;
    // Declared after `calls`, so it is destroyed before the endpoint that points to it; the
    // endpoint's destructor must not touch it.
    FakeSurface surface;
    std::vector<QString> heard;  // "<method> <argument> from <id>"
  };

  // Takes a reference to the pointer because app and host need each other: the host is built from
  // opener(), and the pointer is filled in afterwards, before a window opens.
  explicit FakeApp(WindowHost*& host) : host_(host) {}

  WindowOpener opener() {
    // The id is read from the second launch argument. The map owns the window and the host gets
    // only its address, which stays the same when the unique_ptr is moved.
    return WindowOpener{[this](const QStringList& args) -> void* {
                          if (refuse) return nullptr;
                          auto window = std::make_unique<Window>();
                          window->args = args;
                          window->calls = host_->endpoint(args[1].toInt());
                          install(*window);
                          Window* raw = window.get();
                          windows[args[1].toInt()] = std::move(window);
                          return raw;
                        },
                        [this](void* window) {
                          auto* raw = static_cast<Window*>(window);
                          // Copied before the window is erased, so a test can still see the last
                          // thing it heard, such as "onDestroy".
                          closedWhileHeard.push_back(raw->heard);
                          for (auto it = windows.begin(); it != windows.end(); ++it) {
                            if (it->second.get() == raw) {
                              windows.erase(it);
                              break;
                            }
                          }
                        }};
  }

  void install(Window& window) {
    window.calls->setHostedWindow(&window.surface);
    window.calls->setMethodHandler(
        [this, &window](const QString& method, const QString& argument, int from) {
          // Recorded before the branches below, so a call that throws or hangs is listed too. An
          // empty argument leaves two spaces, as in "onDestroy  from -1".
          window.heard.push_back(method + QLatin1Char(' ') + argument + QStringLiteral(" from ") +
                                 QString::number(from));
          if (method == QLatin1String("throw")) throw std::runtime_error("handler threw");
          if (method == QLatin1String("hang"))
            return pending.emplace_back(std::make_shared<Task<Answer>::State>());
          // The answer is a JSON string, so its quotes are part of the text that the tests
          // compare.
          return tellmora::bridge::readyTask(Answer(QStringLiteral("\"%1 ok\"").arg(method)));
        });
  }

  WindowHost*& host_;
  bool refuse = false;
  std::map<int, std::unique_ptr<Window>> windows;
  std::vector<std::vector<QString>> closedWhileHeard;
  // "hang" answers through these; dropping one drops the handler's task.
  struct PendingList : std::vector<std::shared_ptr<Task<Answer>::State>> {
    // Hides the vector's own emplace_back so that the handler can return a task on the state it
    // has just stored.
    Task<Answer> emplace_back(std::shared_ptr<Task<Answer>::State> state) {
      push_back(state);
      return Task<Answer>(state);
    }
  } pending;
};

class WindowHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testApp();
    host = std::make_unique<WindowHost>(app.opener());
    raw = host.get();
    main = host->endpoint(0);
    // The main window gets a surface but no method handler, so calls to it are answered none.
    main->setHostedWindow(&mainSurface);
  }
  void TearDown() override {
    // The endpoint goes first because its destructor reaches into the host's map. Resetting the
    // host then closes windows a test left open, which still calls into `app`.
    main.reset();
    host.reset();
    pumpPending();
  }

  int open(const QString& argument) { return await(main->createWindow(argument)); }

  // Declared before `app`, which binds a reference to it; `host` comes after `app` and so is
  // destroyed earlier.
  WindowHost* raw = nullptr;
  FakeApp app{raw};
  std::unique_ptr<WindowHost> host;
  std::unique_ptr<WindowCalls> main;
  FakeSurface mainSurface;
};

TEST_F(WindowHostTest, WindowsOpenWithTheLaunchArgumentsAndIdsInOrder) {
  EXPECT_EQ(open(QStringLiteral(R"({"type":1,"id":"123"})")), 1);
  EXPECT_EQ(open(QStringLiteral(R"({"type":5})")), 2);
  ASSERT_EQ(app.windows.size(), 2u);
  EXPECT_EQ(app.windows[1]->args, (QStringList{QStringLiteral("multi_window"), QStringLiteral("1"),
                                               QStringLiteral(R"({"type":1,"id":"123"})")}));
  EXPECT_EQ(app.windows[2]->args[1], QStringLiteral("2"));
  EXPECT_EQ(await(main->subWindowIds()), (std::vector<int>{1, 2}));

  // From here the opener returns null, which create() turns into a failed task without listing the
  // id.
  app.refuse = true;
  auto refused = main->createWindow(QStringLiteral(R"({"type":0})"));
  EXPECT_THROW(await(refused), HostCallError);
  EXPECT_EQ(await(main->subWindowIds()), (std::vector<int>{1, 2}));
}

TEST_F(WindowHostTest, CallsAreQueuedAndAnsweredInLaterTurns) {
  open(QStringLiteral(R"({"type":1})"));
  auto first = main->call(1, QStringLiteral("active_session"), QStringLiteral("123"));
  auto second = main->call(1, QStringLiteral("get_remote_list"), QString());
  // Nothing ran inside the caller's turn.
  EXPECT_FALSE(first.isReady());
  EXPECT_TRUE(app.windows[1]->heard.empty());
  EXPECT_EQ(await(first), Answer(QStringLiteral("\"active_session ok\"")));
  EXPECT_EQ(await(second), Answer(QStringLiteral("\"get_remote_list ok\"")));
  EXPECT_EQ(app.windows[1]->heard,
            (std::vector<QString>{QStringLiteral("active_session 123 from 0"),
                                  QStringLiteral("get_remote_list  from 0")}));

  // A window calling itself is served in a later turn too.
  auto self = app.windows[1]->calls->call(1, QStringLiteral("rebuild"), QString());
  EXPECT_EQ(app.windows[1]->heard.size(), 2u);
  EXPECT_EQ(await(self), Answer(QStringLiteral("\"rebuild ok\"")));
  ASSERT_EQ(host->calls().size(), 3u);
  EXPECT_EQ(host->calls()[2].from, 1);
}

TEST_F(WindowHostTest, NoHandlerNoWindowOrAFailingHandlerAnswerNone) {
  open(QStringLiteral(R"({"type":1})"));
  EXPECT_EQ(await(main->call(7, QStringLiteral("show"), QString())), Answer());
  EXPECT_EQ(await(main->call(1, QStringLiteral("throw"), QString())), Answer());
  // The endpoint stays registered with an empty handler, a different path from the missing window
  // 7 above.
  app.windows[1]->calls->setMethodHandler({});
  EXPECT_EQ(await(main->call(1, QStringLiteral("active_session"), QStringLiteral("1"))), Answer());
  // The main window without a handler: none as well.
  EXPECT_EQ(
      await(app.windows[1]->calls->call(0, QStringLiteral("hide"), QStringLiteral(R"({"id":1})"))),
      Answer());
}

TEST_F(WindowHostTest, ClosingDeliversOnDestroyFirstAndAPendingAnswerBecomesNone) {
  open(QStringLiteral(R"({"type":1})"));
  open(QStringLiteral(R"({"type":1})"));
  auto hanging = main->call(1, QStringLiteral("hang"), QString());
  // The call is only queued, so the loop must run until the handler has stored its state.
  ASSERT_TRUE(pumpUntil([&] { return app.pending.size() == 1; }));
  app.pending.clear();  // the window's handler dropped its task
  EXPECT_EQ(await(hanging), Answer());

  await(main->close(1));
  ASSERT_EQ(app.closedWhileHeard.size(), 1u);
  EXPECT_EQ(app.closedWhileHeard[0].back(), QStringLiteral("onDestroy  from -1"));
  EXPECT_EQ(await(main->subWindowIds()), (std::vector<int>{2}));
  // A call to a closed window is answered none, while operations and a further close on it fail
  // their tasks.
  EXPECT_EQ(await(main->call(1, QStringLiteral("active_session"), QStringLiteral("1"))), Answer());
  EXPECT_THROW(await(main->apply(1, WindowOp::show)), HostCallError);
  EXPECT_THROW(await(main->close(1)), HostCallError);
  // The main window has an endpoint but was not opened or adopted by the host, so it is refused.
  EXPECT_THROW(await(main->close(0)), HostCallError);

  // No loop turn runs between this call and the checks, so window 2 must hear "onDestroy" and be
  // gone on return.
  host->closeAll();
  EXPECT_EQ(app.closedWhileHeard.size(), 2u);
  EXPECT_EQ(app.closedWhileHeard[1].back(), QStringLiteral("onDestroy  from -1"));
  EXPECT_TRUE(app.windows.empty());
}

// A window that prevents closing (every session window does) only hears a
// close request: it hides itself and the main window sends it the next
// session. Destroying it left the main window calling an id that was gone.
TEST_F(WindowHostTest, ClosingAWindowThatPreventsItIsACloseRequestAndItStaysReusable) {
  open(QStringLiteral(R"({"type":1,"id":"1"})"));
  std::vector<WindowEvent> heard;
  app.windows[1]->calls->setEventListener([&](WindowEvent e) { heard.push_back(e); });
  await(app.windows[1]->calls->apply(1, WindowOp::preventClose));
  // Repeated to show that a request leaves nothing behind: the window stays listed, still answers,
  // and the next close is a request again.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    await(app.windows[1]->calls->close(1));
    EXPECT_EQ(heard.size(), static_cast<std::size_t>(round + 1));
    EXPECT_EQ(heard.back(), WindowEvent::close);
    EXPECT_TRUE(app.closedWhileHeard.empty());
    EXPECT_EQ(await(main->subWindowIds()), std::vector<int>{1});
    EXPECT_EQ(await(main->call(1, QStringLiteral("new_remote_desktop"), QStringLiteral("2"))),
              Answer(QStringLiteral("\"new_remote_desktop ok\"")));
  }
  EXPECT_EQ(std::count(app.windows[1]->heard.begin(), app.windows[1]->heard.end(),
                       QStringLiteral("onDestroy  from -1")),
            0);

  // Allowed to close, it goes; a new one opens after it, and again.
  await(main->apply(1, WindowOp::allowClose));
  await(main->close(1));
  ASSERT_EQ(app.closedWhileHeard.size(), 1u);
  // A real close does not send WindowEvent::close, so the count stays at the three requests.
  EXPECT_EQ(heard.size(), 3u);
  // Closed ids are not reused: after 1 come 2 and 3. Preventing and then allowing must leave an
  // ordinary close.
  for (int expected : {2, 3}) {
    EXPECT_EQ(open(QStringLiteral(R"({"type":1,"id":"1"})")), expected);
    await(main->apply(expected, WindowOp::preventClose));
    await(main->apply(expected, WindowOp::allowClose));
    await(main->close(expected));
  }
  EXPECT_TRUE(app.windows.empty());
  EXPECT_EQ(app.closedWhileHeard.size(), 3u);
}

// A window opened directly under a reserved id (the host's session-window
// flags) is listed and closed like one the host opened.
TEST_F(WindowHostTest, AnAdoptedWindowIsListedAndClosedLikeItsOwn) {
  const int id = host->reserveWindowId();
  // Calling the opener directly gives the window an endpoint but does not put it in the host's
  // list, so the close below is refused until adopt().
  void* window = app.opener().open(
      {QStringLiteral("multi_window"), QString::number(id), QStringLiteral(R"({"type":2})")});
  ASSERT_TRUE(window);
  EXPECT_THROW(await(main->close(id)), HostCallError);
  host->adopt(id, window);
  EXPECT_EQ(await(main->subWindowIds()), std::vector<int>{id});
  await(main->close(id));
  ASSERT_EQ(app.closedWhileHeard.size(), 1u);
  EXPECT_EQ(app.closedWhileHeard[0].back(), QStringLiteral("onDestroy  from -1"));
  EXPECT_TRUE(app.windows.empty());
}

TEST_F(WindowHostTest, OperationsReachTheWindowByIdAndEventsItsListener) {
  open(QStringLiteral(R"({"type":1})"));
  auto& surface = app.windows[1]->surface;
  await(main->setFrame(1, QRectF(0, 0, 1300, 740)));
  await(main->setTitle(1, QStringLiteral("123 - Remote Desktop - Tellmora")));
  await(main->apply(1, WindowOp::show));
  EXPECT_EQ(surface.frame_, QRectF(0, 0, 1300, 740));
  EXPECT_EQ(surface.title_, QStringLiteral("123 - Remote Desktop - Tellmora"));
  EXPECT_EQ(await(main->states(1)).visible, true);
  EXPECT_EQ(await(main->frame(1)), std::optional<QRectF>(QRectF(0, 0, 1300, 740)));
  // An operation names its target, so a session window may act on the main one.
  await(app.windows[1]->calls->apply(0, WindowOp::focus));
  EXPECT_EQ(mainSurface.ops, (std::vector<WindowOp>{WindowOp::focus}));

  std::vector<WindowEvent> events;
  app.windows[1]->calls->setEventListener([&](WindowEvent e) { events.push_back(e); });
  surface.report(WindowEvent::move);
  // The event only reaches the listener; the host does not close the window because of it.
  surface.report(WindowEvent::close);
  EXPECT_EQ(events, (std::vector<WindowEvent>{WindowEvent::move, WindowEvent::close}));

  // A window that has no top-level window yet refuses operations.
  app.windows[1]->calls->setHostedWindow(nullptr);
  EXPECT_THROW(await(main->setFrame(1, QRectF(0, 0, 10, 10))), HostCallError);
  EXPECT_THROW(await(main->frame(1)), HostCallError);
}

TEST(RecordingHostTest, TerminateActsOnceAndLinksReachTheLatestHandler) {
  testApp();
  RecordingHost host;
  int terminated = 0;
  host.setTerminateAction([&] { ++terminated; });
  host.setOpeningLink(QStringLiteral("tellmora://987654321"));
  // Both windows have id 0 and differ in kind. Declared after `host`, they are destroyed before
  // it.
  auto mainWindow = host.attachWindow(QStringLiteral("main"), 0);
  auto cm = host.attachWindow(QStringLiteral("cm"), 0);
  for (int i = 0; i < 3; ++i)
    await(mainWindow->channel().invokeMethod(QStringLiteral("terminate"), {}));
  // The action runs in a turn of its own, so the loop is drained before counting. Three calls are
  // recorded, but the action has run once.
  pumpPending();
  EXPECT_EQ(terminated, 1);
  EXPECT_EQ(host.methods().size(), 3u);

  EXPECT_EQ(mainWindow->openingLink(), QStringLiteral("tellmora://987654321"));
  EXPECT_FALSE(host.deliverLink(QStringLiteral("tellmora://1")));
  QStringList heard;
  mainWindow->setLinkHandler([&](const QString& link) { heard << QStringLiteral("main ") + link; });
  cm->setLinkHandler([&](const QString& link) { heard << QStringLiteral("cm ") + link; });
  EXPECT_TRUE(host.deliverLink(QStringLiteral("tellmora://2")));
  mainWindow->setLinkHandler({});  // not the listening one: changes nothing
  EXPECT_TRUE(host.deliverLink(QStringLiteral("tellmora://3")));
  // Closing the window whose handler is current leaves no listener, so the fourth link is refused
  // and not heard.
  cm.reset();
  EXPECT_FALSE(host.deliverLink(QStringLiteral("tellmora://4")));
  EXPECT_EQ(heard,
            (QStringList{QStringLiteral("cm tellmora://2"), QStringLiteral("cm tellmora://3")}));
  // Without a window host, windows have no controller end.
  EXPECT_EQ(mainWindow->windowCalls(), nullptr);
}

}  // namespace
}  // namespace standin::host
