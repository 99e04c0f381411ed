// The camera-view window's tab page and camera page over the stand-in core
// and a recording window controller: the eleven inbound calls (directly and
// through the window's method handler), the tab menu and look, the page's
// layers, lifecycle and frames, closing and handing sessions over; the
// privacy-toggle quiet time and the close loop as in session_tab_page_fixture.h.
#include "desktop/pages/view_camera_tab_page.h"

#include "bridge/testing/event_loop.h"
#include "common/shared_state.h"
#include "desktop/pages/remote_tab_page.h"
#include "desktop/pages/session_tab_page_fixture.h"
#include "desktop/widgets/remote_toolbar.h"
#include "models/model.h"
#include "models/remote_window_state.h"
#include "models/state_model.h"
#include "platform/system_overlays.h"
#include "platform/wake_lock.h"
#include "standin_core.h"

#include <gtest/gtest.h>

#include <QLabel>

#include <cstring>

namespace tellmora::desktop {
namespace {

using bridge::testing::await;
using bridge::testing::LogCapture;
using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using testing::coreCalls;
using testing::SessionTabPageTest;

standin::UuidBytes bytesOf(const QUuid& id) {
  standin::UuidBytes out{};
  const QByteArray raw = id.toRfc4122();
  std::memcpy(out.data(), raw.constData(), out.size());
  return out;
}

struct CameraTabs {
  using TabPage = ViewCameraTabPage;
  static constexpr bridge::DesktopType type = bridge::DesktopType::viewCamera;
  static constexpr const char* firstArgs = R"({"id":"A","windowId":3})";
  static constexpr const char* newTab = "new_view_camera";
  static void prepare(bridge::WindowContext& ctx) {
    platform::setWakeLock(ctx, std::make_unique<platform::RecordingWakeLock>());
  }
};

class ViewCameraTabPageTest : public SessionTabPageTest<CameraTabs> {
 protected:
  void waitRunning(const QString& key) {
    auto* camera = page->pageOf(key);
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(pumpUntil([&] {
      return camera->ffi()->ffiModel->peerInfo().infoReceived() &&
             !camera->ffi()->ffiModel->waitingForFirstImage();
    }));
    settle();
  }
};

TEST_F(ViewCameraTabPageTest, ListsAnswerAndTheCountFollowsAllButTheReadOnlyCalls) {
  start();
  EXPECT_EQ(call(QStringLiteral("new_view_camera"), QStringLiteral(R"({"id":"B"})")), std::nullopt);
  EXPECT_EQ(keys(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
  EXPECT_EQ(call(QStringLiteral("get_session_id_list")),
            QStringLiteral("A,%1;B,%2")
                .arg(sessionOf(QStringLiteral("A")), sessionOf(QStringLiteral("B"))));
  EXPECT_EQ(call(QStringLiteral("get_remote_list")), QStringLiteral("A,B"));
  auto& count = RemoteCountState::find(*ctx);
  EXPECT_EQ(count(), 2);
  // The four read-only calls leave the count alone; every other call sets it.
  for (const char* readOnly :
       {"get_remote_list", "get_session_id_list", "active_session", "active_display_session"}) {
    count.set(99);
    call(QString::fromLatin1(readOnly), QStringLiteral("A"));
    EXPECT_EQ(count(), 99) << readOnly;
  }
  for (const char* other :
       {"disable_grab_keyboard", "set_fullscreen", "unknown_call", "remote_window_coords"}) {
    count.set(99);
    call(QString::fromLatin1(other), QString());
    EXPECT_EQ(count(), 2) << other;
  }
  EXPECT_EQ(call(QStringLiteral("onDestroy")), std::nullopt);
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(call(QStringLiteral("get_remote_list")), QString());
}

TEST_F(ViewCameraTabPageTest, ActiveSessionAndDisplayAndFullscreen) {
  start();
  call(QStringLiteral("new_view_camera"), QStringLiteral(R"({"id":"B"})"));
  waitRunning(QStringLiteral("A"));
  host.log.clear();
  EXPECT_EQ(call(QStringLiteral("active_session"), QStringLiteral("Z")), QStringLiteral("false"));
  EXPECT_EQ(page->controller().state().selected, 1);
  EXPECT_TRUE(host.logged(QStringLiteral("show")).isEmpty());
  EXPECT_TRUE(host.logged(QStringLiteral("focus")).isEmpty());
  standin::clearJournal();
  EXPECT_EQ(call(QStringLiteral("active_session"), QStringLiteral("A")), QStringLiteral("true"));
  EXPECT_EQ(page->controller().state().selected, 0);
  EXPECT_FALSE(host.logged(QStringLiteral("focus 3")).isEmpty() &&
               host.logged(QStringLiteral("show 3")).isEmpty());
  EXPECT_EQ(coreCalls("set_cur_session_id"), 1);
  EXPECT_TRUE(host.logged(QStringLiteral("setTitle 3 "))
                  .contains(QStringLiteral("setTitle 3 A@peer-host - View Camera - Tellmora")))
      << host.logged(QStringLiteral("setTitle")).join(QLatin1Char('|')).toStdString();

  clock->advance(200);  // past the tab controller's jump delay
  EXPECT_EQ(
      call(QStringLiteral("active_display_session"), QStringLiteral(R"({"id":"B","display":0})")),
      QStringLiteral("true"));
  EXPECT_EQ(page->controller().state().selected, 1);
  clock->advance(200);
  EXPECT_EQ(
      call(QStringLiteral("active_display_session"), QStringLiteral(R"({"id":"A","display":5})")),
      QStringLiteral("false"));
  EXPECT_EQ(page->controller().state().selected, 1);

  auto& state = models::stateGlobal(*ctx);
  call(QStringLiteral("set_fullscreen"), QStringLiteral("true"));
  EXPECT_TRUE(state.fullscreen());
  call(QStringLiteral("set_fullscreen"), QStringLiteral("yes"));
  EXPECT_FALSE(state.fullscreen());
}

TEST_F(ViewCameraTabPageTest, CachedSessionDataKeepsOrHandsTheSessionOver) {
  start();
  call(QStringLiteral("new_view_camera"), QStringLiteral(R"({"id":"B"})"));
  waitRunning(QStringLiteral("A"));
  const auto kept = call(QStringLiteral("get_cached_session_data"),
                         QStringLiteral(R"({"id":"A","close":false})"));
  ASSERT_TRUE(kept);
  EXPECT_TRUE(models::CachedPeerData::fromString(*kept).has_value());
  EXPECT_EQ(page->controller().length(), 2);
  {
    LogCapture log;
    EXPECT_EQ(call(QStringLiteral("get_cached_session_data"),
                   QStringLiteral(R"({"id":"Z","close":true})")),
              std::nullopt);
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to get cached session data: ")));
    EXPECT_EQ(call(QStringLiteral("get_cached_session_data"), QStringLiteral("{")), std::nullopt);
    EXPECT_EQ(page->controller().length(), 2);
  }
  standin::clearJournal();
  platform::systemOverlays(*ctx).requests.clear();
  const auto handed =
      call(QStringLiteral("get_cached_session_data"), QStringLiteral(R"({"id":"A","close":true})"));
  ASSERT_TRUE(handed);
  EXPECT_TRUE(models::CachedPeerData::fromString(*handed).has_value());
  settle();
  EXPECT_EQ(keys(), QStringList{QStringLiteral("B")});
  EXPECT_EQ(coreCalls("session_close"), 0);
  EXPECT_FALSE(
      platform::systemOverlays(*ctx).requests.contains(QStringLiteral("show top and bottom")));
  EXPECT_TRUE(models::remoteWindowState(*ctx).closeSessionOnDispose.empty());

  // A tab closed on its own closes its core session and shows the system overlays again.
  standin::clearJournal();
  page->controller().closeBy(QStringLiteral("B"));
  settle();
  EXPECT_EQ(coreCalls("session_close"), 1);
  EXPECT_TRUE(
      platform::systemOverlays(*ctx).requests.contains(QStringLiteral("show top and bottom")));
}

TEST_F(ViewCameraTabPageTest, RemoteWindowCoordsOrNothing) {
  start();
  waitRunning(QStringLiteral("A"));
  // The dispatcher itself, without the host's delivery.
  const auto coords =
      await(page->calls().handle(QStringLiteral("remote_window_coords"), QString(), 0));
  ASSERT_TRUE(coords);
  EXPECT_TRUE(
      coords->contains(QStringLiteral(R"("windowRect":{"l":100.0,"t":50.0,"w":1280.0,"h":720.0})")))
      << coords->toStdString();
  EXPECT_TRUE(coords->contains(QStringLiteral("\"remoteRect\"")));
  LogCapture log;
  host.failures.insert(QStringLiteral("frame 3"));
  EXPECT_EQ(call(QStringLiteral("remote_window_coords")), std::nullopt);
  EXPECT_TRUE(log.contains(QStringLiteral("Failed to get frame of window 3, it may be hidden")));
}

TEST_F(ViewCameraTabPageTest, BadArgumentsAreLoggedAndSecretsMasked) {
  start();
  LogCapture log;
  call(QStringLiteral("new_view_camera"),
       QStringLiteral(
           R"({"id":"B","session_id":"not-a-uuid","password":"hunter2","connToken":"t0ken"})"));
  ASSERT_EQ(keys(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
  EXPECT_FALSE(page->pageOf(QStringLiteral("B"))->args().sessionId.has_value());  // a fresh session
  EXPECT_TRUE(log.contains(QStringLiteral("\"session_id\" is not a UUID")));
  EXPECT_EQ(page->pageOf(QStringLiteral("B"))->args().connToken, QStringLiteral("t0ken"));
  EXPECT_TRUE(log.contains(QStringLiteral("[View Camera Page] call new_view_camera with args")));
  for (const char* secret : {"hunter2", "t0ken"})
    EXPECT_FALSE(log.contains(QString::fromUtf8(secret))) << secret;
  call(QStringLiteral("new_view_camera"), QStringLiteral("{not json"));
  EXPECT_TRUE(log.contains(QStringLiteral("[View Camera Page] new_view_camera: not JSON")));
  call(QStringLiteral("new_view_camera"), QStringLiteral(R"({"id":7})"));
  EXPECT_EQ(page->controller().length(), 2);
  // A handed-over session id is taken over lower-cased.
  const QUuid given = QUuid::createUuid();
  call(QStringLiteral("new_view_camera"), QStringLiteral(R"({"id":"C","session_id":"%1"})")
                                              .arg(given.toString(QUuid::WithoutBraces).toUpper()));
  EXPECT_EQ(page->pageOf(QStringLiteral("C"))->ffi()->sessionId(), given);
}

TEST_F(ViewCameraTabPageTest, TabMenuEntriesAndTheirActions) {
  start();
  waitRunning(QStringLiteral("A"));
  const auto texts = [&] {
    QStringList out;
    for (const auto& entry : page->tabMenuEntries(QStringLiteral("A"), nullptr)) out << entry.text;
    return out;
  };
  EXPECT_EQ(texts(), (QStringList{QStringLiteral("Hide Toolbar"), QString(),
                                  QStringLiteral("Copy Fingerprint"), QStringLiteral("Close")}));
  auto& toolbar = page->pageOf(QStringLiteral("A"))->toolbarState();
  standin::clearJournal();
  page->tabMenuEntries(QStringLiteral("A"), nullptr).front().action();
  settle();
  EXPECT_TRUE(toolbar.hide());
  EXPECT_EQ(texts().front(), QStringLiteral("Show Toolbar"));
  bool toggled = false;
  for (const auto& entry : standin::journal()) {
    for (const auto& arg : entry.args) {
      if (const auto* value = std::get_if<std::string>(&arg.value);
          value && *value == "hide-toolbar")
        toggled = true;
    }
  }
  EXPECT_TRUE(toggled);

  call(QStringLiteral("new_view_camera"), QStringLiteral(R"({"id":"B"})"));
  EXPECT_EQ(texts(),
            (QStringList{QStringLiteral("Show Toolbar"), QStringLiteral("Move tab to new window"),
                         QString(), QStringLiteral("Copy Fingerprint"), QStringLiteral("Close")}));
  int closed = 0;
  for (auto& entry : page->tabMenuEntries(QStringLiteral("A"), [&] { ++closed; })) {
    if (entry.text == QLatin1String("Move tab to new window")) entry.action();
  }
  settle();
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(host.logged(QStringLiteral("call 0 move_tab_to_new_window 3,A,%1,ViewCamera")
                               .arg(sessionOf(QStringLiteral("A"))))
                   .isEmpty())
      << host.log.size();
  // "Close" asks the close audit first; cancelled keeps the tab.
  page->closeAuditCancelled = [](const QString&) { return bridge::readyTask(true); };
  page->tabMenuEntries(QStringLiteral("A"), nullptr).back().action();
  settle();
  EXPECT_EQ(page->controller().length(), 2);
  page->closeAuditCancelled = nullptr;
  page->tabMenuEntries(QStringLiteral("A"), nullptr).back().action();
  settle();
  EXPECT_EQ(keys(), QStringList{QStringLiteral("B")});
}

TEST_F(ViewCameraTabPageTest, ConnectionPictureAndTooltip) {
  start();
  waitRunning(QStringLiteral("A"));
  QLabel* picture = nullptr;
  for (auto* label : root->findChildren<QLabel*>(QStringLiteral("remote-tab-connection")))
    picture = label;
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->property("asset").toString(), QStringLiteral("assets/secure.svg"));
  EXPECT_TRUE(picture->toolTip().endsWith(QStringLiteral("Fingerprint:\nN/A")))
      << picture->toolTip().toStdString();
  auto& type = common::ConnectionTypeState::find(*ctx, QStringLiteral("A"));
  type.secure.set(QStringLiteral("insecure"));
  type.direct.set(QStringLiteral("_relay"));
  QString long82;
  for (int i = 0; i < 82; ++i) long82 += QChar(u'0' + i % 10);
  common::FingerprintState::find(*ctx, QStringLiteral("A")).set(long82);
  EXPECT_EQ(picture->property("asset").toString(), QStringLiteral("assets/insecure_relay.svg"));
  EXPECT_TRUE(picture->toolTip().endsWith(long82.left(39) + QLatin1Char('\n') + long82.mid(40)));
}

TEST_F(ViewCameraTabPageTest, ClosingTheWindowAsksTheAuditAndTheConfirmation) {
  start();
  int notes = 0;
  page->closeAuditCancelled = [&](const QString&) {
    ++notes;
    return bridge::readyTask(true);
  };
  EXPECT_EQ(await(page->handleWindowCloseButton()), std::optional<bool>(false));
  EXPECT_EQ(notes, 1);
  EXPECT_EQ(page->controller().length(), 1);
  page->closeAuditCancelled = nullptr;
  call(QStringLiteral("new_view_camera"), QStringLiteral(R"({"id":"B"})"));
  page->closeConfirm = [] { return bridge::readyTask(false); };
  EXPECT_EQ(await(page->handleWindowCloseButton()), std::optional<bool>(false));
  EXPECT_EQ(page->controller().length(), 2);
}

TEST_F(ViewCameraTabPageTest, AScreenRectStartsInFullScreenWithoutARestoredFrame) {
  const auto restoreRead = [] {
    for (const auto& entry : standin::journal()) {
      for (const auto& arg : entry.args) {
        const auto* value = std::get_if<std::string>(&arg.value);
        if (value && value->find("wm_ViewCamera") != std::string::npos) return true;
      }
    }
    return false;
  };
  start(R"({"id":"A","windowId":3,"screen_rect":{"l":0,"t":0,"r":1920,"b":1080}})");
  clock->advance(1000);
  settle();
  EXPECT_TRUE(page->fullscreenStart());
  EXPECT_TRUE(models::stateGlobal(*ctx).fullscreen());
  EXPECT_FALSE(restoreRead());
  root.reset();
  settle();
  // Without it the saved frame of the kind is read.
  standin::clearJournal();
  root = std::make_unique<QWidget>();
  common::OverlayLayer::installAtRoot(*ctx, root.get());
  start();
  EXPECT_FALSE(page->fullscreenStart());
  EXPECT_TRUE(restoreRead());
}

TEST_F(ViewCameraTabPageTest, PageLifecycleWakeLockFocusAndFrames) {
  standin::holdConnections(true);
  start();
  auto* camera = page->pageOf(QStringLiteral("A"));
  auto& hub = *camera->ffi();
  EXPECT_TRUE(camera->layers().connectingOverlay);
  bool connecting = false;
  for (auto* label : root->findChildren<QLabel*>())
    connecting |= label->text() == QLatin1String("Connecting...");
  EXPECT_TRUE(connecting);
  EXPECT_TRUE(platform::systemOverlays(*ctx).requests.contains(QStringLiteral("hide all")));
  standin::holdConnections(false);
  waitRunning(QStringLiteral("A"));
  EXPECT_TRUE(camera->layers().blockableContent);
  EXPECT_EQ(hub.connType(), models::ConnType::viewCamera);

  auto& wake = platform::wakelockManager(*ctx);
  EXPECT_TRUE(wake.enabledKeys().contains(camera->wakeLockKey()));
  camera->onWindowEvent(bridge::WindowEvent::minimize);
  settle();
  EXPECT_FALSE(wake.enabledKeys().contains(camera->wakeLockKey()));
  camera->onWindowEvent(bridge::WindowEvent::restore);
  settle();
  EXPECT_TRUE(wake.enabledKeys().contains(camera->wakeLockKey()));
  auto& state = models::stateGlobal(*ctx);
  camera->onWindowEvent(bridge::WindowEvent::focus);
  EXPECT_TRUE(state.focused());
  camera->onWindowEvent(bridge::WindowEvent::blur);
  EXPECT_FALSE(state.focused());

  // Frames keep coming and each is released once.
  const auto id = bytesOf(hub.sessionId());
  standin::sendFrames(id, 0, 3);
  ASSERT_TRUE(pumpUntil([&] { return standin::sessionState(id)->frames[0].released >= 4; }));
  settle();
  const auto frames = standin::sessionState(id)->frames[0];
  EXPECT_EQ(frames.released, frames.sent);
  EXPECT_EQ(frames.strayReleases, 0u);

  // Enter and leave never reach the input model's enter state; a toolbar listener's error is
  // ignored.
  standin::clearJournal();
  int heard = 0;
  camera->registerToolbarListener(1, [&](bool) {
    ++heard;
    throw std::runtime_error("listener");
  });
  camera->enterView();
  EXPECT_TRUE(camera->cursorOverImage()());
  camera->leaveView(QPointF(5, 5));
  EXPECT_FALSE(camera->cursorOverImage()());
  camera->removeToolbarListener(2);  // another key removes nothing
  camera->enterView();
  camera->removeToolbarListener(1);
  camera->leaveView(QPointF(5, 5));
  EXPECT_EQ(heard, 3);
  EXPECT_EQ(coreCalls("session_enter_or_leave"), 0);
  EXPECT_FALSE(wake.enabledKeys().empty());
  const QString key = camera->wakeLockKey();
  page->controller().closeBy(QStringLiteral("A"));
  settle();
  EXPECT_FALSE(wake.enabledKeys().contains(key));
  EXPECT_FALSE(sharedObjects(*ctx).isRegistered<models::FFI>(QStringLiteral("A")));
}

}  // namespace

namespace testing {
INSTANTIATE_TYPED_TEST_SUITE_P(Camera, SessionTabPagesTest, CameraTabs);
}  // namespace testing
}  // namespace tellmora::desktop
