// The shared widgets as the X server shows them: a menu opened at a window's
// right edge, the floating chat window and bar of mobile actions, the
// whitelist dialog with an invalid entry, the whitelist, rename and proxy
// dialogs fitting their content, a strength bar and a hovered fixed-width
// button.
#include "bridge/spawn.h"
#include "bridge/testing/event_loop.h"
#include "common/shared_objects.h"
#include "common/theme.h"
#include "common/theme_style.h"
#include "common/widgets/address_book_dialogs.h"
#include "common/widgets/custom_password.h"
#include "common/widgets/dialog.h"
#include "common/widgets/overlay.h"
#include "common/widgets/settings_dialogs.h"
#include "common/widgets/testing/screenshot_window.h"
#include "common/widgets/testing/widget_test_window.h"
#include "common/widgets/theme_apply.h"
#include "desktop/pages/settings_network.h"
#include "desktop/widgets/button.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "desktop/widgets/popup_menu.h"
#include "models/model.h"
#include "platform/password_strength.h"
#include "standin_core.h"
#include "testing/screenshot.h"

#include <QAbstractButton>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tellmora::desktop {
namespace {

using bridge::testing::pumpPending;
using tellmora::testing::saveScreenshot;

using tellmora::common::testing::channelDistance;

class WidgetsScreenshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tellmora::testing::guiApp();
    standin::reset();
    // Tests that don't resize the window count on 640 x 420: the actions bar's expected position
    // is worked out from these two numbers.
    window =
        std::make_unique<common::testing::WidgetWindow>(bridge::DesktopType::main, QSize(640, 420));
    window->page->setProperty(kThemeRoleProperty, QStringLiteral("page"));
    window->page->setAttribute(Qt::WA_StyledBackground);
    applyTheme(window->root.get(), makeLightTheme());
    // shootScreen takes 40 pixels beyond each side of the window, so the window has to stand clear
    // of the screen's top and left edges.
    window->root->move(200, 150);
    // A fatal failure here makes gtest skip the test body, while TearDown still runs.
    ASSERT_TRUE(window->showActive());
  }
  void TearDown() override {
    // The order matters: the popup is looked up through the window's context, and what its closing
    // leaves queued is run by pumpPending while the window still exists. Only then is the window
    // destroyed.
    if (MenuPopup* popup = openMenuPopup(*window->context)) popup->close();
    pumpPending();
    window.reset();
    standin::reset();
  }

  // The screen around the window (popups included), with the window's
  // top-left at `origin` of the image.
  QImage shootScreen(const char* name, QPoint& origin) {
    pumpPending();
    QWidget* root = window->root.get();
    // repaint draws at once, where update would only queue a paint. The popup is repainted on its
    // own because the root's repaint need not reach it.
    root->repaint();
    if (MenuPopup* popup = openMenuPopup(*window->context)) popup->repaint();
    QCoreApplication::processEvents();
    const QPoint topLeft = root->mapToGlobal(QPoint(0, 0));
    // With the window at (200, 150) and 640 x 420 large, the area starts at (160, 110) and is 720
    // x 500. The origin is then (40, 40), so window point (610, 60) is image pixel (650, 100).
    const QRect area(topLeft - QPoint(40, 40), root->size() + QSize(80, 80));
    origin = topLeft - area.topLeft();
    // Window id 0 grabs from the screen itself, so a popup in front of the window is in the
    // picture. The tests read it at logical coordinates, which match image pixels only at a device
    // pixel ratio of 1.
    QImage shot = QGuiApplication::primaryScreen()
                      ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                      .toImage();
    shot = shot.convertToFormat(QImage::Format_ARGB32);
    saveScreenshot(shot, QString::fromLatin1(name));
    return shot;
  }

  // The entries' menu opened at a point of the window, shown; null when it did not open.
  MenuPopup* openMenuAt(const std::vector<std::shared_ptr<MenuEntryBase>>& entries, QPointF at) {
    auto& ctx = *window->context;
    QWidget* root = window->root.get();
    // An anchor of zero size stands for a pointer position, so the menu is placed against a single
    // point.
    const RelativeRect anchor =
        RelativeRect::fromRect(QRectF(at, QSizeF(0, 0)), QSizeF(root->size()));
    (void)showMenu(ctx, root, buildMenuItems(ctx, entries, MenuConfig{}), anchor, 8);
    // Nothing is pumped between showMenu and this lookup, so the popup has to be open by the time
    // showMenu returns.
    MenuPopup* popup = openMenuPopup(ctx);
    // A popup that opened but was not exposed within the wait also gives null, so callers need a
    // single check before they take a screenshot.
    return popup && QTest::qWaitForWindowExposed(popup) ? popup : nullptr;
  }

  QImage shoot(const char* name) {
    pumpPending();
    const QImage shot = tellmora::testing::grabWindow(window->root.get());
    saveScreenshot(shot, QString::fromLatin1(name));
    return shot;
  }
  // The point is in the widget's own coordinates: (249, 175) on a widget 250 wide is its last
  // column.
  QRgb at(const QImage& shot, const QWidget* widget, QPoint p) {
    return tellmora::testing::probeAt(shot, window->root.get(), widget, p);
  }
  // One matching pixel is enough. This suits text and icons, whose exact pixels depend on font and
  // antialiasing; it says nothing about how much of the widget has the colour.
  bool showsColour(const QImage& shot, const QWidget* widget, QRgb colour, int tolerance) {
    for (int y = 0; y < widget->height(); ++y) {
      for (int x = 0; x < widget->width(); ++x) {
        if (channelDistance(at(shot, widget, QPoint(x, y)), colour) <= tolerance) return true;
      }
    }
    return false;
  }

  std::unique_ptr<common::testing::WidgetWindow> window;
};

// The page colour that the blended expectations start from. It has to match what the light theme
// paints for the "page" role.
constexpr QRgb kPage = 0xFFF2F3F5;

// `colour` at `alpha` over `below`.
QRgb over(QRgb below, QRgb colour, double alpha) {
  // Each channel is mixed and rounded separately. The accent F64908 at 0.4 over the page gives red
  // 246 * 0.4 + 242 * 0.6 = 243.6, so 244; green comes to 175 and blue to 150. The result is
  // opaque.
  auto mix = [alpha](int b, int c) { return qRound(c * alpha + b * (1 - alpha)); };
  return qRgb(mix(qRed(below), qRed(colour)), mix(qGreen(below), qGreen(colour)),
              mix(qBlue(below), qBlue(colour)));
}

TEST_F(WidgetsScreenshotTest, MenuAtTheWindowsRightEdge) {
  std::vector<std::shared_ptr<MenuEntryBase>> entries = {
      menuEntryText(QStringLiteral("Connect"), nullptr, {.padding = QMargins(12, 0, 12, 0)}),
      menuEntryText(QStringLiteral("Transfer file"), nullptr, {.padding = QMargins(12, 0, 12, 0)}),
      std::make_shared<MenuEntryDivider>(),
      MenuEntrySwitch::create(
          QStringLiteral("Keep awake"), [] { return bridge::readyTask(true); },
          [](bool) { return bridge::readyTask(); }, {.padding = QMargins(12, 0, 8, 0)}),
      menuEntryText(
          QStringLiteral("Remove"), nullptr,
          {.enabled = std::make_shared<BoolObservable>(false), .padding = QMargins(12, 0, 12, 0)}),
  };
  QWidget* root = window->root.get();
  // The anchor is at x = 610, which leaves only 30 pixels to the right, too few for these rows.
  MenuPopup* popup = openMenuAt(entries, QPointF(root->width() - 30, 60));
  ASSERT_NE(popup, nullptr);
  QPoint origin;
  const QImage shot = shootScreen("menu_right_edge", origin);

  PopupMenu* menu = popup->menu();
  // Both corners go through global coordinates, so the difference is right even when the menu is
  // not a descendant of the root.
  const QPoint menuAt = menu->mapToGlobal(QPoint(0, 0)) - root->mapToGlobal(QPoint(0, 0));
  // No room right of the pointer in the window: the menu opens left of it,
  // its right edge at the pointer; its top is the anchor's.
  EXPECT_EQ(menuAt.x() + menu->width(), root->width() - 30);
  EXPECT_EQ(menuAt.y(), 60);
  auto pixel = [&](QPoint inWindow) { return shot.pixel(origin + inWindow); };
  // The menu's surface up to the pointer.
  EXPECT_LE(channelDistance(pixel(QPoint(root->width() - 32, 60 + 8 + 10)), 0xFFFFFFFF), 2);
  // Its shadow on the page below it.
  EXPECT_LT(qGray(pixel(QPoint(menuAt.x() + menu->width() / 2, 60 + menu->height() + 2))),
            qGray(0xFFF2F3F5) - 4);

  const auto buttons = popup->findChildren<QWidget*>(QStringLiteral("MenuEntryButton"));
  // The three are Connect, Transfer file and Remove: a disabled entry still gets a button row,
  // while the switch and the divider have row types of their own.
  ASSERT_EQ(buttons.size(), 3);
  for (QWidget* row : buttons) EXPECT_EQ(row->height(), 20);
  auto* divider = popup->findChild<QWidget*>(QStringLiteral("PopupMenuDivider"));
  ASSERT_NE(divider, nullptr);
  EXPECT_EQ(divider->height(), 3);
  // y = 1 is the middle one of the divider's three pixel rows, where the line is drawn.
  const QPoint line =
      divider->mapToGlobal(QPoint(divider->width() / 2, 1)) - root->mapToGlobal(QPoint(0, 0));
  EXPECT_LE(channelDistance(pixel(line), qRgb(0xE0, 0xE0, 0xE0)), 6);
  auto* box = popup->findChild<QAbstractButton*>(QStringLiteral("MenuCheckBox"));
  ASSERT_NE(box, nullptr);
  // The getter answers with a ready task, so the box must already show its value by the time of
  // the screenshot.
  EXPECT_TRUE(box->isChecked());
  // Five pixels up and left of the centre is 2 pixels inside the corner of a 14-pixel box, which
  // keeps the probe on the fill and away from the middle.
  const QPoint boxCorner = box->mapToGlobal(QPoint(box->width() / 2 - 5, box->height() / 2 - 5)) -
                           root->mapToGlobal(QPoint(0, 0));
  EXPECT_LE(channelDistance(pixel(boxCorner), 0xFFF64908), 8);
}

// The switch is the widest row, so the menu is only as wide as it: the box
// still stands clear of its label.
TEST_F(WidgetsScreenshotTest, ASwitchRowKeepsItsBoxClearOfTheLabel) {
  const MenuEntryOptions options{.padding = QMargins(12, 0, 12, 0)};
  std::vector<std::shared_ptr<MenuEntryBase>> entries = {
      std::make_shared<MenuEntrySwitchSync>(
          QStringLiteral("Show Hidden Files"), true, [](bool) { return bridge::readyTask(); },
          options),
      menuEntryText(QStringLiteral("Select All"), nullptr, options),
  };
  QWidget* root = window->root.get();
  MenuPopup* popup = openMenuAt(entries, QPointF(60, 60));
  ASSERT_NE(popup, nullptr);
  QPoint origin;
  const QImage shot = shootScreen("menu_switch_row", origin);

  auto* row = popup->findChild<QWidget*>(QStringLiteral("MenuEntrySwitch"));
  auto* box = popup->findChild<QAbstractButton*>(QStringLiteral("MenuCheckBox"));
  auto* label = row ? row->findChild<QLabel*>() : nullptr;
  ASSERT_TRUE(row && box && label);
  const QPoint rowAt = row->mapToGlobal(QPoint(0, 0)) - root->mapToGlobal(QPoint(0, 0));
  // The end of the text is measured from the font, since the label may be wider than its text. The
  // label's and the box's geometry are both used as row coordinates, which holds only while they
  // are direct children of the row.
  const int textEnd =
      label->geometry().left() + label->fontMetrics().horizontalAdvance(label->text());
  // The drawn box is 14 wide and centred in a widget that may be wider: in one 34 wide it would
  // start (34 - 14) / 2 = 10 pixels in.
  const int boxStart = box->geometry().left() + (box->width() - 14) / 2;
  EXPECT_GE(boxStart - textEnd, 10);
  // Nothing but the menu's surface between the text and the box.
  for (int x = textEnd + 1; x < boxStart; ++x) {
    // The outer two pixel rows are left out at top and bottom. The ASSERT ends the test at the
    // first wrong pixel instead of reporting each one in the gap.
    for (int y = 2; y < row->height() - 2; ++y) {
      ASSERT_LE(channelDistance(shot.pixel(origin + rowAt + QPoint(x, y)), 0xFFFFFFFF), 2)
          << x << "," << y;
    }
  }
  // The box itself, checked, in the accent colour; and the text before it.
  EXPECT_LE(
      channelDistance(shot.pixel(origin + rowAt + QPoint(boxStart + 2, row->height() / 2 - 5)),
                      0xFFF64908),
      8);
  // This guards the gap check above. If textEnd were measured wrongly, the gap could be blank for
  // the wrong reason; a dark pixel in the last 8 columns before it shows that the text really
  // reaches there.
  bool inked = false;
  for (int x = textEnd - 8; x < textEnd && !inked; ++x) {
    for (int y = 2; y < row->height() - 2; ++y)
      inked = inked || qGray(shot.pixel(origin + rowAt + QPoint(x, y))) < 160;
  }
  EXPECT_TRUE(inked);
}

TEST_F(WidgetsScreenshotTest, ChatWindowAtItsFirstPosition) {
  // Room for the window under its first position, 28 free at the bottom.
  window->root->resize(640, 560);
  // The page is resized by hand along with the root. The chat window ends at 80 + 350 = 430, below
  // the fixture's usual height of 420.
  window->page->resize(640, 560);
  models::ChatModel chat(nullptr);
  auto* body = new QLabel(QStringLiteral("Hello from the peer"));
  body->setAlignment(Qt::AlignCenter);
  common::Draggable* draggable =
      common::makeDraggableChatWindow(*window->context, window->page, chat, body);
  const QImage shot = shoot("chat_window");
  EXPECT_EQ(draggable->geometry(), QRect(20, 80, 250, 350));
  // The 1-wide border all round.
  EXPECT_EQ(at(shot, draggable, QPoint(0, 175)), common::kChatWindowBorder);
  // Columns 0 and 249 and row 349 are the outermost pixels of a 250 x 350 window, so a border even
  // one pixel further in fails.
  EXPECT_EQ(at(shot, draggable, QPoint(249, 175)), common::kChatWindowBorder);
  EXPECT_EQ(at(shot, draggable, QPoint(125, 349)), common::kChatWindowBorder);
  auto* title = draggable->findChild<QWidget*>(QStringLiteral("ChatTitleRow"));
  ASSERT_NE(title, nullptr);
  // The line probed next is at y = 37, the last row of these 38, so a change of height has to move
  // that probe too. The expected blend is about (213, 214, 215).
  EXPECT_EQ(title->height(), 38);
  // Its bottom line in the hint colour at 40 %, over the page colour.
  EXPECT_LE(channelDistance(at(shot, title, QPoint(125, 37)), over(kPage, 0xFFAAAAAA, 0.4)), 3);
  // The chat icon in the accent colour.
  EXPECT_TRUE(showsColour(shot, title, 0xFFF64908, 10));
}

TEST_F(WidgetsScreenshotTest, MobileActionsBar) {
  auto& ctx = *window->context;
  // The model is registered before globalFFI looks it up, and the scale is set before the bar is
  // built, so the size and position checked below belong to a scale of 0.5.
  sharedObjects(ctx).registerPermanent<models::FFI>(QString(), std::make_shared<models::FFI>(ctx));
  models::globalFFI(ctx)->canvasModel->scale = 0.5;
  common::Draggable* bar = common::makeMobileActionsOverlayEntry(ctx, window->page, [] {});
  const QImage shot = shoot("mobile_actions");
  EXPECT_EQ(bar->size(), QSize(200, 45));
  // That is (220, 295): centred across the window, with 80 pixels free below a bar 45 high.
  EXPECT_EQ(bar->geometry().topLeft(), QPoint((640 - 200) / 2, 420 - 125));
  // Between the corner and the first button: the accent at 40 % over the page.
  EXPECT_LE(channelDistance(at(shot, bar, QPoint(8, 22)), over(kPage, 0xFFF64908, 0.4)), 2);
  // Rounded corners leave the page showing.
  EXPECT_LE(channelDistance(at(shot, bar, QPoint(0, 0)), kPage), 2);
  auto* home = bar->findChild<QAbstractButton*>(QStringLiteral("MobileAction_home"));
  ASSERT_NE(home, nullptr);
  EXPECT_TRUE(showsColour(shot, home, 0xFFFFFFFF, 8));
}

TEST_F(WidgetsScreenshotTest, WhitelistDialogWithAnInvalidEntry) {
  auto& ctx = *window->context;
  window->root->resize(700, 600);
  window->page->resize(700, 600);
  sharedObjects(ctx).registerPermanent<models::FFI>(QString(), std::make_shared<models::FFI>(ctx));
  // The option is stored before the dialog opens, so the field starts with two valid entries, an
  // address and a range.
  standin::setOption(standin::OptionStore::Machine, "whitelist", "10.0.0.1,192.168.0.0/16");
  common::changeWhiteList(ctx, nullptr);
  // The dialog appears only once the event loop has run. The ASSERT also protects the back()
  // below, which must not be called on an empty list.
  ASSERT_TRUE(
      bridge::testing::pumpUntil([&] { return !window->rootLayer->entryWidgets().empty(); }));
  QWidget* dialog = window->rootLayer->entryWidgets().back();
  auto* field = dialog->findChild<QPlainTextEdit*>(QStringLiteral("WhitelistField"));
  field->setPlainText(field->toPlainText() + QStringLiteral("\n1.2.3.04"));
  for (auto* b : dialog->findChildren<QPushButton*>()) {
    if (b->text() == QStringLiteral("OK")) b->click();
  }
  const QImage shot = shoot("whitelist_invalid");
  auto* error = dialog->findChild<QLabel*>(QStringLiteral("WhitelistError"));
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->isVisible());
  EXPECT_EQ(error->text(), QStringLiteral("Invalid IP 1.2.3.04"));
  // The error in the theme's error colour; the dialog's surface white.
  EXPECT_TRUE(showsColour(shot, error, 0xFFB00020, 40));
  EXPECT_EQ(at(shot, dialog, QPoint(dialog->width() / 2, 6)), 0xFFFFFFFFu);
}

TEST_F(WidgetsScreenshotTest, ShellDialogsFitTheirContentWithoutAScrollBar) {
  auto& ctx = *window->context;
  window->root->resize(700, 600);
  window->page->resize(700, 600);
  sharedObjects(ctx).registerPermanent<models::FFI>(QString(), std::make_shared<models::FFI>(ctx));
  // Each name serves as both the screenshot's name and the trace in failure messages. The proxy
  // dialog is a task, so it has to be spawned, while the other two are plain calls.
  const std::pair<const char*, std::function<void()>> dialogs[] = {
      {"dialog_fit_whitelist", [&] { common::changeWhiteList(ctx, nullptr); }},
      {"dialog_fit_rename",
       [&] { common::renameDialog(ctx, QStringLiteral("Office laptop"), [](QString) {}); }},
      {"dialog_fit_proxy", [&] { bridge::spawn(changeSocks5Proxy(ctx), "proxy dialog"); }},
  };
  for (const auto& [name, open] : dialogs) {
    SCOPED_TRACE(name);
    open();
    ASSERT_TRUE(
        bridge::testing::pumpUntil([&] { return !window->rootLayer->entryWidgets().empty(); }));
    QWidget* dialog = window->rootLayer->entryWidgets().back();
    // The condition is never true, so this simply runs the event loop for 100 ms and lets the
    // dialog's layout settle before it is measured.
    bridge::testing::pumpUntil([] { return false; }, 100);
    const QImage shot = shoot(name);
    auto* scroll = dialog->findChild<QScrollArea*>(QStringLiteral("DialogScroll"));
    ASSERT_NE(scroll, nullptr);
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
    // Only the 1-wide border lies between the frame's edge and its content.
    EXPECT_EQ(scroll->mapTo(dialog, QPoint(0, 0)).x(), 1);
    // Together with the check above, the scroll area must be exactly 2 pixels narrower than the
    // dialog. Mapping its width gives the column just past its right edge.
    EXPECT_EQ(dialog->width() - scroll->mapTo(dialog, QPoint(scroll->width(), 0)).x(), 1);
    // Content as high as the viewport leaves nothing to scroll, which is a stricter check than the
    // bar being hidden.
    EXPECT_EQ(scroll->widget()->height(), scroll->viewport()->height());
    // Where a bar would be drawn, the dialog's surface shows down the whole side.
    const QRgb surface = at(shot, dialog, QPoint(dialog->width() / 2, 6));
    const int x = scroll->width() - 3;
    for (int y = 0; y < scroll->height(); ++y) {
      ASSERT_LE(channelDistance(at(shot, scroll, QPoint(x, y)), surface), 8) << "y " << y;
    }
    // The dialog must be gone before the next round. Otherwise the wait for a non-empty layer
    // would succeed at once on the old dialog, and the wrong one could be measured.
    for (auto* b : dialog->findChildren<QPushButton*>()) {
      if (b->text() == QStringLiteral("Cancel")) b->click();
    }
    ASSERT_TRUE(
        bridge::testing::pumpUntil([&] { return window->rootLayer->entryWidgets().empty(); }));
  }
}

// Gives the same strength for any text, so the bar's level does not depend on a real estimator or
// on the password used here.
class FixedEstimator : public platform::PasswordStrengthEstimator {
 public:
  double strength(const QString&) override { return 0.5; }
};

TEST_F(WidgetsScreenshotTest, StrengthBarAndHoveredFixedWidthButton) {
  auto& ctx = *window->context;
  // Installed before the indicator is built, so its first reading already comes from the fixed
  // estimator.
  platform::setPasswordStrengthEstimator(ctx, std::make_unique<FixedEstimator>());
  auto* column = new QVBoxLayout(window->page);
  column->setContentsMargins(40, 40, 40, 40);
  auto password = std::make_shared<Observable<QString>>(QStringLiteral("Medium-ish"));
  auto* bar = new common::PasswordStrengthIndicator(ctx, password);
  bar->setFixedWidth(360);
  column->addWidget(bar);
  auto* card = new QWidget;
  card->setObjectName(QStringLiteral("InstallCard"));
  card->setAttribute(Qt::WA_StyledBackground);
  // The selector by object name limits the background to the card; a bare rule would also apply to
  // the button inside it.
  card->setStyleSheet(QStringLiteral("#InstallCard { background: #F64908; }"));
  auto* cardLayout = new QVBoxLayout(card);
  cardLayout->setContentsMargins(30, 20, 30, 20);
  auto* install = new FixedWidthButton(ctx, QStringLiteral("Install"), [] {});
  cardLayout->addWidget(install);
  // Left alignment keeps the card at its preferred width instead of stretching it across the
  // column, and the stretch below takes the spare height.
  column->addWidget(card, 0, Qt::AlignLeft);
  column->addStretch(1);
  // The layout has to be done before the button's centre is mapped, or the pointer would go to an
  // outdated place.
  pumpPending();
  // This moves the real pointer, and the enter event arrives later through the event loop, hence
  // the wait of up to 3 seconds for the hovered state.
  QCursor::setPos(install->mapToGlobal(install->rect().center()));
  ASSERT_TRUE(bridge::testing::pumpUntil([&] { return install->hovered(); }, 3000));
  const QImage shot = shoot("strength_and_button");

  const auto& segments = bar->segments();
  // A strength of 0.5 lights two of the three segments, and the label must agree with them.
  EXPECT_EQ(at(shot, segments[0], QPoint(segments[0]->width() / 2, 4)), common::kStrengthMedium);
  EXPECT_EQ(at(shot, segments[1], QPoint(segments[1]->width() / 2, 4)), common::kStrengthMedium);
  EXPECT_EQ(at(shot, segments[2], QPoint(segments[2]->width() / 2, 4)), common::kStrengthUnlit);
  EXPECT_EQ(bar->label()->text(), QStringLiteral("Medium"));
  // The hovered border, and the card inside it.
  EXPECT_LE(channelDistance(at(shot, install, QPoint(install->width() / 2, 0)),
                            FixedWidthButton::kHoveredBorder),
            24);
  EXPECT_LE(channelDistance(at(shot, install, QPoint(install->width() / 2, install->height() - 1)),
                            FixedWidthButton::kHoveredBorder),
            24);
  // Four pixels in is past the border and left of the text. The colour there equals the card's
  // exactly, so hovering must not tint the button's inside.
  EXPECT_EQ(at(shot, install, QPoint(4, install->height() / 2)), 0xFFF64908u);
  EXPECT_TRUE(showsColour(shot, install, 0xFFFFFFFF, 10));
}

}  // namespace
}  // namespace tellmora::desktop
