// Screenshots of a remote-control window over the stand-in peer: while the
// connection is held (black page, "Connecting..." in the middle), then
// running at "original" (the test pattern at the canvas offset, the secure
// picture on the tab), then with three unread messages and the relative
// mouse mode on (badge after the label, hint before the add button).
#include "desktop/screen/desktop_remote_screen.h"
#include "desktop/screen/session_window_fixture.h"

#include "bridge/event_map.h"
#include "bridge/testing/event_loop.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/recording_window_calls.h"
#include "bridge/testing/test_window.h"
#include "common/shared_state.h"
#include "common/widgets/dialog.h"
#include "common/widgets/remote_input.h"
#include "common/widgets/session_dialog_view.h"
#include "common/widgets/testing/screenshot_window.h"
#include "common/widgets/widget_look.h"
#include "desktop/pages/remote_image.h"
#include "desktop/pages/remote_page.h"
#include "desktop/pages/remote_tab_page.h"
#include "desktop/widgets/tabbar_widget.h"
#include "models/canvas_model.h"
#include "models/connection_dialogs.h"
#include "models/model.h"
#include "models/overlay_dialog_manager.h"
#include "models/session_dialogs.h"
#include "models/state_model.h"
#include "recording_host.h"
#include "standin_core.h"
#include "testing/screenshot.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>
#include <iostream>

namespace tellmora::desktop {
namespace {

using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using tellmora::testing::probeAt;

using tellmora::common::testing::channelDistance;

// The tolerance is inclusive. The flat border is compared with 8, the smoothed edges of the tab's
// picture with 40.
bool nearColour(QRgb a, QRgb b, int tolerance = 24) { return channelDistance(a, b) <= tolerance; }

// The first visible widget of that name below `root`.
QWidget* shown(QWidget* root, const QString& name) {
  // A name may belong to several widgets, so hidden ones are passed over. Null means that no
  // visible one exists, which the tests also use to show that something is absent.
  for (auto* w : root->findChildren<QWidget*>(name)) {
    if (w->isVisible()) return w;
  }
  return nullptr;
}

// The stand-in afresh with `peer` as "p1" and `viewStyle` stored.
void usePeer(const standin::SimulatedPeer& peer, const char* viewStyle) {
  // The reset comes before the setters, so that nothing of an earlier test remains and the new
  // peer is not wiped. For the same reason further options, canned answers and held connections
  // are set after this call.
  tellmora::testing::guiApp();
  standin::reset();
  standin::setPeer("p1", peer);
  standin::setOption(standin::OptionStore::UserDefault, "view_style", viewStyle);
}

// A remote window on the peer "p1" (set up by the caller): its context at
// once, its root and screen on open().
struct RemoteWindow {
  std::shared_ptr<bridge::testing::ManualClock> clock =
      std::make_shared<bridge::testing::ManualClock>();
  std::unique_ptr<bridge::WindowContext> ctx;
  bridge::testing::RecordingWindowCalls calls;
  std::unique_ptr<QWidget> root;
  RemotePage* page = nullptr;

  // Makes the context but no widgets, so a test can still install dialogs on it before open()
  // builds the page. A host, if given, must outlive this object.
  explicit RemoteWindow(standin::host::RecordingHost* host = nullptr) {
    ctx = bridge::testing::startWindow(bridge::DesktopType::remote,
                                       {.windowId = 1, .host = host, .clock = clock});
    ctx->setWindowCalls(&calls);
  }
  // Shows the window, `size` big, with the page of "p1" (null without one).
  RemotePage* open(QSize size) {
    // The window id repeats the one the context was started with. The page is looked up right
    // after show(), before any event is pumped, so a test can still see the state before the
    // page's first turn.
    const auto args = bridge::EventMap::parse(QStringLiteral(R"({"id":"p1","windowId":1})"));
    root = tellmora::testing::sessionRoot(*ctx, size);
    auto* screen = new DesktopRemoteScreen(*ctx, args->json(), root.get());
    screen->setGeometry(root->rect());
    root->show();
    page = screen->tabPage().pageOf(QStringLiteral("p1"));
    return page;
  }
  QImage shot(const char* name) { return tellmora::testing::sessionShot(root.get(), name); }
  // A destructor's body runs before the members are destroyed, so calls, whose address the context
  // was given, still exists while the session is shut down.
  ~RemoteWindow() { tellmora::testing::endSessionWindow(root, *clock, ctx); }
};

// Walks one window through three states and grabs it in each: connecting, running, and running
// with badge and hint. The stages build on each other, so their order matters.
TEST(DesktopRemoteScreenShot, ConnectingThenRunningWithBadgeAndHint) {
  standin::SimulatedPeer peer;
  // Smaller than the window: at "original" the image sits at a positive offset.
  peer.displays = {standin::DisplaySize{1024, 576}};
  peer.platform = "Windows";
  usePeer(peer, "original");
  standin::holdConnections(true);
  RemoteWindow remote;
  auto& clock = remote.clock;
  auto& ctx = remote.ctx;
  auto& root = remote.root;
  {
    auto* page = remote.open(QSize(1280, 720));
    // Events first, then what is due on the clock at once, then the events which that caused. The
    // clock does not move, and the held connection keeps the image away.
    QCoreApplication::processEvents();
    clock->advance(0);
    QCoreApplication::processEvents();
    ASSERT_NE(page, nullptr);

    QImage image = remote.shot("remote_connecting");
    QWidget* loading = nullptr;
    for (auto* label : root->findChildren<QLabel*>()) {
      if (label->isVisible() && label->text() == QLatin1String("Connecting...")) loading = label;
    }
    ASSERT_NE(loading, nullptr);
    const QPoint centre = loading->mapTo(root.get(), loading->rect().center());
    // The label need only lie near the middle of the page, so the limits are wide: 40 pixels
    // across and 80 down.
    EXPECT_LT(std::abs(centre.x() - page->mapTo(root.get(), page->rect().center()).x()), 40);
    EXPECT_LT(std::abs(centre.y() - page->mapTo(root.get(), page->rect().center()).y()), 80);
    // Black page around the dialog (dimmed black stays black).
    EXPECT_TRUE(
        nearColour(probeAt(image, root.get(), page, QPoint(20, page->height() - 20)), 0xFF000000));

    standin::holdConnections(false);
    auto& hub = *page->ffi();
    // Both conditions count: the image must have arrived, and the model must have stopped waiting
    // for it, which takes the connecting state away.
    ASSERT_TRUE(pumpUntil(
        [&] { return hub.imageModel->hasImage() && !hub.ffiModel->waitingForFirstImage(); }));
    for (int i = 0; i < 3; ++i) {
      clock->advance(0);
      pumpPending();
    }
    ASSERT_TRUE(common::ConnectionTypeState::find(*ctx, QStringLiteral("p1")).isValid());
    image = remote.shot("remote_running");
    auto* region = page->imageRegion();
    ASSERT_NE(region, nullptr);
    const auto& canvas = *hub.canvasModel;
    EXPECT_EQ(canvas.viewStyle.style, QStringLiteral("original"));
    // The test pattern has its column number modulo 256 in green and its row number in red. Adding
    // the canvas offset to (100, 50) therefore hits a pixel with green 100 and red 50, whatever
    // the offset is.
    const QPoint at(static_cast<int>(canvas.x) + 100, static_cast<int>(canvas.y) + 50);
    const QRgb pixel = probeAt(image, root.get(), region, at);
    EXPECT_EQ(qGreen(pixel), 100) << std::hex << pixel;
    EXPECT_EQ(qRed(pixel), 50) << std::hex << pixel;
    // The body's border of the window's border width, which the canvas counts
    // with: the picture sits centred, as much black left of it as right.
    const QWidget* body = shown(root.get(), QStringLiteral("remote-body"));
    ASSERT_NE(body, nullptr);
    const int border = static_cast<int>(std::lround(models::stateGlobal(*ctx).windowBorderWidth()));
    ASSERT_EQ(border, 1);
    const QRgb borderColour = common::look::theme(*ctx).colors.border.rgb();
    // The middles of the left, right and bottom edges, each on the outermost pixel, since the
    // border is one pixel wide.
    for (const QPoint edge :
         {QPoint(0, body->height() / 2), QPoint(body->width() - 1, body->height() / 2),
          QPoint(body->width() / 2, body->height() - 1)}) {
      EXPECT_TRUE(nearColour(probeAt(image, root.get(), body, edge), borderColour, 8))
          << edge.x() << "," << edge.y() << std::hex << " "
          << probeAt(image, root.get(), body, edge);
    }
    const int left = static_cast<int>(canvas.x);
    // In a region 1278 wide the 1024 columns start at 127, and 1278 - 127 - 1024 leaves 127 on the
    // right. The probes below check both ends: black just before the first column, 1023 % 256 =
    // 255 in the last one, black again after it.
    EXPECT_EQ(region->width() - left - 1024, left);
    const int y = static_cast<int>(canvas.y) + 50;
    EXPECT_EQ(probeAt(image, root.get(), region, QPoint(left - 1, y)) & 0xFFFFFF, 0U);
    EXPECT_EQ(qGreen(probeAt(image, root.get(), region, QPoint(left + 1023, y))), 1023 % 256);
    EXPECT_EQ(probeAt(image, root.get(), region, QPoint(left + 1024, y)) & 0xFFFFFF, 0U);
    QWidget* picture = shown(root.get(), QStringLiteral("remote-tab-connection"));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->property("asset").toString(), QStringLiteral("assets/secure.svg"));
    EXPECT_TRUE(nearColour(probeAt(image, root.get(), picture, QPoint(9, 5)), 0xFF3BA55C, 40));
    // Checked before the mode is switched on, so that the hint found later must come from that
    // switch.
    EXPECT_EQ(shown(root.get(), QStringLiteral("relative-mouse-hint")), nullptr);

    // The count and the mode are set directly in the shared state, with no chat message or mouse
    // capture; the widgets have to follow the state by themselves.
    common::UnreadChatCountState::find(*ctx, QStringLiteral("p1")).set(3);
    models::stateGlobal(*ctx).relativeMouseModes.set(
        QMap<QString, bool>{{QStringLiteral("p1"), true}});
    QCoreApplication::processEvents();
    image = remote.shot("remote_badge_hint");
    QWidget* hint = shown(root.get(), QStringLiteral("relative-mouse-hint"));
    ASSERT_NE(hint, nullptr);
    QWidget* label = nullptr;
    for (auto* l : picture->parentWidget()->findChildren<QLabel*>()) {
      if (l->isVisible() && l->text() == QLatin1String("3")) label = l;
    }
    ASSERT_NE(label, nullptr) << "no badge";
    // The label is either the badge itself or sits in a wrapper that draws the badge. If it shares
    // the picture's parent it is the badge, otherwise its parent is.
    const QWidget* badge =
        label->parentWidget() == picture->parentWidget() ? label : label->parentWidget();
    EXPECT_GT(badge->mapTo(root.get(), QPoint(0, 0)).x(),
              picture->mapTo(root.get(), QPoint(18, 0)).x());
    const QRgb red = probeAt(image, root.get(), badge, QPoint(3, badge->height() / 2));
    EXPECT_GT(qRed(red), 180);
    EXPECT_LT(qGreen(red), 90);
    const QWidget* add = nullptr;
    // Matched by the class name in Qt's meta-object, namespace included, so renaming the class
    // makes this search come up empty.
    for (auto* w : root->findChildren<QWidget*>()) {
      if (w->isVisible() && w->inherits("tellmora::desktop::AddButton")) add = w;
    }
    ASSERT_NE(add, nullptr);
    // The + 1 lets the hint touch the button: its right edge may equal the button's left edge but
    // not pass it.
    EXPECT_LT(hint->mapTo(root.get(), QPoint(hint->width(), 0)).x(),
              add->mapTo(root.get(), QPoint(0, 0)).x() + 1);
  }
}

// The visible label of that text below `root`, or null.
QLabel* shownLabel(QWidget* root, const char* text) {
  // The whole text must match, and hidden labels do not count, so null also stands for a label
  // that exists but is not shown.
  for (auto* label : root->findChildren<QLabel*>()) {
    if (label->isVisible() && label->text() == QLatin1String(text)) return label;
  }
  return nullptr;
}

// Lets the password prompt arrive before the page has had its first clock turn, then checks that
// this turn puts no "Connecting..." over it. Afterwards the prompt is answered and the session has
// to run with no dialog left.
TEST(DesktopRemoteScreenShot, APasswordPromptShownBeforeThePageSettlesStaysOnTop) {
  standin::SimulatedPeer peer;
  peer.password = "secret";
  peer.displays = {standin::DisplaySize{1024, 576}};
  usePeer(peer, "original");
  RemoteWindow remote;
  auto& clock = remote.clock;
  auto& ctx = remote.ctx;
  auto& root = remote.root;
  common::installSessionDialogs(*ctx);
  auto& dialogs = models::sessionDialogs(*ctx);
  std::shared_ptr<models::SessionDialog> prompt;
  // Wraps the installed presenter: draw takes a copy of it before the assignment replaces it, so
  // dialogs are still drawn. The connect dialog is noted first because the shared pointer is moved
  // away in the call to draw.
  dialogs.presenter = [draw = dialogs.presenter, &prompt](
                          std::shared_ptr<models::SessionDialog> dialog,
                          models::OverlayDialogManager& manager) {
    if (dialog->body == models::DialogBody::connect) prompt = dialog;
    draw(std::move(dialog), manager);
  };
  {
    auto* page = remote.open(QSize(1280, 720));
    ASSERT_NE(page, nullptr);
    auto& hub = *page->ffi();
    // The core's prompt comes before the page's first turn (the clock has not run yet).
    ASSERT_TRUE(pumpUntil([&] { return prompt != nullptr; }));
    // The page's first turn, held back until now; its effect on the dialogs is what the checks
    // below look at.
    clock->advance(0);
    pumpPending();
    QCoreApplication::processEvents();
    QImage image = remote.shot("remote_password");
    // One tag is the prompt alone: a loading dialog next to it would make two.
    EXPECT_EQ(hub.dialogManager().tags().size(), 1u);
    EXPECT_EQ(shownLabel(root.get(), "Connecting..."), nullptr);
    QWidget* promptView = nullptr;
    for (auto* w : root->findChildren<QWidget*>()) {
      if (w->isVisible() && w->property("sessionDialog").toBool()) promptView = w;
    }
    ASSERT_NE(promptView, nullptr);
    // Its middle takes the pointer: nothing lies over it.
    QWidget* hit = root->childAt(promptView->mapTo(root.get(), promptView->rect().center()));
    // childAt() gives the deepest widget at that point, so a child of the prompt is as good as the
    // prompt itself. Null, or a widget lying over it, fails both halves.
    EXPECT_TRUE(hit == promptView || promptView->isAncestorOf(hit));

    auto* state = dynamic_cast<models::ConnectDialogState*>(prompt->state.get());
    ASSERT_NE(state, nullptr);
    // Fills in the dialog's state and runs the action of its OK button, as a user's typing and
    // click would. The password equals the peer's, so the login succeeds.
    state->setPassword(QStringLiteral("secret"));
    const auto* ok = prompt->button(QStringLiteral("OK"));
    ASSERT_NE(ok, nullptr);
    ok->action();
    // Checked before anything is pumped: the action itself must have announced the login.
    ASSERT_FALSE(dialogs.loadings.empty());
    EXPECT_EQ(dialogs.loadings.back(), QStringLiteral("Logging in..."));
    ASSERT_TRUE(pumpUntil(
        [&] { return hub.imageModel->hasImage() && !hub.ffiModel->waitingForFirstImage(); }));
    for (int i = 0; i < 3; ++i) {
      clock->advance(0);
      pumpPending();
    }
    // The first image must have taken away the prompt as well as the login notice.
    EXPECT_TRUE(hub.dialogManager().tags().empty());
    EXPECT_EQ(shownLabel(root.get(), "Logging in..."), nullptr);
    EXPECT_EQ(shownLabel(root.get(), "Connecting..."), nullptr);
  }
}

// A remote window of `size` running on the peer "p1" (set up by the caller);
// `page` is null when it did not come to run.
struct RunningRemote : RemoteWindow {
  // A constructor cannot return a failure, so page stays null if open() finds no page and is set
  // to null if the session does not start in time. Tests assert on page before they use anything
  // else.
  RunningRemote(QSize size, standin::host::RecordingHost* host) : RemoteWindow(host) {
    if (!open(size)) return;
    auto& hub = *page->ffi();
    // Peer information is waited for along with the image, because the tests read layouts that
    // depend on the peer's displays and platform.
    if (!pumpUntil([&] {
          return !hub.ffiModel->waitingForFirstImage() && hub.ffiModel->peerInfo().infoReceived();
        })) {
      page = nullptr;
      return;
    }
    settle();
  }
  // Several rounds, because one round's work can post more for the next. The clock advances by
  // zero, so timers with a real delay, such as the fading of the scroll bars, get no nearer.
  void settle() {
    for (int i = 0; i < 4; ++i) {
      clock->advance(0);
      pumpPending();
      QCoreApplication::processEvents();
    }
  }
};

// Tells a scroll bar's thumb from black and from the pattern: the channels must be within 15 of
// red, and red above 60. (128, 128, 128) passes, black fails on red, and the pattern's (100, 50)
// with red 50 fails too.
bool greyish(QRgb pixel) {
  return qRed(pixel) > 60 && std::abs(qRed(pixel) - qGreen(pixel)) < 16 &&
         std::abs(qRed(pixel) - qBlue(pixel)) < 16;
}

void bigPeer(const char* viewStyle) {
  standin::SimulatedPeer peer;
  peer.displays = {standin::DisplaySize{1920, 1080}};
  usePeer(peer, viewStyle);
  standin::answer("session_get_scroll_style", standin::Value(std::string("scrollbar")));
}

TEST(DesktopRemoteScreenShot, OriginalOverflowingInScrollbarStyleShowsBarsAndWheelGoesToThePeer) {
  bigPeer("original");
  RunningRemote remote(QSize(1000, 740), nullptr);
  ASSERT_NE(remote.page, nullptr);
  auto* view = remote.page->imageView();
  ASSERT_EQ(view->layout(), ImageLayout::scrollbar);
  QScrollBar* h = view->horizontalBar();
  QScrollBar* v = view->verticalBar();
  ASSERT_NE(h, nullptr);
  ASSERT_NE(v, nullptr);
  // Grabbed before the clock moves on, while the bars are still shown.
  const QImage image = remote.shot("remote_scrollbar_original");
  // Thin grey thumbs along the bottom and the right edge, at their start.
  EXPECT_EQ(h->height(), RemoteImageView::kScrollBarThickness);
  EXPECT_EQ(v->width(), RemoteImageView::kScrollBarThickness);
  // Each bar's far side must lie exactly on the view's edge, with no gap and no overhang.
  EXPECT_EQ(h->mapTo(view, QPoint(0, h->height())).y(), view->height());
  EXPECT_EQ(v->mapTo(view, QPoint(v->width(), 0)).x(), view->width());
  EXPECT_TRUE(greyish(probeAt(image, remote.root.get(), h, QPoint(20, 6))))
      << std::hex << probeAt(image, remote.root.get(), h, QPoint(20, 6));
  EXPECT_TRUE(greyish(probeAt(image, remote.root.get(), v, QPoint(6, 20))))
      << std::hex << probeAt(image, remote.root.get(), v, QPoint(6, 20));
  // The image at 1:1 from its corner: pixel (100, 50) of the pattern.
  const QRgb pixel = probeAt(image, remote.root.get(), view, QPoint(100, 50));
  EXPECT_EQ(qGreen(pixel), 100);
  EXPECT_EQ(qRed(pixel), 50);

  // Left alone the bars fade; scrolling brings them back.
  remote.clock->advance(RemoteImageView::kScrollBarFadeMs);
  EXPECT_FALSE(view->barsShown());
  // Scrolling moves the image and the canvas model's fractions.
  h->setValue(256);
  EXPECT_TRUE(view->barsShown());
  remote.settle();
  // The canvas keeps the position as a fraction of the image, here 256 / 1920, about 0.133, and
  // not in pixels.
  EXPECT_NEAR(remote.page->ffi()->canvasModel->scrollX, 256.0 / 1920.0, 1e-9);
  const QImage scrolled = remote.shot("remote_scrollbar_scrolled");
  EXPECT_EQ(qGreen(probeAt(scrolled, remote.root.get(), view, QPoint(100, 50))),
            100);  // 356 mod 256

  // Edge scrolling without a pointer to bump runs on the window clock's frames.
  auto* fallback = remote.page->ffi()->canvasModel->edgeScrollFallback();
  ASSERT_NE(fallback, nullptr);
  // Started by hand with a speed to the right. Four steps of 16 ms stand for four frames, 64 ms in
  // all, and the bar must have moved past 256 by then. Putting it back gives the wheel check below
  // a known position.
  fallback->velocity = QPointF(60, 0);
  fallback->start();
  for (int i = 0; i < 4; ++i) remote.clock->advance(16);
  fallback->stop();
  EXPECT_GT(h->value(), 256);
  h->setValue(256);
  remote.settle();

  // A wheel over the image moves no local view and reaches the peer.
  auto* region = remote.page->imageRegion();
  standin::enableJournal(true);
  standin::clearJournal();
  // No real pointer moves into the window, so the page is told directly that it is entered before
  // the wheel is sent.
  remote.page->enterView();
  const QPointF at(300, 300);
  // An angle delta of -120 is one notch of an ordinary wheel, turned towards the user. sendEvent()
  // delivers it at once; settle() then lets the page pass it on.
  QWheelEvent wheel(at, region->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(region, &wheel);
  remote.settle();
  EXPECT_EQ(h->value(), 256);
  EXPECT_EQ(v->value(), 0);
  bool sent = false;
  // Looks for a mouse message that mentions the wheel. Arguments are variants, and get_if gives
  // null for one that holds no string, so other types are skipped.
  for (const auto& entry : standin::journal()) {
    if (entry.symbol != "wire_session_send_mouse") continue;
    for (const auto& arg : entry.args) {
      const auto* text = std::get_if<std::string>(&arg.value);
      if (arg.name == "msg" && text && text->find("wheel") != std::string::npos) sent = true;
    }
  }
  EXPECT_TRUE(sent);
  standin::enableJournal(false);
}

TEST(DesktopRemoteScreenShot, AnAndroidPeerGetsTheMobileActionsUntilTheyAreHidden) {
  standin::SimulatedPeer peer;
  peer.displays = {standin::DisplaySize{720, 1280}};
  peer.platform = "Android";
  usePeer(peer, "adaptive");
  RunningRemote remote(QSize(1000, 740), nullptr);
  ASSERT_NE(remote.page, nullptr);
  QWidget* actions = remote.page->mobileActions();
  ASSERT_NE(actions, nullptr);
  EXPECT_TRUE(actions->isVisible());
  const QImage image = remote.shot("remote_android_mobile_actions");
  // The bar in the accent colour at 40 % over the page, in its lower half.
  EXPECT_GT(actions->mapTo(remote.page, QPoint(0, 0)).y(), remote.page->height() / 2);
  // The bar is translucent, so its exact colour depends on what lies below; the probe asks no more
  // than that red is well above blue.
  const QRgb bar = probeAt(image, remote.root.get(), actions, QPoint(4, actions->height() / 2));
  EXPECT_GT(qRed(bar), qBlue(bar) + 40) << std::hex << bar;
  // Hidden through the dialog manager, not on the widget. The page may then delete the bar or just
  // hide it, and the last check accepts both.
  remote.page->ffi()->dialogManager().setMobileActionsOverlayVisible(false);
  remote.settle();
  EXPECT_FALSE(remote.page->mobileActions() && remote.page->mobileActions()->isVisible());
}

TEST(DesktopRemoteScreenShot, AdaptiveFitsTheImageWithoutBars) {
  bigPeer("adaptive");
  RunningRemote remote(QSize(1000, 740), nullptr);
  ASSERT_NE(remote.page, nullptr);
  auto* view = remote.page->imageView();
  EXPECT_EQ(view->layout(), ImageLayout::free);
  EXPECT_EQ(view->horizontalBar(), nullptr);
  EXPECT_EQ(view->verticalBar(), nullptr);
  const QImage image = remote.shot("remote_adaptive_fitted");
  const auto& canvas = *remote.page->ffi()->canvasModel;
  EXPECT_LT(canvas.scale, 1.0);
  // Fitted across the width, black above and below.
  EXPECT_NEAR(1920 * canvas.scale, view->width(), 1.0);
  EXPECT_GT(canvas.y, 5);
  EXPECT_EQ(probeAt(image, remote.root.get(), view,
                    QPoint(view->width() / 2, static_cast<int>(canvas.y) - 4)) &
                0xFFFFFF,
            0U);
  // Peer pixel (100, 50), smoothed.
  const QRgb pixel = probeAt(image, remote.root.get(), view,
                             QPoint(static_cast<int>(canvas.x + 100 * canvas.scale),
                                    static_cast<int>(canvas.y + 50 * canvas.scale)));
  EXPECT_NEAR(qGreen(pixel), 100, 8);
  EXPECT_NEAR(qRed(pixel), 50, 8);
  // The corner where the two scroll bars would meet must not be thumb grey.
  EXPECT_FALSE(greyish(
      probeAt(image, remote.root.get(), view, QPoint(view->width() - 6, view->height() - 6))));
}

TEST(DesktopRemoteScreenShot, TexturesOfAllDisplaysShowTheirPatterns) {
  tellmora::testing::guiApp();
  // All displays at once are drawn through textures, also with texture rendering off.
  for (const char* textureRender : {"Y", "N"}) {
    SCOPED_TRACE(textureRender);
    standin::SimulatedPeer peer;
    // Each display is given as width, height and offset: two side by side and a third that starts
    // 100 lower. Differing offsets show whether a texture is put in the wrong place.
    peer.displays = {standin::DisplaySize{300, 200, 0, 0}, standin::DisplaySize{300, 200, 300, 0},
                     standin::DisplaySize{300, 200, 600, 100}};
    peer.currentDisplay = -1;
    usePeer(peer, "original");
    standin::setOption(standin::OptionStore::Local, "use-texture-render", textureRender);
    // Declared before remote, so it is destroyed after the window that uses it.
    standin::host::RecordingHost host;
    RunningRemote remote(QSize(1000, 740), &host);
    ASSERT_NE(remote.page, nullptr);
    auto* view = remote.page->imageView();
    ASSERT_TRUE(view->usesTextures());
    const auto textures = view->textureViews();
    ASSERT_EQ(textures.size(), 3U);
    // Every texture got its frame before its notice.
    ASSERT_TRUE(pumpUntil([&] {
      // An id of -1 means that a view has no texture yet. The host's count is asked for as well,
      // so that three textures are really open before the picture is taken.
      for (auto* texture : textures) {
        if (texture->textureId() == -1 || host.openPixelbufferTextures() < 3) return false;
      }
      return true;
    }));
    remote.settle();
    const bool on = std::string(textureRender) == "Y";
    const QImage image = remote.shot(on ? "remote_textures_all_displays"
                                        : "remote_textures_all_displays_untextured");
    const QPoint origin = textures[0]->pos();
    // Positions are compared relative to the first texture, as the canvas offset moves all three
    // together.
    const QPoint expected[] = {origin, origin + QPoint(300, 0), origin + QPoint(600, 100)};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(textures[i]->pos(), expected[i]) << i;
      EXPECT_EQ(textures[i]->size(), QSize(300, 200)) << i;
      // Each display carries the pattern from its own corner, so the same point gives the same
      // colour in each texture.
      const QRgb pixel = probeAt(image, remote.root.get(), textures[i], QPoint(100, 50));
      EXPECT_EQ(qGreen(pixel), 100) << i << std::hex << " " << pixel;
      EXPECT_EQ(qRed(pixel), 50) << i;
    }
    // Below the third's neighbours nothing is drawn.
    EXPECT_EQ(probeAt(image, remote.root.get(), textures[0], QPoint(100, 250)) & 0xFFFFFF, 0U);
  }
}

// All displays without texture rendering: the core sends each display as a
// frame, and each texture view paints its display's latest one.
TEST(DesktopRemoteScreenShot, AllDisplaysWithoutTextureRenderShowEachDisplaysFrame) {
  standin::SimulatedPeer peer;
  peer.displays = {standin::DisplaySize{300, 200, 0, 0}, standin::DisplaySize{300, 200, 300, 0}};
  peer.currentDisplay = -1;
  usePeer(peer, "original");
  RunningRemote remote(QSize(1000, 740), nullptr);
  ASSERT_NE(remote.page, nullptr);
  auto* view = remote.page->imageView();
  ASSERT_TRUE(view->usesTextures());
  const auto textures = view->textureViews();
  ASSERT_EQ(textures.size(), 2U);
  // The clock is turned inside the condition, since frames may need a turn of it to reach the
  // page, and pumping alone does not move it.
  ASSERT_TRUE(pumpUntil([&] {
    remote.clock->advance(0);
    return remote.page->displayFrames().size() == 2;
  }));
  remote.settle();
  const QImage image = remote.shot("remote_all_displays_frames");
  for (std::size_t i = 0; i < 2; ++i) {
    // No host was given, so no texture is registered and the id stays -1; the pattern seen below
    // must come from the frames.
    EXPECT_EQ(textures[i]->textureId(), -1) << i;
    const QRgb pixel = probeAt(image, remote.root.get(), textures[i], QPoint(100, 50));
    EXPECT_EQ(qGreen(pixel), 100) << i << std::hex << " " << pixel;
    EXPECT_EQ(qRed(pixel), 50) << i;
  }
  EXPECT_EQ(textures[1]->pos(), textures[0]->pos() + QPoint(300, 0));
  EXPECT_EQ(probeAt(image, remote.root.get(), textures[0], QPoint(100, 250)) & 0xFFFFFF, 0U);
}

}  // namespace
}  // namespace tellmora::desktop
