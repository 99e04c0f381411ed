// The input regions over a session's input model: keys on the image never
// reach the window's shortcuts, the blocking layer takes a press (and
// unblocks) before the image sees the next one, a camera hover above the
// view is reported on its top edge.
#include "common/widgets/remote_input.h"

#include "bridge/testing/event_loop.h"
#include "bridge/testing/test_window.h"
#include "common/shared_state.h"
#include "models/model.h"
#include "models/testing/hub_testing.h"
#include "standin_core.h"
#include "testing/screenshot.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>

namespace tellmora::common {
namespace {

using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;

// Matches whole names in the journal of core calls. A test that counts from a certain moment must
// empty the journal at that moment, as the blocking layer test does.
int calls(const std::string& operation) {
  int n = 0;
  for (const auto& name : standin::callNames()) n += name == operation;
  return n;
}

class RemoteInputTest : public ::testing::Test {
 protected:
  // The hub's start finishes through the event loop, so the loop is pumped until the peer info is
  // there. If that wait fails, ASSERT_TRUE leaves SetUp before root exists; gtest then skips the
  // test body but still runs TearDown, where resetting an empty pointer does nothing.
  void SetUp() override {
    tellmora::testing::guiApp();
    standin::reset();
    standin::enableJournal(true);
    window = bridge::testing::startWindow(bridge::DesktopType::remote, {.windowId = 1});
    models::testing::initSharedStates(*window, QStringLiteral("p1"));
    hub = std::make_unique<models::FFI>(*window);
    hub->start(QStringLiteral("p1"));
    ASSERT_TRUE(pumpUntil([&] { return hub->ffiModel->peerInfo().infoReceived(); }));
    root = std::make_unique<QWidget>();
    root->resize(400, 300);
  }
  // Widgets under root hold references to the hub, and the hub was made from the window, so they
  // go in that order. Pumping in between lets queued events run while the objects below are still
  // alive.
  void TearDown() override {
    root.reset();
    pumpPending();
    hub.reset();
    pumpPending();
    window.reset();
  }
  bool showActive() {
    root->show();
    root->activateWindow();
    QApplication::setActiveWindow(root.get());
    return QTest::qWaitForWindowActive(root.get());
  }

  // Members are destroyed in reverse order, so keep this order: it gives the same root, hub,
  // window sequence as TearDown.
  std::unique_ptr<bridge::WindowContext> window;
  std::unique_ptr<models::FFI> hub;
  std::unique_ptr<QWidget> root;
};

TEST_F(RemoteInputTest, KeysOnTheImageNeverFireAWindowShortcut) {
  auto* layout = new QVBoxLayout(root.get());
  auto* scope = new RawKeyFocusScope(*hub, new QWidget, nullptr, root.get());
  auto* other = new QWidget(root.get());
  other->setFocusPolicy(Qt::StrongFocus);
  layout->addWidget(scope);
  layout->addWidget(other);
  int fired = 0;
  // A window shortcut fires whichever child has the focus, so a count of zero means that the scope
  // itself held the key back.
  auto* shortcut = new QShortcut(QKeySequence(Qt::Key_A), root.get());
  shortcut->setContext(Qt::WindowShortcut);
  QObject::connect(shortcut, &QShortcut::activated, root.get(), [&] { ++fired; });
  ASSERT_TRUE(showActive());
  for (const bool viewOnly : {false, true}) {
    SCOPED_TRACE(viewOnly);
    hub->ffiModel->setViewOnly(QStringLiteral("p1"), viewOnly);
    scope->setFocus();
    // The key goes to the window, not to a widget, so the focus decides who gets it.
    QTest::keyClick(root->windowHandle(), Qt::Key_A);
    QTest::keyClick(root->windowHandle(), Qt::Key_Tab);
    pumpPending();
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(scope->hasFocus());  // Tab stays with the image
  }
  // The counter was not reset, so exactly one in total also confirms zero from both passes above.
  other->setFocus();
  QTest::keyClick(root->windowHandle(), Qt::Key_A);
  EXPECT_EQ(fired, 1);  // the shortcut itself works
}

TEST_F(RemoteInputTest, TheBlockingLayerSwallowsOnePressAndUnblocks) {
  auto* layout = new QVBoxLayout(root.get());
  layout->setContentsMargins(0, 0, 0, 0);
  auto* region = new RawPointerMouseRegion(*hub, new QWidget, {}, root.get());
  layout->addWidget(region);
  auto state = models::BlockableOverlayState::create();
  auto* overlay = new BlockableOverlay(*window, root.get(), state);
  state->applyFfi(*hub);
  // Region and overlay are siblings under root; the overlay has to be on top to get the press
  // first.
  overlay->raise();
  ASSERT_TRUE(showActive());
  state->setMiddleBlocked(true);
  pumpPending();
  // Drops what start-up and showing recorded, so that the zero below speaks of this click alone,
  // its release included.
  standin::clearJournal();
  QTest::mouseClick(root->windowHandle(), Qt::LeftButton, {}, QPoint(200, 150));
  pumpPending();
  EXPECT_FALSE(state->middleBlocked());
  EXPECT_EQ(calls("session_send_mouse"), 0);
  QTest::mouseMove(root->windowHandle(), QPoint(210, 150));
  QTest::mouseClick(root->windowHandle(), Qt::LeftButton, {}, QPoint(200, 150));
  pumpPending();
  EXPECT_GE(calls("session_send_mouse"), 1);
}

TEST_F(RemoteInputTest, CameraHoverAboveTheViewIsOnItsTopEdgeAndScopesHaveTheirTexts) {
  // Only a negative y is moved to the edge: (12, -5) becomes (12, 0), while (12, 7) stays.
  EXPECT_EQ(CameraRawPointerMouseRegion::hoverPosition(QPointF(12, -5)), QPointF(12, 0));
  EXPECT_EQ(CameraRawPointerMouseRegion::hoverPosition(QPointF(12, 7)), QPointF(12, 7));
  EXPECT_EQ(mouseFocusScopeText(MouseFocusScope::local), QStringLiteral("MouseFocusScope.local"));
  EXPECT_EQ(mouseFocusScopeText(MouseFocusScope::remote), QStringLiteral("MouseFocusScope.remote"));
  EXPECT_EQ(mouseFocusScopeText(MouseFocusScope::none), QStringLiteral("MouseFocusScope.none"));
}

}  // namespace
}  // namespace tellmora::common
