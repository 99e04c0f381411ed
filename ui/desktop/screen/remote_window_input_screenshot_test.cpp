// A remote-control window over the stand-in peer driven as a user drives it:
// pointer presses, moves and keys enter through the shown window (the
// toolbar, its menus, the image), and what reaches the peer is read from the
// stand-in core's journal.
#include "desktop/screen/desktop_remote_screen.h"
#include "desktop/screen/session_window_fixture.h"

#include "bridge/event_map.h"
#include "bridge/testing/event_loop.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/recording_window_calls.h"
#include "bridge/testing/test_window.h"
#include "common/widgets/custom_scale_base.h"
#include "common/widgets/dialog.h"
#include "common/widgets/overlay.h"
#include "common/widgets/session_dialog_view.h"
#include "common/widgets/testing/screenshot_window.h"
#include "desktop/pages/remote_image.h"
#include "desktop/pages/remote_page.h"
#include "desktop/pages/remote_tab_page.h"
#include "desktop/widgets/edge_thickness.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "desktop/widgets/remote_toolbar_view.h"
#include "desktop/widgets/toolbar_menu.h"
#include "models/canvas_model.h"
#include "models/image_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "recording_host.h"
#include "standin_core.h"
#include "testing/screenshot.h"
#include "testing/user_input.h"
#include "utils/multi_window_manager.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTest>

#include <iostream>
#include <string>
#include <vector>

namespace tellmora::desktop {
namespace {

using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using tellmora::testing::waitUntil;
namespace user = tellmora::testing;

// The colour every check below expects, written out.
constexpr QRgb kAccent = 0xFFF64908;

// What reached the peer of every input kind, in order: mouse messages as
// sent, keys as "<symbol> <first text argument>".
std::vector<std::string> sentInput() {
  std::vector<std::string> out;
  for (const auto& entry : standin::journal()) {
    const std::string& symbol = entry.symbol;
    const bool mouse = symbol == "wire_session_send_mouse";
    const bool key = symbol == "wire_session_handle_ui_key_event" ||
                     symbol == "wire_session_handle_ui_raw_key_event" ||
                     symbol == "wire_session_input_key" || symbol == "wire_session_input_string" ||
                     symbol == "wire_session_send_pointer";
    if (!mouse && !key) continue;
    std::string line = mouse ? std::string() : symbol + " ";
    for (const auto& arg : entry.args) {
      if (const auto* text = std::get_if<std::string>(&arg.value);
          text && arg.name != "sessionId") {
        line += *text;
        break;
      }
    }
    out.push_back(line);
  }
  return out;
}

bool any(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& line : lines) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

class RemoteWindowInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tellmora::testing::guiApp();
    standin::reset();
    standin::SimulatedPeer peer;
    peer.displays = {standin::DisplaySize{800, 450}};
    peer.platform = "Windows";
    peer.version = "1.4.6";
    preparePeer(peer);
    standin::setPeer("p1", peer);
    standin::setOption(standin::OptionStore::UserDefault, "view_style", "original");
    host.setCapturing(true);
    open();
  }
  void TearDown() override {
    close();
    standin::reset();
  }
  virtual void preparePeer(standin::SimulatedPeer&) {}

  void open() {
    ctx = bridge::testing::startWindow(bridge::DesktopType::remote,
                                       {.windowId = 1, .host = &host, .clock = clock});
    ctx->setWindowCalls(&calls);
    const auto args = bridge::EventMap::parse(QStringLiteral(R"({"id":"p1","windowId":1})"));
    root = tellmora::testing::sessionRoot(*ctx, QSize(1000, 700));
    root->move(200, 100);
    // As the App's window installs them: dialogs over the page, toasts.
    common::installOverlayHooks(*ctx);
    common::installSessionDialogs(*ctx);
    // A remote window loads the floating windows' places before its page.
    common::draggablePositions(*ctx).load();
    auto* screen = new DesktopRemoteScreen(*ctx, args->json(), root.get());
    screen->setGeometry(root->rect());
    root->show();
    root->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(root.get()));
    page = screen->tabPage().pageOf(QStringLiteral("p1"));
    ASSERT_NE(page, nullptr);
    auto& hub = *page->ffi();
    ASSERT_TRUE(pumpUntil([&] {
      return !hub.ffiModel->waitingForFirstImage() && hub.ffiModel->peerInfo().infoReceived();
    }));
    settle();
    // The toolbar reads its state after the first frame.
    ASSERT_TRUE(waitUntil([&] {
      settle();
      return toolbar() && toolbar()->isVisible() && toolbar()->handle()->isVisible();
    }));
    standin::enableJournal(true);
    standin::clearJournal();
  }
  void close() {
    tellmora::testing::endSessionWindow(root, *clock, ctx);
    page = nullptr;
  }
  void settle() {
    for (int i = 0; i < 4; ++i) {
      clock->advance(0);
      pumpPending();
      QCoreApplication::processEvents();
    }
  }
  RemoteToolbarView* toolbar() const {
    return root ? root->findChild<RemoteToolbarView*>() : nullptr;
  }
  models::FFI& hub() const { return *page->ffi(); }
  QWidget* window() const { return root.get(); }

  // A point of the remote image, in the window's coordinates.
  QPoint onImage(QPoint inImage) const {
    const auto& canvas = *page->ffi()->canvasModel;
    const QWidget* region = page->imageRegion();
    return region->mapTo(root.get(),
                         QPoint(static_cast<int>(canvas.x), static_cast<int>(canvas.y)) + inImage);
  }
  // Clicks a button of the toolbar row and waits for its menu.
  ToolbarMenuBody* openMenu(const char* item) {
    QWidget* button = toolbar()->item(QLatin1String(item));
    if (!button) return nullptr;
    user::click(button);
    waitUntil(
        [&] { return openToolbarMenuBody(*ctx) != nullptr && openMenuPopup(*ctx)->isVisible(); });
    return openToolbarMenuBody(*ctx);
  }
  // Clicks an entry of the open menu by its label.
  bool choose(const char* label) {
    ToolbarMenuBody* body = openToolbarMenuBody(*ctx);
    QWidget* row = body ? body->row(QLatin1String(label)) : nullptr;
    if (!row) return false;
    user::moveTo(row->window(), row->mapTo(row->window(), row->rect().center()));
    user::click(row);
    settle();
    return true;
  }
  // The first shown widget of that type and object name in the window.
  template <typename W>
  W* shownChild(const char* name) const {
    for (W* w : root->findChildren<W*>(QLatin1String(name))) {
      if (w->isVisible()) return w;
    }
    return nullptr;
  }
  QAbstractButton* shownButton(const char* text) const {
    for (auto* b : root->findChildren<QAbstractButton*>()) {
      if (b->isVisible() && b->text() == QLatin1String(text)) return b;
    }
    return nullptr;
  }
  QImage shot(const char* name) { return tellmora::testing::sessionShot(root.get(), name); }

  standin::host::RecordingHost host;
  std::shared_ptr<bridge::testing::ManualClock> clock =
      std::make_shared<bridge::testing::ManualClock>();
  std::unique_ptr<bridge::WindowContext> ctx;
  bridge::testing::RecordingWindowCalls calls;
  std::unique_ptr<QWidget> root;
  RemotePage* page = nullptr;
};

// Turned on from the keyboard menu, the pointer is held over the session's
// window: its motions reach the peer as relative moves; Super+G ends it and
// the pointer moves the peer's pointer again.
TEST_F(RemoteWindowInputTest, RelativeMouseModeFromTheMenuSendsDeltasUntilSuperG) {
  // No capture on: Super+G and Escape send no mouse message.
  user::clickAt(window(), onImage(QPoint(50, 50)));
  settle();
  standin::clearJournal();
  user::keyClick(window(), Qt::Key_G, Qt::MetaModifier);
  user::keyClick(window(), Qt::Key_Escape);
  settle();
  EXPECT_FALSE(any(sentInput(), "relative"));
  EXPECT_FALSE(any(sentInput(), "move"));

  ASSERT_NE(openMenu("KeyboardSlot"), nullptr);
  ASSERT_TRUE(choose("Relative mouse mode"));
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return hub().inputModel->relativeModeOn() && host.pointerWindow() == QLatin1String("remote,1");
  }));
  EXPECT_EQ(openMenuPopup(*ctx), nullptr);
  standin::clearJournal();
  // From the window's centre, where the pointer is held, by (5, -3) and (-2, 4).
  const QPoint centre = root->mapFromGlobal(root->windowHandle()->geometry().center());
  user::moveTo(window(), centre + QPoint(5, -3));
  settle();
  user::moveTo(window(), centre + QPoint(3, 1));
  settle();
  const auto sent = sentInput();
  EXPECT_TRUE(any(sent, R"("type":"move_relative","x":"5","y":"-3")"))
      << ::testing::PrintToString(sent);
  EXPECT_FALSE(any(sent, R"("type":"","x")")) << ::testing::PrintToString(sent);

  user::keyClick(window(), Qt::Key_G, Qt::MetaModifier);
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return !hub().inputModel->relativeModeOn() && host.pointerWindow().isEmpty();
  }));
  EXPECT_TRUE(any(sentInput(), R"("relative_mouse_mode":"0")"));
  standin::clearJournal();
  user::moveTo(window(), onImage(QPoint(120, 80)));
  settle();
  EXPECT_FALSE(any(sentInput(), "move_relative"));
  EXPECT_TRUE(any(sentInput(), R"("x":"120","y":"80")")) << ::testing::PrintToString(sentInput());
}

// View Mode from the keyboard menu: the local cursor is not shown to the
// peer and no mouse or key input reaches it.
TEST_F(RemoteWindowInputTest, ViewModeFromTheMenuBlocksMouseAndKeys) {
  // Before: a key on the image reaches the peer.
  user::clickAt(window(), onImage(QPoint(30, 30)));
  standin::clearJournal();
  user::keyClick(window(), Qt::Key_A);
  settle();
  EXPECT_TRUE(any(sentInput(), "key")) << ::testing::PrintToString(sentInput());

  ASSERT_NE(openMenu("KeyboardSlot"), nullptr);
  ASSERT_TRUE(choose("View Mode"));
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return hub().ffiModel->viewOnly();
  }));
  EXPECT_FALSE(hub().ffiModel->showMyCursor());
  standin::clearJournal();
  user::moveTo(window(), onImage(QPoint(40, 40)));
  user::moveTo(window(), onImage(QPoint(60, 50)));
  user::clickAt(window(), onImage(QPoint(60, 50)));
  user::clickAt(window(), onImage(QPoint(60, 50)), Qt::RightButton);
  user::keyClick(window(), Qt::Key_A);
  user::keyClick(window(), Qt::Key_Return);
  settle();
  EXPECT_EQ(sentInput(), std::vector<std::string>{});
}

// Trackpad speeds sent so far.
std::vector<int64_t> trackpadSpeedsSent() {
  std::vector<int64_t> sent;
  for (const auto& e : standin::journal()) {
    if (e.symbol != "wire_session_set_trackpad_speed") continue;
    for (const auto& a : e.args) {
      if (const auto* n = std::get_if<int64_t>(&a.value); n && a.name != "sessionId")
        sent.push_back(*n);
    }
  }
  return sent;
}

// A speed typed into the trackpad dialog's field is the dialog's value: sent
// on Enter or Close (clamped to 1000), shown again on the next opening; a
// field left empty or with letters keeps the old value.
TEST_F(RemoteWindowInputTest, TrackpadSpeedTypedInTheFieldIsSent) {
  auto openDialog = [&]() -> QLineEdit* {
    if (!openMenu("KeyboardSlot") || !choose("Trackpad speed")) return nullptr;
    waitUntil([&] { return shownChild<QLineEdit>("trackpad-field") != nullptr; });
    return shownChild<QLineEdit>("trackpad-field");
  };
  auto type = [&](QLineEdit* field, const QString& text) {
    user::click(field);
    user::keyClick(window(), Qt::Key_End);
    for (int i = 0; i < 6; ++i) user::keyClick(window(), Qt::Key_Backspace);
    user::typeText(window(), text);
  };
  auto closeDialog = [&] {
    QAbstractButton* close = shownButton("Close");
    if (close) user::click(close);
    waitUntil([&] {
      settle();
      return shownChild<QLineEdit>("trackpad-field") == nullptr;
    });
  };
  struct Case {
    const char* typed;
    bool enter;
    std::vector<int64_t> sent;  // what reaches the peer
    const char* shownNext;      // the field on the next opening
  };
  const Case cases[] = {{"250", true, {250}, "250"},
                        {"5000", false, {1000}, "1000"},
                        {"", false, {}, "1000"},
                        {"abc", true, {}, "1000"},
                        {"75", false, {75}, "75"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    QLineEdit* field = openDialog();
    ASSERT_NE(field, nullptr);
    standin::clearJournal();
    type(field, QString::fromLatin1(c.typed));
    if (c.enter) {
      user::keyClick(window(), Qt::Key_Return);
      settle();
    }
    closeDialog();
    EXPECT_EQ(trackpadSpeedsSent(), c.sent);
    settle();
    field = openDialog();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), QLatin1String(c.shownNext));
    closeDialog();
  }
}

// The handle dragged along the top: its picture follows the pointer and the
// handle in place is gone; on release it stays where it was dropped. Its
// place, the pin and the collapsed row come back after a restart.
TEST_F(RemoteWindowInputTest, TheHandleFollowsThePointerAndItsPlaceSurvivesARestart) {
  QFrame* handle = toolbar()->handle();
  const QRect before(handle->mapTo(window(), QPoint(0, 0)), handle->size());
  const QPoint margin(2, handle->height() / 2);  // the panel beside the grip
  const QImage still = shot("toolbar_handle_before_drag");
  const QRgb panel = still.pixel(before.topLeft() + margin);
  const QPoint grab = before.topLeft() + QPoint(10, handle->height() / 2);
  user::pressAt(window(), grab);
  for (int i = 1; i <= 5; ++i) user::moveTo(window(), grab + QPoint(30 * i, 0));
  settle();
  auto* feedback = root->findChild<QWidget*>(QStringLiteral("ToolbarHandleFeedback"));
  ASSERT_NE(feedback, nullptr);
  EXPECT_TRUE(feedback->isVisible());
  const QRect moving(feedback->mapTo(window(), QPoint(0, 0)), feedback->size());
  EXPECT_EQ(moving, before.translated(150, 0));
  EXPECT_TRUE(moving.contains(grab + QPoint(150, 0)));
  const QImage mid = shot("toolbar_handle_mid_drag");
  using tellmora::common::testing::channelDistance;
  EXPECT_LE(channelDistance(mid.pixel(moving.topLeft() + margin), panel), 12)
      << std::hex << mid.pixel(moving.topLeft() + margin);
  EXPECT_GT(channelDistance(mid.pixel(before.topLeft() + margin), panel), 12)
      << std::hex << mid.pixel(before.topLeft() + margin);
  // Still where it was until the release.
  EXPECT_EQ(QRect(handle->mapTo(window(), QPoint(0, 0)), handle->size()), before);
  user::releaseAt(window(), grab + QPoint(150, 0));
  settle();
  EXPECT_EQ(root->findChild<QWidget*>(QStringLiteral("ToolbarHandleFeedback")), nullptr);
  const QRect dropped(handle->mapTo(window(), QPoint(0, 0)), handle->size());
  EXPECT_NEAR(dropped.left(), before.left() + 150, 1);
  const QImage after = shot("toolbar_handle_dropped");
  EXPECT_LE(channelDistance(after.pixel(dropped.topLeft() + margin), panel), 12);
  const double fraction = toolbar()->dragFraction();
  EXPECT_GT(fraction, 0.5);

  // Pinned and collapsed by its buttons.
  user::click(toolbar()->item(QStringLiteral("PinButton")));
  settle();
  user::click(toolbar()->findChild<QWidget*>(QStringLiteral("HandleCollapse")));
  settle();
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return !toolbar()->row()->isVisible() &&
           !toolbar()->findChild<QWidget*>(QStringLiteral("ToolbarScroll"))->isVisible();
  }));

  close();
  open();
  EXPECT_NEAR(toolbar()->dragFraction(), fraction, 1e-9);
  const QRect again(toolbar()->handle()->mapTo(window(), QPoint(0, 0)),
                    toolbar()->handle()->size());
  EXPECT_NEAR(again.left(), dropped.left(), 1);
  EXPECT_EQ(again.top(),
            page->mapTo(window(), QPoint(0, 0)).y());  // collapsed: the handle alone at the top
  EXPECT_FALSE(toolbar()->findChild<QWidget*>(QStringLiteral("ToolbarScroll"))->isVisible());
  // Pinned: the pin button in the accent colour once the row is shown again.
  user::click(toolbar()->findChild<QWidget*>(QStringLiteral("HandleCollapse")));
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return toolbar()->findChild<QWidget*>(QStringLiteral("ToolbarScroll"))->isVisible();
  }));
  auto* pin = static_cast<ToolbarButton*>(toolbar()->item(QStringLiteral("PinButton")));
  ASSERT_NE(pin, nullptr);
  EXPECT_EQ(pin->color(), kAccent);
  shot("toolbar_after_restart");
}

// Escape closes each toolbar menu; its press went to the menu and its
// release comes to the session's window, as the keyboard delivers them: the
// peer gets no key of it.
TEST_F(RemoteWindowInputTest, EscapeThatClosesAMenuNeverReachesThePeer) {
  user::clickAt(window(), onImage(QPoint(30, 30)));
  settle();
  for (const char* item : {"ControlMenu", "DisplaySlot", "KeyboardSlot", "ChatMenu"}) {
    SCOPED_TRACE(item);
    ASSERT_NE(openMenu(item), nullptr);
    MenuPopup* popup = openMenuPopup(*ctx);
    ASSERT_NE(popup, nullptr);
    standin::clearJournal();
    QTest::sendKeyEvent(QTest::Press, user::windowOf(popup), Qt::Key_Escape, QString(QChar(0x1b)),
                        Qt::NoModifier);
    ASSERT_TRUE(waitUntil([&] { return openMenuPopup(*ctx) == nullptr; }));
    QTest::sendKeyEvent(QTest::Release, user::windowOf(window()), Qt::Key_Escape,
                        QString(QChar(0x1b)), Qt::NoModifier);
    settle();
    const auto sent = sentInput();
    EXPECT_FALSE(any(sent, "key")) << ::testing::PrintToString(sent);
  }
  // A key pressed and released on the page still reaches the peer, both ways.
  standin::clearJournal();
  user::keyClick(window(), Qt::Key_Escape);
  settle();
  EXPECT_EQ(sentInput().size(), 2U) << ::testing::PrintToString(sentInput());
}

// The chat window dragged by its title bar reopens where it was left, after
// closing it and after a restart; the first opening puts it under the
// chat button.
TEST_F(RemoteWindowInputTest, TheChatWindowReopensWhereItWasDragged) {
  auto chatWindow = [&]() -> QWidget* { return shownChild<QWidget>("ChatWindowOverlay"); };
  auto toggleChat = [&] {
    // While the chat window is shown the page below it is blocked: the
    // first press only unblocks it.
    QWidget* button = toolbar()->item(QStringLiteral("ChatMenu"));
    const QPoint at = button->mapTo(window(), button->rect().center());
    if (qobject_cast<common::BlockingLayer*>(user::widgetUnder(window(), at)))
      user::clickAt(window(), at);
    if (!openMenu("ChatMenu") || !choose("Text chat")) return false;
    settle();
    return true;
  };
  auto placeOf = [&](QWidget* w) { return w->mapTo(window(), QPoint(0, 0)); };
  ASSERT_TRUE(toggleChat());
  QWidget* chat = chatWindow();
  ASSERT_NE(chat, nullptr);
  QWidget* button = toolbar()->item(QStringLiteral("ChatMenu"));
  const QPoint under = button->mapTo(window(), QPoint(0, 0)) + QPoint(0, 12);
  EXPECT_NEAR(placeOf(chat).x(), under.x(), 1);
  EXPECT_NEAR(placeOf(chat).y(), under.y(), 1);
  auto* bar = chat->findChild<common::CustomAppBar*>();
  ASSERT_NE(bar, nullptr);
  const QPoint from = bar->mapTo(window(), QPoint(40, bar->height() / 2));
  user::drag(window(), from, from + QPoint(-300, 200));
  clock->advance(common::kPositionStoreDelayMs);
  settle();
  const QPoint dragged = placeOf(chatWindow());
  EXPECT_NEAR(dragged.x(), under.x() - 300, 2);
  EXPECT_NEAR(dragged.y(), under.y() + 200, 2);

  ASSERT_TRUE(toggleChat());  // hidden
  EXPECT_EQ(chatWindow(), nullptr);
  ASSERT_TRUE(toggleChat());  // shown again
  ASSERT_NE(chatWindow(), nullptr);
  EXPECT_EQ(placeOf(chatWindow()), dragged);
  shot("chat_window_reopened");

  close();
  open();
  ASSERT_TRUE(toggleChat());
  ASSERT_NE(chatWindow(), nullptr);
  EXPECT_EQ(placeOf(chatWindow()), dragged);
}

// The sliders of the display menu follow the pointer from their painted
// thumb: the edge thickness from 150 to the far left gives 20, the custom
// scale from 100 % to the far right 1000 %, which the next session reads.
TEST_F(RemoteWindowInputTest, SlidersFollowAPointerThatGrabbedTheirPaintedThumb) {
  auto& core = hub().bind();
  const QUuid sid = hub().sessionId();
  bridge::testing::await(core.sessionSetViewStyle(sid, QStringLiteral("custom")));
  bridge::testing::await(core.sessionSetScrollStyle(sid, QStringLiteral("scrolledge")));
  bridge::testing::await(core.sessionSetEdgeScrollEdgeThickness(sid, 150));
  ASSERT_NE(openMenu("DisplaySlot"), nullptr);
  settle();
  auto* edge =
      openMenuPopup(*ctx)->findChild<RectValueSlider*>(QStringLiteral("EdgeThicknessControl"));
  ASSERT_NE(edge, nullptr);
  ASSERT_TRUE(waitUntil([&] { return edge->value() == 150; }));
  standin::clearJournal();
  // Grabbed near its left edge, dragged far beyond the slider's start.
  QWidget* popup = edge->window();
  const QPoint grab = edge->mapTo(popup, edge->thumbRect().topLeft() + QPoint(6, 12));
  user::drag(popup, grab, grab - QPoint(edge->width() + 80, 0));
  settle();
  EXPECT_EQ(edge->value(), kMinEdgeThickness);
  EXPECT_EQ(edge->thumbText(), QStringLiteral("20px"));
  std::vector<int64_t> thickness;
  for (const auto& e : standin::journal()) {
    if (e.symbol != "wire_session_set_edge_scroll_edge_thickness") continue;
    for (const auto& a : e.args) {
      if (const auto* n = std::get_if<int64_t>(&a.value); n && a.name != "sessionId")
        thickness.push_back(*n);
    }
  }
  ASSERT_FALSE(thickness.empty());
  EXPECT_EQ(thickness.back(), kMinEdgeThickness);

  auto* scale =
      openMenuPopup(*ctx)->findChild<RectValueSlider*>(QStringLiteral("CustomScaleSlider"));
  ASSERT_NE(scale, nullptr);
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return scale->thumbText() == QLatin1String("100%");
  })) << scale->thumbText().toStdString();
  // Grabbed near its right edge this time; a move within the thumb first
  // leaves the value alone.
  const QPoint on = scale->mapTo(popup, scale->thumbRect().topRight() + QPoint(-6, 12));
  const int before = scale->value();
  user::pressAt(popup, on);
  EXPECT_EQ(scale->value(), before);
  user::moveTo(popup, on + QPoint(scale->width(), 0));
  user::releaseAt(popup, on + QPoint(scale->width() + 40, 0));
  EXPECT_EQ(scale->thumbText(), QStringLiteral("1000%"));
  shot("display_menu_sliders_dragged");
  QImage menu = popup->grab().toImage();
  std::cout << "screenshot: "
            << tellmora::testing::saveScreenshot(menu, QStringLiteral("display_menu_sliders_popup"))
                   .toStdString()
            << '\n';
  clock->advance(300);
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return bridge::testing::await(
               core.sessionGetUiOption(sid, QStringLiteral("custom_scale_percent"))) ==
           std::optional<QString>(QStringLiteral("1000"));
  }));
  user::keyClick(popup, Qt::Key_Escape);
  settle();

  // The next session with the peer starts at 1000 %.
  close();
  open();
  ASSERT_NE(openMenu("DisplaySlot"), nullptr);
  auto* again =
      openMenuPopup(*ctx)->findChild<RectValueSlider*>(QStringLiteral("CustomScaleSlider"));
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(waitUntil([&] {
    settle();
    return again->thumbText() == QLatin1String("1000%");
  })) << again->thumbText().toStdString();
}

// The session dialogs as the control menu opens them: the restart question
// under a warning icon, the OS password field as wide as its placeholder, the
// elevation dialog's user name with the account icon and its notice with
// the information icon; and the keyboard menu's indented entries.
TEST_F(RemoteWindowInputTest, SessionDialogsCarryTheirIconsAndFitTheirTexts) {
  ToolbarMenuBody* menu = openMenu("KeyboardSlot");
  ASSERT_NE(menu, nullptr);
  auto labelX = [&](const char* label) {
    QWidget* row = menu->row(QLatin1String(label));
    auto* text = row ? row->findChild<QLabel*>() : nullptr;
    return text ? text->mapTo(row, QPoint(0, 0)).x() : -1;
  };
  EXPECT_EQ(labelX("Show my cursor") - labelX("View Mode"), 26);
  EXPECT_EQ(labelX("Trackpad speed"), 12 + 26);
  QImage keyboard = openMenuPopup(*ctx)->grab().toImage();
  std::cout << "screenshot: "
            << tellmora::testing::saveScreenshot(keyboard, QStringLiteral("keyboard_menu_indents"))
                   .toStdString()
            << '\n';
  user::keyClick(openMenuPopup(*ctx), Qt::Key_Escape);
  settle();

  auto dismiss = [&](const char* button) {
    if (QAbstractButton* b = shownButton(button)) user::click(b);
    settle();
  };
  ASSERT_NE(openMenu("ControlMenu"), nullptr);
  ASSERT_TRUE(choose("Restart remote device"));
  ASSERT_TRUE(waitUntil([&] { return shownChild<QLabel>("DialogTitleIcon") != nullptr; }));
  EXPECT_EQ(shownChild<QLabel>("DialogTitleIcon")->accessibleName(), QStringLiteral("warning"));
  shot("restart_remote_device_dialog");
  dismiss("Cancel");
  ASSERT_TRUE(waitUntil([&] { return shownChild<QLabel>("DialogTitleIcon") == nullptr; }));

  ASSERT_NE(openMenu("ControlMenu"), nullptr);
  ASSERT_TRUE(choose("OS Password"));
  ASSERT_TRUE(waitUntil([&] { return shownChild<QWidget>("OsPasswordField") != nullptr; }));
  settle();
  auto* edit = shownChild<QWidget>("OsPasswordField")->findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr);
  ASSERT_FALSE(edit->placeholderText().isEmpty());
  // The placeholder fits between the lock and the eye.
  EXPECT_GE(edit->width(), edit->fontMetrics().horizontalAdvance(edit->placeholderText()) + 2 * 24)
      << edit->width() << " " << edit->placeholderText().toStdString();
  shot("os_password_dialog");
  dismiss("Cancel");
  ASSERT_TRUE(waitUntil([&] { return shownChild<QWidget>("OsPasswordField") == nullptr; }));

  ASSERT_NE(openMenu("ControlMenu"), nullptr);
  ASSERT_TRUE(choose("Request Elevation"));
  QLabel* transmit = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    for (auto* l : root->findChildren<QLabel*>()) {
      if (l->isVisible() &&
          l->text() == QLatin1String("Transmit the username and password of administrator"))
        transmit = l;
    }
    return transmit != nullptr;
  }));
  user::click(transmit);
  settle();
  ASSERT_TRUE(waitUntil([&] { return shownChild<QWidget>("ElevationUsernameField") != nullptr; }));
  auto* user = shownChild<QWidget>("ElevationUsernameField")->findChild<QLineEdit*>();
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->actions().size(), 1);
  EXPECT_NE(shownChild<QLabel>("ElevationNoticeIcon"), nullptr);
  shot("elevation_dialog");
  dismiss("Cancel");
}

class TwoDisplaysTest : public RemoteWindowInputTest {
 protected:
  void preparePeer(standin::SimulatedPeer& peer) override {
    peer.displays = {standin::DisplaySize{800, 450, 0, 0}, standin::DisplaySize{640, 400, 800, 0}};
  }
};

// With "Show displays as individual windows" ticked in the monitor menu,
// pressing display 2 asks the main window for a window of its own; that
// window, opened with the arguments the main window gives it, joins the
// live connection and shows display 2's frames.
TEST_F(TwoDisplaysTest, ADisplayInAWindowOfItsOwnShowsItsFrames) {
  ASSERT_NE(openMenu("MonitorSlot"), nullptr);
  ASSERT_TRUE(choose("Show displays as individual windows"));
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return hub()
               .bind()
               .sessionGetDisplaysAsIndividualWindows(hub().sessionId())
               .value_or(QString()) == QLatin1String("Y");
  }));
  ASSERT_NE(openMenu("MonitorSlot"), nullptr);
  QWidget* second = openMenuPopup(*ctx)->findChild<QWidget*>(QStringLiteral("Monitor1"));
  ASSERT_NE(second, nullptr);
  calls.log.clear();
  user::click(second);
  settle();
  const QStringList asked = calls.logged(QStringLiteral("call 0 open_monitor_session"));
  ASSERT_EQ(asked.size(), 1) << calls.log.size();
  EXPECT_TRUE(asked.front().contains(QLatin1String(R"("display":1)")))
      << asked.front().toStdString();

  // The window the main window opens for it.
  auto ctx2 = bridge::testing::startWindow(bridge::DesktopType::remote,
                                           {.windowId = 2, .host = &host, .clock = clock});
  bridge::testing::RecordingWindowCalls calls2;
  ctx2->setWindowCalls(&calls2);
  const auto args = bridge::EventMap::parse(
      monitorSessionArguments(0, QStringLiteral("p1"), 1, 1, {1}, std::nullopt));
  ASSERT_TRUE(args.has_value());
  auto root2 = std::make_unique<QWidget>();
  root2->resize(800, 560);
  root2->move(900, 200);
  common::OverlayLayer::installAtRoot(*ctx2, root2.get());
  auto* screen = new DesktopRemoteScreen(*ctx2, args->json(), root2.get());
  screen->setGeometry(root2->rect());
  root2->show();
  RemotePage* page2 = screen->tabPage().pageOf(QStringLiteral("p1"));
  ASSERT_NE(page2, nullptr);
  EXPECT_NE(page2->ffi()->sessionId(), hub().sessionId());
  auto& hub2 = *page2->ffi();
  EXPECT_TRUE(pumpUntil(
      [&] { return hub2.imageModel->hasImage() && !hub2.ffiModel->waitingForFirstImage(); }));
  settle();
  const QImage image = tellmora::testing::grabWindow(root2.get());
  std::cout << "screenshot: "
            << tellmora::testing::saveScreenshot(image,
                                                 QStringLiteral("remote_display_2_own_window"))
                   .toStdString()
            << '\n';
  bool connecting = false;
  for (auto* label : root2->findChildren<QLabel*>())
    connecting |= label->isVisible() && label->text() == QLatin1String("Connecting...");
  EXPECT_FALSE(connecting);
  // Display 2's size, and its frames in the window.
  EXPECT_EQ(hub2.ffiModel->rect.value_or(QRectF()).size(), QSizeF(640, 400));
  const auto& canvas = *hub2.canvasModel;
  const QPoint corner = page2->imageRegion()->mapTo(
      root2.get(), QPoint(static_cast<int>(canvas.x), static_cast<int>(canvas.y)));
  const QRgb pixel = image.pixel(
      corner + QPoint(static_cast<int>(100 * canvas.scale), static_cast<int>(50 * canvas.scale)));
  EXPECT_GT(qRed(pixel) + qGreen(pixel), 60) << std::hex << pixel;
  // The first window goes on showing display 1.
  EXPECT_EQ(hub().ffiModel->rect.value_or(QRectF()).size(), QSizeF(800, 450));
  root2.reset();
  for (int i = 0; i < 3; ++i) {
    pumpPending();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    clock->advance(0);
  }
  ctx2.reset();
}

class DemoPeerTest : public RemoteWindowInputTest {
 protected:
  void preparePeer(standin::SimulatedPeer& peer) override {
    peer.displays = {standin::DisplaySize{800, 450, 0, 0}, standin::DisplaySize{640, 400, 800, 0}};
    peer.resolutions = R"([{"width":800,"height":450},{"width":640,"height":360}])";
    standin::giveDemoCursors(peer);
  }
  // The pointer as the user sees it over the window: the region's cursor
  // drawn at `at` over a grab of the window.
  QImage seen(QPoint at, const char* name) {
    QImage image = tellmora::testing::grabWindow(root.get());
    const QCursor cursor = page->imageRegion()->cursor();
    QPainter p(&image);
    p.drawPixmap(at - cursor.hotSpot(), cursor.pixmap());
    p.end();
    std::cout << "screenshot: "
              << tellmora::testing::saveScreenshot(image, QString::fromLatin1(name)).toStdString()
              << '\n';
    return image;
  }
};

// The demo peer's cursor is an arrow large enough to see over the image,
// with its hotspot at the tip; on display 2 the peer shows its second
// shape, a text beam.
TEST_F(DemoPeerTest, ThePeersCursorShowsOverTheImageAndChangesOnDisplay2) {
  const QPoint at = onImage(QPoint(120, 90));
  user::moveTo(window(), at);
  user::moveTo(window(), at + QPoint(2, 1));
  settle();
  QCursor cursor = page->imageRegion()->cursor();
  ASSERT_FALSE(cursor.pixmap().isNull());
  EXPECT_GE(cursor.pixmap().width(), 16);
  EXPECT_GE(cursor.pixmap().height(), 16);
  EXPECT_EQ(cursor.hotSpot(), QPoint(1, 1));
  const QImage arrow = seen(at + QPoint(2, 1), "remote_peer_cursor_arrow");
  // Its black outline and white body where the arrow is drawn.
  const QPoint tip = at + QPoint(2, 1);
  EXPECT_EQ(arrow.pixel(tip) & 0xFFFFFF, 0U) << std::hex << arrow.pixel(tip);
  EXPECT_EQ(arrow.pixel(tip + QPoint(1, 4)) & 0xFFFFFF, 0xFFFFFFU)
      << std::hex << arrow.pixel(tip + QPoint(1, 4));

  ASSERT_NE(openMenu("MonitorSlot"), nullptr);
  QWidget* second = openMenuPopup(*ctx)->findChild<QWidget*>(QStringLiteral("Monitor1"));
  ASSERT_NE(second, nullptr);
  user::click(second);
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return hub().ffiModel->rect.value_or(QRectF()).width() == 640;
  }));
  user::moveTo(window(), onImage(QPoint(100, 80)));
  user::moveTo(window(), onImage(QPoint(101, 80)));
  settle();
  cursor = page->imageRegion()->cursor();
  ASSERT_FALSE(cursor.pixmap().isNull());
  EXPECT_EQ(cursor.hotSpot(), QPoint(8, 12));
  seen(onImage(QPoint(101, 80)), "remote_peer_cursor_beam");
}

// After a change of resolution the peer reports its first size as the
// original one: the Resolution submenu offers to go back to it.
TEST_F(DemoPeerTest, AfterAResolutionChangeTheOriginalResolutionIsOffered) {
  auto resolutionMenu = [&]() -> ToolbarMenuBody* {
    ToolbarMenuBody* display = openMenu("DisplaySlot");
    if (!display || !display->row(QStringLiteral("Resolution"))) return nullptr;
    const QPointer<ToolbarMenuBody> outer(display);
    user::click(display->row(QStringLiteral("Resolution")));
    waitUntil([&] { return openToolbarMenuBody(*ctx) && openToolbarMenuBody(*ctx) != outer; });
    return openToolbarMenuBody(*ctx) != outer ? openToolbarMenuBody(*ctx) : nullptr;
  };
  ToolbarMenuBody* menu = resolutionMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->row(QStringLiteral("Original resolution 800x450")), nullptr);
  ASSERT_NE(menu->row(QStringLiteral("640x360")), nullptr);
  user::click(menu->row(QStringLiteral("640x360")));
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return hub().ffiModel->rect.value_or(QRectF()).width() == 640;
  }));
  menu = resolutionMenu();
  ASSERT_NE(menu, nullptr);
  QWidget* original = menu->row(QStringLiteral("Original resolution 800x450"));
  ASSERT_NE(original, nullptr);
  QImage image = menu->window()->grab().toImage();
  std::cout << "screenshot: "
            << tellmora::testing::saveScreenshot(image, QStringLiteral("resolution_menu_original"))
                   .toStdString()
            << '\n';
  user::click(original);
  EXPECT_TRUE(waitUntil([&] {
    settle();
    return hub().ffiModel->rect.value_or(QRectF()).width() == 800;
  }));
}

}  // namespace
}  // namespace tellmora::desktop
