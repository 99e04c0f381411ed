// The floating toolbar in a test window over a session of the stand-in (a
// Windows peer with two displays), as the X server shows it: the row and the
// handle centred below it, pinned, collapsed, and the tab's hidden toolbar.
#include "desktop/widgets/remote_toolbar_view.h"

#include "account_server.h"
#include "bridge/core_http.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/testing/log_capture.h"
#include "bridge/testing/recording_window_calls.h"
#include "common/shared_objects.h"
#include "common/theme.h"
#include "common/translate.h"
#include "common/widgets/custom_scale_base.h"
#include "common/widgets/outside_text.h"
#include "common/widgets/toolbar.h"
#include "desktop/pages/remote_tab_page.h"
#include "desktop/widgets/display_menu.h"
#include "desktop/widgets/edge_thickness.h"
#include "desktop/widgets/keyboard_menu.h"
#include "desktop/widgets/menu_button.h"
#include "desktop/widgets/monitor_menu.h"
#include "desktop/widgets/remote_toolbar.h"
#include "desktop/widgets/resolution_menu.h"
#include "platform/screen_geometry.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QToolTip>
#include "common/widgets/chat_page.h"
#include "common/widgets/testing/screenshot_window.h"
#include "common/widgets/testing/session_hub_window.h"
#include "common/widgets/theme_apply.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "desktop/widgets/toolbar_menu.h"
#include "models/blockable_overlay_state.h"
#include "models/canvas_model.h"
#include "models/chat_model.h"
#include "models/image_model.h"
#include "models/state_model.h"
#include "models/testing/hub_testing.h"
#include "plugin/plugin_hooks.h"
#include "testing/raw_keys.h"
#include "testing/screenshot.h"
#include "testing/user_input.h"

#include <QLabel>
#include <QLoggingCategory>
#include <QTest>

#include <gtest/gtest.h>

namespace tellmora::desktop {
namespace {

using bridge::testing::pumpPending;
using tellmora::testing::grabWindow;
using tellmora::testing::probeAt;
using tellmora::testing::saveScreenshot;

using tellmora::common::testing::channelDistance;

// The colours every check below expects, written out.
constexpr QRgb kAccent = 0xFFF64908;
constexpr QRgb kToolbarRed = 0xFFF44336;

// Gives each test a connected session of its own and a RemoteToolbarView on the window's page. The
// three flags here are plain observables and the two switches only flip them, so nothing about
// them reaches the core. Tests that need the stored flags, the chat window or the slot delete this
// toolbar and build a RemoteToolbar over a ToolbarState.
class RemoteToolbarScreenshotTest : public ::testing::Test {
 protected:
  // The application object comes first because no widget can be made without it. A failed ASSERT
  // leaves SetUp early: the test body is then skipped but TearDown still runs, with toolbar
  // possibly still null, which delete accepts.
  void SetUp() override {
    tellmora::testing::guiApp();
    w = std::make_unique<common::testing::SessionHubWindow>();
    ASSERT_TRUE(w->connected);
    // A Windows peer with two displays.
    auto& pi = w->hub->ffiModel->peerInfo();
    pi.platform = QStringLiteral("Windows");
    // Two displays of 64 x 48 side by side, the second starting at x 64, so together they are 128
    // wide. The monitor tests count on these numbers.
    w->hub->ffiModel->handleSyncPeerInfo(
        bridge::EventMap::fromTexts(
            {{QStringLiteral("displays"),
              QStringLiteral(R"([{"width":64,"height":48},{"x":64,"width":64,"height":48}])")}}),
        w->hub->sessionId(), QStringLiteral("p1"));
    w->window->page->setStyleSheet(QStringLiteral("#TestPage { background: #2B3A4A; }"));
    // Without this attribute a QWidget subclass does not paint the background its style sheet
    // gives it. The dark page then stands out from the white panel in the screenshots.
    w->window->page->setAttribute(Qt::WA_StyledBackground);
    ToolbarFlags flags;
    flags.pin = &pin;
    flags.hide = &hide;
    flags.collapse = &collapse;
    flags.switchPin = [this] { pin.set(!pin()); };
    flags.switchCollapse = [this] { collapse.set(!collapse()); };
    toolbar = new RemoteToolbarView(*w->window->context, QStringLiteral("p1"), *w->hub, flags,
                                    w->window->page);
    w->window->root->move(100, 100);
    ASSERT_TRUE(w->window->showActive());
  }
  // The toolbar holds the window's context and the hub by reference, so it goes before the window
  // that owns them. A test that deletes the toolbar itself must set the pointer to null, or it
  // would be deleted twice here.
  void TearDown() override {
    delete toolbar;
    w.reset();
  }
  // Settles the pending work, gives the window 30 ms of real time to paint, then takes the whole
  // window. The test clock plays no part in painting, so advancing it would not do instead. The
  // picture is saved under the name and also returned for the pixel checks.
  QImage shoot(const char* name) {
    pumpPending();
    QTest::qWait(30);
    const QImage shot = grabWindow(w->window->root.get());
    saveScreenshot(shot, QString::fromLatin1(name));
    return shot;
  }
  // The point is in the widget's own coordinates; the widget must lie in the window that was shot.
  QRgb at(const QImage& shot, const QWidget* widget, QPoint p) {
    return probeAt(shot, w->window->root.get(), widget, p);
  }
  // Whether a pixel of the widget has about the colour.
  bool shows(const QImage& shot, const QWidget* widget, QRgb colour) {
    // Stops at the first pixel within 12 of the colour, so a thin glyph is enough to pass. It
    // shows that a colour occurs somewhere in the widget, not that it fills it; the checks of a
    // fill probe one fixed point instead.
    for (int y = 0; y < widget->height(); ++y) {
      for (int x = 0; x < widget->width(); ++x) {
        if (channelDistance(at(shot, widget, QPoint(x, y)), colour) <= 12) return true;
      }
    }
    return false;
  }

  // The host answers "get_window_info" with `windowInfo`, one tab shows the
  // peer in "original", and the adjustor has read the screen.
  void showOriginalOnOneTab(const char* windowInfo) {
    // The order matters: the handler has to be in place before updateScreen asks for the window
    // info, and the pump at the end lets both spawned calls finish. Afterwards a test can ask the
    // adjustor straight away.
    bridge::WindowContext& ctx = *w->window->context;
    ctx.setWindowCalls(&host);
    const QString info = QString::fromUtf8(windowInfo);
    // The text is captured by value because the handler stays in the host after this method has
    // returned. Other methods get no answer from it.
    host.handlers[0] = [info](const QString& method,
                              const QString&) -> bridge::WindowCalls::Answer {
      if (method != QLatin1String("get_window_info")) return std::nullopt;
      return info;
    };
    RemoteCountState::init(ctx).set(1);
    bridge::spawn(
        w->hub->bind().sessionSetViewStyle(w->hub->sessionId(), QStringLiteral("original")),
        "test");
    bridge::spawn(toolbar->displayMenu().screenAdjustor().updateScreen(), "test");
    pumpPending();
  }

  // Display, width and height of each resolution change sent.
  static std::vector<int64_t> resolutionChanges() {
    // The values of all changes stand one after the other in one flat list, in the order the
    // arguments were recorded: a change of display 0 to 1920 x 1080 gives {0, 1920, 1080}, two
    // changes give six numbers. It covers the time since the journal was last cleared, and is
    // empty when nothing was sent.
    std::vector<int64_t> sent;
    for (const auto& e : standin::journal()) {
      if (e.symbol != "wire_session_change_resolution") continue;
      for (const auto& a : e.args) {
        if (a.name == "display" || a.name == "width" || a.name == "height")
          sent.push_back(std::get<int64_t>(a.value));
      }
    }
    return sent;
  }

  bridge::testing::RecordingWindowCalls host;  // outlives the window that may use it
  std::unique_ptr<common::testing::SessionHubWindow> w;
  // The toolbar gets the addresses of these three, so they must stay alive until it is deleted in
  // TearDown.
  Observable<bool> pin{false}, hide{false}, collapse{false};
  RemoteToolbarView* toolbar = nullptr;
};

TEST_F(RemoteToolbarScreenshotTest, RowAndHandleCentredBelow) {
  const QImage shot = shoot("remote_toolbar");
  QWidget* row = toolbar->row();
  ASSERT_TRUE(row->isVisible());
  QWidget* pinButton = toolbar->item(QStringLiteral("PinButton"));
  EXPECT_TRUE(shows(shot, pinButton, kToolbarInactive));
  // Five pixels in from the left and half way down lies the button's fill, beside the glyph. The
  // check above only needs the colour somewhere; this one ties it to the background. The same
  // point is used for the other coloured buttons.
  EXPECT_LE(
      channelDistance(at(shot, pinButton, QPoint(5, pinButton->height() / 2)), kToolbarInactive),
      8);
  QWidget* control = toolbar->item(QStringLiteral("ControlMenu"));
  EXPECT_LE(channelDistance(at(shot, control, QPoint(5, control->height() / 2)), kAccent), 8);
  // A bolt, not three lines: white in the middle, accent where a line's end would be.
  EXPECT_LE(channelDistance(at(shot, control, QPoint(16, 16)), 0xFFFFFFFF), 40);
  EXPECT_LE(channelDistance(at(shot, control, QPoint(22, 11)), kAccent), 12);
  // The light theme's white panel, the grip in its grey.
  EXPECT_LE(channelDistance(at(shot, row, QPoint(2, row->height() / 2)), 0xFFFFFFFF), 8);
  EXPECT_TRUE(shows(shot, toolbar->item(QStringLiteral("HandleGrip")), 0xFF424242));
  QWidget* close = toolbar->item(QStringLiteral("CloseButton"));
  EXPECT_LE(channelDistance(at(shot, close, QPoint(5, close->height() / 2)), kToolbarRed), 8);
  // The handle centred under the row.
  const QRect handle = toolbar->handle()->geometry();
  // The handle's geometry is compared in page coordinates. Two pixels of slack allow for odd
  // widths, where halving rounds down and the two centres cannot meet exactly.
  EXPECT_NEAR(handle.center().x(), w->window->page->width() / 2, 2);
  const QRect rowBox(row->mapTo(w->window->page, QPoint()), row->size());
  // QRect::bottom() is the last line inside the rectangle, top + height - 1. One more is the first
  // line beneath it, so the handle touches the row with neither gap nor overlap. A row from 0 with
  // a height of 40 has its bottom at 39 and the handle at 40.
  EXPECT_EQ(handle.top(), rowBox.bottom() + 1);
  // A Windows peer with two displays in a remote-control tab: monitor and keyboard slots, no mobile
  // button.
  EXPECT_NE(toolbar->item(QStringLiteral("MonitorSlot")), nullptr);
  EXPECT_NE(toolbar->item(QStringLiteral("KeyboardSlot")), nullptr);
  EXPECT_EQ(toolbar->item(QStringLiteral("MobileButton")), nullptr);
}

// Goes through the three flags in turn without resetting them, so each step starts from the one
// before: pinned, then pinned and collapsed, then hidden as well.
TEST_F(RemoteToolbarScreenshotTest, PinnedCollapsedAndHidden) {
  QTest::mouseClick(static_cast<QToolButton*>(toolbar->item(QStringLiteral("PinButton"))),
                    Qt::LeftButton);
  const QImage pinned = shoot("remote_toolbar_pinned");
  EXPECT_TRUE(pin());
  EXPECT_TRUE(shows(pinned, toolbar->item(QStringLiteral("PinButton")), kAccent));

  // Collapsing takes away only the row. The handle stays, since it is the way back, and moves up
  // to the page's top edge where the row had been.
  collapse.set(true);
  const QImage collapsed = shoot("remote_toolbar_collapsed");
  EXPECT_FALSE(toolbar->row()->isVisible());
  EXPECT_TRUE(toolbar->handle()->isVisible());
  EXPECT_EQ(toolbar->handle()->geometry().top(), 0);

  // Hiding goes further than collapsing and takes the handle too.
  hide.set(true);
  pumpPending();
  EXPECT_FALSE(toolbar->row()->isVisible());
  EXPECT_FALSE(toolbar->handle()->isVisible());
}

TEST_F(RemoteToolbarScreenshotTest, DragStoresTheBoundAndAutoHideCollapses) {
  // A drag of 5000 pixels is far more than the page is wide, so the fraction stops at its right
  // bound of 1.0.
  toolbar->dragBy(5000);
  pumpPending();
  EXPECT_EQ(toolbar->dragFraction(), 1.0);
  EXPECT_EQ(standin::journal().empty(), false);
  // Collects the value of each stored peer option. Exactly one is expected, and in the text form
  // "1.0", not "1", so the comparison also fixes how the number is written.
  std::vector<std::string> stored;
  for (const auto& e : standin::journal()) {
    if (e.symbol != "wire_session_peer_option") continue;
    for (const auto& a : e.args) {
      if (a.name == "value") stored.push_back(std::get<std::string>(a.value));
    }
  }
  EXPECT_EQ(stored, (std::vector<std::string>{"1.0"}));
  shoot("remote_toolbar_dragged");

  // Auto-hide starts from the pointer being over the image and runs on the test clock, so no real
  // time passes here. The pin is off in this test.
  toolbar->onImageHover(true);
  w->window->clock->advance(kAutoHideMs);
  pumpPending();
  EXPECT_TRUE(collapse());
}

TEST_F(RemoteToolbarScreenshotTest, ControlActionsOpenUnderTheirButton) {
  standin::answer("session_get_common_sync", "true");
  QTest::mouseClick(static_cast<QToolButton*>(toolbar->item(QStringLiteral("ControlMenu"))),
                    Qt::LeftButton);
  pumpPending();
  MenuPopup* popup = openMenuPopup(*w->window->context);
  ASSERT_NE(popup, nullptr);
  QTest::qWait(50);
  const QImage menu = popup->grab().toImage();
  saveScreenshot(menu, QStringLiteral("remote_toolbar_control_actions"));
  shoot("remote_toolbar_control_actions_window");
  // The labels are read while the popup is open, since its widgets need not outlive the close
  // below.
  QStringList texts;
  for (auto* label : popup->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("Transfer file")));
  EXPECT_TRUE(texts.contains(QStringLiteral("Take screenshot")));
  QWidget* button = toolbar->item(QStringLiteral("ControlMenu"));
  // Both sides are in screen coordinates. The popup must start at the button's lower edge or below
  // it, with two pixels of overlap allowed.
  EXPECT_GE(popup->geometry().top(), button->mapToGlobal(QPoint(0, button->height())).y() - 2);
  popup->close();
  pumpPending();
}

TEST_F(RemoteToolbarScreenshotTest, MobileButtonOnlyForAndroidFollowingTheOverlay) {
  EXPECT_EQ(toolbar->item(QStringLiteral("MobileButton")), nullptr);
  w->hub->ffiModel->peerInfo().platform = QStringLiteral("Android");
  // The platform was written straight into the peer info, which tells nobody, so the toolbar has
  // to be asked to build its items again.
  toolbar->refresh();
  pumpPending();
  auto* mobile = qobject_cast<ToolbarButton*>(toolbar->item(QStringLiteral("MobileButton")));
  ASSERT_NE(mobile, nullptr);
  // The starting state of the overlay is read, not assumed. The test then checks that the colour
  // follows it and that one press reverses both, whichever way it began.
  const bool shown = w->hub->dialogManager().mobileActionsOverlayVisible()();
  EXPECT_EQ(mobile->color(), shown ? kAccent : kToolbarInactive);
  QTest::mouseClick(mobile, Qt::LeftButton);
  pumpPending();
  EXPECT_EQ(w->hub->dialogManager().mobileActionsOverlayVisible()(), !shown);
  // Looked up again after the press, so the check holds even when the row has made a new button in
  // the meantime.
  mobile = qobject_cast<ToolbarButton*>(toolbar->item(QStringLiteral("MobileButton")));
  ASSERT_NE(mobile, nullptr);
  EXPECT_EQ(mobile->color(), shown ? kToolbarInactive : kAccent);
}

TEST_F(RemoteToolbarScreenshotTest, CloseOffersTheNoteFirstAndElseClosesTheTab) {
  auto* close = qobject_cast<ToolbarButton*>(toolbar->item(QStringLiteral("CloseButton")));
  QTest::mouseClick(close, Qt::LeftButton);
  pumpPending();
  EXPECT_EQ(w->closed, 1);  // no note to ask for

  // The option and the three answers together make the second press bring up a dialog. The first
  // press came without them and closed the tab at once, which is why the count is already 1 and
  // has to stay there after Cancel.
  standin::setOption(standin::OptionStore::Local, "allow-ask-for-note", "Y");
  standin::answer("session_get_audit_server_sync", "http://127.0.0.1:1/conn");
  standin::answer("session_get_audit_guid", "guid-1");
  standin::answer("will_session_close_close_session", true);
  QTest::mouseClick(close, Qt::LeftButton);
  pumpPending();
  ASSERT_NE(w->top(), nullptr);
  QTest::mouseClick(w->button(QStringLiteral("Cancel")), Qt::LeftButton);
  pumpPending();
  EXPECT_EQ(w->closed, 1);  // cancelled: the tab stays
}

// In a page's slot, as the remote page holds it: nothing until the tab's
// state is read after the first frame, then the slot covers the page but
// takes the pointer only over the row and the handle; a hidden toolbar
// leaves the whole page to the image. The page's listener drives auto-hide.
TEST_F(RemoteToolbarScreenshotTest, InAPageSlotItTakesOnlyItsOwnParts) {
  // The fixture's toolbar lies on the same page and would be found by the childAt checks below, so
  // it goes first.
  delete toolbar;
  toolbar = nullptr;
  // The stored position the toolbar is to read: a quarter of the way, checked once the state has
  // been read.
  standin::answer("session_get_option", "0.25");
  QWidget* page = w->window->page;
  auto* slot = new QWidget(page);
  slot->show();
  auto state = std::make_shared<ToolbarState>(*w->window->context);
  std::function<void(bool)> listener;
  int registered = 0, unregistered = 0;
  auto* bar = new RemoteToolbar(
      *w->window->context, QStringLiteral("p1"), *w->hub, state,
      [&](int key, std::function<void(bool)> l) {
        registered = key;
        listener = std::move(l);
      },
      [&](int key) { unregistered = key; }, page);
  // Setting a new parent hides a widget, so show has to come after it. The bar is made on the page
  // and moved into the slot, the way its owner would place it.
  bar->setParent(slot);
  bar->show();
  EXPECT_EQ(slot->size(), QSize(0, 0));  // the tab's state is not read yet
  // A step of zero runs what is already due, such as work put off to the next frame, without
  // letting any delay on the clock come nearer to its end.
  w->window->clock->advance(0);
  pumpPending();
  ASSERT_TRUE(state->initialized());
  EXPECT_EQ(slot->geometry(), page->rect());
  EXPECT_DOUBLE_EQ(bar->dragFraction(), 0.25);
  // The centre of the row must hit a widget inside the slot. Together with the next check this
  // shows that the slot takes the pointer at the row and lets it through elsewhere, although its
  // geometry is the whole page.
  const QPoint rowCentre = bar->row()->mapTo(page, bar->row()->rect().center());
  EXPECT_EQ(page->childAt(rowCentre) != nullptr && slot->isAncestorOf(page->childAt(rowCentre)),
            true);
  // A point in the middle near the page's lower edge, away from row and handle. childAt gives null
  // when no child takes the point, so the pointer there belongs to the page.
  const QPoint below(page->width() / 2, page->height() - 5);
  EXPECT_EQ(page->childAt(below), nullptr);
  shoot("remote_toolbar_in_slot");

  ASSERT_TRUE(listener);
  // Calls the listener as the page would when the pointer moves onto the image; from there
  // auto-hide runs as it does for a direct onImageHover.
  listener(true);
  w->window->clock->advance(kAutoHideMs);
  pumpPending();
  EXPECT_TRUE(state->collapse());

  state->hide.set(true);
  pumpPending();
  EXPECT_EQ(slot->size(), QSize(0, 0));
  // Deleting the bar must hand back the same key it registered with, or the page would keep a
  // listener for a bar that is gone.
  delete bar;
  EXPECT_EQ(unregistered, registered);
}

// Looks at everything recorded since the journal was last cleared. To prove that a later step made
// a call an earlier step made too, clear the journal in between.
bool journalHas(const char* symbol) {
  for (const auto& e : standin::journal()) {
    if (e.symbol == symbol) return true;
  }
  return false;
}

// Text chat under its button, twice; the voice call from request to end.
TEST_F(RemoteToolbarScreenshotTest, ChatWindowAndVoiceCall) {
  delete toolbar;
  toolbar = nullptr;
  QWidget* page = w->window->page;
  auto state = std::make_shared<ToolbarState>(*w->window->context);
  auto* bar = new RemoteToolbar(*w->window->context, QStringLiteral("p1"), *w->hub, state, nullptr,
                                nullptr, page);
  bar->show();
  auto overlay = models::BlockableOverlayState::create();
  // Given to the chat model before the chat is opened, because the test reads from this overlay
  // whether the open window blocks the page.
  w->hub->chatModel->setOverlayState(overlay);
  w->window->clock->advance(0);
  pumpPending();
  // Opens the menu under the named button and presses the row with that label. Button and menu are
  // looked up on each call, so it can be used again after the toolbar has changed. A missing menu
  // or row is reported and the press skipped, so the test goes on without touching a null pointer.
  auto chooseFromMenu = [&](const char* button, const char* entry) {
    QTest::mouseClick(static_cast<QToolButton*>(bar->item(QLatin1String(button))), Qt::LeftButton);
    pumpPending();
    ToolbarMenuBody* menu = openToolbarMenuBody(*w->window->context);
    EXPECT_NE(menu, nullptr);
    QWidget* row = menu ? menu->row(QLatin1String(entry)) : nullptr;
    EXPECT_NE(row, nullptr) << entry;
    if (row) QTest::mouseClick(row, Qt::LeftButton);
    pumpPending();
  };

  chooseFromMenu("ChatMenu", "Text chat");
  QWidget* chat = bar->chatWindow();
  ASSERT_NE(chat, nullptr);
  QWidget* button = bar->item(QStringLiteral("ChatMenu"));
  // The window's top left corner lies 12 pixels below the button's top edge, so it covers the
  // button's lower part. Both positions are in page coordinates.
  EXPECT_EQ(chat->pos(), button->mapTo(page, QPoint(0, 12)));
  EXPECT_EQ(chat->size(), QSize(250, 350));
  EXPECT_TRUE(overlay->middleBlocked());
  EXPECT_EQ(w->hub->chatModel->currentKey().connId, models::kClientModeId);
  const QImage shown = shoot("remote_toolbar_chat_window");
  EXPECT_TRUE(shows(shown, chat, 0xFFCCCCCC));  // the window's border
  // Its body is the session's chat page, with the field to write in.
  auto* chatPage = chat->findChild<common::ChatPage*>();
  ASSERT_NE(chatPage, nullptr);
  ASSERT_NE(chatPage->input(), nullptr);
  EXPECT_TRUE(chatPage->input()->isVisible());
  EXPECT_GT(chatPage->input()->mapTo(chat, QPoint(0, 0)).y(), chat->height() / 2);
  // The same entry closes the window again: bar->chatWindow() is null afterwards and the page is
  // free.
  chooseFromMenu("ChatMenu", "Text chat");
  EXPECT_EQ(bar->chatWindow(), nullptr);
  EXPECT_FALSE(overlay->middleBlocked());

  // A peer that does not answer: the request stays waiting until withdrawn.
  standin::SimulatedPeer silent;
  // Set before the request goes out. A peer that answered would move the call on, and the waiting
  // button could not be checked.
  silent.answersVoiceCalls = false;
  standin::setPeer("p1", silent);
  chooseFromMenu("ChatMenu", "Voice call");
  EXPECT_TRUE(journalHas("wire_session_request_voice_call"));
  pumpPending();
  auto* waiting = qobject_cast<ToolbarButton*>(bar->item(QStringLiteral("VoiceCallWaiting")));
  ASSERT_NE(waiting, nullptr);
  EXPECT_EQ(waiting->color(), kToolbarRed);
  QTest::mouseClick(waiting, Qt::LeftButton);
  pumpPending();
  EXPECT_TRUE(journalHas("wire_session_close_voice_call"));
  EXPECT_EQ(bar->item(QStringLiteral("VoiceCallWaiting")), nullptr);

  // The silent peer will not start a call, so the model is told directly that one has started.
  w->hub->chatModel->onVoiceCallStarted();
  pumpPending();
  QTest::mouseClick(static_cast<QToolButton*>(bar->item(QStringLiteral("VoiceCallMenu"))),
                    Qt::LeftButton);
  pumpPending();
  ToolbarMenuBody* menu = openToolbarMenuBody(*w->window->context);
  ASSERT_NE(menu, nullptr);
  // The rows are compared as a whole list, which fixes their order too: the sound devices, a row
  // without a name, then the entry that ends the call.
  QStringList rows;
  for (QWidget* row : menu->rows()) rows << row->accessibleName();
  EXPECT_EQ(rows,
            (QStringList{QStringLiteral("System Sound"), QStringLiteral("Built-in Microphone"),
                         QStringLiteral("USB Headset"), QString(), QStringLiteral("End call")}));
  // Withdrawing the request above already recorded a close. Without clearing, the last check would
  // pass even if "End call" sent nothing.
  standin::clearJournal();
  QTest::mouseClick(menu->row(QStringLiteral("End call")), Qt::LeftButton);
  pumpPending();
  EXPECT_TRUE(journalHas("wire_session_close_voice_call"));

  // An incoming call belongs to the connection manager: nothing here.
  w->hub->chatModel->voiceCallStatus.set(models::VoiceCallStatus::incoming);
  pumpPending();
  EXPECT_EQ(bar->item(QStringLiteral("VoiceCallMenu")), nullptr);
  EXPECT_EQ(bar->item(QStringLiteral("VoiceCallWaiting")), nullptr);
  delete bar;
}

// The display menu of a session in "original" whose image does not fit.
// Every menu of the toolbar shows translated texts: no key without an
// English text.
TEST_F(RemoteToolbarScreenshotTest, NoRawKeysInTheToolbarsMenus) {
  // Switched on before a menu opens, so the texts asked for while the menus are built are on
  // record when they are read at the end.
  standin::enableJournal(true);
  for (const char* slot :
       {"ControlMenu", "DisplaySlot", "KeyboardSlot", "MonitorSlot", "ChatMenu"}) {
    auto* button = qobject_cast<QToolButton*>(toolbar->item(QString::fromLatin1(slot)));
    // A slot that is absent or not shown is passed over, so the loop alone proves little. The last
    // check makes up for it: "Scale original" is a text of the display menu, and finding it shows
    // that this menu was really opened and recorded.
    if (!button || !button->isVisible()) continue;
    tellmora::testing::click(button);
    pumpPending();
    // The popup is closed before the next button is pressed, so that press reaches the toolbar and
    // not an open menu.
    if (MenuPopup* popup = openMenuPopup(*w->window->context)) {
      saveScreenshot(popup->grab().toImage(),
                     QStringLiteral("raw_keys_menu_") + QString::fromLatin1(slot));
      popup->close();
      pumpPending();
    }
  }
  const tellmora::testing::TranslateCalls calls = tellmora::testing::translateCalls();
  EXPECT_TRUE(calls.raw.empty()) << calls.rawList();
  EXPECT_TRUE(calls.asked.count("Scale original")) << calls.asked.size();
}

TEST_F(RemoteToolbarScreenshotTest, DisplayMenuFollowsTheViewStyleAndTheOverflow) {
  auto& core = w->hub->bind();
  const QUuid sid = w->hub->sessionId();
  bridge::spawn(core.sessionSetViewStyle(sid, QStringLiteral("original")), "test");
  bridge::spawn(core.sessionSetScrollStyle(sid, QStringLiteral("scrollauto")), "test");
  pumpPending();
  // Set by hand to "does not fit", so the scroll choices start enabled; further down it is set
  // back while the menu is open.
  w->hub->canvasModel->imageOverflow.set(true);
  // Returns the body of the menu that is open after the press. The pointer is good only until the
  // menu is rebuilt or closed, so the test asks for it again after each such step.
  auto openDisplay = [&] {
    QTest::mouseClick(static_cast<QToolButton*>(toolbar->item(QStringLiteral("DisplaySlot"))),
                      Qt::LeftButton);
    pumpPending();
    return openToolbarMenuBody(*w->window->context);
  };
  ToolbarMenuBody* menu = openDisplay();
  ASSERT_NE(menu, nullptr);
  QStringList rows;
  for (QWidget* row : menu->rows()) rows << row->accessibleName();
  for (const char* label : {"Scale original", "Scale adaptive", "Scale custom", "ScrollAuto",
                            "Scrollbar", "ScrollEdge", "Image Quality", "Show quality monitor"}) {
    EXPECT_TRUE(rows.contains(QLatin1String(label))) << label;
  }
  EXPECT_FALSE(
      rows.contains(QStringLiteral("Adjust Window")));  // no main window to ask for the screen
  EXPECT_TRUE(menu->row(QStringLiteral("ScrollAuto"))->isEnabled());
  MenuPopup* popup = openMenuPopup(*w->window->context);
  ASSERT_NE(popup, nullptr);
  QTest::qWait(50);
  const QImage shot = popup->grab().toImage();
  saveScreenshot(shot, QStringLiteral("display_menu_original"));
  // The selected radio's dot in the accent colour.
  QWidget* original = menu->row(QStringLiteral("Scale original"));
  const QPoint dot =
      original->mapTo(popup, QPoint(12 + 8, original->height() / 2)) * shot.devicePixelRatio();
  EXPECT_LE(channelDistance(shot.pixel(dot), kAccent), 12);
  // The scroll radios follow the overflow while the menu is open.
  w->hub->canvasModel->imageOverflow.set(false);
  pumpPending();
  // Asked for again because the change of overflow may have rebuilt the menu.
  menu = openToolbarMenuBody(*w->window->context);
  ASSERT_NE(menu, nullptr);
  EXPECT_FALSE(menu->row(QStringLiteral("ScrollAuto"))->isEnabled());

  // "custom" keeps the menu open and shows the scale row under the radios.
  QTest::mouseClick(menu->row(QStringLiteral("Scale custom")), Qt::LeftButton);
  // The row comes only after the new style has gone to the core and back, so the test waits for it
  // and does not count on a single pump.
  ASSERT_TRUE(bridge::testing::pumpUntil([&] {
    ToolbarMenuBody* m = openToolbarMenuBody(*w->window->context);
    return m && m->findChild<common::CustomScaleRow*>();
  }));
  popup = openMenuPopup(*w->window->context);
  ASSERT_NE(popup, nullptr);
  EXPECT_TRUE(popup->isVisible());
  auto* row = openToolbarMenuBody(*w->window->context)->findChild<common::CustomScaleRow*>();
  // The row slides in over 220 ms and the popup grows with it.
  auto* reveal = openToolbarMenuBody(*w->window->context)
                     ->findChild<QWidget*>(QStringLiteral("CustomScaleReveal"));
  ASSERT_NE(reveal, nullptr);
  // At the start the wrapper's height is capped at 0: the row exists already but takes no room.
  // This is the height the two later measurements are compared with.
  EXPECT_EQ(reveal->maximumHeight(), 0);
  const int closedHeight = popup->height();
  // Half the time must leave the row part open: the cap is above 0 and below the row's wanted
  // height. With 220 ms in all, each step is 110 ms.
  w->window->clock->advance(kScaleRowRevealMs / 2);
  pumpPending();
  const int halfHeight = popup->height();
  EXPECT_GT(halfHeight, closedHeight);
  EXPECT_GT(reveal->maximumHeight(), 0);
  EXPECT_LT(reveal->maximumHeight(), row->sizeHint().height());
  w->window->clock->advance(kScaleRowRevealMs / 2);
  pumpPending();
  // The largest size a widget can have, so the cap is gone once the slide is over and the row can
  // take the height it wants.
  EXPECT_EQ(reveal->maximumHeight(), QWIDGETSIZE_MAX);
  EXPECT_GT(popup->height(), halfHeight);
  pumpPending();
  QTest::qWait(50);
  EXPECT_EQ(row->slider()->thumbText(), QStringLiteral("100%"));
  const QRect thumb = row->slider()->thumbRect();
  // 100% sits a third of the way along the thumb's travel, and the travel is the slider's width
  // less the thumb's. With a slider of 220 and a thumb of 40 the left edge would be at 180 / 3 =
  // 60.
  EXPECT_NEAR(thumb.left(), (row->slider()->width() - thumb.width()) / 3.0, 2);
  EXPECT_EQ(row->slider()->accessibleName(), QStringLiteral("Custom scale slider"));
  const QImage scale = popup->grab().toImage();
  ASSERT_FALSE(scale.isNull()) << popup->size().width() << "x" << popup->size().height();
  saveScreenshot(scale, QStringLiteral("display_menu_custom_scale"));
  // Three pixels inside the thumb's left edge, to stay clear of the text in its middle. The
  // grabbed picture is in device pixels, hence the factor.
  const QPoint thumbEdge =
      row->slider()->mapTo(popup, thumb.topLeft() + QPoint(3, thumb.height() / 2)) *
      scale.devicePixelRatio();
  EXPECT_LE(channelDistance(scale.pixel(thumbEdge), kAccent), 12);
  // Adaptive hides the scroll section.
  bridge::spawn(core.sessionSetViewStyle(sid, QStringLiteral("adaptive")), "test");
  // The open menu is closed and opened anew, so the check is on a menu built under the new style.
  popup->close();
  pumpPending();
  menu = openDisplay();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->row(QStringLiteral("ScrollAuto")), nullptr);
  openMenuPopup(*w->window->context)->close();
  pumpPending();
}

// The plugin's entries at the end of the display menu are rows of the menu
// itself ("Keep awake" a switch row like "Show quality monitor"); "Say
// hello" closes the menu at once and sends its press to the plugin.
TEST_F(RemoteToolbarScreenshotTest, PluginRowsAreMenuRowsAndSayHelloClosesTheMenuFirst) {
  // The order is needed: the plugin must be there and the hooks installed before the sync brings
  // in its entries, and all of it before the menu is opened and its rows are made.
  standin::setSimulatedPlugins({standin::demoPlugin()});
  plugin::installPluginHooks(*w->window->context);
  bridge::testing::await(w->hub->bind().pluginSyncUi(QStringLiteral("remote")));
  pumpPending();
  QTest::mouseClick(static_cast<QToolButton*>(toolbar->item(QStringLiteral("DisplaySlot"))),
                    Qt::LeftButton);
  pumpPending();
  ToolbarMenuBody* menu = openToolbarMenuBody(*w->window->context);
  ASSERT_NE(menu, nullptr);
  QWidget* hello = menu->row(QStringLiteral("Say hello"));
  QWidget* keep = menu->row(QStringLiteral("Keep awake"));
  QWidget* monitor = menu->row(QStringLiteral("Show quality monitor"));
  ASSERT_TRUE(hello && keep && monitor);
  // Equal class names show that the plugin's switch is the same kind of row as the menu's own, and
  // the equal heights that it lines up with them.
  EXPECT_STREQ(keep->metaObject()->className(), monitor->metaObject()->className());
  EXPECT_EQ(keep->height(), monitor->height());
  EXPECT_EQ(hello->height(), monitor->height());
  MenuPopup* popup = openMenuPopup(*w->window->context);
  ASSERT_NE(popup, nullptr);
  QTest::qWait(50);
  saveScreenshot(popup->grab().toImage(), QStringLiteral("display_menu_plugin_rows"));
  tellmora::testing::click(hello);
  // No pump stands between the press and this check, so the menu must be gone by the time the
  // press returns. It may be deleted already or only hidden; both count.
  EXPECT_TRUE(openMenuPopup(*w->window->context) == nullptr ||
              !openMenuPopup(*w->window->context)->isVisible());
  // The press went to the plugin (whose answer opens the box).
  ASSERT_TRUE(bridge::testing::pumpUntil([] {
    for (const auto& e : standin::receivedPluginEvents()) {
      if (e.bytes.find(R"("key":"b")") != std::string::npos) return true;
    }
    return false;
  }));
}

// Two displays: the layout as the menu's icon, the displays and all of them
// in the submenu, and where a choice goes.
TEST_F(RemoteToolbarScreenshotTest, MonitorMenuOfTwoDisplays) {
  auto& pi = w->hub->ffiModel->peerInfo();
  pi.isSupportMultiUiSession = true;
  toolbar->refresh();
  pumpPending();
  QWidget* slot = toolbar->item(QStringLiteral("MonitorSlot"));
  ASSERT_NE(slot, nullptr);
  const QImage bar = shoot("remote_toolbar_monitor_icon");
  // The current display's box: black at 38 % over the accent.
  const QRgb dimmed = qRgb(qRound(qRed(kAccent) * 0.62), qRound(qGreen(kAccent) * 0.62),
                           qRound(qBlue(kAccent) * 0.62));
  // The two probes below are 32 apart, the width of one box, so they hit the same spot in each. In
  // a slot 80 wide the offset is 4 and they lie at x 12 and 44. The accent (246, 73, 8) times 0.62
  // gives the dimmed colour (153, 45, 5).
  const int offset = (slot->width() - 72) / 2;  // the drawing is 2 × 32 + 8 wide
  EXPECT_LE(channelDistance(at(bar, slot, QPoint(offset + 8, 8)), dimmed), 14);
  EXPECT_LE(channelDistance(at(bar, slot, QPoint(offset + 40, 8)), 0xFFFFFFFF),
            14);  // the other box, white

  QTest::mouseClick(static_cast<QToolButton*>(slot), Qt::LeftButton);
  pumpPending();
  ToolbarMenuBody* menu = openToolbarMenuBody(*w->window->context);
  ASSERT_NE(menu, nullptr);
  // The number in the name is the display's; -1 means all of them, the same value chooseMonitor is
  // given below.
  QWidget* all = menu->findChild<QWidget*>(QStringLiteral("Monitor-1"));
  ASSERT_NE(all, nullptr);
  ASSERT_NE(menu->row(QStringLiteral("Show displays as individual windows")), nullptr);
  MenuPopup* popup = openMenuPopup(*w->window->context);
  QTest::qWait(50);
  const QImage shot = popup->grab().toImage();
  saveScreenshot(shot, QStringLiteral("monitor_menu"));
  const int allOffset = (all->width() - 72) / 2;
  const QPoint box = all->mapTo(popup, QPoint(allOffset + 8, 8)) * shot.devicePixelRatio();
  EXPECT_LE(channelDistance(shot.pixel(box), kAccent), 12);

  // The current display does nothing; all displays ask for both in this tab.
  standin::clearJournal();
  QTest::mouseClick(
      static_cast<QToolButton*>(menu->findChild<QWidget*>(QStringLiteral("Monitor0"))),
      Qt::LeftButton);
  pumpPending();
  // The display pressed is the one already shown, so no switch may be sent.
  const auto none = standin::callNames();
  EXPECT_EQ(std::count(none.begin(), none.end(), "session_switch_display"), 0);
  chooseMonitor(*w->window->context, *w->hub, QStringLiteral("p1"), -1);
  pumpPending();
  // The displays of all switches are joined in one list. {0, 1} is therefore one request for both,
  // or nothing else in between: a further switch would show up as extra numbers.
  std::vector<int32_t> shown;
  for (const auto& e : standin::journal()) {
    if (e.symbol != "wire_session_switch_display") continue;
    for (const auto& a : e.args) {
      if (a.name == "value") {
        for (const auto& v : std::get<std::vector<int32_t>>(a.value)) shown.push_back(v);
      }
    }
  }
  EXPECT_EQ(shown, (std::vector<int32_t>{0, 1}));
  // The session models follow: the tab shows both, the canvas the rectangle of both.
  EXPECT_EQ(pi.currentDisplay, models::kAllDisplayValue);
  // Checked before it is read, because the rectangle is optional. Its width is that of both
  // displays side by side, 64 + 64 = 128.
  ASSERT_TRUE(w->hub->ffiModel->rect);
  EXPECT_EQ(w->hub->ffiModel->rect->width(), 128);
  // Back to one: its next frame is a first one.
  ASSERT_TRUE(bridge::testing::pumpUntil([&] { return w->hub->imageModel->hasImage(); }));
  // The image must be gone as soon as the call returns, before anything is pumped. The wait just
  // above makes sure that there was an image to drop.
  chooseMonitor(*w->window->context, *w->hub, QStringLiteral("p1"), 0);
  EXPECT_FALSE(w->hub->imageModel->hasImage());
  pumpPending();
  EXPECT_EQ(pi.currentDisplay, 0);
  EXPECT_EQ(w->hub->ffiModel->rect->width(), 64);
  // Individual windows: the main window opens it, this tab stays.
  w->window->context->setWindowCalls(&host);
  standin::answer("session_get_displays_as_individual_windows", "Y");
  standin::clearJournal();
  // With the answer "Y" the choice becomes a request to window 0 in place of a switch in this
  // session, so the journal must hold no switch and the host's log exactly one call.
  chooseMonitor(*w->window->context, *w->hub, QStringLiteral("p1"), 1);
  pumpPending();
  const auto names = standin::callNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "session_switch_display"), 0);
  EXPECT_EQ(
      host.log,
      (std::vector<QString>{QStringLiteral(
          R"(call 0 open_monitor_session {"window_id":0,"peer_id":"p1","display":1,"display_count":2,"window_type":1})")}));

  // Without several UI sessions: no all-displays button and no check box.
  if (MenuPopup* open = openMenuPopup(*w->window->context)) open->close();
  pumpPending();
  // The menu has to be closed before this point, since it is the next opening that leaves out the
  // entries.
  pi.isSupportMultiUiSession = false;
  QTest::mouseClick(static_cast<QToolButton*>(toolbar->item(QStringLiteral("MonitorSlot"))),
                    Qt::LeftButton);
  pumpPending();
  menu = openToolbarMenuBody(*w->window->context);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->findChild<QWidget*>(QStringLiteral("Monitor-1")), nullptr);
  EXPECT_EQ(menu->row(QStringLiteral("Show displays as individual windows")), nullptr);
  openMenuPopup(*w->window->context)->close();
  pumpPending();

  // The monitor row: the displays' buttons in the toolbar itself.
  standin::setOption(standin::OptionStore::UserDefault, "show_monitors_toolbar", "Y");
  // Set back from "Y". Otherwise the press on the second display further down would ask for a
  // window of its own and no switch would be sent.
  standin::answer("session_get_displays_as_individual_windows", "N");
  toolbar->refresh();
  pumpPending();
  EXPECT_EQ(toolbar->item(QStringLiteral("MonitorSlot")), nullptr);
  // Searched for inside the row, which shows that the display's button now stands in the toolbar
  // itself and not in a menu.
  auto* second =
      qobject_cast<QToolButton*>(toolbar->row()->findChild<QWidget*>(QStringLiteral("Monitor1")));
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->toolTip().isEmpty());
  shoot("remote_toolbar_monitor_row");
  standin::clearJournal();
  QTest::mouseClick(second, Qt::LeftButton);
  pumpPending();
  const auto switched = standin::callNames();
  EXPECT_EQ(std::count(switched.begin(), switched.end(), "session_switch_display"), 1);
}

// With the first flag set, legacy is not offered although the predicate accepts it. With the third
// flag set a single mode is left: map where it is supported, and translate when that is the only
// one the peer takes. In the other cases the modes keep the order legacy, map, translate.
TEST(KeyboardModes, PerPeerAndInputSource) {
  auto all = [](const QString&) { return true; };
  auto noLegacy = [](const QString& m) { return m != QLatin1String("legacy"); };
  struct Case {
    KeyboardModePeer peer;
    std::function<bool(const QString&)> supported;
    QStringList modes;
  };
  const QString legacy = QStringLiteral("legacy"), map = QStringLiteral("map"),
                translate = QStringLiteral("translate");
  for (const Case& c :
       {Case{{true, false, false}, all, {map}}, Case{{true, true, false}, all, {map, translate}},
        Case{{false, true, false}, all, {legacy, map, translate}},
        Case{{false, true, true}, all, {map}}, Case{{false, true, true}, noLegacy, {map}},
        Case{{false, true, true},
             [](const QString& m) { return m == QLatin1String("translate"); },
             {translate}}}) {
    EXPECT_EQ(keyboardModes(c.peer, c.supported), c.modes)
        << c.modes.join(QLatin1Char(',')).toStdString();
  }
}

TEST_F(RemoteToolbarScreenshotTest, KeyboardSettingsOfAWindowsPeer) {
  auto& pi = w->hub->ffiModel->peerInfo();
  pi.version = QStringLiteral("1.4.6");
  // The answers, the source and the version are all set before the menu is opened, as its entries
  // are made from them.
  standin::answer("session_get_keyboard_mode", "map");
  standin::answer("session_is_keyboard_mode_supported", true);
  models::stateGlobal(*w->window->context).inputSource = QStringLiteral("Input source 1");
  standin::answer("main_supported_input_source",
                  R"([["Input source 1","Input source 1"],["Input source 2","Input source 2"]])");
  QTest::mouseClick(static_cast<QToolButton*>(toolbar->item(QStringLiteral("KeyboardSlot"))),
                    Qt::LeftButton);
  // The menu may need more than one turn to appear, so the test waits for it.
  ASSERT_TRUE(bridge::testing::pumpUntil(
      [&] { return openToolbarMenuBody(*w->window->context) != nullptr; }));
  ToolbarMenuBody* menu = openToolbarMenuBody(*w->window->context);
  for (const char* label :
       {"Legacy mode", "Map mode", "Translate mode beta", "Input source 1", "View Mode",
        "Show my cursor", "Swap control-command key", "Trackpad speed"}) {
    EXPECT_NE(menu->row(QLatin1String(label)), nullptr) << label;
  }
  MenuPopup* popup = openMenuPopup(*w->window->context);
  ASSERT_NE(popup, nullptr);
  QTest::qWait(50);
  const QImage shot = popup->grab().toImage();
  saveScreenshot(shot, QStringLiteral("keyboard_menu_windows"));
  QWidget* map = menu->row(QStringLiteral("Map mode"));
  // The probe lies 20 pixels into the row, on the radio's dot, and is scaled to the picture's
  // device pixels: a point (20, 60) is read at (40, 120) when the ratio is 2.
  const QPoint dot = map->mapTo(popup, QPoint(12 + 8, map->height() / 2)) * shot.devicePixelRatio();
  EXPECT_LE(channelDistance(shot.pixel(dot), kAccent), 12);
  popup->close();
  pumpPending();

  // View-only: modes, sources and trackpad speed disabled; view mode and the cursor not.
  w->hub->ffiModel->setViewOnly(QStringLiteral("p1"), true);
  // Builds the entries afresh on each call, so it sees changes to the peer at once and needs no
  // open menu. The result has three values: empty when no entry has the label, otherwise whether
  // the entry is enabled. That keeps "not there" apart from "there but disabled".
  auto enabled = [&](const char* label) {
    for (const auto& e : keyboardEntries(*w->window->context, QStringLiteral("p1"), *w->hub,
                                         QStringLiteral("map"))) {
      bool on = false;
      QString name;
      std::visit(
          [&](const auto& item) {
            using T = std::decay_t<decltype(item)>;
            // Only these kinds are asked for a label and an enabled state. Another kind leaves the
            // name empty and so matches no label.
            if constexpr (std::is_same_v<T, MenuButtonItem> || std::is_same_v<T, CheckMenuItem> ||
                          std::is_same_v<T, RadioMenuItem>) {
              name = item.label;
              on = item.enabled();
            }
          },
          e);
      if (name == QLatin1String(label)) return std::optional<bool>(on);
    }
    return std::optional<bool>();
  };
  EXPECT_EQ(enabled("Map mode"), std::optional<bool>(false));
  EXPECT_EQ(enabled("Input source 2"), std::optional<bool>(false));
  EXPECT_EQ(enabled("Trackpad speed"), std::optional<bool>(false));
  EXPECT_EQ(enabled("View Mode"), std::optional<bool>(true));
  EXPECT_EQ(enabled("Show my cursor"), std::optional<bool>(true));
  // Android before 1.2.7: no system keys.
  pi.platform = QStringLiteral("Android");
  pi.version = QStringLiteral("1.2.6");
  // Absent altogether, not just disabled; one version later the entry is there and enabled.
  EXPECT_EQ(enabled("Back"), std::nullopt);
  pi.version = QStringLiteral("1.2.7");
  EXPECT_EQ(enabled("Back"), std::optional<bool>(true));
}

TEST_F(RemoteToolbarScreenshotTest, ShowingMyCursorMakesTheSessionViewOnly) {
  w->hub->ffiModel->setViewOnly(QStringLiteral("p1"), false);
  // The core's answer when the option is read back, standing for a cursor that has been switched
  // on.
  standin::answer("session_get_toggle_option", true);
  for (const auto& e :
       keyboardEntries(*w->window->context, QStringLiteral("p1"), *w->hub, QStringLiteral("map"))) {
    // The entry's action is called directly with the new value true, without opening a menu.
    // Entries of other kinds give a null pointer and are skipped.
    if (const auto* check = std::get_if<CheckMenuItem>(&e);
        check && check->label == QLatin1String("Show my cursor")) {
      check->activate(MenuItemContext{}, true);
    }
  }
  pumpPending();
  EXPECT_TRUE(w->hub->ffiModel->showMyCursor());
  EXPECT_TRUE(w->hub->ffiModel->viewOnly());
  // Without the keyboard permission the toolbar has no keyboard menu.
  w->hub->ffiModel->setPermissions({{QStringLiteral("keyboard"), false}});
  toolbar->refresh();
  EXPECT_EQ(toolbar->item(QStringLiteral("KeyboardSlot")), nullptr);
}

// A virtual display: the custom size in the open submenu, sent for the
// current display and remembered for the next opening.
TEST_F(RemoteToolbarScreenshotTest, ResolutionOfAVirtualDisplay) {
  // An original size of 0 x 0 is what makes the first display a virtual one; the second has no
  // such fields. The list is sent before the display and the resolutions are set, so the sync
  // cannot replace them.
  w->hub->ffiModel->handleSyncPeerInfo(
      bridge::EventMap::fromTexts(
          {{QStringLiteral("displays"),
            QStringLiteral(
                R"([{"width":64,"height":48,"original_width":0,"original_height":0},{"x":64,"width":64,"height":48}])")}}),
      w->hub->sessionId(), QStringLiteral("p1"));
  auto& pi = w->hub->ffiModel->peerInfo();
  pi.currentDisplay = 0;
  pi.resolutions = {{1920, 1080}, {1280, 720}};
  auto& state = toolbar->displayMenu().resolutions();
  ASSERT_TRUE(state.visible());
  // One tab in "original" on a screen larger than the display: the window can be fitted.
  bridge::WindowContext& ctx = *w->window->context;
  // The id is read from the window's state and used both for the stored frame and for the log
  // lines, so the test does not depend on its value.
  const int windowId = models::stateGlobal(ctx).windowId;
  host.frames[windowId] = QRectF(100, 100, 1100, 800);
  showOriginalOnOneTab(
      R"({"frame":{"l":0,"t":0,"r":2560,"b":1440},"visibleFrame":{"l":0,"t":0,"r":2560,"b":1440},"scaleFactor":1})");
  ASSERT_TRUE(toolbar->displayMenu().screenAdjustor().screen());
  // Counts the frame changes of this window only; the space after the number keeps window 1 apart
  // from window 10.
  auto fitted = [&] {
    return std::count_if(host.log.begin(), host.log.end(), [&](const QString& line) {
      return line.startsWith(QStringLiteral("setFrame %1 ").arg(windowId));
    });
  };
  // Shows the submenu's entries as a menu of their own, which spares the way through the display
  // menu. The state is captured by reference and belongs to the toolbar, so the toolbar has to
  // stay while the menu is open.
  auto openResolutions = [&] {
    auto* body = new ToolbarMenuBody(*w->window->context, w->hub.get(),
                                     [&state](ToolbarMenuBody& m) { return state.entries(m); });
    bridge::spawn(
        showMenu(*w->window->context, w->window->page, {body},
                 RelativeRect::fromRect(QRectF(10, 10, 0, 0), QSizeF(w->window->page->size()))),
        "test menu");
    pumpPending();
    return body;
  };
  ToolbarMenuBody* menu = openResolutions();
  auto* width = menu->findChild<QLineEdit*>(QStringLiteral("CustomWidth"));
  auto* height = menu->findChild<QLineEdit*>(QStringLiteral("CustomHeight"));
  ASSERT_NE(width, nullptr);
  ASSERT_NE(height, nullptr);
  EXPECT_EQ(width->width(), 42);
  EXPECT_NE(menu->row(QStringLiteral("1920x1080")), nullptr);
  width->clear();
  QTest::keyClicks(width, QStringLiteral("19201a"));  // a fifth digit and a letter are refused
  EXPECT_EQ(width->text(), QStringLiteral("1920"));
  height->clear();
  QTest::keyClicks(height, QStringLiteral("1080"));
  QTest::qWait(30);
  MenuPopup* popup = openMenuPopup(*w->window->context);
  ASSERT_NE(popup, nullptr);
  const QImage shot = popup->grab().toImage();
  saveScreenshot(shot, QStringLiteral("resolution_menu_virtual"));
  // Only what the press sends may be in the journal when the changes are compared.
  standin::clearJournal();
  QTest::mouseClick(menu->findChild<QWidget*>(QStringLiteral("CustomResolution")), Qt::LeftButton,
                    {}, QPoint(4, 10));
  pumpPending();
  EXPECT_EQ(resolutionChanges(), (std::vector<int64_t>{0, 1920, 1080}));
  // The peer took it: its display reports the new size.
  EXPECT_TRUE(bridge::testing::pumpUntil(
      [&] {
        return !pi.displayList().empty() && pi.displayList()[0].width == 1920 &&
               pi.displayList()[0].height == 1080;
      },
      2000));
  // Fitted three seconds after the change, once the display has the new size.
  w->window->clock->advance(kResolutionFitDelayMs - 1);
  pumpPending();
  EXPECT_EQ(fitted(), 0);
  w->window->clock->advance(1);
  pumpPending();
  // In the frame checked below, 2122 is 1920 + 200 + 2 and 1270 is 1080 + 160 + 30, the last
  // number of each being the canvas edges.
  EXPECT_EQ(fitted(), 1);
  // Sized for the 1920 x 1080 display (the frame's 200 x 160 around the view, the canvas edges),
  // kept on the screen.
  EXPECT_EQ(host.log.back(), QStringLiteral("setFrame %1 0,0,2122,1270").arg(windowId));
  EXPECT_EQ(
      models::stateGlobal(*w->window->context).getLastResolutionGroupValue(QStringLiteral("p1"), 0),
      std::optional<QString>(QStringLiteral("custom")));
  // Unparsable sizes send nothing.
  standin::clearJournal();
  // One text has a part too many, the other no number at all.
  state.choose(QStringLiteral("1920x1080x2"));
  state.choose(QStringLiteral("abc"));
  pumpPending();
  EXPECT_TRUE(standin::journal().empty());
}

// The submenu shows for a virtual display or a choice of resolutions, never
// for all displays in one view or without the keyboard; the size the display
// runs at (divided by its scale) is selected and choosing it sends nothing.
TEST_F(RemoteToolbarScreenshotTest, ResolutionSubmenuNeedsAVirtualDisplayOrAChoice) {
  auto& model = *w->hub->ffiModel;
  auto& pi = model.peerInfo();
  auto& state = toolbar->displayMenu().resolutions();
  const char* plain = R"([{"width":64,"height":48},{"x":64,"width":64,"height":48}])";
  const char* virtualDisplay =
      R"([{"width":64,"height":48,"original_width":0,"original_height":0},{"x":64,"width":64,"height":48}])";
  // The display and the resolutions are written after the sync, so it cannot replace them. Each
  // call gives the peer a complete new set, which keeps the cases apart.
  auto peerWith = [&](const char* displays, std::vector<models::Resolution> supported,
                      int current) {
    model.handleSyncPeerInfo(
        bridge::EventMap::fromTexts({{QStringLiteral("displays"), QLatin1String(displays)}}),
        w->hub->sessionId(), QStringLiteral("p1"));
    pi.currentDisplay = current;
    pi.resolutions = std::move(supported);
  };
  struct Case {
    const char* displays;
    std::vector<models::Resolution> supported;
    int current;
    bool keyboard;
    bool visible;
  };
  // In turn: a single foreign size is no choice; a second size makes one; a virtual display needs
  // no list at all; the same display is refused when all are shown, which is -1; and the choice of
  // the second case is refused without the keyboard.
  for (const Case& c :
       {Case{plain, {{1920, 1080}}, 0, true, false},
        Case{plain, {{1920, 1080}, {64, 48}}, 0, true, true},
        Case{virtualDisplay, {}, 0, true, true}, Case{virtualDisplay, {}, -1, true, false},
        Case{plain, {{1920, 1080}, {64, 48}}, 0, false, false}}) {
    peerWith(c.displays, c.supported, c.current);
    model.setPermissions({{QStringLiteral("keyboard"), c.keyboard}});
    EXPECT_EQ(state.visible(), c.visible)
        << c.displays << " " << c.supported.size() << " " << c.current << " " << c.keyboard;
  }
  // Lifts the refusal the last case left behind, so the rest of the test runs with the keyboard
  // again.
  model.setPermissions({});

  // A scale-2 display running 2880 x 1800.
  peerWith(
      R"([{"width":2880,"height":1800,"scaled_width":1440},{"x":2880,"width":64,"height":48}])",
      {{2880, 1800}, {1440, 900}}, 0);
  // The rectangle keeps the full 2880 x 1800. The scale is 2880 / 1440 = 2, so the size looked for
  // in the list is 1440 x 900. That one is selected and choosing it sends nothing, while 2880 x
  // 1800 counts as a change.
  ASSERT_TRUE(model.rect);
  ASSERT_EQ(model.rect->size(), QSizeF(2880, 1800));
  // Serves only as the argument entries() needs; it has no builder and is not shown.
  ToolbarMenuBody body(*w->window->context, w->hub.get(), nullptr);
  QStringList selected;
  for (const auto& e : state.entries(body)) {
    if (const auto* radio = std::get_if<RadioMenuItem>(&e); radio && radio->selected())
      selected << radio->value;
  }
  EXPECT_EQ(selected, QStringList{QStringLiteral("1440x900")});
  standin::clearJournal();
  state.choose(QStringLiteral("1440x900"));
  pumpPending();
  EXPECT_TRUE(resolutionChanges().empty());
  state.choose(QStringLiteral("2880x1800"));
  pumpPending();
  EXPECT_EQ(resolutionChanges(), (std::vector<int64_t>{0, 2880, 1800}));
}

// On Wayland the local resolution is the frame of the window's screen, read on
// the turn after the state is made: the submenu open by then is rebuilt with
// the fit. Without a screen there is no fit, whatever the main display says.
TEST_F(RemoteToolbarScreenshotTest, FitLocalOnWaylandComesFromTheWindowsScreen) {
  standin::LocalSystem local;
  local.wayland = true;
  // A size different from the screen's below, so that a fit taken from here by mistake would show
  // up under another label.
  local.mainDisplay = R"({"w":1920,"h":1080})";
  standin::setLocalSystem(local);
  auto& pi = w->hub->ffiModel->peerInfo();
  pi.currentDisplay = 0;
  pi.resolutions = {{2560, 1440}, {1920, 1080}, {64, 48}};
  const QString fit = QStringLiteral("Fit the local resolution 2560x1440");
  for (const bool onScreen : {true, false}) {
    // The fake is handed over to the state, so each pass has a screen of its own. The two
    // rectangles differ in height, 1440 and 1400, and the label with 1440 shows that the first
    // one, the frame, is used.
    auto geometry = std::make_unique<platform::FakeScreenGeometry>();
    if (onScreen)
      geometry->current =
          platform::ScreenInfo{QRectF(0, 0, 2560, 1440), QRectF(0, 0, 2560, 1400), 1};
    ResolutionsMenuState state(*w->window->context, QStringLiteral("p1"), *w->hub, nullptr,
                               std::move(geometry));
    ToolbarMenuBody menu(*w->window->context, w->hub.get(),
                         [&state](ToolbarMenuBody& m) { return state.entries(m); });
    // Before the first turn there is no local size yet and so no fit row. The menu is made at this
    // point on purpose: the pump must then rebuild it without being asked.
    EXPECT_FALSE(state.local);
    EXPECT_EQ(menu.row(fit), nullptr);
    pumpPending();
    EXPECT_EQ(state.local.has_value(), onScreen);
    EXPECT_EQ(menu.row(fit) != nullptr, onScreen);
    EXPECT_EQ(menu.row(QStringLiteral("Fit the local resolution 1920x1080")), nullptr);
    // Without a screen there is no row to press.
    if (!onScreen) continue;
    standin::clearJournal();
    QTest::mouseClick(menu.row(fit), Qt::LeftButton);
    pumpPending();
    EXPECT_EQ(resolutionChanges(), (std::vector<int64_t>{0, 2560, 1440}));
  }
}

// A choice in a submenu closes the display menu it was opened from too.
TEST_F(RemoteToolbarScreenshotTest, AChoiceInASubmenuClosesTheWholeMenu) {
  QTest::mouseClick(static_cast<QToolButton*>(toolbar->item(QStringLiteral("DisplaySlot"))),
                    Qt::LeftButton);
  ASSERT_TRUE(bridge::testing::pumpUntil(
      [&] { return openToolbarMenuBody(*w->window->context) != nullptr; }));
  // Guarded pointers, because a popup may be deleted when it closes. The checks at the end accept
  // either a null pointer or a popup that is no longer visible.
  const QPointer<MenuPopup> display(openMenuPopup(*w->window->context));
  ASSERT_TRUE(display);
  QTest::mouseClick(openToolbarMenuBody(*w->window->context)->row(QStringLiteral("Image Quality")),
                    Qt::LeftButton);
  pumpPending();
  // openMenuPopup now gives the submenu, which has to be a popup other than the first.
  const QPointer<MenuPopup> quality(openMenuPopup(*w->window->context));
  ASSERT_TRUE(quality);
  ASSERT_NE(quality, display);
  // Toolbar menus and their submenus have their own, smaller corners.
  EXPECT_EQ(display->cornerRadius(), 7);
  EXPECT_EQ(quality->cornerRadius(), 7);
  ToolbarMenuBody* sub = openToolbarMenuBody(*w->window->context);
  ASSERT_NE(sub->row(QStringLiteral("Balanced")), nullptr);
  standin::clearJournal();
  QTest::mouseClick(sub->row(QStringLiteral("Balanced")), Qt::LeftButton);
  pumpPending();
  EXPECT_EQ(standin::callNames().empty(), false);
  EXPECT_TRUE(!quality || !quality->isVisible());
  EXPECT_TRUE(!display || !display->isVisible());
}

// A row whose nested menu took the pointer gets no leave from Qt once that
// menu closes; the row the pointer enters next ends its hover look.
TEST_F(RemoteToolbarScreenshotTest, EnteringARowEndsTheHoverOfTheRowANestedMenuLeftBehind) {
  QTest::mouseClick(static_cast<QToolButton*>(toolbar->item(QStringLiteral("DisplaySlot"))),
                    Qt::LeftButton);
  ASSERT_TRUE(bridge::testing::pumpUntil(
      [&] { return openToolbarMenuBody(*w->window->context) != nullptr; }));
  ToolbarMenuBody* menu = openToolbarMenuBody(*w->window->context);
  QWidget* opener = menu->row(QStringLiteral("Image Quality"));
  QWidget* next = menu->row(QStringLiteral("Scale original"));
  // A row the pointer never enters; it gives the colour of a row at rest.
  QWidget* plain = menu->row(QStringLiteral("Mute"));
  ASSERT_TRUE(opener && next && plain);
  auto enter = [](QWidget* row) {
    // As Qt leaves it: the flag stays on the row it never sent a leave to.
    row->setAttribute(Qt::WA_UnderMouse);
    const QPointF inside(row->width() / 2.0, row->height() / 2.0);
    QEnterEvent event(inside, row->mapTo(row->window(), inside), row->mapToGlobal(inside));
    QCoreApplication::sendEvent(row, &event);
  };
  // The hover comes before the press, as with a real pointer, so the row has its hover look when
  // the nested menu opens over it.
  enter(opener);
  QTest::mouseClick(opener, Qt::LeftButton);
  pumpPending();
  ASSERT_NE(openToolbarMenuBody(*w->window->context), menu);
  // The nested menu closes; the pointer comes back over another row.
  const QPointer<QWidget> stays(menu);
  openMenuPopup(*w->window->context)->close();
  pumpPending();
  ASSERT_TRUE(stays && stays->isVisible());
  enter(next);
  // Four pixels in, where there is only the row's background. The row left behind must match the
  // row at rest within 2, and the entered one must differ by 8 or more. The gap between the limits
  // keeps small differences in painting from deciding the result.
  const QPoint probe(4, opener->height() / 2);
  const QRgb untouched = plain->grab().toImage().pixel(probe);
  EXPECT_LE(channelDistance(opener->grab().toImage().pixel(probe), untouched), 2);
  EXPECT_GE(channelDistance(next->grab().toImage().pixel(probe), untouched), 8);
}

// "Adjust Window" only in "original" with one tab and a readable screen of a
// positive scale factor; fitting needs the screen and the window's frame.
TEST_F(RemoteToolbarScreenshotTest, AdjustWindowNeedsOriginalOneTabAndAScreen) {
  bridge::WindowContext& ctx = *w->window->context;
  ctx.setWindowCalls(&host);
  const int windowId = models::stateGlobal(ctx).windowId;
  // The placeholder is the scale factor, so one text serves the good case, 1, and the bad ones, 0
  // and -1.
  const QString screen = QStringLiteral(
      R"({"frame":{"l":0,"t":0,"r":2560,"b":1440},"visibleFrame":{"l":0,"t":0,"r":2560,"b":1400},"scaleFactor":%1})");
  QString answer;
  // The reply is captured by reference, so each case below changes what the host answers by
  // assigning to it.
  host.handlers[0] = [&answer](const QString& method,
                               const QString&) -> bridge::WindowCalls::Answer {
    if (method != QLatin1String("get_window_info")) return std::nullopt;
    return answer;
  };
  auto& tabs = RemoteCountState::init(ctx);
  ScreenAdjustor& adjustor = toolbar->displayMenu().screenAdjustor();
  auto setStyle = [&](const char* style) {
    bridge::spawn(w->hub->bind().sessionSetViewStyle(w->hub->sessionId(), QLatin1String(style)),
                  "test");
    pumpPending();
  };
  struct Check {
    const char* style;
    int tabs;
    QString answer;
    bool can;
  };
  // The first case holds all the conditions; each of the others breaks just one of them: the
  // style, the number of tabs, or the answer, which is empty, not JSON, short of sides, or has a
  // scale factor that is not positive.
  for (const Check& c :
       {Check{"original", 1, screen.arg(1), true}, Check{"adaptive", 1, screen.arg(1), false},
        Check{"original", 2, screen.arg(1), false}, Check{"original", 1, QString(), false},
        Check{"original", 1, QStringLiteral("not json"), false},
        Check{"original", 1,
              QStringLiteral(R"({"frame":{"l":0},"visibleFrame":{"l":0},"scaleFactor":1})"), false},
        Check{"original", 1, screen.arg(0), false}, Check{"original", 1, screen.arg(-1), false}}) {
    setStyle(c.style);
    tabs.set(c.tabs);
    answer = c.answer;
    // The adjustor judges by the screen it read last, so it has to read again after each new
    // answer.
    bridge::spawn(adjustor.updateScreen(), "test");
    pumpPending();
    EXPECT_EQ(bridge::testing::await(adjustor.isWindowCanBeAdjusted()), c.can)
        << c.style << " " << c.tabs << " " << c.answer.toStdString();
  }
  setStyle("original");
  tabs.set(1);
  struct Fit {
    QString answer;
    bool frameKnown;
    bool fitted;
  };
  // No updateScreen here: the answer changes from case to case and the result follows it, so
  // fitting reads the screen itself. The last case has a good screen but no known frame, and
  // nothing is moved either.
  for (const Fit& c : {Fit{screen.arg(1), true, true}, Fit{QString(), true, false},
                       Fit{screen.arg(0), true, false}, Fit{screen.arg(1), false, false}}) {
    answer = c.answer;
    host.frames[windowId] =
        c.frameKnown ? std::optional<QRectF>(QRectF(100, 100, 1100, 800)) : std::nullopt;
    // Cleared in each pass, so the count is that of one attempt.
    host.log.clear();
    bridge::spawn(adjustor.doAdjustWindow(), "test");
    pumpPending();
    EXPECT_EQ(host.logged(QStringLiteral("setFrame ")).size(), c.fitted ? 1 : 0)
        << c.answer.toStdString() << " " << c.frameKnown;
  }
}

// The toolbar goes while the fit question waits for the view style: the
// asker hears "no", and the gone adjustor is not read when the style comes
// (ASan sees it otherwise).
TEST_F(RemoteToolbarScreenshotTest, AFitQuestionWhoseToolbarWentMeanwhileGetsANo) {
  showOriginalOnOneTab(
      R"({"frame":{"l":0,"t":0,"r":2560,"b":1440},"visibleFrame":{"l":0,"t":0,"r":2560,"b":1400},"scaleFactor":1})");
  ScreenAdjustor& adjustor = toolbar->displayMenu().screenAdjustor();
  // The answer is yes while the toolbar is there. The later "no" can then only come from its going
  // away and not from a condition that was not met.
  EXPECT_TRUE(bridge::testing::await(adjustor.isWindowCanBeAdjusted()));

  // Delayed only now, after the first question has been answered, which leaves the second one
  // hanging on the view style.
  standin::delayReplies("session_get_view_style");
  auto asked = adjustor.isWindowCanBeAdjusted();
  // Lets the question get as far as it can, so the toolbar is deleted while it is waiting and not
  // before it began.
  pumpPending();
  delete toolbar;
  toolbar = nullptr;
  // Still open after the delete: the asker is told only when the held reply arrives. The adjustor
  // must not be touched from here on.
  EXPECT_FALSE(asked.isReady());
  standin::releaseDelayed();
  ASSERT_TRUE(bridge::testing::pumpUntil([&] { return asked.isReady(); }));
  EXPECT_FALSE(asked.result());
}

// A camera-view session shows the view, scroll and quality sections, the codecs
// and the display toggles, but none of the normal session's resolution, virtual
// display, cursor or privacy entries.
TEST(DisplayMenuOfSessionKinds, CameraViewLeavesOutTheNormalSessionsSections) {
  tellmora::testing::guiApp();
  // The peer offers everything the normal sections need: several resolutions, a virtual display
  // driver, a privacy mode. When the camera session lacks them, the cause is the kind of session
  // and not a peer without the feature.
  standin::SimulatedPeer peer;
  peer.platform = "Windows";
  peer.version = "1.4.6";
  peer.privacyMode = true;
  peer.resolutions = R"([{"width":1920,"height":1080},{"width":1280,"height":720}])";
  peer.alternativeCodecs = R"({"av1":true})";
  peer.platformAdditions =
      R"({"is_installed":true,"idd_impl":"quorvex_idd","supported_privacy_mode_impl":[["impl_a","Privacy mode"]]})";
  const QStringList shared = {QStringLiteral("Scale original"), QStringLiteral("Scale adaptive"),
                              QStringLiteral("Image Quality"), QStringLiteral("Codec"),
                              QStringLiteral("Show quality monitor")};
  const QStringList normalOnly = {QStringLiteral("Resolution"), QStringLiteral("Virtual display"),
                                  QStringLiteral("Show remote cursor"),
                                  QStringLiteral("Privacy mode")};
  for (const bool camera : {false, true}) {
    // Each kind gets a window and session of its own, so nothing carries over from the first pass.
    common::testing::SessionHubWindow w(QSize(900, 640), peer,
                                        models::StartArgs{.isViewCamera = camera});
    ASSERT_TRUE(w.connected);
    bridge::WindowContext& ctx = *w.window->context;
    ASSERT_EQ(w.hub->connType(),
              camera ? models::ConnType::viewCamera : models::ConnType::defaultConn);
    auto* opener = new QToolButton(w.window->page);
    ASSERT_TRUE(w.window->showActive());
    DisplayMenu menu(ctx, QStringLiteral("p1"), *w.hub, nullptr, [] { return QSizeF(900, 640); });
    menu.open(opener);
    ASSERT_TRUE(bridge::testing::pumpUntil([&] { return openToolbarMenuBody(ctx) != nullptr; }));
    QStringList rows;
    for (QWidget* row : openToolbarMenuBody(ctx)->rows()) rows << row->accessibleName();
    for (const QString& label : shared)
      EXPECT_TRUE(rows.contains(label)) << camera << " " << label.toStdString();
    for (const QString& label : normalOnly) {
      // One check for both passes: the normal session must have the entry and the camera session
      // must not.
      EXPECT_EQ(rows.contains(label), !camera) << camera << " " << label.toStdString();
    }
    // Closed while the window and the menu object still exist; both are local to the pass and go
    // at its end.
    openMenuPopup(ctx)->close();
    pumpPending();
  }
}

// A Wayland peer has no legacy mode and the translate mode only from 1.4.6.
TEST(KeyboardMenuOfAWaylandPeer, TranslateModeFrom146) {
  tellmora::testing::guiApp();
  struct Case {
    const char* version;
    QStringList modes;
  };
  for (const Case& c :
       {Case{"1.4.5", {QStringLiteral("Map mode")}},
        Case{"1.4.6", {QStringLiteral("Map mode"), QStringLiteral("Translate mode beta")}}}) {
    standin::SimulatedPeer peer;
    peer.platform = "Linux";
    peer.version = c.version;
    peer.platformAdditions = R"({"is_wayland":true})";
    common::testing::SessionHubWindow w(QSize(900, 640), peer);
    ASSERT_TRUE(w.connected);
    // The core claims to support all modes, so a mode that is missing is left out because of the
    // peer and its version.
    standin::answer("session_is_keyboard_mode_supported", true);
    models::stateGlobal(*w.window->context).inputSource = QStringLiteral("Input source 1");
    QStringList modes;
    for (const auto& e :
         keyboardEntries(*w.window->context, QStringLiteral("p1"), *w.hub, QStringLiteral("map"))) {
      const auto* radio = std::get_if<RadioMenuItem>(&e);
      // The match minds upper and lower case: " mode" is found in "Map mode" and "Translate mode
      // beta" but not in "View Mode".
      if (radio && radio->label.contains(QLatin1String(" mode"))) modes << radio->label;
    }
    EXPECT_EQ(modes, c.modes) << c.version;
  }
}

// Input sources the core gives as unreadable JSON: no source entries, logged.
TEST_F(RemoteToolbarScreenshotTest, UnreadableInputSourcesGiveNoSourceEntries) {
  auto sourceLabels = [&] {
    QStringList out;
    for (const auto& e : keyboardEntries(*w->window->context, QStringLiteral("p1"), *w->hub,
                                         QStringLiteral("map"))) {
      const auto* radio = std::get_if<RadioMenuItem>(&e);
      if (radio && radio->label.startsWith(QLatin1String("Input source"))) out << radio->label;
    }
    return out;
  };
  // The readable text comes first and gives two entries, so the empty lists that follow are due to
  // the bad texts.
  standin::answer("main_supported_input_source",
                  R"([["Input source 1","Input source 1"],["Input source 2","Input source 2"]])");
  EXPECT_EQ(sourceLabels().size(), 2);
  // The line goes to the debug log.
  QLoggingCategory::setFilterRules(QStringLiteral("tellmora.bridge.debug=true"));
  // Two ways to fail: the first is not JSON at all, the second is, but is an object where a list
  // is expected.
  for (const char* bad : {"not json", R"({"Input source 1":1})"}) {
    standin::answer("main_supported_input_source", bad);
    // A new capture in each pass, so the line found belongs to this text and not to the one
    // before.
    bridge::testing::LogCapture log;
    EXPECT_TRUE(sourceLabels().isEmpty()) << bad;
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to decode ") + QString::fromUtf8(bad) +
                             QStringLiteral(", ")))
        << bad;
  }
  // The filter rules hold for the whole process, so they are taken back for the tests that follow.
  QLoggingCategory::setFilterRules(QString());
}

// The hover button: its colour while hovered, the tooltip after 300 ms, the action.
TEST_F(RemoteToolbarScreenshotTest, HoverMenuButton) {
  int pressed = 0;
  auto* label = new QLabel(QStringLiteral("Queue"));
  auto* button = new MenuButton(
      *w->window->context, [&] { ++pressed; }, QColor::fromRgba(kAccent),
      QColor::fromRgba(kMenuRed), label, QStringLiteral("Show the queue"), QMargins(5, 5, 5, 5),
      w->window->page);
  button->move(20, 300);
  button->show();
  pumpPending();
  EXPECT_EQ(button->currentColor(), QColor::fromRgba(kAccent));
  const QPointF inside(button->width() / 2.0, button->height() / 2.0);
  // The event is made and sent by hand, so the hover does not depend on where the real pointer is.
  // It carries the same point in three coordinate systems, the widget's, the window's and the
  // screen's.
  QEnterEvent enter(inside, button->mapTo(button->window(), inside), button->mapToGlobal(inside));
  QCoreApplication::sendEvent(button, &enter);
  EXPECT_TRUE(button->hovered());
  EXPECT_EQ(button->currentColor(), QColor::fromRgba(kMenuRed));
  // One millisecond before the wait is over there must be no tooltip; the next one brings it.
  w->window->clock->advance(MenuButton::kTooltipWaitMs - 1);
  pumpPending();
  EXPECT_FALSE(QToolTip::isVisible());
  w->window->clock->advance(1);
  pumpPending();
  EXPECT_EQ(QToolTip::text(), QStringLiteral("Show the queue"));
  const QImage shot = shoot("menu_button_hovered");
  EXPECT_LE(channelDistance(at(shot, button, QPoint(2, button->height() / 2)), kMenuRed), 12);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(pressed, 1);
  // Sent by hand like the enter, since moving nothing on the screen would bring no leave from Qt.
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(button, &leave);
  EXPECT_FALSE(button->hovered());
  delete button;
}

// The stand-in peer grants what it was given, and each session has its own token.
TEST_F(RemoteToolbarScreenshotTest, ScriptedPermissionsAndATokenPerSession) {
  standin::SimulatedPeer limited;
  limited.permissions = {{"keyboard", false}, {"recording", false}};
  standin::setPeer("p2", limited);
  // Done before the second session starts, under the same id it is started with.
  models::testing::initSharedStates(*w->window->context, QStringLiteral("p2"));
  auto second = std::make_unique<models::FFI>(*w->window->context);
  second->start(QStringLiteral("p2"));
  ASSERT_TRUE(
      bridge::testing::pumpUntil([&] { return second->ffiModel->peerInfo().infoReceived(); }));
  EXPECT_FALSE(second->ffiModel->keyboard());
  // The default is true, so a missing entry would fail the check. False means that the peer's
  // refusal really arrived.
  EXPECT_FALSE(second->ffiModel->permissions().value(QStringLiteral("recording"), true));
  // The refusals of the second peer must not reach the first session, although both share one
  // window context.
  EXPECT_TRUE(w->hub->ffiModel->keyboard());
  const auto first = w->hub->bind().sessionGetConnToken(w->hub->sessionId());
  const auto other = second->bind().sessionGetConnToken(second->sessionId());
  // Both tokens are optional and are read through the pointer below, so they are checked here
  // first.
  ASSERT_TRUE(first && other);
  EXPECT_FALSE(first->isEmpty());
  EXPECT_NE(*first, *other);
  // The close runs as a task and needs the pump to finish before the session object is destroyed.
  bridge::spawn(second->close(), "close");
  pumpPending();
  second.reset();
}

// The dark theme: a dark panel and handle; the buttons keep their colours.
TEST_F(RemoteToolbarScreenshotTest, RowAndHandleInTheDarkTheme) {
  MyTheme::of(*w->window->context).setViewMode(ThemeMode::dark);
  pumpPending();
  EXPECT_TRUE(toolbar->theme().dark);
  const QImage shot = shoot("remote_toolbar_dark");
  QWidget* row = toolbar->row();
  EXPECT_LE(channelDistance(at(shot, row, QPoint(2, row->height() / 2)), 0xFF121212), 8);
  QWidget* handle = toolbar->handle();
  // Three pixels in from the right edge, where the handle shows its own background and none of its
  // buttons.
  EXPECT_LE(channelDistance(at(shot, handle, QPoint(handle->width() - 3, handle->height() / 2)),
                            0xFF121212),
            8);
  QWidget* pinButton = toolbar->item(QStringLiteral("PinButton"));
  EXPECT_LE(
      channelDistance(at(shot, pinButton, QPoint(5, pinButton->height() / 2)), kToolbarInactive),
      8);
  QWidget* control = toolbar->item(QStringLiteral("ControlMenu"));
  EXPECT_LE(channelDistance(at(shot, control, QPoint(5, control->height() / 2)), kAccent), 8);
  QWidget* close = toolbar->item(QStringLiteral("CloseButton"));
  EXPECT_LE(channelDistance(at(shot, close, QPoint(5, close->height() / 2)), kToolbarRed), 8);
  EXPECT_TRUE(shows(shot, toolbar->item(QStringLiteral("HandleGrip")), 0xFF9E9E9E));
  // Back to light, which also shows that the toolbar follows the theme in both directions while it
  // is up.
  MyTheme::of(*w->window->context).setViewMode(ThemeMode::light);
  pumpPending();
  EXPECT_FALSE(toolbar->theme().dark);
}

// What the peer was sent, in order: pointer moves and toggled options.
std::vector<std::string> sentMovesAndToggles() {
  // Both kinds go into one list so that their order can be checked. A move is kept as the JSON
  // text that was sent, and a toggle becomes "toggle " and the option's name. Other calls are left
  // out.
  std::vector<std::string> sent;
  for (const auto& e : standin::journal()) {
    for (const auto& a : e.args) {
      if (e.symbol == "wire_session_send_mouse" && a.name == "msg")
        sent.push_back(std::get<std::string>(a.value));
      if (e.symbol == "wire_session_toggle_option" && a.name == "value") {
        sent.push_back("toggle " + std::get<std::string>(a.value));
      }
    }
  }
  return sent;
}

// Each kind of entry as the peer sees it: the pointer is kept where it rested
// over an entry, and an entry that closes its menu sends it there first.
TEST_F(RemoteToolbarScreenshotTest, EntriesRefreshThePointerWhereItRested) {
  // A display as large as the window at scale 1, so every pointer position maps.
  w->hub->ffiModel->rect = QRectF(0, 0, 1920, 1080);
  models::CanvasModel& canvas = *w->hub->canvasModel;
  // With no offset and a scale of 1, a position in the window differs from the remote one only by
  // the canvas edges, which keeps the expected numbers below simple.
  canvas.x = canvas.y = 0;
  canvas.scale = 1;
  canvas.size = QSizeF(1920, 1080);
  auto& core = w->hub->bind();
  const QUuid sid = w->hub->sessionId();
  // Makes an action that sends the given name as a toggled option. The names are made up for this
  // test and serve as marks in the journal, showing which entry ran and when.
  auto toggle = [&core, sid](const char* name) {
    return [&core, sid, name] {
      bridge::spawn(core.sessionToggleOption(sid, QLatin1String(name)), "toggle");
    };
  };
  QWidget* opener = toolbar->item(QStringLiteral("ControlMenu"));
  // A menu with one entry of each kind under test. The last value of a radio entry says whether a
  // choice closes the menu: false for "Stays", true for "Closes".
  auto open = [&] {
    bridge::spawn(
        openToolbarMenu(
            *w->window->context, w->hub.get(), opener,
            [&](ToolbarMenuBody&) {
              std::vector<ToolbarEntry> entries;
              entries.push_back(MenuButtonItem{QStringLiteral("Without action"), nullptr});
              entries.push_back(
                  RadioMenuItem{QStringLiteral("Stays"), QStringLiteral("a"), QStringLiteral("b"),
                                [t = toggle("stays")](const QString&) { t(); }, false});
              entries.push_back(
                  RadioMenuItem{QStringLiteral("Closes"), QStringLiteral("c"), QStringLiteral("b"),
                                [t = toggle("closes")](const QString&) { t(); }, true});
              entries.push_back(CheckMenuItem{
                  QStringLiteral("Check"), false,
                  [on = toggle("check-on"), off = toggle("check-off")](std::optional<bool> v) {
                    // An empty value is not equal to true and would count as off. The box starts
                    // unchecked, so a press gives true and sends "check-on".
                    v == true ? on() : off();
                  }});
              return entries;
            }),
        "menu");
    pumpPending();
    QTest::qWait(30);
  };
  open();
  ToolbarMenuBody* menu = openToolbarMenuBody(*w->window->context);
  ASSERT_NE(menu, nullptr);
  QTest::qWait(30);
  standin::clearJournal();
  QWidget* root = w->window->root.get();
  // Moves the pointer to a point in the row and returns that point in the window's coordinates,
  // the ones lastPointerPos() is kept in. The waits let the move be delivered before anything is
  // pressed, and the presses that follow use the same point in the row.
  auto restOn = [&](const char* label, QPoint at) {
    QWidget* row = openToolbarMenuBody(*w->window->context)->row(QLatin1String(label));
    QTest::mouseMove(row, at);
    QTest::qWait(20);
    pumpPending();
    return root->mapFromGlobal(row->mapToGlobal(at));
  };

  restOn("Without action", QPoint(20, 10));
  QTest::mouseClick(menu->row(QStringLiteral("Without action")), Qt::LeftButton);
  pumpPending();
  // An entry without an action sends nothing, not even a move, and leaves the menu open.
  EXPECT_TRUE(sentMovesAndToggles().empty());
  EXPECT_NE(openMenuPopup(*w->window->context), nullptr);

  const QPoint overStays = restOn("Stays", QPoint(30, 12));
  EXPECT_EQ(w->hub->inputModel->lastPointerPos(), QPointF(overStays));
  QTest::mouseClick(menu->row(QStringLiteral("Stays")), Qt::LeftButton, {}, QPoint(30, 12));
  pumpPending();
  // Just the toggle: the menu stays, so the pointer is not sent back yet.
  EXPECT_EQ(sentMovesAndToggles(), (std::vector<std::string>{"toggle stays"}));
  ASSERT_NE(openMenuPopup(*w->window->context), nullptr);  // still open

  standin::clearJournal();
  const QPoint overCloses = restOn("Closes", QPoint(40, 14));
  EXPECT_EQ(w->hub->inputModel->lastPointerPos(), QPointF(overCloses));
  QTest::mouseClick(openToolbarMenuBody(*w->window->context)->row(QStringLiteral("Closes")),
                    Qt::LeftButton, {}, QPoint(40, 14));
  pumpPending();
  // The expected remote point is the resting point less the canvas edges: with edges of 0 and 28,
  // a rest at (300, 90) is sent as x 300, y 62.
  const auto sent = sentMovesAndToggles();
  // A move without buttons where the pointer rested, then the action.
  const QPoint remote = (overCloses - QPointF(canvas.leftToEdge(), canvas.topToEdge())).toPoint();
  EXPECT_EQ(sent, (std::vector<std::string>{
                      QStringLiteral(R"({"buttons":"","type":"","x":"%1","y":"%2"})")
                          .arg(remote.x())
                          .arg(remote.y())
                          .toStdString(),
                      "toggle closes"}));
  EXPECT_EQ(openMenuPopup(*w->window->context), nullptr);

  // A check box: the move, the action with the new value, closed.
  open();
  standin::clearJournal();
  const QPoint overCheck = restOn("Check", QPoint(50, 16));
  QTest::mouseClick(openToolbarMenuBody(*w->window->context)->row(QStringLiteral("Check")),
                    Qt::LeftButton, {}, QPoint(50, 16));
  pumpPending();
  const QPoint checkRemote =
      (overCheck - QPointF(canvas.leftToEdge(), canvas.topToEdge())).toPoint();
  EXPECT_EQ(
      sentMovesAndToggles(),
      (std::vector<std::string>{QStringLiteral(R"({"buttons":"","type":"","x":"%1","y":"%2"})")
                                    .arg(checkRemote.x())
                                    .arg(checkRemote.y())
                                    .toStdString(),
                                "toggle check-on"}));
  EXPECT_EQ(openMenuPopup(*w->window->context), nullptr);
}

// The OS-password entry carries the edit icon; pressing it opens the password
// dialog for editing and sends nothing.
TEST_F(RemoteToolbarScreenshotTest, TheOsPasswordEntryShowsItsEditIcon) {
  QTest::mouseClick(static_cast<QToolButton*>(toolbar->item(QStringLiteral("ControlMenu"))),
                    Qt::LeftButton);
  pumpPending();
  ToolbarMenuBody* menu = openToolbarMenuBody(*w->window->context);
  ASSERT_NE(menu, nullptr);
  QWidget* row = menu->row(QStringLiteral("OS Password"));
  ASSERT_NE(row, nullptr);
  auto* edit = row->findChild<QToolButton*>(QStringLiteral("TrailingIcon"));
  ASSERT_NE(edit, nullptr);
  // An ordinary entry serves for comparison: it has no such icon, so the one found above is
  // special to its row.
  EXPECT_EQ(menu->row(QStringLiteral("Transfer file"))
                ->findChild<QToolButton*>(QStringLiteral("TrailingIcon")),
            nullptr);
  QTest::qWait(30);
  const QImage shot = openMenuPopup(*w->window->context)->grab().toImage();
  saveScreenshot(shot, QStringLiteral("remote_toolbar_os_password_edit"));
  // The icon at the row's end, in the entries' dark ink.
  const QRect box(
      edit->mapTo(openMenuPopup(*w->window->context), QPoint()) * shot.devicePixelRatio(),
      edit->size() * shot.devicePixelRatio());
  // Counts the dark pixels in the icon's box, those with a grey value under 110. More than ten
  // means that the icon was really drawn; the widget alone would exist even with an empty picture.
  int ink = 0;
  for (int y = box.top(); y <= box.bottom(); ++y) {
    for (int x = box.left(); x <= box.right(); ++x) ink += qGray(shot.pixel(x, y)) < 110 ? 1 : 0;
  }
  EXPECT_GT(ink, 10);
  EXPECT_GT(edit->mapTo(row, QPoint()).x(), row->width() / 2);

  standin::clearJournal();
  QTest::mouseClick(edit, Qt::LeftButton);
  pumpPending();
  // The press on the icon closes the menu too. The flag shows that the dialog was opened for
  // editing, and the journal that no password was typed at the peer.
  EXPECT_EQ(openMenuPopup(*w->window->context), nullptr);
  EXPECT_TRUE(w->window->context->slot<common::ToolbarWindowFlags>().osPasswordEdit);
  EXPECT_NE(w->top(), nullptr);  // the password dialog
  EXPECT_FALSE(journalHas("wire_session_input_os_password"));
}

// A press on the chat window after the page took the pointer makes the
// window active again and blocks the page.
TEST_F(RemoteToolbarScreenshotTest, PressingTheChatWindowTakesThePageAgain) {
  delete toolbar;
  toolbar = nullptr;
  QWidget* page = w->window->page;
  auto state = std::make_shared<ToolbarState>(*w->window->context);
  auto* bar = new RemoteToolbar(*w->window->context, QStringLiteral("p1"), *w->hub, state, nullptr,
                                nullptr, page);
  bar->show();
  auto overlay = models::BlockableOverlayState::create();
  auto& chat = *w->hub->chatModel;
  chat.setOverlayState(overlay);
  w->window->clock->advance(0);
  pumpPending();
  // Opens the chat without the menu, whose own part is covered by the chat test above.
  bar->toggleTextChat();
  pumpPending();
  QWidget* window = bar->chatWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(chat.isWindowFocus());
  EXPECT_TRUE(overlay->middleBlocked());

  // Freeing the page takes the focus from the chat window as well; the two go together in both
  // directions, as the checks after the press show.
  overlay->setMiddleBlocked(false);  // a press on the page below
  EXPECT_FALSE(chat.isWindowFocus());
  auto* title = window->findChild<QWidget*>(QStringLiteral("ChatTitle"));
  ASSERT_NE(title, nullptr);
  QTest::mouseClick(title, Qt::LeftButton);
  pumpPending();
  EXPECT_TRUE(chat.isWindowFocus());
  EXPECT_TRUE(overlay->middleBlocked());

  // A window added to later still reports its presses.
  overlay->setMiddleBlocked(false);
  // Put deep inside the window after it was built. A press on it must count like one on the title,
  // so watching only the children present at the start would not be enough.
  auto* added = new QWidget(window->findChild<QWidget*>(QStringLiteral("chat-page")));
  added->resize(20, 20);
  added->show();
  QTest::mouseClick(added, Qt::LeftButton);
  EXPECT_TRUE(chat.isWindowFocus());
  EXPECT_TRUE(overlay->middleBlocked());
  delete bar;
}

// Texts a core call was given, one line per call: "<name> <value> ...".
std::vector<std::string> callsOf(const char* symbol) {
  // Takes only the arguments that are text; numbers, flags and lists are left out. A call without
  // any text still gives an empty line, so the number of lines is the number of calls. Setting an
  // option gives for example "remote-menubar-drag-left 0.0".
  std::vector<std::string> lines;
  for (const auto& e : standin::journal()) {
    if (e.symbol != symbol) continue;
    std::string line;
    for (const auto& a : e.args) {
      if (const auto* text = std::get_if<std::string>(&a.value))
        line += (line.empty() ? "" : " ") + *text;
    }
    lines.push_back(line);
  }
  return lines;
}

// Unreadable bounds are written back as their defaults; a toolbar the
// auto-hide collapsed expands by its button, which toggles the stored flag
// the auto-hide left alone.
TEST_F(RemoteToolbarScreenshotTest, TheCollapseButtonExpandsAnAutoCollapsedToolbar) {
  delete toolbar;
  toolbar = nullptr;
  // Neither text is a number. Both are stored before the toolbar is built, because it reads them
  // then, and the journal is cleared so that it holds only what the toolbar writes.
  standin::setOption(standin::OptionStore::Local, "remote-menubar-drag-left", "abc");
  standin::setOption(standin::OptionStore::Local, "remote-menubar-drag-right", "x");
  standin::clearJournal();
  bridge::WindowContext& ctx = *w->window->context;
  auto state = std::make_shared<ToolbarState>(ctx);
  auto* bar = new RemoteToolbar(ctx, QStringLiteral("p1"), *w->hub, state, nullptr, nullptr,
                                w->window->page);
  bar->show();
  pumpPending();
  EXPECT_EQ(
      callsOf("wire_main_set_local_option"),
      (std::vector<std::string>{"remote-menubar-drag-left 0.0", "remote-menubar-drag-right 1.0"}));
  w->window->clock->advance(0);
  pumpPending();
  ASSERT_TRUE(state->initialized());
  EXPECT_FALSE(state->collapse());

  // Auto-hide sets the flag but sends no toggle, so the stored option stays as it was.
  bar->onImageHover(true);
  w->window->clock->advance(kAutoHideMs);
  pumpPending();
  EXPECT_TRUE(state->collapse());
  EXPECT_TRUE(callsOf("wire_session_toggle_option").empty());
  EXPECT_FALSE(bar->row()->isVisible());

  // The handle is still there when the row is gone, so the button can be pressed. The press flips
  // the flag back to false and sends the one toggle, which the list below shows.
  QTest::mouseClick(bar->handle()->findChild<QToolButton*>(QStringLiteral("HandleCollapse")),
                    Qt::LeftButton);
  pumpPending();
  EXPECT_FALSE(state->collapse());
  EXPECT_TRUE(bar->row()->isVisible());
  EXPECT_EQ(callsOf("wire_session_toggle_option"), (std::vector<std::string>{"collapse_toolbar"}));
  delete bar;
}

TEST_F(RemoteToolbarScreenshotTest, TheFullScreenButtonShowsTheExitIconWhileFullScreen) {
  delete toolbar;
  toolbar = nullptr;
  bridge::WindowContext& ctx = *w->window->context;
  auto state = std::make_shared<ToolbarState>(ctx);
  auto* bar = new RemoteToolbar(ctx, QStringLiteral("p1"), *w->hub, state, nullptr, nullptr,
                                w->window->page);
  bar->show();
  w->window->clock->advance(0);
  pumpPending();
  // The same pointer is used to the end of the test: the button is kept and only changes its glyph
  // and tooltip.
  auto* button = bar->handle()->findChild<ToolbarButton*>(QStringLiteral("HandleFullscreen"));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->glyph(), QStringLiteral("fullscreen"));
  EXPECT_EQ(button->toolTip(), common::translate(ctx, QStringLiteral("Fullscreen")));
  const QImage windowed = shoot("remote_toolbar_handle_windowed");
  // The enter icon's outward corners: ink at the top left, none at the centre.
  EXPECT_LE(channelDistance(at(windowed, button, QPoint(5, 5)), kAccent), 60);
  // The same limit of 60 is used both ways: at or under it counts as ink, over it as empty.
  EXPECT_GT(channelDistance(at(windowed, button, QPoint(10, 10)), kAccent), 60);

  models::stateGlobal(ctx).fullscreen.set(true);
  pumpPending();
  // Glyph and tooltip change together, and only through the flag; the test window itself is not
  // made full screen.
  EXPECT_EQ(button->glyph(), QStringLiteral("fullscreen_exit"));
  EXPECT_EQ(button->toolTip(), common::translate(ctx, QStringLiteral("Exit Fullscreen")));
  const QImage full = shoot("remote_toolbar_handle_fullscreen");
  // The exit icon's corners point inwards: the outer corner is empty, ink nearer the centre.
  EXPECT_GT(channelDistance(at(full, button, QPoint(5, 5)), kAccent), 60);
  EXPECT_LE(channelDistance(at(full, button, QPoint(8, 8)), kAccent), 60);
  models::stateGlobal(ctx).fullscreen.set(false);
  pumpPending();
  EXPECT_EQ(button->glyph(), QStringLiteral("fullscreen"));
  delete bar;
}

// Input sources can have long names: the menu grows to show them whole, up
// to a limit past which a row is elided and tells its name in a tooltip.
TEST_F(RemoteToolbarScreenshotTest, LongRowsWidenTheMenuUpToALimitThenElide) {
  // Wide enough that the menu's own limit decides, and not the edge of the window.
  w->window->root->resize(900, 500);
  const QString medium = QStringLiteral("Input source: Japanese (Kana, 109 keys) with IME");
  // 14 + 8 x 15 = 134 characters, far past the limit in any usual font.
  const QString huge =
      QStringLiteral("Input source: ") + QStringLiteral("Very long name ").repeated(8);
  auto choose = [](const QString&) {};
  auto* body = new ToolbarMenuBody(*w->window->context, w->hub.get(), [&](ToolbarMenuBody&) {
    return std::vector<ToolbarEntry>{
        RadioMenuItem{QStringLiteral("Short"), QStringLiteral("a"), QStringLiteral("a"), choose},
        RadioMenuItem{medium, QStringLiteral("b"), QStringLiteral("a"), choose}};
  });
  bridge::spawn(
      showMenu(*w->window->context, w->window->page, {body},
               RelativeRect::fromRect(QRectF(10, 10, 0, 0), QSizeF(w->window->page->size()))),
      "test menu");
  pumpPending();
  QWidget* row = body->row(medium);
  ASSERT_NE(row, nullptr);
  auto* label = row->findChild<QLabel*>();
  ASSERT_NE(label, nullptr);
  // The width the whole text needs in the label's font. The check that it is over 250 makes sure
  // that the sample really is long with the font in use; otherwise the rest would prove nothing.
  const int full = QFontMetrics(label->font()).horizontalAdvance(medium);
  ASSERT_GT(full, 250);
  EXPECT_EQ(label->text(), medium);
  EXPECT_GE(label->width(), full);
  EXPECT_TRUE(row->toolTip().isEmpty());
  MenuPopup* popup = openMenuPopup(*w->window->context);
  ASSERT_NE(popup, nullptr);
  EXPECT_GE(popup->width(), full);
  saveScreenshot(popup->grab().toImage(), QStringLiteral("toolbar_menu_long_row"));
  popup->close();
  pumpPending();

  auto* longBody = new ToolbarMenuBody(*w->window->context, w->hub.get(), [&](ToolbarMenuBody&) {
    return std::vector<ToolbarEntry>{
        RadioMenuItem{huge, QStringLiteral("c"), QStringLiteral("c"), choose}};
  });
  bridge::spawn(
      showMenu(*w->window->context, w->window->page, {longBody},
               RelativeRect::fromRect(QRectF(10, 10, 0, 0), QSizeF(w->window->page->size()))),
      "test menu");
  pumpPending();
  QWidget* longRow = longBody->row(huge);
  ASSERT_NE(longRow, nullptr);
  auto* longLabel = longRow->findChild<QLabel*>();
  EXPECT_NE(longLabel->text(), huge);
  // U+2026, the single ellipsis character. The whole name is then only in the tooltip, which the
  // row that fits does not have.
  EXPECT_TRUE(longLabel->text().endsWith(QChar(0x2026)));
  EXPECT_EQ(longRow->toolTip(), common::plainToolTip(huge));
  EXPECT_LE(openMenuPopup(*w->window->context)->width(), 500);
  // The shortened text must fit its label in full, so it is not cut a second time at the edge.
  EXPECT_GE(longLabel->width(),
            QFontMetrics(longLabel->font()).horizontalAdvance(longLabel->text()));
  openMenuPopup(*w->window->context)->close();
  pumpPending();
}

// The window openers ask the main window to connect, with the session's
// token, or without one when the session has none.
TEST_F(RemoteToolbarScreenshotTest, OpenersAskTheMainWindowWithTheSessionsToken) {
  bridge::WindowContext& ctx = *w->window->context;
  ctx.setWindowCalls(&host);
  // Runs the action of the entry with this label straight from the list, without a menu. An entry
  // that is disabled has no action and is skipped, which the count of calls would then show.
  auto press = [&](const QString& label) {
    for (const auto& e : common::toolbarControls(ctx, QStringLiteral("p1"), *w->hub)) {
      if (e.label == label && e.onPressed) e.onPressed();
    }
    pumpPending();
  };
  press(QStringLiteral("Transfer file"));
  const QString token = QStringLiteral("conn-") + w->sid();
  // Counted before the call is read. The first number of a call is the window it goes to, 0.
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0].first, 0);
  const QString sent = host.calls[0].second;
  EXPECT_TRUE(sent.startsWith(QStringLiteral("connect {\"id\":\"p1\",\"isFileTransfer\":true,")))
      << sent.toStdString();
  EXPECT_TRUE(sent.contains(QStringLiteral("\"connToken\":\"%1\"").arg(token)))
      << sent.toStdString();

  // The session now has no token. The request is still made and carries the field as null; it is
  // not dropped.
  standin::answer("session_get_conn_token", nullptr);
  press(QStringLiteral("Terminal (beta)"));
  ASSERT_EQ(host.calls.size(), 2u);
  EXPECT_TRUE(host.calls[1].second.contains(QStringLiteral("\"isTerminal\":true")))
      << host.calls[1].second.toStdString();
  EXPECT_TRUE(host.calls[1].second.contains(QStringLiteral("\"connToken\":null")))
      << host.calls[1].second.toStdString();
}

// A screenshot whose result never comes: the entry is disabled for 30 s.
TEST_F(RemoteToolbarScreenshotTest, APendingScreenshotDisablesItsEntryFor30Seconds) {
  standin::answer("session_take_screenshot", nullptr);  // no result event
  bridge::WindowContext& ctx = *w->window->context;
  // The list is made anew on each call, so the entry shows the state of that moment. A copy is
  // returned, as the list is gone when the function ends.
  auto find = [&](const QString& label) -> std::optional<common::TTextMenu> {
    for (auto& e : common::toolbarControls(ctx, QStringLiteral("p1"), *w->hub)) {
      if (e.label == label) return e;
    }
    return std::nullopt;
  };
  w->hub->ffiModel->peerInfo().currentDisplay = 0;
  auto take = find(QStringLiteral("Take screenshot"));
  ASSERT_TRUE(take && take->onPressed);
  take->onPressed();
  pumpPending();
  // Up to the last millisecond the entry has its other label and no action; the next one brings
  // the first back. The single call at the end shows that waiting did not send the request again.
  w->window->clock->advance(common::kScreenshotPendingMs - 1);
  pumpPending();
  auto pending = find(QStringLiteral("Taking screenshot ..."));
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->onPressed, nullptr);
  w->window->clock->advance(1);
  pumpPending();
  take = find(QStringLiteral("Take screenshot"));
  ASSERT_TRUE(take.has_value());
  EXPECT_NE(take->onPressed, nullptr);
  EXPECT_EQ(callsOf("wire_session_take_screenshot").size(), 1u);
}

// "Note" without an access token asks to log in first: a login closed with
// the cross stops there; a successful one refreshes the main window's user,
// then the note dialog opens.
TEST_F(RemoteToolbarScreenshotTest, NoteLogsInFirstWithoutAToken) {
  standin::StandInAccountServer server;
  standin::seedDemo(server, "pw");
  server.setLoginOptions({});
  standin::setOption(standin::OptionStore::Machine, "api-server", server.url());
  bridge::WindowContext& ctx = *w->window->context;
  ctx.setWindowCalls(&host);
  auto global = std::make_shared<models::FFI>(ctx);
  sharedObjects(ctx).registerPermanent<models::FFI>(QString(), global);
  global->dialogManager().setOverlayState(w->window->pageKey);
  QWidget* root = w->window->root.get();
  // Each turn moves the test clock by one poll interval of the HTTP client. The server's replies
  // are fetched on that clock, so pumping alone would wait in vain.
  auto until = [&](const std::function<bool()>& done) {
    return bridge::testing::pumpUntil([&] {
      w->window->clock->advance(bridge::CoreHttp::kPollIntervalMs);
      return done();
    });
  };
  // The shown widget of that name (a closed dialog's may wait to be deleted).
  auto find = [&](const char* name) -> QWidget* {
    for (QWidget* widget : root->findChildren<QWidget*>(QLatin1String(name))) {
      if (widget->isVisible()) return widget;
    }
    return nullptr;
  };
  auto pressNote = [&] {
    for (const auto& e : common::toolbarControls(ctx, QStringLiteral("p1"), *w->hub)) {
      if (e.label == QLatin1String("Note")) e.onPressed();
    }
  };
  // The field must be on show already, since the result of find is used without a check; both uses
  // come after the wait for the login dialog.
  auto type = [&](const char* field, const char* text) {
    find(field)->findChild<QLineEdit*>()->setText(QLatin1String(text));
  };

  pressNote();
  ASSERT_TRUE(until([&] { return find("LoginContent") != nullptr; }));
  static_cast<QAbstractButton*>(find("LoginCross"))->click();
  ASSERT_TRUE(until([&] { return find("LoginContent") == nullptr; }));
  pumpPending();
  // Closing the login with the cross ends it all: no refresh was asked for and no note dialog
  // came.
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(find("NoteField"), nullptr);

  pressNote();
  ASSERT_TRUE(until([&] { return find("LoginContent") != nullptr; }));
  type("LoginUsername", "demo");
  type("LoginPassword", "pw");
  static_cast<QAbstractButton*>(find("LoginButton"))->click();
  ASSERT_TRUE(until([&] { return find("NoteField") != nullptr; }));
  ASSERT_EQ(host.calls.size(), 1u);
  // The method has no arguments, so the text ends with the space that parts the name from them.
  EXPECT_EQ(host.calls[0], (std::pair<int, QString>{0, QStringLiteral("refresh_current_user ")}));
  // Both managers are cleared before the test ends, the session's and that of the model registered
  // above, so no dialog is left when the window goes.
  w->hub->dialogManager().dismissAll();
  global->dialogManager().dismissAll();
  pumpPending();
}

}  // namespace
}  // namespace tellmora::desktop
