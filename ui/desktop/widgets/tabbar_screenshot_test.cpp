// Tabbed windows as the X server shows them (run through
// zel_add_screenshot_test): the installer as the host opens it, a remote
// window with three tabs, the same narrow with eight tabs and the overflow
// list open, and a main window with Home and Settings. PNGs go to
// ZEL_SCREENSHOT_DIR.
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/recording_window_calls.h"
#include "bridge/testing/test_window.h"
#include "common/shared_objects.h"
#include "common/theme.h"
#include "common/widgets/overlay.h"
#include "common/widgets/testing/screenshot_window.h"
#include "common/widgets/theme_apply.h"
#include "desktop/pages/install_page.h"
#include "desktop/widgets/desktop_tab.h"
#include "desktop/widgets/tab_strip.h"
#include "main.h"
#include "models/model.h"
#include "platform/window_manager.h"
#include "recording_host.h"
#include "standin_core.h"
#include "testing/screenshot.h"
#include "testing/user_input.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cstdlib>

namespace tellmora::desktop {
namespace {

using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using tellmora::testing::grabWindow;
using tellmora::testing::probeAt;
using tellmora::testing::saveScreenshot;

constexpr QRgb kAccent = 0xFFF64908;

using tellmora::common::testing::channelDistance;

bool near(QRgb a, QRgb b, int tolerance = 3) { return channelDistance(a, b) <= tolerance; }
QRgb over(QRgb background, const QColor& top) {
  const double a = top.alphaF();
  auto mix = [a](int b, int t) { return static_cast<int>(std::lround(t * a + b * (1 - a))); };
  return qRgb(mix(qRed(background), top.red()), mix(qGreen(background), top.green()),
              mix(qBlue(background), top.blue()));
}

class TabbarScreenshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tellmora::testing::guiApp();
    standin::reset();
  }
  void TearDown() override {
    root.reset();
    tab = nullptr;
    controller.reset();
    app.reset();
    window.reset();
    pumpPending();
    standin::reset();
  }

  // A session window (id 1) of `type` with the given tabs, `width` wide.
  // The window's context first: options may hold its widgets.
  void openWindow(DesktopTabType type) {
    window = bridge::testing::startWindow(
        isMainWindowKind(type) ? bridge::DesktopType::main : bridge::DesktopType::remote,
        {.windowId = 1});
    window->setWindowCalls(&calls);
  }
  void makeSession(DesktopTabType type, QStringList keys, int selected, int width,
                   DesktopTabOptions options = {}) {
    const bool main = isMainWindowKind(type);
    if (!window) openWindow(type);
    controller = std::make_unique<DesktopTabController>(*window, type);
    for (const QString& key : keys) {
      auto* page = new QLabel(QStringLiteral("page ") + key);
      page->setAlignment(Qt::AlignCenter);
      page->setStyleSheet(QStringLiteral("color: white;"));
      controller->add(TabInfo{.key = key,
                              .label = key,
                              .closable = key != QLatin1String("Home"),
                              .page = makeTabPage(page)});
    }
    controller->jumpTo(selected, false);
    root = std::make_unique<QWidget>();
    root->setWindowFlag(Qt::FramelessWindowHint);
    root->resize(width, 400);
    auto* layout = new QVBoxLayout(root.get());
    layout->setContentsMargins(0, 0, 0, 0);
    tab = new DesktopTab(
        *window, *controller, std::move(options),
        [this, main](QWidget* anchor) {
          return main ? makeWindowManagerRoute(wm, anchor)
                      : makeWindowControllerRoute(calls, 1, anchor);
        },
        root.get());
    layout->addWidget(tab);
    followWindowTheme(root.get(), *window);
  }
  QImage shoot(const QString& name) {
    QImage image = grabWindow(root.get());
    pumpPending();
    tab->strip().reportVisibility();
    image = grabWindow(root.get());
    saveScreenshot(image, name);
    return image;
  }
  QRgb at(const QImage& image, const QWidget* widget, QPoint point) {
    return probeAt(image, root.get(), widget, point);
  }

  bridge::testing::RecordingWindowCalls calls;
  platform::RecordingWindowManager wm;
  standin::host::RecordingHost host;
  std::unique_ptr<AppWindow> app;
  std::unique_ptr<bridge::WindowContext> window;
  std::unique_ptr<DesktopTabController> controller;
  std::unique_ptr<QWidget> root;
  DesktopTab* tab = nullptr;
};

TEST_F(TabbarScreenshotTest, TheInstallerAsTheHostOpensIt) {
  StartOptions options;
  options.host = &host;
  options.device = std::make_unique<bridge::testing::FixedDeviceInfo>();
  app = startWindow({QStringLiteral("--install")}, std::move(options));
  ASSERT_TRUE(pumpUntil([&] { return app->startupDone(); }));
  auto* page = app->root().findChild<InstallPage*>();
  ASSERT_NE(page, nullptr);
  QWidget* top = &app->root();
  auto* link = page->findChild<QLabel*>(QStringLiteral("agreement-link"));
  ASSERT_NE(link, nullptr);
  auto* launch = page->findChild<QLabel*>(QStringLiteral("agreement-launch"));
  ASSERT_NE(launch, nullptr);
  QImage image = grabWindow(top);
  saveScreenshot(image, QStringLiteral("installer_page"));
  // A line under the link's text in the accent, none under the launch mark.
  const auto accentRow = [&](const QWidget* w) {
    int best = 0;
    for (int y = w->height() / 2; y < w->height(); ++y) {
      int n = 0;
      for (int x = 0; x < w->width(); ++x)
        n += near(probeAt(image, top, w, QPoint(x, y)), kAccent, 60);
      best = std::max(best, n);
    }
    return best;
  };
  EXPECT_GT(accentRow(link), link->width() / 2);
  int underArrow = 0;
  for (int y = launch->height() / 2; y < launch->height(); ++y) {
    int n = 0;
    for (int x = 0; x < launch->width(); ++x)
      n += qGray(probeAt(image, top, launch, QPoint(x, y))) < 150;
    underArrow = std::max(underArrow, n);
  }
  EXPECT_LT(underArrow, launch->width() * 3 / 4);
  // The option labels: dark text while they take input.
  auto* label = page->findChild<QWidget*>(QStringLiteral("option-startmenu"))->findChild<QLabel*>();
  ASSERT_NE(label, nullptr);
  const auto darkest = [&](const QImage& shot) {
    int value = 255;
    for (int x = 0; x < label->width(); ++x) {
      for (int y = 0; y < label->height(); ++y)
        value = std::min(value, qGray(probeAt(shot, top, label, QPoint(x, y))));
    }
    return value;
  };
  EXPECT_LT(darkest(image), 80);
  auto& shell = page->tab();
  EXPECT_TRUE(shell.strip().isHidden());
  EXPECT_EQ(shell.titleRow()->height(), 27);
  ASSERT_NE(shell.divider(), nullptr);
  EXPECT_EQ(shell.divider()->height(), 1);
  const QColor divider = MyTheme::of(app->context()).tabbar().dividerColor;
  EXPECT_TRUE(near(probeAt(image, top, shell.divider(), QPoint(400, 0)), divider.rgb()));
  const auto boxes = page->findChildren<QCheckBox*>();
  ASSERT_EQ(boxes.size(), 3);
  for (auto* box : boxes) EXPECT_TRUE(box->isChecked());
  auto* progress = page->findChild<QProgressBar*>(QStringLiteral("install-progress"));
  EXPECT_TRUE(progress->isHidden());

  page->findChild<QPushButton*>(QStringLiteral("install-accept"))->click();
  pumpPending();
  image = grabWindow(top);
  saveScreenshot(image, QStringLiteral("installer_installing"));
  EXPECT_TRUE(progress->isVisible());
  auto* accept = page->findChild<QPushButton*>(QStringLiteral("install-accept"));
  EXPECT_FALSE(accept->isEnabled());
  for (auto* box : boxes) EXPECT_FALSE(box->isEnabled());
  // Their labels grey with the boxes.
  EXPECT_GT(darkest(image), 110);
  // The progress bar paints in its band of the action row.
  int painted = 0;
  for (int x = 5; x < progress->width() - 5; x += 5) {
    painted += probeAt(image, top, progress, QPoint(x, progress->height() / 2)) !=
               probeAt(image, top, page, QPoint(2, 200));
  }
  EXPECT_GT(painted, 3);
}

TEST_F(TabbarScreenshotTest, ARemoteWindowWithItsSecondTabSelected) {
  openWindow(DesktopTabType::remoteScreen);
  makeSession(DesktopTabType::remoteScreen,
              {QStringLiteral("111"), QStringLiteral("222"), QStringLiteral("333")}, 1, 700,
              {.tail = new AddButton(*window), .selectedBorderColor = QColor::fromRgba(kAccent)});
  const QImage image = shoot(QStringLiteral("remote_tabs"));
  const auto& items = tab->strip().items();
  ASSERT_EQ(items.size(), 3u);
  const auto& theme = MyTheme::of(*window).tabbar();
  const QRgb rowBackground = at(image, tab->titleRow(), QPoint(tab->titleRow()->width() - 80, 14));
  // The selected tab: white at alpha 138 over the row, and the accent line at its bottom.
  EXPECT_EQ(theme.selectedTabBackgroundColor, QColor(255, 255, 255, 138));
  EXPECT_TRUE(near(at(image, items[1], QPoint(3, 4)),
                   over(rowBackground, theme.selectedTabBackgroundColor)));
  EXPECT_EQ(at(image, items[1], QPoint(items[1]->width() / 2, items[1]->height() - 1)), kAccent);
  EXPECT_NE(at(image, items[0], QPoint(items[0]->width() / 2, items[0]->height() - 1)), kAccent);
  // A divider only after 333.
  const QRgb divider = theme.dividerColor.rgb();
  EXPECT_FALSE(near(at(image, items[0], QPoint(items[0]->width() - 1, 14)), divider, 1));
  EXPECT_FALSE(near(at(image, items[1], QPoint(items[1]->width() - 1, 14)), divider, 1));
  EXPECT_TRUE(near(at(image, items[2], QPoint(items[2]->width() - 1, 14)), divider, 1));
  // The window buttons in the gap, the black page area below.
  EXPECT_EQ(tab->windowButtons()->width(), 78);
  EXPECT_TRUE(near(at(image, tab->windowButtons(), QPoint(18, 14)), qRgb(0xFF, 0x5F, 0x57), 10));
  EXPECT_TRUE(tab->overflowButton()->isHidden());
  EXPECT_EQ(at(image, tab->pageView(), QPoint(5, 5)), 0xFF000000);
}

TEST_F(TabbarScreenshotTest, NarrowWithEightTabsAndTheOverflowListOpen) {
  QStringList keys;
  for (int i = 1; i <= 8; ++i) keys << QString(3, QChar(u'0' + i));
  makeSession(DesktopTabType::remoteScreen, keys, 0, 300);
  shoot(QStringLiteral("remote_tabs_narrow"));
  ASSERT_FALSE(tab->overflowButton()->isHidden());
  QTest::mouseClick(tab->overflowButton(), Qt::LeftButton);
  pumpPending();
  QWidget* list = nullptr;
  for (auto* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == QLatin1String("tab-overflow-list") && widget->isVisible())
      list = widget;
  }
  ASSERT_NE(list, nullptr);
  QStringList texts;
  for (auto* row : list->findChildren<QWidget*>()) {
    if (row->objectName().startsWith(QLatin1String("overflow-"))) {
      EXPECT_EQ(row->height(), kOverflowRowHeight);
      texts << row->objectName().mid(9);
    }
  }
  EXPECT_TRUE(texts.contains(QStringLiteral("666")));
  const auto items = overflowItems(
      *controller, existingInvisibleTabs(*controller, tab->shell().invisibleTabKeys()), nullptr);
  bool sixth = false;
  for (const auto& item : items) sixth = sixth || item.text == QStringLiteral("6. 666");
  EXPECT_TRUE(sixth);
  // The list over the window, in one picture.
  const QImage windowImage = grabWindow(root.get());
  const QImage listImage = grabWindow(list);
  QImage combined(std::max(windowImage.width(), list->x() - root->x() + listImage.width()),
                  std::max(windowImage.height(), list->y() - root->y() + listImage.height()),
                  QImage::Format_ARGB32);
  combined.fill(Qt::darkGray);
  QPainter painter(&combined);
  painter.drawImage(0, 0, windowImage);
  painter.drawImage(list->x() - root->x(), list->y() - root->y(), listImage);
  painter.end();
  saveScreenshot(combined, QStringLiteral("remote_tabs_overflow"));
  list->close();
}

// Right to left the row mirrors: tabs from the right edge, each with its
// close mark and divider at its left end, the window buttons at the left end
// with the action panel 70 from it; a narrow strip still reveals the tab
// chosen and tells which ones it hides. Left to right again, all returns.
TEST_F(TabbarScreenshotTest, RightToLeftMirrorsTheRow) {
  QStringList keys;
  for (int i = 1; i <= 8; ++i) keys << QString(3, QChar(u'0' + i));
  makeSession(DesktopTabType::remoteScreen, keys.mid(0, 3), 1, 700);
  root->setLayoutDirection(Qt::RightToLeft);
  QImage image = shoot(QStringLiteral("remote_tabs_rtl"));
  const auto& items = tab->strip().items();
  ASSERT_EQ(items.size(), 3u);
  const auto leftIn = [this](const QWidget* w) { return w->mapTo(root.get(), QPoint(0, 0)).x(); };
  EXPECT_EQ(leftIn(items[0]) + items[0]->width(), root->width());
  EXPECT_LT(leftIn(items[2]), leftIn(items[1]));
  EXPECT_EQ(leftIn(tab->windowButtons()), 0);
  EXPECT_EQ(tab->windowButtons()->width(), 70);
  EXPECT_EQ(leftIn(tab->findChild<QWidget*>(QStringLiteral("window-action-panel"))), 70);
  EXPECT_TRUE(near(at(image, tab->windowButtons(), QPoint(18, 14)), qRgb(0xFF, 0x5F, 0x57), 10));
  // The last tab's divider at its left edge; the close mark in its left half.
  const QRgb divider = MyTheme::of(*window).tabbar().dividerColor.rgb();
  EXPECT_TRUE(near(at(image, items[2], QPoint(0, 14)), divider, 1));
  EXPECT_LT(items[1]->closeMarkRect().center().x(), items[1]->width() / 2);

  root.reset();  // the view before its controller
  makeSession(DesktopTabType::remoteScreen, keys, 0, 300);
  root->setLayoutDirection(Qt::RightToLeft);
  shoot(QStringLiteral("remote_tabs_narrow_rtl"));
  const QStringList hiddenAtStart = tab->shell().invisibleTabKeys();
  EXPECT_FALSE(hiddenAtStart.contains(QStringLiteral("111")));
  EXPECT_TRUE(hiddenAtStart.contains(QStringLiteral("888")));
  controller->jumpTo(7);
  ASSERT_TRUE(
      pumpUntil([&] { return !tab->shell().invisibleTabKeys().contains(QStringLiteral("888")); }));
  EXPECT_TRUE(tab->shell().invisibleTabKeys().contains(QStringLiteral("111")));

  root.reset();
  makeSession(DesktopTabType::remoteScreen, keys.mid(0, 3), 1, 700);
  root->setLayoutDirection(Qt::RightToLeft);
  pumpPending();
  root->setLayoutDirection(Qt::LeftToRight);
  shoot(QStringLiteral("remote_tabs_rtl_back"));
  EXPECT_EQ(leftIn(tab->windowButtons()), 0);
  EXPECT_EQ(tab->windowButtons()->width(), 78);
  EXPECT_EQ(leftIn(tab->strip().items()[0]), 78);
}

TEST_F(TabbarScreenshotTest, AMainWindowWithHomeAndSettings) {
  makeSession(DesktopTabType::main, {QStringLiteral("Home"), QStringLiteral("Settings")}, 1, 700);
  const QImage image = shoot(QStringLiteral("main_tabs"));
  const auto& items = tab->strip().items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_FALSE(tab->strip().isHidden());
  EXPECT_EQ(items[0]->height(), 27);
  EXPECT_EQ(items[0]->toolTip(), QString());
  ASSERT_NE(tab->divider(), nullptr);
  EXPECT_TRUE(near(at(image, tab->divider(), QPoint(300, 0)),
                   MyTheme::of(*window).tabbar().dividerColor.rgb()));
  // Labels draw dark text in the light theme.
  int dark = 0;
  for (int x = 0; x < items[1]->width(); ++x) {
    for (int y = 5; y < 22; ++y) dark += qGray(at(image, items[1], QPoint(x, y))) < 90;
  }
  EXPECT_GT(dark, 10);
}

// A remote window with six tabs narrowed to 500: the overflow button
// appears and the action panel is laid out again, so the add button after it
// stays whole inside the window (it was half cut until the next resize).
TEST_F(TabbarScreenshotTest, SixTabsNarrowedTo500KeepTheAddButtonWhole) {
  QStringList keys;
  for (int i = 1; i <= 6; ++i) keys << QString(9, QChar(u'0' + i));
  openWindow(DesktopTabType::remoteScreen);
  auto* add = new AddButton(*window);
  makeSession(DesktopTabType::remoteScreen, keys, 0, 900, {.tail = add});
  root->show();
  ASSERT_TRUE(pumpUntil([&] { return root->isVisible() && tab->overflowButton()->isHidden(); }));
  root->resize(500, 400);
  ASSERT_TRUE(pumpUntil([&] { return !tab->overflowButton()->isHidden(); }));
  pumpPending();
  const QImage image = shoot(QStringLiteral("remote_tabs_500_add_button"));
  const QRect addBox(add->mapTo(root.get(), QPoint(0, 0)), add->size());
  const QRect overflowBox(tab->overflowButton()->mapTo(root.get(), QPoint(0, 0)),
                          tab->overflowButton()->size());
  EXPECT_EQ(add->size(), QSize(27, 27));
  EXPECT_LE(addBox.right(), 500 - 10) << addBox.x();
  EXPECT_LE(overflowBox.right(), addBox.left()) << overflowBox.x() << " " << addBox.x();
  // The plus shows at the button's centre, in the icon colour.
  const QColor icon = MyTheme::of(*window).tabbar().unSelectedIconColor;
  EXPECT_TRUE(near(at(image, add, QPoint(13, 13)), icon.rgb(), 60))
      << std::hex << at(image, add, QPoint(13, 13));
}

// A notch of the wheel towards the user over the strip scrolls towards the
// later tabs, as the wheel scrolls everywhere else; away from the user back.
TEST_F(TabbarScreenshotTest, TheWheelDownOverTheStripScrollsTowardsLaterTabs) {
  QStringList keys;
  for (int i = 1; i <= 8; ++i) keys << QString(3, QChar(u'0' + i));
  // The window's own clock: the selection's reveal (100 ms after it) and
  // the wheel's debounce (50 ms) run when the test says.
  auto clock = std::make_shared<bridge::testing::ManualClock>();
  window =
      bridge::testing::startWindow(bridge::DesktopType::remote, {.windowId = 1, .clock = clock});
  window->setWindowCalls(&calls);
  makeSession(DesktopTabType::remoteScreen, keys, 0, 300);
  root->show();
  pumpPending();
  clock->advance(100);
  auto* bar = tab->strip().horizontalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  ASSERT_EQ(bar->value(), 0);
  const QPoint over = tab->strip().mapTo(root.get(), QPoint(40, 14));
  tellmora::testing::wheelAt(root.get(), over, -1);
  clock->advance(TabStrip::kWheelDebounceMs);
  ASSERT_TRUE(pumpUntil([&] { return bar->value() > 30; })) << bar->value();
  EXPECT_TRUE(
      pumpUntil([&] { return tab->shell().invisibleTabKeys().contains(QStringLiteral("111")); }));
  const int down = bar->value();
  tellmora::testing::wheelAt(root.get(), over, 1);
  clock->advance(TabStrip::kWheelDebounceMs);
  EXPECT_TRUE(pumpUntil([&] { return bar->value() < down; })) << bar->value();
}

// "Disconnect all devices?": Cancel is outlined (the page shows through it,
// inside its border), OK filled with the accent.
TEST_F(TabbarScreenshotTest, TheCloseAllQuestionHasAnOutlinedCancel) {
  makeSession(DesktopTabType::remoteScreen, {QStringLiteral("111"), QStringLiteral("222")}, 0, 700);
  common::OverlayLayer::installAtRoot(*window, root.get());
  sharedObjects(*window).registerPermanent<models::FFI>(QString(),
                                                        std::make_shared<models::FFI>(*window));
  root->show();
  auto asked = tab->shell().closeConfirmDialog();
  QPushButton* cancel = nullptr;
  QPushButton* ok = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    cancel = root->findChild<QPushButton*>(QStringLiteral("cancel"));
    ok = root->findChild<QPushButton*>(QStringLiteral("ok"));
    return cancel && ok && cancel->isVisible();
  }));
  pumpPending();
  const QImage image = grabWindow(root.get());
  saveScreenshot(image, QStringLiteral("close_all_question"));
  const QRgb okFill = at(image, ok, QPoint(4, ok->height() / 2));
  const QRgb cancelFill = at(image, cancel, QPoint(4, cancel->height() / 2));
  EXPECT_TRUE(near(okFill, kAccent, 40)) << std::hex << okFill;
  EXPECT_FALSE(near(cancelFill, kAccent, 40)) << std::hex << cancelFill;
  EXPECT_GT(qGray(cancelFill), 200) << std::hex << cancelFill;
  tellmora::testing::click(cancel);
  EXPECT_FALSE(bridge::testing::await(std::move(asked)));
}

// The frameless installer resizes from its edges: a drag on the right edge
// widens it, one at the bottom-right corner moves both those sides; a press
// just inside the edge goes on to the page.
TEST_F(TabbarScreenshotTest, TheInstallerResizesFromItsEdges) {
  StartOptions options;
  options.host = &host;
  options.device = std::make_unique<bridge::testing::FixedDeviceInfo>();
  app = startWindow({QStringLiteral("--install")}, std::move(options));
  ASSERT_TRUE(pumpUntil([&] { return app->startupDone(); }));
  QWidget* top = &app->root();
  ASSERT_TRUE(pumpUntil([&] { return top->isVisible(); }));
  pumpPending();
  const QRect before = top->geometry();
  ASSERT_EQ(before.size(), QSize(800, 600));
  tellmora::testing::drag(top, QPoint(before.width() - 2, 300), QPoint(before.width() + 98, 300));
  EXPECT_TRUE(pumpUntil([&] { return top->width() == 900; })) << top->width();
  EXPECT_EQ(top->geometry().left(), before.left());
  EXPECT_EQ(top->height(), 600);
  const QRect wide = top->geometry();
  tellmora::testing::drag(top, QPoint(wide.width() - 2, wide.height() - 2),
                          QPoint(wide.width() - 42, wide.height() + 48));
  EXPECT_TRUE(pumpUntil([&] { return top->height() == 650; })) << top->height();
  EXPECT_EQ(top->width(), 860);
  EXPECT_EQ(top->geometry().topLeft(), wide.topLeft());
  // Ten in from the edge is the page's: the window keeps its size.
  const QSize now = top->size();
  tellmora::testing::drag(top, QPoint(now.width() - 10, 300), QPoint(now.width() + 90, 300));
  pumpPending();
  EXPECT_EQ(top->size(), now);
  saveScreenshot(grabWindow(top), QStringLiteral("installer_resized"));
}

}  // namespace
}  // namespace tellmora::desktop
