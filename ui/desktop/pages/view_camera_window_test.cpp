// Camera-view windows running in one process on the stand-in host's window
// controller: "--view-camera" opens one, a second peer becomes a tab of it,
// and the main window's calls reach the window's dispatcher and are answered.
// A peer card's menu and a remote tab's toolbar open the camera window too.
#include "bridge/testing/event_loop.h"
#include "common/widgets/peer_card.h"
#include "common/widgets/toolbar.h"
#include "consts.h"
#include "desktop/pages/remote_page.h"
#include "desktop/pages/remote_tab_page.h"
#include "desktop/pages/view_camera_tab_page.h"
#include "desktop/widgets/popup_menu.h"
#include "models/model.h"
#include "utils/shell_windows_fixture.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace tellmora {
namespace {

using bridge::testing::await;
using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;

QString q(const char* text) { return QString::fromUtf8(text); }

class ViewCameraWindowTest : public tellmora::testing::ShellWindowsTest {
 protected:
  std::optional<QString> callFromMain(const char* method, const QString& argument = QString()) {
    auto answer = main->context().windowCalls()->call(1, q(method), argument);
    auto result = await(answer);
    pumpPending();
    return result;
  }
  int calls(const std::string& operation) {
    int n = 0;
    for (const auto& name : standin::callNames()) n += name == operation;
    return n;
  }

  // Whether window `windowId` is a camera window with a tab for `peer`.
  bool cameraTabOf(int windowId, const QString& peer) {
    AppWindow* window = session(windowId);
    if (!window || window->context().windowType() != WindowType::ViewCamera) return false;
    auto* tabs = window->root().findChild<desktop::ViewCameraTabPage*>();
    return tabs && tabs->pageOf(peer) != nullptr;
  }
};

TEST_F(ViewCameraWindowTest, CallsOfTheMainWindowReachTheCameraWindow) {
  launch({q("--view-camera"), q("A")});
  ASSERT_TRUE(pumpUntil([&] { return session(1) && session(1)->root().isVisible(); }));
  EXPECT_FALSE(main->root().isVisible());
  auto* tabs = session(1)->root().findChild<desktop::ViewCameraTabPage*>();
  ASSERT_NE(tabs, nullptr);
  ASSERT_TRUE(pumpUntil([&] {
    auto* page = tabs->pageOf(q("A"));
    return page && !page->ffi()->ffiModel->waitingForFirstImage();
  }));
  // The title is made when the tab is selected: "@peer-host" is there only if the
  // core already knew the connected peer's host by then.
  const QString title = session(1)->root().windowTitle();
  EXPECT_TRUE(title == q("A - View Camera - Tellmora") ||
              title == q("A@peer-host - View Camera - Tellmora"))
      << title.toStdString();

  // A second peer's camera becomes a tab of the same window.
  await(quorvexWinManager(main->context()).newViewCamera(q("B")));
  ASSERT_TRUE(pumpUntil([&] { return tabs->pageOf(q("B")) != nullptr; }));
  EXPECT_EQ(windows->sessionWindows(), std::vector<int>{1});
  EXPECT_EQ(callFromMain("get_remote_list"), q("A,B"));
  const auto sessions = callFromMain("get_session_id_list");
  ASSERT_TRUE(sessions);
  EXPECT_TRUE(
      QRegularExpression(q("^A,[0-9a-f-]{36};B,[0-9a-f-]{36}$")).match(*sessions).hasMatch())
      << sessions->toStdString();
  EXPECT_EQ(callFromMain("active_session", q("Z")), q("false"));

  // Handed over: the data answered, the tab gone, its core session left open.
  standin::clearJournal();
  const auto cached = callFromMain("get_cached_session_data", q(R"({"id":"A","close":true})"));
  ASSERT_TRUE(cached);
  EXPECT_FALSE(cached->isEmpty());
  ASSERT_TRUE(pumpUntil([&] { return tabs->pageOf(q("A")) == nullptr; }));
  EXPECT_EQ(callFromMain("get_remote_list"), q("B"));
  EXPECT_EQ(calls("session_close"), 0);
}

TEST_F(ViewCameraWindowTest, APeerCardsViewCameraOpensTheCameraWindowForThePeer) {
  launch({});
  pumpPending();
  models::Peer peer;
  peer.id = q("A");
  const auto entries =
      common::peerMenuEntries(main->context(), common::PeerTabIndex::recent, peer,
                              {{common::PeerMenuId::viewCamera, q("View camera")}});
  auto* entry = dynamic_cast<desktop::MenuEntryButton*>(entries.at(0).get());
  ASSERT_NE(entry, nullptr);
  entry->onPressed()();
  ASSERT_TRUE(pumpUntil([&] { return cameraTabOf(1, q("A")); }));
  EXPECT_EQ(windows->sessionWindows(), std::vector<int>{1});
}

TEST_F(ViewCameraWindowTest, ARemoteTabsViewCameraAsksTheMainWindowForTheCameraWindow) {
  launch({});
  pumpPending();
  await(quorvexWinManager(main->context()).newRemoteDesktop(q("B")));
  desktop::RemotePage* remote = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    auto* tabs = session(1) ? session(1)->root().findChild<desktop::ConnectionTabPage*>() : nullptr;
    remote = tabs ? tabs->pageOf(q("B")) : nullptr;
    return remote && remote->ffi()->ffiModel->peerInfo().infoReceived();
  }));
  std::function<void()> viewCamera;
  for (const auto& e : common::toolbarControls(session(1)->context(), q("B"), *remote->ffi())) {
    if (e.label == q("View camera")) viewCamera = e.onPressed;
  }
  ASSERT_TRUE(viewCamera);
  viewCamera();
  ASSERT_TRUE(pumpUntil([&] { return cameraTabOf(2, q("B")); }));
  EXPECT_EQ(windows->sessionWindows(), (std::vector<int>{1, 2}));
  // The main window opened it on the remote window's request.
  bool asked = false;
  for (const auto& call : windows->calls())
    asked = asked || (call.from == 1 && call.to == 0 && call.method == q("connect"));
  EXPECT_TRUE(asked);
}

}  // namespace
}  // namespace tellmora
